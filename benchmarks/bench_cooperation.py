"""How the module's calls share the interpreter with everything else.

    python3 benchmarks/bench_cooperation.py [--threads 4] [--repeat 3]

Prints, in one run:
  * the interrupt latency: SIGINT sent 1 s into a chess search with
    l_max=6, and the time until KeyboardInterrupt reaches Python;
  * the longest pause of a thread that wakes every 10 ms, during a chess
    search with l_max=4 (and the same thread's longest pause while idle, as
    the floor of this machine);
  * the throughput of 4 threads calling find_rules_from_data at once against
    the same calls made one after another, on the shared data sets.
"""

from __future__ import annotations

import argparse
import os
import signal
import threading
import time

import provenance
import tallowmere_bnb_extension as tbe
from fimi import dataset_path, read_fimi

WORKLOAD = ["mushroom", "chess", "connect", "pumsb_head4334", "T10I4D100K", "BMS-WebView-1"]


def load(name: str) -> tuple[list[list[int]], int]:
    rows = read_fimi(dataset_path(name))
    return rows, max((max(r) for r in rows if r), default=0)


def interrupt_latency(rows, k, after: float = 1.0) -> float:
    """Seconds from SIGINT to KeyboardInterrupt in a search that would run
    far longer."""
    sent = []

    def interrupt():
        time.sleep(after)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    # Started in the background, this process may have inherited SIGINT
    # ignored; the measurement needs KeyboardInterrupt.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    thread = threading.Thread(target=interrupt)
    thread.start()
    try:
        tbe.find_rules_from_data(rows, k, l_max=6)
    except KeyboardInterrupt:
        return time.perf_counter() - sent[0]
    finally:
        thread.join()
        signal.signal(signal.SIGINT, previous)
    raise RuntimeError("the search ended before the interrupt")


def longest_pause(call) -> tuple[float, float]:
    """The longest gap between wake-ups of a 10 ms heartbeat thread while
    `call` runs, and the call's wall time."""
    ticks = []
    stop = threading.Event()

    def heartbeat():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.01)

    thread = threading.Thread(target=heartbeat)
    thread.start()
    time.sleep(0.1)
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    time.sleep(0.05)
    stop.set()
    thread.join()
    gaps = [b - a for a, b in zip(ticks, ticks[1:]) if b >= start and a <= end]
    return max(gaps), end - start


def throughput(calls, n_threads: int, repeat: int) -> tuple[float, float]:
    """Wall seconds for `repeat` rounds of `calls` made serially, and made by
    `n_threads` threads sharing the rounds."""
    start = time.perf_counter()
    for _ in range(repeat * n_threads):
        for call in calls:
            call()
    serial = time.perf_counter() - start

    def worker():
        for _ in range(repeat):
            for call in calls:
                call()

    threads = [threading.Thread(target=worker) for _ in range(n_threads)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return serial, time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    print(provenance.describe())

    chess, chess_k = load("chess")
    latency = interrupt_latency(chess, chess_k)
    print(f"interrupt latency, chess l_max=6, SIGINT after 1 s: {latency * 1000:.1f} ms")

    idle_pause, _ = longest_pause(lambda: time.sleep(1.0))
    search_pause, seconds = longest_pause(lambda: tbe.find_rules_from_data(chess, chess_k, l_max=4))
    print(
        f"longest pause of a 10 ms heartbeat thread: {search_pause * 1000:.1f} ms during a {seconds:.2f} s "
        f"chess l_max=4 search ({idle_pause * 1000:.1f} ms while idle)"
    )

    data = {name: load(name) for name in WORKLOAD}
    calls = [lambda rows=rows, k=k: tbe.find_rules_from_data(rows, k) for rows, k in data.values()]
    serial, threaded = throughput(calls, args.threads, args.repeat)
    cores = len(os.sched_getaffinity(0))
    print(
        f"{args.threads} threads x {args.repeat} round(s) of default searches on {', '.join(WORKLOAD)}: "
        f"serial {serial:.2f} s, threaded {threaded:.2f} s, speed-up {serial / threaded:.2f}x on {cores} cores"
    )


if __name__ == "__main__":
    main()
