"""find_rules_from_data on the public FIMI data sets.

For every data set and configuration prints wall time, peak memory above the
loaded data, and the number of rules. Each case runs in a fresh process with a
time limit, so one slow case cannot stall the table.

    python benchmarks/bench_rule_search.py                 # every set, every configuration
    python benchmarks/bench_rule_search.py --sets chess mushroom --timeout 60
    python benchmarks/bench_rule_search.py --native-stats   # adds nodes expanded and peak queue

With --native-stats the native tool benchmarks/native/search_stats.cpp is
built with CMake (into build/bench-tools) and run on the same rows to count
the nodes the search expanded and the largest the open queue grew.
"""

from __future__ import annotations

import argparse
import gzip
import json
import subprocess
import sys
from pathlib import Path

import provenance
from searches import CONFIGURATIONS, DATASETS, build_native_tool

HERE = Path(__file__).resolve().parent
REPO = HERE.parent

CASE_SCRIPT = """
import json, sys
sys.path.insert(0, {here!r})
from fimi import dataset_path, read_fimi
from memory import measure
import tallowmere_bnb_extension as tbe
rows = read_fimi(dataset_path({name!r}))
k = max((max(r) for r in rows if r), default=0)
rules, seconds, peak = measure(lambda: tbe.find_rules_from_data(rows, k, **{options!r}))
print(json.dumps({{"rows": len(rows), "k": k, "seconds": seconds, "peak_mib": peak, "rules": len(rules)}}))
"""


def run_case(name: str, options: dict, timeout: float) -> dict | None:
    script = CASE_SCRIPT.format(here=str(HERE), name=name, options=options)
    try:
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        raise RuntimeError(f"{name} {options}: {done.stderr.strip()}")
    return json.loads(done.stdout)


def native_stats(tool: Path, name: str, options: dict, timeout: float) -> dict | None:
    sys.path.insert(0, str(HERE))
    from fimi import dataset_path

    path = dataset_path(name)
    text = gzip.decompress(path.read_bytes()) if path.suffix == ".gz" else path.read_bytes()
    flags = [str(part) for key, value in options.items() for part in (f"--{key}", value)]
    try:
        done = subprocess.run([str(tool), *flags], input=text, capture_output=True, timeout=timeout, check=True)
    except subprocess.TimeoutExpired:
        return None
    return json.loads(done.stdout)


def main() -> None:
    print(provenance.describe())
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", nargs="*", default=DATASETS)
    parser.add_argument("--configs", nargs="*", default=list(CONFIGURATIONS))
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds per case")
    parser.add_argument("--native-stats", action="store_true", help="also count expanded nodes and peak queue")
    args = parser.parse_args()
    tool = build_native_tool("search_stats") if args.native_stats else None

    extra_head = " nodes expanded | peak queue |" if tool else ""
    print(f"| data set | rows | configuration | wall s | peak MiB | rules |{extra_head}")
    print(f"|---|---:|---|---:|---:|---:|{'---:|---:|' if tool else ''}")
    for name in args.sets:
        for config in args.configs:
            result = run_case(name, CONFIGURATIONS[config], args.timeout)
            if result is None:
                print(f"| {name} | | {config} | > {args.timeout:.0f} | | |", flush=True)
                continue
            extra = ""
            if tool:
                stats = native_stats(tool, name, CONFIGURATIONS[config], args.timeout)
                extra = f" {stats['nodes_expanded']} | {stats['peak_queue']} |" if stats else " | |"
            print(
                f"| {name} | {result['rows']} | {config} | {result['seconds']:.3f} | "
                f"{result['peak_mib']:.1f} | {result['rules']} |{extra}",
                flush=True,
            )


if __name__ == "__main__":
    main()
