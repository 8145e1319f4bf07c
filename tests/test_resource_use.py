"""Memory and references across many calls, on success and on every kind of
error path, and recovery from running out of memory.

Native memory is read as the resident set size from /proc/self/statm,
Python-side allocations with tracemalloc. Both are measured after a warm-up
batch, so that caches, free lists and arenas filled by the first calls do
not count.
"""

import gc
import os
import random
import subprocess
import sys
import textwrap
import tracemalloc
from collections.abc import Callable
from dataclasses import dataclass

import pytest

import tallowmere_bnb_extension as ext
from conftest import WORKED_ROWS, plain_memory_only, rule_tuples

find = ext.find_rules_from_data
PAGE = os.sysconf("SC_PAGE_SIZE")
MiB = 1 << 20
K = 19


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def make_rows(seed=7, n=200):
    """About 1,000 item indices: a few KB once converted."""
    rng = random.Random(seed)
    return [[rng.randrange(K + 1) for _ in range(5)] for _ in range(n)]


class RaisingIndex:
    """Raises a fresh exception each time (a re-raised instance would keep
    growing its own traceback)."""

    def __init__(self, make_exc):
        self.make_exc = make_exc

    def __index__(self):
        raise self.make_exc()


def type_error_with_cause():
    try:
        raise KeyError("inner")
    except KeyError as inner:
        error = TypeError("no index here")
        error.__cause__ = inner
        return error


