"""find_rules_from_data on the public FIMI data sets.

For every data set and configuration prints wall time, peak memory above the
loaded data, and the number of rules. Each case runs in a fresh process with a
time limit, so one slow case cannot stall the table.

    python benchmarks/bench_rule_search.py                 # every set, every configuration
    python benchmarks/bench_rule_search.py --sets chess mushroom --timeout 60
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

DATASETS = [
    "mushroom", "chess", "connect", "pumsb_head4334", "accidents_head15224", "T40I10D100K_head844",
    "foodmart", "retail", "T10I4D100K", "BMS-WebView-1", "BMS-WebView-2", "kosarak_head36682",
]

CONFIGURATIONS = {
    "defaults": {},
    "l_max=4": {"l_max": 4},
    "t_type=3": {"t_type": 3},
    "measure=3 chi2": {"measure_type": 3},
    "measure=4 MI": {"measure_type": 4},
    "measure=5 leverage": {"measure_type": 5},
}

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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", nargs="*", default=DATASETS)
    parser.add_argument("--configs", nargs="*", default=list(CONFIGURATIONS))
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds per case")
    args = parser.parse_args()

    print(f"| data set | rows | configuration | wall s | peak MiB | rules |")
    print(f"|---|---:|---|---:|---:|---:|")
    for name in args.sets:
        for config in args.configs:
            result = run_case(name, CONFIGURATIONS[config], args.timeout)
            if result is None:
                print(f"| {name} | | {config} | > {args.timeout:.0f} | | |", flush=True)
                continue
            print(
                f"| {name} | {result['rows']} | {config} | {result['seconds']:.3f} | "
                f"{result['peak_mib']:.1f} | {result['rules']} |",
                flush=True,
            )


if __name__ == "__main__":
    main()
