"""Memory and cost per node of the rule search: a previous build beside this one.

For every workload prints, in one run, the wall time of find_rules_from_data
(best of --repeat runs, each in a fresh process) and the peak memory above
what the process held before the call, for the previous build and for the
installed one, with their ratio; the rules returned; the nodes the search
expanded; and, as the yardstick of what the rows themselves cost, the time
and peak memory of array('Q', chain(rows)) for the same rows.

Workloads: chi-squared on T10I4D100K, BMS-WebView-2 and retail; all rules
(q = 2**64 - 1) of a T10I4N1000-style set of 100,000 rows; 2,000,000 rows of
10 Zipf-distributed items over 1,000 ids; a kosarak-shaped set (990,002 rows,
41,270 ids, Zipf-like, mean length 8) and twice its rows; retail with the
defaults. Synthetic sets are generated with fixed seeds (benchmarks/
synthetic.py) and kept under build/bench-data.

    python benchmarks/bench_memory_nodes.py                      # previous = e5b9737
    python benchmarks/bench_memory_nodes.py --previous-site /tmp/prev-site --repeat 3
    python benchmarks/bench_memory_nodes.py --workloads t10-chi2 retail --previous-timeout 600

The previous build is exported from git (--previous REV), installed into
build/bench-previous/REV/site with pip --target, and imported from there;
--previous-site names an existing install instead. Node counts come from
the native tool benchmarks/native/search_stats.cpp built from this tree
(into build/bench-tools); with --previous-nodes the previous tree's tool is
built and run too, otherwise the counts recorded for e5b9737 on the
development machine are shown beside them. A previous run that exceeds
--previous-timeout prints as "> T". Times are wall seconds on a machine that
may be shared: compare within one run, and repeat short cases.
"""

from __future__ import annotations

import argparse
import json
import marshal
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import provenance
import synthetic
from fimi import dataset_path, read_fimi
from searches import build_native_tool

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
DATA_CACHE = REPO / "build" / "bench-data"
ALL_RULES = 2**64 - 1

# name: (description, source, options)
WORKLOADS = {
    "t10-chi2": ("chi-squared on T10I4D100K", ("shared", "T10I4D100K"), {"measure_type": 3}),
    "bms2-chi2": ("chi-squared on BMS-WebView-2", ("shared", "BMS-WebView-2"), {"measure_type": 3}),
    "retail-chi2": ("chi-squared on retail", ("shared", "retail"), {"measure_type": 3}),
    "quest-all": ("all rules of T10I4N1000, 100,000 rows", ("quest", 100_000, 11), {"q": ALL_RULES}),
    "zipf-2m": ("2,000,000 rows x 10 Zipf items over 1,000 ids", ("zipf", 2_000_000, 1_000, 10, True, 13), {}),
    "kosarak": ("kosarak-shaped, 990,002 rows", ("zipf", 990_002, 41_270, 8, False, 17), {}),
    # The same generator and seed: the first 990,002 rows are the set above.
    "kosarak-x2": ("kosarak-shaped, 1,980,004 rows", ("zipf", 1_980_004, 41_270, 8, False, 17), {}),
    "retail": ("retail, defaults", ("shared", "retail"), {}),
}

# Nodes expanded by e5b9737's search_stats on the same rows (identical for
# every build since; the native tests hold the search to the literal model).
RECORDED_PREVIOUS_NODES = {
    "t10-chi2": 217_314,
    "bms2-chi2": 1_955_937,
    "retail-chi2": 3_766_025,
    "quest-all": 11_374_615,
    "zipf-2m": 14_142_106,
    "kosarak": 44_435,
    "retail": 17_051,
}

CHILD = """
import array, itertools, json, marshal, sys
sys.path[:0] = {paths!r}
from memory import measure
with open({data!r}, "rb") as f:
    rows = marshal.load(f)
k = max((max(r) for r in rows if r), default=0)
if {what!r} == "flat":
    flat, seconds, peak = measure(lambda: array.array("Q", itertools.chain.from_iterable(rows)))
    print(json.dumps({{"seconds": seconds, "peak_mib": peak, "entries": len(flat)}}))
else:
    import tallowmere_bnb_extension as tbe
    rules, seconds, peak = measure(lambda: tbe.find_rules_from_data(rows, k, **{options!r}))
    print(json.dumps({{"seconds": seconds, "peak_mib": peak, "rules": len(rules), "module": tbe.__file__}}))
"""


