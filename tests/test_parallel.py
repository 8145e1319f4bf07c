"""The rule search on several threads: the same rules, bit for bit, for any
number of threads; interrupts and the memory ceiling work while helpers are
busy. (The native tests run every literal-model case with 2, 3 and 8
threads, helpers starting at the first node.)"""

import os
import random
import subprocess
import sys
import textwrap

import pytest

import tallowmere as tm
from conftest import plain_memory_only

pytestmark = pytest.mark.threaded


def dense_data(seed, n_rows=1500, n_items=30):
    rng = random.Random(seed)
    return tm.Transactions.from_baskets(
        [[i for i in range(n_items) if rng.random() < (0.7 if i % 5 == r % 5 else 0.45)] for r in range(n_rows)]
    )


def rows_of(table):
    return [(r.antecedent, r.consequent, r.negative, r.log10_p, r.statistic, r.support) for r in table]


SEARCHES = {
    "low-level, 4 items": {"exact": False, "max_items": 4},
    "low-level, both, chi2": {"exact": False, "rules": "both", "measure": "chi2", "threshold": 2.0},
    "exact, 4 items": {"exact": True, "max_items": 4},
    "low-level, all rules": {"exact": False, "top": 2**64 - 1, "threshold": 1.0, "max_items": 3},
}


@pytest.mark.parametrize("search", SEARCHES.values(), ids=SEARCHES.keys())
def test_the_rules_do_not_depend_on_the_number_of_threads(search):
    data = dense_data(1)
    alone = rows_of(tm.find_rules(data, threads=1, **search))
    assert alone
    for threads in (2, 3, 8):
        assert rows_of(tm.find_rules(data, threads=threads, **search)) == alone


@pytest.fixture(scope="module")
def wide_data():
    # Over 2**18 entries and 300 items of nearly all distinct supports: large
    # enough that the item columns are built by blocks and the roots' bound
    # profiles worked out on the call's helpers.
    rng = random.Random(4)
    return tm.Transactions.from_baskets([[i for i in range(300) if rng.random() < (i + 1) / 400] for _ in range(3000)])


@pytest.mark.parametrize("exact", [False, True], ids=["low-level", "exact"])
@pytest.mark.parametrize("measure", ["fisher", "chi2"])
def test_columns_and_root_bounds_made_on_helpers_give_the_same_rules(wide_data, exact, measure):
    search = {"exact": exact, "measure": measure, "max_items": 2, "threshold": 0.05}
    alone = rows_of(tm.find_rules(wide_data, threads=1, **search))
    assert len(alone) == 100
    for threads in (2, 3, 8):
        assert rows_of(tm.find_rules(wide_data, threads=threads, **search)) == alone


def run_child(body, threads=3, timeout=300):
    env = dict(os.environ, TALLOWMERE_NUM_THREADS=str(threads))
    script = "import tallowmere_bnb_extension as tbe\n" + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout, env=env)
    assert done.returncode == 0, f"child failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    return done.stdout.splitlines()


def test_sigint_stops_a_search_whose_helpers_are_busy():
    lines = run_child(
        """
        import math, os, random, signal, threading, time
        # A test runner started in the background inherits SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        rng = random.Random(3)
        # About a second on one thread or several: the interrupt comes well
        # before the end however fast the helpers are.
        rows = [[i for i in range(40) if rng.random() < 0.5] for _ in range(4000)]
        sent = []
        def interrupt():
            time.sleep(0.3)
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt).start()
        try:
            tbe.find_rules_from_data(rows, 39, l_max=5, m_threshold=math.nan, q=10)
            print("finished")
        except KeyboardInterrupt:
            latency = time.perf_counter() - sent[0]
            print("KeyboardInterrupt", latency < 0.2, round(latency, 3))
        print(len(tbe.find_rules_from_data(rows, 39, q=7)))
        """
    )
    assert lines[0].startswith("KeyboardInterrupt True"), lines
    assert lines[1] == "7"


@plain_memory_only
def test_the_memory_ceiling_holds_while_helpers_are_busy():
    lines = run_child(
        """
        import math, random, resource
        rng = random.Random(5)
        rows = [[i for i in range(40) if rng.random() < 0.5] for _ in range(200)]
        resource.setrlimit(resource.RLIMIT_AS, (1200 << 20, 1200 << 20))
        try:
            tbe.find_rules_from_data(rows, 39, l_max=40, m_threshold=math.nan)
            print("finished")
        except MemoryError as error:
            print("MemoryError", "the search" in str(error) and "MiB" in str(error))
        print(len(tbe.find_rules_from_data(rows, 39, q=5, m_threshold=0.5)))
        """
    )
    assert lines == ["MemoryError True", "5"]
