"""The rule search with one thread against several, side by side.

    python3 benchmarks/bench_parallel.py [--threads 2] [--more 4,8] [--repeat 5] [--exact]

For each workload prints the best wall time of `--repeat` rounds (in each,
one run with one thread and one with `--threads` threads, in turn), the
speed-up of the best times and the median of the rounds' own speed-ups (on
a VM whose speed drifts by half from one second to the next, the median of
paired runs is the steadier figure), and whether the two results are
identical (they must be, bit for bit). Each round also runs `--threads` one-thread searches side by side,
from as many Python threads: work that shares nothing, whose combined
speed-up (the searches done per second against one alone) is the most the
machine gives that many threads; a shared VM's cores slow each other down.
From the measured speed-up S on t threads it estimates the parallel
fraction p by Amdahl's law (S = 1 / ((1 - p) + p / t)) and projects the
speed-up on 8 and 32 cores. On a machine with more cores, the rounds also
time the thread counts of `--more` that it has (by default 4 and 8), so
that the projection can be checked against what those threads give.

The searches run through tallowmere.find_rules on Transactions built once,
with exact=False (the low-level module's search) unless --exact is given.

Two threads gain only as much as the two cores can hand lines to each other:
every node a helper expands crosses from its core to the search's. The run
therefore also times a cache line's round trip between random pairs of this
machine's cores (benchmarks/native/core_round_trip.cpp, built from this
tree), and with --placements N it runs N rounds pinned to one random pair of
cores each, one thread against two, files each round by the round trip
measured on that pair before and after it (near: under 250 ns both times;
far: over 350 ns both times), and prints the speed-up of each kind of
placement. On a VM the host decides where its virtual CPUs run, and may move
them from one second to the next; on a machine of two cores the one pair is
timed in every round.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time

import provenance
import tallowmere as tm
from fimi import dataset_path
from searches import build_native_tool

WORKLOADS = [
    ("connect", "defaults", {}),
    ("accidents_head15224", "defaults", {}),
    ("chess", "max_items=4", {"max_items": 4}),
    ("T10I4D100K", "chi2", {"measure": "chi2", "threshold": 0.05}),
    ("mushroom", "defaults", {}),
]


def timed_rounds(calls, repeat: int):
    """Each call's result and its wall times over `repeat` rounds, the calls
    taking turns within every round: a machine that slows down for a while
    (as a shared VM does) then slows every call alike, rather than all runs
    of one of them."""
    times = [[] for _ in calls]
    results = [None] * len(calls)
    for _ in range(repeat):
        for i, call in enumerate(calls):
            start = time.perf_counter()
            results[i] = call()
            times[i].append(time.perf_counter() - start)
    return results, times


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


# A round trip under this many nanoseconds on a pair of cores is a near
# placement (the cores share a cache); over FAR_NS, a far one.
NEAR_NS = 250.0
FAR_NS = 350.0


def round_trip_ns(tool, a: int, b: int) -> float | None:
    """A cache line's round trip between CPUs a and b, or None where they
    cannot be had."""
    done = subprocess.run([str(tool), str(a), str(b)], capture_output=True, text=True)
    if done.returncode != 0:
        return None
    return json.loads(done.stdout)["round_trip_ns"]


def round_trip_tool():
    """The round-trip probe built from this tree, or None (with the reason
    printed) where it cannot be built."""
    try:
        return build_native_tool("core_round_trip")
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"# no round-trip probe: building it failed ({error})")
        return None


def print_machine_round_trips(tool, cpus: list[int], pairs: int = 24) -> None:
    times = [t for a, b in (random.sample(cpus, 2) for _ in range(pairs)) if (t := round_trip_ns(tool, a, b))]
    if not times:
        return
    near = sum(t < NEAR_NS for t in times)
    print(
        f"# a cache line's round trip between two of these cores, {len(times)} random pairs: "
        f"least {min(times):.0f} ns, median {statistics.median(times):.0f} ns, most {max(times):.0f} ns; "
        f"{near} of {len(times)} pairs near (under {NEAR_NS:.0f} ns)"
    )


def pinned_worker(name: str, repeat: int, exact: bool) -> None:
    """One workload, one thread against two, on the CPUs this process may
    use: prints the best times and whether the results agree."""
    label, options = next((label, options) for n, label, options in WORKLOADS if n == name)
    data = tm.read_fimi(str(dataset_path(name)))
    search = {"exact": exact, **options}
    results, rounds = timed_rounds(
        [lambda: tm.find_rules(data, threads=1, **search), lambda: tm.find_rules(data, threads=2, **search)], repeat
    )
    print(
        json.dumps(
            {
                "one": min(rounds[0]),
                "two": min(rounds[1]),
                "identical": rows_of(results[0]) == rows_of(results[1]),
            }
        )
    )


def placement_rounds(tool, cpus: list[int], rounds: int, repeat: int, exact: bool) -> None:
    """Each round: a random pair of cores, every workload pinned to it, one
    thread against two; rounds filed by the pair's round trip."""
    print()
    print(
        f"# pinned to a random pair of cores in each of {rounds} rounds; best of {repeat} within a round; "
        f"a round is near where the pair's round trip was under {NEAR_NS:.0f} ns before and after it, far "
        f"where it was over {FAR_NS:.0f} ns both times"
    )
    print()
    print(
        "| data set | search | near rounds | near round trip ns | near speed-up | far rounds | far round trip ns "
        "| far speed-up | mixed rounds | identical |"
    )
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for name, label, _ in WORKLOADS:
        filed = {"near": [], "far": [], "mixed": []}
        identical = True
        for _ in range(rounds):
            a, b = random.sample(cpus, 2)
            before = round_trip_ns(tool, a, b)
            done = subprocess.run(
                [sys.executable, __file__, "--pinned-worker", name, "--repeat", str(repeat)]
                + (["--exact"] if exact else []),
                capture_output=True,
                text=True,
                check=True,
                preexec_fn=lambda: os.sched_setaffinity(0, {a, b}),
            )
            after = round_trip_ns(tool, a, b)
            outcome = json.loads(done.stdout)
            identical = identical and outcome["identical"]
            if before is None or after is None:
                kind = "mixed"
            elif max(before, after) < NEAR_NS:
                kind = "near"
            elif min(before, after) > FAR_NS:
                kind = "far"
            else:
                kind = "mixed"
            trip = (before + after) / 2 if before is not None and after is not None else 0.0
            filed[kind].append((outcome["one"] / outcome["two"], trip))

        def column(kind: str) -> str:
            entries = filed[kind]
            if not entries:
                return "0 | | "
            speedups = [s for s, _ in entries]
            trips = [t for _, t in entries]
            return f"{len(entries)} | {statistics.median(trips):.0f} | {statistics.median(speedups):.2f}x"

        print(
            f"| {name} | {label} | {column('near')} | {column('far')} | {len(filed['mixed'])} | "
            f"{'yes' if identical else 'NO'} |",
            flush=True,
        )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--exact", action="store_true", help="the exact search instead of the low-level one")
    parser.add_argument(
        "--more",
        default="4,8",
        help="further thread counts to time, where the machine has the cores (comma-separated; empty for none)",
    )
    parser.add_argument(
        "--placements",
        type=int,
        default=0,
        help="rounds pinned to a random pair of cores, filed by the pair's round trip (0: none)",
    )
    parser.add_argument("--pinned-worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.pinned_worker:
        pinned_worker(args.pinned_worker, args.repeat, args.exact)
        return
    cpus = sorted(os.sched_getaffinity(0))
    cores = len(cpus)
    more = [int(t) for t in args.more.split(",") if t.strip() and args.threads < int(t) <= cores]
    print(provenance.describe())
    tool = round_trip_tool() if cores > 1 else None
    if tool is not None:
        print_machine_round_trips(tool, cpus)
    print(
        f"# {'exact' if args.exact else 'low-level'} search; best of {args.repeat}; {args.threads} threads "
        f"against 1 on {cores} cores"
    )
    print()
    measured = "".join(f" {t} threads s (speed-up) |" for t in more)
    print(
        "| data set | search | 1 thread s | threads s | speed-up | median of rounds | identical | side by side s "
        f"| machine's most | parallel fraction | projected 8 cores | projected 32 cores |{measured}"
    )
    print("|---|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|" + "---:|" * len(more))
    for name, label, options in WORKLOADS:
        data = tm.read_fimi(str(dataset_path(name)))
        search = {"exact": args.exact, **options}
        results, rounds = timed_rounds(
            [
                lambda: tm.find_rules(data, threads=1, **search),
                lambda: tm.find_rules(data, threads=args.threads, **search),
                lambda: side_by_side(lambda: tm.find_rules(data, threads=1, **search), args.threads),
                *[lambda t=t: tm.find_rules(data, threads=t, **search) for t in more],
            ],
            args.repeat,
        )
        one, many, alongside = results[:3]
        times = [min(round_times) for round_times in rounds]
        t_one, t_many, t_alongside = times[:3]
        speedup = t_one / t_many
        paired = statistics.median(a / b for a, b in zip(rounds[0], rounds[1]))
        most = args.threads * t_one / t_alongside
        fraction = amdahl_fraction(speedup, args.threads) if speedup > 1 else 0.0
        print(
            f"| {name} | {label} | {t_one:.3f} | {t_many:.3f} | {speedup:.2f}x | {paired:.2f}x | "
            f"{'yes' if all(rows_of(result) == rows_of(one) for result in results) else 'NO'} | {t_alongside:.3f} | "
            f"{most:.2f}x | {fraction:.2f} | "
            f"{projected(fraction, 8):.1f}x | {projected(fraction, 32):.1f}x |"
            + "".join(f" {t:.3f} ({t_one / t:.2f}x) |" for t in times[3:]),
            flush=True,
        )
    if args.placements > 0 and tool is not None:
        placement_rounds(tool, cpus, args.placements, min(args.repeat, 3), args.exact)
    print()
    print(
        "What limits it: the search's own thread pops, admits and queues every node in the sequential "
        "order and picks the guesses, while helpers (and that thread, when it would otherwise wait) expand "
        "the nodes it is about to take; a guess decides only who computes an expansion, so results and "
        "node counts are the one-thread search's. A costly node (connect's and accidents' nodes of two "
        "items) has its children counted in pieces that idle threads join. What is left is the search's "
        "own share of every node (admission, queueing, the next pop, picking guesses: a third as long as a "
        "chess max_items=4 node's expansion) and the hand-over, whose cost is where the two cores sit: a "
        "line's round trip (printed above) takes about 100 ns between cores that share a cache and about "
        "500 ns between two core complexes, where a hand-over of a cheap node costs more than it saves. "
        "Each helper times its round trip with the search's thread and, where it is far and the process may "
        "use other CPUs, moves until it runs near; the search then takes helpers only for nodes of eight "
        "round trips or more and sizes shared pieces by it. So a machine whose two CPUs are far apart (a "
        "2-core VM whose host runs them on two core complexes; the pinned far rounds) gives about one "
        "thread's speed on the cheap searches, and the near rounds give what the design gets where lines "
        "come quickly. The projections assume the measured parallel fraction holds; the search's own "
        "thread spends its part and the hand-over on every node whatever the number of threads, which is "
        "where they level off. What comes before the first pop (the item columns of large data, the roots' "
        "bound profiles) is shared out too, and a search borrows only as many helpers as its expansions "
        "take multiples of its own thread's work per node, leaving the others to other calls."
    )


if __name__ == "__main__":
    main()