def data_file(name: str) -> Path:
    """The workload's rows as a marshal file, generated or converted once."""
    source = WORKLOADS[name][1]
    if source[0] == "shared":
        stem = source[1]
    elif source[0] == "quest":
        stem = f"quest-T10I4N1000-{source[1]}-seed{source[2]}"
    else:
        stem = f"zipf-{source[1]}-{source[2]}-{source[3]}-{'fixed' if source[4] else 'geometric'}-seed{source[5]}"
    path = DATA_CACHE / f"{stem}.marshal"
    if path.exists():
        return path
    DATA_CACHE.mkdir(parents=True, exist_ok=True)
    print(f"  (preparing {stem})", file=sys.stderr, flush=True)
    if source[0] == "shared":
        rows = read_fimi(dataset_path(source[1]))
    elif source[0] == "quest":
        rows = synthetic.quest_rows(source[1], 10, 4, 1000, seed=source[2])
    else:
        n_rows, n_ids, length, fixed, seed = source[1:]
        rows = synthetic.zipf_rows(n_rows, n_ids, length, seed=seed, fixed_length=length if fixed else None)
    with open(path, "wb") as f:
        marshal.dump(rows, f)
    return path


def run_child(what: str, data: Path, options: dict, site: Path | None, timeout: float) -> dict | None:
    paths = [str(HERE)] + ([str(site)] if site else [])
    script = CHILD.format(paths=paths, data=str(data), what=what, options=options)
    try:
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else f"exit {done.returncode}"}
    return json.loads(done.stdout)


def best_of(what, data, options, site, timeout, repeat, repeat_under) -> dict | None:
    """Best time of up to `repeat` runs; runs longer than `repeat_under`
    seconds are not repeated."""
    best = None
    for _ in range(repeat):
        result = run_child(what, data, options, site, timeout)
        if result is None or "error" in result:
            return result
        if best is None or result["seconds"] < best["seconds"]:
            best = result
        if result["seconds"] > repeat_under:
            break
    return best


def install_previous(rev: str) -> Path:
    """Exports `rev` and installs it with pip into a directory of its own."""
    root = REPO / "build" / "bench-previous" / rev
    site = root / "site"
    if (site / ".complete").exists():
        return site
    source = root / "src"
    shutil.rmtree(root, ignore_errors=True)
    source.mkdir(parents=True)
    archive = subprocess.run(["git", "-C", str(REPO), "archive", rev], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(source)], input=archive, check=True)
    print(f"  (installing {rev} into {site})", file=sys.stderr, flush=True)
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--target", str(site), str(source)],
        check=True,
    )
    (site / ".complete").write_text(rev)
    return site


def native_stats(tool: Path, data: Path, options: dict, timeout: float) -> dict | None:
    """The search_stats counters for the rows in `data`."""
    with open(data, "rb") as f:
        rows = marshal.load(f)
    flags = [str(part) for key, value in options.items() for part in (f"--{key}", value)]
    with tempfile.TemporaryFile() as fimi:
        fimi.write("\n".join(" ".join(map(str, row)) for row in rows).encode() + b"\n")
        fimi.seek(0)
        del rows
        try:
            done = subprocess.run([str(tool), *flags], stdin=fimi, capture_output=True, timeout=timeout, check=True)
        except subprocess.TimeoutExpired:
            return None
    return json.loads(done.stdout)


def show_seconds(result: dict | None, timeout: float) -> str:
    if result is None:
        return f"> {timeout:.0f}"
    if "error" in result:
        return "error"
    return f"{result['seconds']:.2f}"


def show_mib(result: dict | None) -> str:
    if result is None or "error" in result:
        return ""
    return f"{result['peak_mib']:.0f}"


