"""What live progress costs a search, on the public FIMI data sets.

    python benchmarks/bench_progress.py                       # every set, the default search
    python benchmarks/bench_progress.py --config l_max=4 --sets chess mushroom connect
    python benchmarks/bench_progress.py --repeat 7 --plain     # the plain line, not tqdm

Runs tallowmere.find_rules on each data set three ways, interleaved round by
round so that the machine's drift hits all three alike, and prints the best
time of each beside the ratios to the search without progress:

  * none:     progress=None (the default);
  * callback: progress=a callable that keeps every Progress it is given;
  * status:   progress=True with stderr a terminal (a stand-in that claims
              to be one and discards what it is given), so the status line
              is formatted and written as a person would see it: through
              tqdm when it is installed, as a plain line otherwise.

The target is a cost under 2% (ratios under 1.02). A search shorter than
the first report (0.1 s) pays only for setting progress up. The last row
adds up the best times of every set.

On a shared machine the wall-time ratios wander by a few percent either
way from round to round, more than progress can cost. So the last two
columns also give the time spent inside the reports themselves (making
the Progress, the callable or the status line, timed around each call the
engine makes) as a share of the search's time: what progress adds, measured
without the noise. The engine looks in on the interpreter every 20 ms for
signals with or without progress, so that part costs the same either way.
"""

from __future__ import annotations

import argparse
import gc
import io
import sys
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))
import provenance  # noqa: E402
import tallowmere as tm  # noqa: E402
from fimi import dataset_path  # noqa: E402
from searches import DATASETS  # noqa: E402

# The configurations of bench_rule_search, in the package's terms.
CONFIGURATIONS: dict[str, dict[str, Any]] = {
    "defaults": {},
    "l_max=4": {"max_items": 4},
    "t_type=3": {"rules": "both"},
    "chi2": {"measure": "chi2"},
    "mutual_information": {"measure": "mutual_information"},
    "leverage": {"measure": "leverage"},
}


class DiscardingTerminal(io.TextIOBase):
    """A stderr that says it is a terminal and throws away what it gets."""

    def isatty(self) -> bool:
        return True

    def write(self, text: str) -> int:
        return len(text)


def timed(call: Callable[[], Any]) -> float:
    gc.collect()
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


# Seconds spent inside the engine's calls of the progress report.
spent_reporting = [0.0]


def time_the_reports() -> None:
    """Wraps the report the engine calls, for every later search."""
    make_report = tm._progress._translated

    def timed_report(callback: Callable[[tm.Progress], object], fisher: bool) -> Callable[..., object]:
        report = make_report(callback, fisher)

        def timing(*figures: Any) -> object:
            start = time.perf_counter()
            try:
                return report(*figures)
            finally:
                spent_reporting[0] += time.perf_counter() - start

        return timing

    tm._progress._translated = timed_report  # type: ignore[assignment]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sets", nargs="+", default=DATASETS, metavar="NAME")
    parser.add_argument("--config", choices=CONFIGURATIONS, default="defaults")
    parser.add_argument("--repeat", type=int, default=5, help="rounds; the best time of each way is kept (5)")
    parser.add_argument("--plain", action="store_true", help="the plain status line even when tqdm is installed")
    args = parser.parse_args()
    options = CONFIGURATIONS[args.config]
    if args.plain:
        sys.modules["tqdm"] = None  # type: ignore[assignment]
    try:
        import tqdm  # noqa: F401

        display = "tqdm"
    except ImportError:
        display = "plain line"
    print(provenance.describe())
    print(f"# find_rules({args.config}), best of {args.repeat} interleaved rounds; status line through {display}")
    print(
        f"{'':<22}{'best time, s':^31}{'':>9}{'ratio to none':^18}{'time in reports':^20}\n"
        f"{'data set':<22}{'none':>9}{'callback':>12}{'status':>10}{'reports':>9}{'callback':>10}{'status':>8}"
        f"{'callback':>10}{'status':>10}"
    )
    time_the_reports()
    totals = [0.0, 0.0, 0.0]
    total_reporting = [0.0, 0.0, 0.0]
    terminal = DiscardingTerminal()
    for name in args.sets:
        data = tm.read_fimi(dataset_path(name))
        reports: list[tm.Progress] = []

        def status(data: tm.Transactions = data) -> None:
            sys.stderr, saved = terminal, sys.stderr
            try:
                tm.find_rules(data, progress=True, **options)
            finally:
                sys.stderr = saved

        ways: list[Callable[[], Any]] = [
            lambda data=data: tm.find_rules(data, **options),
            lambda data=data, reports=reports: tm.find_rules(data, progress=reports.append, **options),
            status,
        ]
        best = [float("inf")] * 3
        reporting = [0.0] * 3  # in the best round of each way
        for _ in range(args.repeat):
            reports.clear()
            for k, way in enumerate(ways):
                spent_reporting[0] = 0.0
                seconds = timed(way)
                if seconds < best[k]:
                    best[k], reporting[k] = seconds, spent_reporting[0]
        for k in range(3):
            totals[k] += best[k]
            total_reporting[k] += reporting[k]
        print(
            f"{name:<22}{best[0]:>9.3f}{best[1]:>12.3f}{best[2]:>10.3f}{len(reports):>9}"
            f"{best[1] / best[0]:>10.3f}{best[2] / best[0]:>8.3f}"
            f"{reporting[1] / best[1]:>10.4%}{reporting[2] / best[2]:>10.4%}",
            flush=True,
        )
    print(
        f"{'all sets':<22}{totals[0]:>9.3f}{totals[1]:>12.3f}{totals[2]:>10.3f}{'':>9}"
        f"{totals[1] / totals[0]:>10.3f}{totals[2] / totals[0]:>8.3f}"
        f"{total_reporting[1] / totals[1]:>10.4%}{total_reporting[2] / totals[2]:>10.4%}"
    )


if __name__ == "__main__":
    main()