def expect(exc_type, call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except exc_type:
        return
    raise AssertionError(f"expected {exc_type.__name__}")


@dataclass
class Scenario:
    """One kind of call: build() gives the call and the Python objects it is
    handed, whose reference counts must not change."""

    id: str
    build: Callable


def success_find():
    data = make_rows()
    required = [i for i in range(K + 1)]
    constraints = [(i, (i + 1) % (K + 1)) for i in range(K + 1)]
    q, m_threshold = 10**6, 0.5  # objects of their own, not cached small values

    def call():
        rules = find(data, K, q, 2, 3, m_threshold, required_consequents=required, constraints=constraints)
        assert rules
        for r in rules:
            r.antecedent, r.measure_value, r.frequency_x

    return call, [data, *data[:5], required, constraints, *constraints[:5], q, m_threshold]


def success_tarone():
    data = make_rows()
    alpha = 0.05

    def call():
        result = ext.tarone(data, K, alpha)
        result.spectrum, repr(result), result.m_eff_at(alpha), result.threshold_at(0.01)

    return call, [data, *data[:5], alpha]


def binding_errors():
    data = make_rows()

    def call():
        expect(TypeError, find, data, K, foo=1)
        expect(TypeError, find, data, K, *range(13))
        expect(TypeError, ext.tarone, data, K, alpha=0.1, beta=2)

    return call, [data, *data[:5]]


def renamed_type_error():
    # The error comes last, after the data and several lists were converted.
    data = make_rows() + [[0, 1.5]]
    late = make_rows(8)
    constraints = [(0, 1)] * 50 + [[0, 1]]
    items = list(range(200))

    def call():
        expect(TypeError, find, data, K)
        expect(TypeError, find, late, K, excluded_consequents=items, excluded_attributes=items, constraints=constraints)
        expect(TypeError, ext.tarone, late, K, "x")

    return call, [data, data[-1], late, constraints, constraints[-1], items]


def renamed_type_error_with_cause():
    data = make_rows()
    k = RaisingIndex(type_error_with_cause)

    def call():
        expect(TypeError, find, data, k)

    return call, [data, k]


def overflow_errors():
    data = make_rows() + [[0, -1]]
    late = make_rows(9)
    items = list(range(200)) + [2**64]

    def call():
        expect(OverflowError, find, data, K)
        expect(OverflowError, find, late, K, required_consequents=items)
        expect(OverflowError, find, late, K, t_type=256)

    return call, [data, late, items, items[-1]]


def constraint_value_error():
    data = make_rows()
    constraints = [(i, i + 1) for i in range(100)] + [(0, 1, 2)]

    def call():
        expect(ValueError, find, data, K, constraints=constraints)

    return call, [data, constraints, constraints[-1]]


def index_raises():
    data = make_rows()
    bad_row = make_rows(10) + [[0, RaisingIndex(lambda: ValueError("bad item"))]]
    k = RaisingIndex(lambda: LookupError("bad k"))

    def call():
        expect(LookupError, find, data, k)
        expect(ValueError, find, bad_row, K)
        expect(ValueError, ext.tarone, bad_row, K)

    return call, [data, k, bad_row, bad_row[-1], bad_row[-1][1]]


def method_errors():
    result = ext.tarone(make_rows(), K, 0.05)

    def call():
        expect(TypeError, result.m_eff_at, "x")
        expect(TypeError, result.threshold_at)

    return call, [result]


SCENARIOS = [
    Scenario("find success", success_find),
    Scenario("tarone success", success_tarone),
    Scenario("binding errors", binding_errors),
    Scenario("renamed TypeError", renamed_type_error),
    Scenario("renamed TypeError with cause", renamed_type_error_with_cause),
    Scenario("OverflowError", overflow_errors),
    Scenario("constraint ValueError", constraint_value_error),
    Scenario("exception inside __index__", index_raises),
    Scenario("TaroneResult method errors", method_errors),
]


def repeat(call, n):
    for _ in range(n):
        call()


@plain_memory_only
@pytest.mark.parametrize("scenario", SCENARIOS, ids=[s.id for s in SCENARIOS])
def test_native_memory_stays_flat(scenario):
    call, _ = scenario.build()
    repeat(call, 1000)  # warm-up
    gc.collect()
    before = rss()
    repeat(call, 5000)
    gc.collect()
    # Each call converts a few KB; keeping any of it would be tens of MiB.
    assert rss() - before < 4 * MiB


@pytest.mark.parametrize("scenario", SCENARIOS, ids=[s.id for s in SCENARIOS])
def test_python_allocations_stay_flat(scenario):
    call, _ = scenario.build()
    tracemalloc.start()
    try:
        repeat(call, 300)  # warm-up
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        repeat(call, 2000)
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    # One leaked object per call would be at least 2000 * 16 bytes.
    assert grown < 16 * 1024


@pytest.mark.parametrize("scenario", SCENARIOS, ids=[s.id for s in SCENARIOS])
def test_reference_counts_of_the_arguments_are_unchanged(scenario):
    call, objects = scenario.build()
    call()
    gc.collect()
    before = [sys.getrefcount(o) for o in objects]
    repeat(call, 100)
    gc.collect()
    assert [sys.getrefcount(o) for o in objects] == before


@plain_memory_only
def test_results_release_their_records():
    # Rule and TaroneResult objects free what they hold when dropped.
    data = make_rows()
    for _ in range(300):
        find(data, K, t_type=3, l_max=2)
        ext.tarone(data, K, 0.05)
    gc.collect()
    before = rss()
    for _ in range(3000):
        rules = find(data, K, t_type=3, l_max=2)
        result = ext.tarone(data, K, 0.05)
        del rules, result
    gc.collect()
    assert rss() - before < 4 * MiB


# --------------------------------------------------------- out of memory

# 2**23 references to one row of 2**20 items: 72 MiB on the Python side,
# 2**43 indices (64 TiB) for the native flat copy, which is asked for at once.
IMPOSSIBLE_DATA = "row = [0] * 2**20\ndata = [row] * 2**23\n"

CHILD_PRELUDE = (
    f"WORKED_ROWS = {WORKED_ROWS!r}\n"
    + """
import resource
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import itertools
import tallowmere_bnb_extension as ext

def expect_memory_error(call, *args):
    try:
        call(*args)
    except MemoryError:
        return
    raise AssertionError("no MemoryError")

def still_works():
    rules = ext.find_rules_from_data(WORKED_ROWS, 2, t_type=3, m_threshold=1.0)
    assert [(r.antecedent, r.consequent, r.is_negative) for r in rules] == [
        ([0], 1, False), ([1], 0, False), ([0], 1, True), ([1], 0, True)]
    assert ext.tarone(WORKED_ROWS, 2, 0.05).n_hypotheses == 3
"""
)


def run_child(body):
    code = CHILD_PRELUDE + textwrap.dedent(body) + "\nprint('done')\n"
    # The timeout only keeps a hung child from hanging the suite.
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, f"exit status {proc.returncode}\n{proc.stderr}"
    assert proc.stdout.strip().endswith("done")


@plain_memory_only
def test_impossible_allocation_raises_memory_error_and_the_interpreter_goes_on():
    run_child(
        IMPOSSIBLE_DATA
        + textwrap.dedent("""
    for _ in range(3):
        expect_memory_error(ext.find_rules_from_data, data, 0)
        expect_memory_error(ext.tarone, data, 0, 0.05)
        still_works()
    del data, row
    still_works()
    """)
    )


@plain_memory_only
def test_endless_row_runs_out_of_memory_and_the_interpreter_goes_on():
    # The row grows until the address-space limit refuses the next block.
    run_child("""
    class Endless(list):
        def __iter__(self):
            return itertools.repeat(1)

    expect_memory_error(ext.tarone, [[0], Endless()], 1)
    still_works()
    """)


def overcommit_mode():
    try:
        with open("/proc/sys/vm/overcommit_memory") as f:
            return int(f.read())
    except OSError:
        return None


@plain_memory_only
@pytest.mark.skipif(overcommit_mode() not in (0, 2), reason="only where the kernel refuses a 64 TiB request outright")
def test_impossible_allocation_in_this_interpreter():
    namespace = {}
    exec(IMPOSSIBLE_DATA, namespace)
    with pytest.raises(MemoryError):
        find(namespace["data"], 0)
    with pytest.raises(MemoryError):
        ext.tarone(namespace["data"], 0)
    namespace.clear()
    assert rule_tuples(find(WORKED_ROWS, 2, t_type=3, m_threshold=1.0))
    assert ext.tarone(WORKED_ROWS, 2).n_hypotheses == 3


@plain_memory_only
@pytest.mark.parametrize("q", [2**40, 2**63, 2**64 - 1])
def test_huge_q_allocates_nothing_up_front(q):
    # Under a 2 GiB address-space limit, room for q rules at once cannot be
    # had; the call still returns every admitted rule.
    run_child(f"""
    everything = ext.find_rules_from_data(WORKED_ROWS, 2, q=1000, t_type=3, m_threshold=1.0)
    rules = ext.find_rules_from_data(WORKED_ROWS, 2, q={q}, t_type=3, m_threshold=1.0)
    assert len(everything) == 4
    assert [(r.antecedent, r.consequent, r.is_negative, r.measure_value) for r in rules] == \\
        [(r.antecedent, r.consequent, r.is_negative, r.measure_value) for r in everything]
    """)