def main() -> None:
    print(provenance.describe())
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workloads", nargs="*", default=list(WORKLOADS), choices=list(WORKLOADS))
    parser.add_argument("--previous", default="e5b9737", help="git revision of the previous build")
    parser.add_argument("--previous-site", type=Path, help="an existing install of the previous build")
    parser.add_argument("--no-previous", action="store_true", help="run this build only")
    parser.add_argument("--previous-timeout", type=float, default=3600.0, help="seconds per previous run")
    parser.add_argument("--timeout", type=float, default=1800.0, help="seconds per run of this build")
    parser.add_argument("--repeat", type=int, default=3, help="runs per case; the best time is shown")
    parser.add_argument("--repeat-under", type=float, default=60.0, help="only runs shorter than this are repeated")
    parser.add_argument("--previous-nodes", action="store_true", help="count the previous build's nodes too")
    args = parser.parse_args()

    previous_site = None
    if not args.no_previous:
        previous_site = args.previous_site or install_previous(args.previous)
    tool = build_native_tool("search_stats")
    previous_tool = None
    if args.previous_nodes and not args.no_previous:
        previous_tool = build_native_tool(
            "search_stats",
            REPO / "build" / "bench-previous" / args.previous / "src",
            REPO / "build" / "bench-previous" / args.previous / "tools",
        )

    print(
        "| workload | rows | entries | array('Q') s | array MiB | previous s | this s | speed-up "
        "| previous MiB | this MiB | rules | nodes expanded (previous / this) | queue bytes per queued node "
        "| prefix records MiB (at most) |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|")
    for name in args.workloads:
        description, _, options = WORKLOADS[name]
        data = data_file(name)
        flat = best_of("flat", data, {}, None, args.timeout, args.repeat, args.repeat_under)
        this = best_of("search", data, options, None, args.timeout, args.repeat, args.repeat_under)
        before = None
        if previous_site is not None:
            before = best_of(
                "search", data, options, previous_site, args.previous_timeout, args.repeat, args.repeat_under
            )
        stats = native_stats(tool, data, options, args.timeout)
        previous_nodes = RECORDED_PREVIOUS_NODES.get(name)
        previous_note = " (recorded)" if previous_nodes is not None else ""
        if previous_tool is not None:
            previous_stats = native_stats(previous_tool, data, options, args.previous_timeout)
            previous_nodes = previous_stats["nodes_expanded"] if previous_stats else None
            previous_note = ""
        speed_up = ""
        if before is not None and "error" not in before and this is not None and "error" not in this:
            speed_up = f"{before['seconds'] / this['seconds']:.1f}x"
        elif before is None and previous_site is not None and this is not None and "error" not in this:
            speed_up = f"> {args.previous_timeout / this['seconds']:.1f}x"
        nodes = ""
        per_node = ""
        arena_mib = ""
        if stats:
            previous_text = f"{previous_nodes:,}{previous_note}" if previous_nodes is not None else "?"
            nodes = f"{previous_text} / {stats['nodes_expanded']:,}"
            if stats["peak_queue"]:
                # The queue's storage at its largest, per queued node; beside
                # it, the arena of prefixes, at most one 12-byte record per
                # expanded node (only nodes with children have one).
                per_node = f"{stats['peak_queue_bytes'] / stats['peak_queue']:.1f}"
                arena_mib = f"{12 * stats['nodes_expanded'] / 2**20:.1f}"
        rows_count = entries = ""
        if flat and "error" not in flat:
            entries = f"{flat['entries']:,}"
        with open(data, "rb") as f:
            rows_count = f"{len(marshal.load(f)):,}"
        rules = str(this["rules"]) if this and "error" not in this else ""
        print(
            f"| {description} | {rows_count} | {entries} | {show_seconds(flat, args.timeout)} | {show_mib(flat)} "
            f"| {show_seconds(before, args.previous_timeout) if previous_site else ''} "
            f"| {show_seconds(this, args.timeout)} | {speed_up} | {show_mib(before)} | {show_mib(this)} "
            f"| {rules} | {nodes} | {per_node} | {arena_mib} |",
            flush=True,
        )


if __name__ == "__main__":
    main()
