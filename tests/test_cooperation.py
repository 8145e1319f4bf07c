"""Calls that cooperate with the interpreter: classes that outlive changes to
the module's namespace, calls that leave the interpreter lock to other
threads and stop for signal handlers, concurrent calls, and a memory ceiling
that ends in a MemoryError with a message rather than a dead process.

Everything that could take the interpreter down, or that sends signals,
runs in a child process."""

import subprocess
import sys
import textwrap
import threading

import pytest

import tallowmere_bnb_extension as ext
from conftest import CYCLIC_ROWS, SUBINTERPRETERS_PREAMBLE, WORKED_ROWS, plain_memory_only, rule_tuples

# A search of several seconds: dense random rows and a NaN threshold, which
# prunes nothing; and a small call that finds 2 rules.
LONG_SEARCH_SETUP = f"""
def small_call():
    return len(tbe.find_rules_from_data({WORKED_ROWS!r}, 2, m_threshold=0.5))
import math, random
rng = random.Random(3)
# About a second on one thread or several, so that an interrupt half a
# second in comes well before the end however fast the helpers are.
long_rows = [[i for i in range(40) if rng.random() < 0.5] for _ in range(4000)]
def long_search():
    return tbe.find_rules_from_data(long_rows, 39, l_max=5, m_threshold=math.nan, q=10)
"""


def run_child(body, setup="", timeout=300):
    """Runs `setup` and then `body` in a fresh interpreter; returns its
    stdout lines."""
    script = "import tallowmere_bnb_extension as tbe\n" + setup + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, f"child failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    return done.stdout.splitlines()


# ---------------------------------------------------------------------------
# Class lifetimes

# Each case changes the module's namespace, collects garbage, and calls the
# functions held beforehand; the results must be the usual ones.
LIFETIME_CASES = {
    "del TaroneResult": "del tbe.TaroneResult",
    "del Rule": "del tbe.Rule",
    "replace both classes": "tbe.Rule = None; tbe.TaroneResult = None",
    "clear the namespace": "vars(tbe).clear()",
    "drop from sys.modules": "import sys; del sys.modules['tallowmere_bnb_extension']; del tbe",
    "reload after deleting": "import importlib; del tbe.Rule; tbe = importlib.reload(tbe)",
    "reimport after clearing": (
        "import sys, importlib; vars(tbe).clear(); del sys.modules['tallowmere_bnb_extension']; "
        "tbe = importlib.import_module('tallowmere_bnb_extension'); "
        "assert tbe.__all__ == ['find_rules_from_data', 'tarone', 'Rule', 'TaroneResult']"
    ),
}


@pytest.mark.parametrize("change", LIFETIME_CASES.values(), ids=LIFETIME_CASES.keys())
def test_classes_outlive_changes_to_the_module(change):
    lines = run_child(
        f"""
        import gc
        find, tarone = tbe.find_rules_from_data, tbe.tarone
        {change}
        gc.collect()
        rules = find({WORKED_ROWS!r}, 2, m_threshold=0.5)
        print(type(rules[0]).__name__, len(rules), rules[0].frequency_xa)
        result = tarone({CYCLIC_ROWS!r}, 9, 0.05)
        print(type(result).__name__, result.m_eff, result.spectrum[0][1])
        del rules, result
        gc.collect()
        print(len(find({WORKED_ROWS!r}, 2, m_threshold=0.5)), tarone([], 3).n_hypotheses)
        """
    )
    assert lines == ["Rule 2 3", "TaroneResult 13 45", "2 6"]


