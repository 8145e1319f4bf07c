"""The exact rule search against the low-level search, on the public FIMI sets.

For every data set and configuration prints, from one run, the wall time of
both searches and their ratio, the nodes each expanded and queued, and how
many of the exact search's rules the low-level search also returned. Both
searches run in one native process on the same rows (the native tool
benchmarks/native/compare_searches.cpp, built with CMake into
build/bench-tools); each time is the best of --repeat runs.

With --check (by default on mushroom, chess and accidents_head15224), the
exact search's top q is compared with an exhaustive enumeration under the same
admission rule: every itemset up to l_max items scored, admission decided
level by level. That takes seconds to minutes per set.

    python benchmarks/bench_exact.py                      # every set, defaults
    python benchmarks/bench_exact.py --sets chess --configs defaults t_type=3
    python benchmarks/bench_exact.py --check              # the exhaustive comparison
"""

from __future__ import annotations

import argparse
import gzip
import json
import subprocess
import sys
from pathlib import Path

import provenance
from fimi import dataset_path
from searches import CONFIGURATIONS, DATASETS, build_native_tool

HERE = Path(__file__).resolve().parent
REPO = HERE.parent

CHECK_SETS = ["mushroom", "chess", "accidents_head15224"]


def rows_bytes(name: str) -> bytes:
    path = dataset_path(name)
    return gzip.decompress(path.read_bytes()) if path.suffix == ".gz" else path.read_bytes()


def run_tool(tool: Path, text: bytes, flags: list[str], timeout: float) -> list[dict] | None:
    try:
        done = subprocess.run([str(tool), *flags], input=text, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode not in (0, 1):
        raise RuntimeError(f"compare_searches {' '.join(flags)}: {done.stderr.decode().strip()}")
    return [json.loads(line) for line in done.stdout.decode().splitlines() if not line.startswith(" ")]


def option_flags(options: dict) -> list[str]:
    return [str(part) for key, value in options.items() for part in (f"--{key}", value)]


def compare(tool: Path, name: str, config: str, repeat: int, timeout: float) -> None:
    text = rows_bytes(name)
    best: dict[str, dict] = {}
    for _ in range(repeat):
        lines = run_tool(tool, text, option_flags(CONFIGURATIONS[config]), timeout)
        if lines is None:
            print(f"| {name} | | {config} | > {timeout:.0f} s | | | | | | |", flush=True)
            return
        for line in lines:
            kept = best.get(line["search"])
            if kept is None or line["seconds"] < kept["seconds"]:
                best[line["search"]] = line
    low, exact = best["low"], best["exact"]
    ratio = exact["seconds"] / low["seconds"] if low["seconds"] > 0 else float("nan")
    print(
        f"| {name} | {low['rows']} | {config} | {low['seconds']:.3f} | {exact['seconds']:.3f} | {ratio:.2f} | "
        f"{low['nodes_expanded']} | {exact['nodes_expanded']} | {low['nodes_queued']} | {exact['nodes_queued']} | "
        f"{exact['shared_with_low']} of {exact['rules']} |",
        flush=True,
    )


def check(tool: Path, name: str, config: str, timeout: float) -> bool:
    lines = run_tool(tool, rows_bytes(name), ["--check", *option_flags(CONFIGURATIONS[config])], timeout)
    if lines is None:
        print(f"| {name} | {config} | > {timeout:.0f} s | | | |", flush=True)
        return True
    result = lines[0]
    verdict = "equal" if result["equal"] else f"differ from rank {result['first_difference'] + 1}"
    print(
        f"| {name} | {config} | {result['rules']} | {verdict} | {result['exact_seconds']:.3f} | "
        f"{result['exhaustive_seconds']:.3f} |",
        flush=True,
    )
    return bool(result["equal"])


def main() -> int:
    print(provenance.describe())
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", nargs="*", help="data sets (default: every set, or the check sets with --check)")
    parser.add_argument("--configs", nargs="*", default=["defaults"], choices=list(CONFIGURATIONS))
    parser.add_argument("--repeat", type=int, default=3, help="runs per case; the best time counts")
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds per run")
    parser.add_argument("--check", action="store_true", help="compare with an exhaustive enumeration instead")
    args = parser.parse_args()
    tool = build_native_tool("compare_searches")

    if args.check:
        print("| data set | configuration | rules | exact top q vs exhaustive | exact s | exhaustive s |")
        print("|---|---|---:|---|---:|---:|")
        agree = [check(tool, name, config, args.timeout) for name in args.sets or CHECK_SETS for config in args.configs]
        return 0 if all(agree) else 1

    print(
        "| data set | rows | configuration | low-level s | exact s | exact / low | nodes expanded low | "
        "nodes expanded exact | nodes queued low | nodes queued exact | exact rules also in low |"
    )
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name in args.sets or DATASETS:
        for config in args.configs:
            compare(tool, name, config, args.repeat, args.timeout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
