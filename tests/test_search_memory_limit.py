"""A search that cannot finish in memory ends in MemoryError, with the
interpreter intact, instead of taking the machine down."""

import subprocess
import sys
import textwrap

from conftest import plain_memory_only

CHILD = textwrap.dedent("""
    import math, random, resource
    # Confine the child to 1.2 GiB of address space; the search sizes its
    # ceiling from that limit.
    resource.setrlimit(resource.RLIMIT_AS, (1200 << 20, 1200 << 20))
    import tallowmere_bnb_extension as tbe

    rng = random.Random(5)
    rows = [[i for i in range(40) if rng.random() < 0.5] for _ in range(200)]
    try:
        # A NaN threshold prunes nothing: every itemset of the dense data is queued.
        tbe.find_rules_from_data(rows, 39, l_max=40, m_threshold=math.nan)
    except MemoryError as error:
        print("MemoryError:", error)
    rules = tbe.find_rules_from_data(rows, 39, q=5, m_threshold=0.5)
    print("afterwards", len(rules))
""")


@plain_memory_only
def test_search_beyond_memory_raises_memory_error():
    done = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("MemoryError: the search needs more memory"), done.stdout
    assert "lower l_max" in lines[0]
    assert lines[1] == "afterwards 5"


def test_roots_beyond_memory_are_refused_at_once():
    import tallowmere_bnb_extension as tbe

    # With min_fr = 0 every item up to k is a root.
    try:
        tbe.find_rules_from_data([[0, 1]], 10**12, min_fr=0)
    except MemoryError as error:
        assert "single items" in str(error)
    else:
        raise AssertionError("expected MemoryError")