def test_an_ended_subinterpreter_does_not_lock_out_the_others():
    script = SUBINTERPRETERS_PREAMBLE + textwrap.dedent(
        f"""
        import sys
        interp = interpreters.create()
        interpreters.run_string(interp, "import tallowmere_bnb_extension as m; m.tarone([[0, 1]], 1)")
        try:
            import tallowmere_bnb_extension
        except ImportError as exc:
            print("refused while it lives:", "once" in str(exc))
        sys.modules.pop("tallowmere_bnb_extension", None)
        interpreters.destroy(interp)
        import tallowmere_bnb_extension as tbe
        print(len(tbe.find_rules_from_data({WORKED_ROWS!r}, 2, m_threshold=0.5)))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    if done.stdout.strip() == "no sub-interpreters":
        pytest.skip("this interpreter offers no sub-interpreters")
    assert done.stdout.splitlines() == ["refused while it lives: True", "2"]


# ---------------------------------------------------------------------------
# The interpreter lock and signals


@pytest.mark.threaded
def test_other_threads_run_during_a_search():
    lines = run_child(
        setup=LONG_SEARCH_SETUP,
        body="""
        import threading, time
        ticks = []
        stop = threading.Event()
        def heartbeat():
            while not stop.is_set():
                ticks.append(time.perf_counter())
                time.sleep(0.01)
        thread = threading.Thread(target=heartbeat)
        thread.start()
        time.sleep(0.05)
        start = time.perf_counter()
        tbe.find_rules_from_data(long_rows, 39, l_max=4, m_threshold=math.nan, q=10)
        end = time.perf_counter()
        stop.set()
        thread.join()
        during = [t for t in ticks if start <= t <= end]
        gaps = [b - a for a, b in zip(ticks, ticks[1:]) if b >= start and a <= end]
        print(len(during) > 5, max(gaps) < 0.2, round(max(gaps), 3))
        """,
    )
    assert lines[0].startswith("True True"), lines


def test_sigint_stops_a_search_at_once_and_the_next_call_works():
    lines = run_child(
        setup=LONG_SEARCH_SETUP,
        body="""
        import os, signal, threading, time
        # A test runner started in the background inherits SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        sent = []
        def interrupt():
            time.sleep(0.5)
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt).start()
        try:
            long_search()
            print("finished")
        except KeyboardInterrupt:
            latency = time.perf_counter() - sent[0]
            print("KeyboardInterrupt", latency < 0.2, round(latency, 3))
        print(small_call())
        """,
    )
    assert lines[0].startswith("KeyboardInterrupt True"), lines
    assert lines[1] == "2"


def test_a_signal_handler_that_raises_stops_the_call_with_its_exception():
    lines = run_child(
        setup=LONG_SEARCH_SETUP,
        body="""
        import os, signal, threading, time
        class Deadline(Exception):
            pass
        def on_alarm(signum, frame):
            raise Deadline("past the deadline")
        signal.signal(signal.SIGALRM, on_alarm)
        for call in (long_search, lambda: tbe.tarone([list(range(i % 5000)) for i in range(20000)], 10**6, 0.05)):
            signal.setitimer(signal.ITIMER_REAL, 0.2)
            try:
                call()
                print("finished")
            except Deadline as error:
                print("Deadline", error)
            signal.setitimer(signal.ITIMER_REAL, 0)
        """,
    )
    assert lines[0] == "Deadline past the deadline"
    # Tarone on this data may finish within the deadline; it must not fail
    # in any other way.
    assert lines[1] in ("Deadline past the deadline", "finished")


@plain_memory_only
def test_interrupted_calls_hold_no_memory_or_references():
    lines = run_child(
        setup=LONG_SEARCH_SETUP,
        body="""
        import gc, signal, sys
        class Stop(Exception):
            pass
        def on_alarm(signum, frame):
            raise Stop
        signal.signal(signal.SIGALRM, on_alarm)
        # Resident memory after handing freed memory back to the system:
        # glibc raises its trim threshold to twice the largest block it has
        # mapped and freed, so without this up to that much freed memory stays
        # resident at the top of the heap from one reading to the next.
        try:
            import ctypes
            trim = ctypes.CDLL(None).malloc_trim
        except (AttributeError, OSError):
            trim = lambda pad: None
        def rss_kib():
            trim(0)
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        def interrupted(n):
            for _ in range(n):
                signal.setitimer(signal.ITIMER_REAL, 0.03)
                try:
                    long_search()
                except Stop:
                    pass
                signal.setitimer(signal.ITIMER_REAL, 0)
        interrupted(5)
        gc.collect()
        before, refs = rss_kib(), sys.getrefcount(long_rows)
        interrupted(50)
        gc.collect()
        print(rss_kib() - before < 8 * 1024, sys.getrefcount(long_rows) == refs, rss_kib() - before)
        """,
    )
    assert lines[0].startswith("True True"), lines


@pytest.mark.threaded
def test_concurrent_calls_give_the_serial_results():
    import random

    rng = random.Random(8)
    dense = [[i for i in range(16) if rng.random() < 0.45] for _ in range(600)]
    calls = [
        lambda: rule_tuples(ext.find_rules_from_data(dense, 15)),
        lambda: rule_tuples(ext.find_rules_from_data(dense, 15, t_type=3, l_max=4, q=50)),
        lambda: rule_tuples(ext.find_rules_from_data(dense, 15, measure_type=3, m_threshold=3.84)),
        lambda: rule_tuples(ext.find_rules_from_data(WORKED_ROWS, 2, m_threshold=0.5)),
        lambda: ext.tarone(dense, 15, 0.05).spectrum,
        lambda: ext.tarone(CYCLIC_ROWS, 11, 0.05).m_eff,
    ]
    serial = [call() for call in calls]
    failures = []

    def worker(offset):
        for round_ in range(6):
            for i in range(len(calls)):
                index = (i + offset + round_) % len(calls)
                if calls[index]() != serial[index]:
                    failures.append((offset, index))

    threads = [threading.Thread(target=worker, args=(offset,)) for offset in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# ---------------------------------------------------------------------------
# The memory ceiling under ballast

SHAPES = {
    # Dense data with a large l_max: the open queue outgrows the ceiling.
    "dense, large l_max": (
        "rows = [[i for i in range(40) if rng.random() < 0.5] for _ in range(200)]; "
        "call = lambda: tbe.find_rules_from_data(rows, 39, l_max=40, m_threshold=math.nan)"
    ),
    # Every rule of a larger data set: the result itself is large.
    "all rules": (
        "rows = [[i for i in range(120) if rng.random() < 0.3] for _ in range(3000)]; "
        "call = lambda: tbe.find_rules_from_data(rows, 119, q=2**64 - 1, m_threshold=1.0, l_max=3)"
    ),
    # Many items: wide columns over many rows.
    "many items": (
        "rows = [[rng.randrange(2_000_000) for _ in range(10)] for _ in range(100_000)]; "
        "call = lambda: tbe.find_rules_from_data(rows, 1_999_999, q=5)"
    ),
}


@plain_memory_only
@pytest.mark.parametrize("ballast_mib", [256, 1024, 1792])
@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
def test_memory_ceiling_under_ballast(shape, ballast_mib):
    lines = run_child(
        setup=LONG_SEARCH_SETUP,
        body=f"""
        import math, random, resource
        rng = random.Random(1)
        {shape}
        ballast = bytearray({ballast_mib} << 20)
        resource.setrlimit(resource.RLIMIT_AS, (2560 << 20, 2560 << 20))
        try:
            print("result", len(call()))
        except MemoryError as error:
            print("MemoryError", repr(str(error)))
        print("afterwards", small_call())
        """,
        timeout=600,
    )
    outcome, afterwards = lines
    assert afterwards == "afterwards 2"
    if outcome.startswith("MemoryError"):
        message = outcome[len("MemoryError ") :]
        assert "MiB" in message and len(message) > 40, message
    else:
        assert outcome.startswith("result ")
