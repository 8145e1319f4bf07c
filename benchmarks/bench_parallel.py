"""The rule search with one thread against several, side by side.

    python3 benchmarks/bench_parallel.py [--threads 2] [--repeat 5] [--exact]

For each workload prints the best wall time of `--repeat` rounds (in each,
one run with one thread and one with `--threads` threads, in turn), the
speed-up, and whether the two results are identical (they must be, bit for
bit). Each round also runs `--threads` one-thread searches side by side,
from as many Python threads: work that shares nothing, whose combined
speed-up (the searches done per second against one alone) is the most the
machine gives that many threads; a shared VM's cores slow each other down.
From the measured
speed-up S on t threads it estimates the parallel fraction p by Amdahl's law
(S = 1 / ((1 - p) + p / t)) and projects the speed-up on 8 and 32 cores.

The searches run through tallowmere.find_rules on Transactions built once,
with exact=False (the low-level module's search) unless --exact is given.
"""

from __future__ import annotations

import argparse
import os
import threading
import time

import provenance
import tallowmere as tm
from fimi import dataset_path

WORKLOADS = [
    ("connect", "defaults", {}),
    ("accidents_head15224", "defaults", {}),
    ("chess", "max_items=4", {"max_items": 4}),
    ("T10I4D100K", "chi2", {"measure": "chi2", "threshold": 0.05}),
    ("mushroom", "defaults", {}),
]


def best_times(calls, repeat: int):
    """Each call's result and best wall time over `repeat` rounds, the calls
    taking turns within every round: a machine that slows down for a while
    (as a shared VM does) then slows every call alike, rather than all runs
    of one of them."""
    best = [float("inf")] * len(calls)
    results = [None] * len(calls)
    for _ in range(repeat):
        for i, call in enumerate(calls):
            start = time.perf_counter()
            results[i] = call()
            best[i] = min(best[i], time.perf_counter() - start)
    return results, best


def side_by_side(call, count: int):
    """Runs `call` in `count` Python threads at once (the search lets go of
    the interpreter lock); returns the first result."""
    results = [None] * count

    def run(i):
        results[i] = call()

    workers = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return results[0]


def rows_of(table) -> list:
    return [(r.antecedent, r.consequent, r.negative, r.log10_p, r.statistic) for r in table]


def amdahl_fraction(speedup: float, threads: int) -> float:
    """The parallel fraction p with 1 / ((1 - p) + p / threads) = speedup,
    at most 1 (a run slowed by the machine can make the speed-up look
    better than linear)."""
    return min(1.0, (1 - 1 / speedup) / (1 - 1 / threads))


def projected(fraction: float, cores: int) -> float:
    return 1 / ((1 - fraction) + fraction / cores)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--exact", action="store_true", help="the exact search instead of the low-level one")
    args = parser.parse_args()
    print(provenance.describe())
    print(
        f"# {'exact' if args.exact else 'low-level'} search; best of {args.repeat}; {args.threads} threads "
        f"against 1 on {len(os.sched_getaffinity(0))} cores"
    )
    print()
    print(
        "| data set | search | 1 thread s | threads s | speed-up | identical | side by side s | machine's most "
        "| parallel fraction | projected 8 cores | projected 32 cores |"
    )
    print("|---|---|---:|---:|---:|---|---:|---:|---:|---:|---:|")
    for name, label, options in WORKLOADS:
        data = tm.read_fimi(str(dataset_path(name)))
        search = {"exact": args.exact, **options}
        (one, many, alongside), (t_one, t_many, t_alongside) = best_times(
            [
                lambda: tm.find_rules(data, threads=1, **search),
                lambda: tm.find_rules(data, threads=args.threads, **search),
                lambda: side_by_side(lambda: tm.find_rules(data, threads=1, **search), args.threads),
            ],
            args.repeat,
        )
        speedup = t_one / t_many
        most = args.threads * t_one / t_alongside
        fraction = amdahl_fraction(speedup, args.threads) if speedup > 1 else 0.0
        print(
            f"| {name} | {label} | {t_one:.3f} | {t_many:.3f} | {speedup:.2f}x | "
            f"{'yes' if rows_of(one) == rows_of(many) == rows_of(alongside) else 'NO'} | {t_alongside:.3f} | "
            f"{most:.2f}x | {fraction:.2f} | "
            f"{projected(fraction, 8):.1f}x | {projected(fraction, 32):.1f}x |",
            flush=True,
        )
    print()
    print(
        "What limits it: the search's own thread pops, admits and queues every node in the sequential "
        "order (the open queue, admission against the rule cache and the rule set) and picks the guesses, "
        "while helpers (and that thread, when it would otherwise wait) expand the nodes it is about to "
        "take. Rules that cannot change the search skip the sum of Fisher's tail (a floor of it, its first "
        "or its largest term, shows that they do not beat a generalisation or, at a node of max_items "
        "items, that they lie above the thresholds), so a node of the low-level search on connect, "
        "accidents or chess max_items=4 costs one to three microseconds in all. Helpers then expand about "
        "seven in ten of the nodes it pops before it takes them (chess, counted), but what it does per node "
        "besides costs it about as much as an expansion: the pop, the hand-over (what a helper wrote comes "
        "over to its core line by line, and the slots' states go back and forth) and the guesses; few of its "
        "pops (one in twenty) are children of the node it has just expanded, so it is not the order of the "
        "search that holds the helpers back but the cost of handing a one-microsecond node over. Helpers "
        "that do not make nodes come faster than a window the search times alone now and then are sent to "
        "rest, longer each time, so those searches run at "
        "about their one-thread speed with any number of threads (0.97 to 1.35x here), which is 2.6 to 3.8 "
        "times what one thread took before the floors, and twice what two threads took then. Chi-squared "
        "on T10I4D100K sums no tails and its nodes span 100,000 rows: it keeps its helpers and gets 1.4 to "
        "1.55x, beside the machine's most (two one-thread searches side by side, which slow each other down "
        "on this VM). What comes before the first pop (the item columns of large data, the roots' bound "
        "profiles) is shared out too. On many cores the own thread is the bound: with every expansion on a "
        "helper it still spends its part and the hand-over on each node, which is where the projections "
        "level off. The exact search decides each node's rules against their generalisations on its own "
        "thread and hands helpers the rest (the rules' values and the children). It skips the same sums "
        "where a floor settles the rule against generalisations decided already, and looks those up "
        "without locks, kept per itemset (a node finds the generalisations of all of its rules with one "
        "look-up per subset) in a table that helpers read while the search's thread writes. It takes the "
        "supports it has counted already rather than count them again (a node's prefix from the arena, its "
        "other subsets from their records, pairs from a table of their own), and counts the rest eight words "
        "at a time where the processor has AVX-512's vector population count: connect, accidents and chess "
        "max_items=4 take 0.14, 0.10 and 0.13 s with one thread (0.26, 0.13 and 0.20 s before those), a "
        "node one to two microseconds, so the search's own part of a node weighs as much as its expansion "
        "and two threads get 1.2x on connect, 1.45 to 1.6x on accidents and about 1.0x on chess "
        "max_items=4, where the helpers rest; T10I4D100K chi2 gets 1.75 to 1.95x. "
        "Helpers work only while the search's own expansions average over a microsecond, timed "
        "window by window, and a search borrows only as many as its expansions take multiples of its own "
        "thread's work per node, leaving the others to other calls."
    )


if __name__ == "__main__":
    main()
