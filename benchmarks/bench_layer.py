"""The tallowmere package against the low-level module, side by side.

    python benchmarks/bench_layer.py [--repeat 3] [--sets T10I4D100K retail]

Three tables, each figure the best of --repeat runs (the machine is shared
and timings are noisy):

1. Input from a scipy CSR matrix, on public FIMI data sets. The layer
   takes the matrix's buffers (Transactions.from_sparse) and the engine
   reads them (find_rules with top=0 runs no search, so it times only the
   reading). The low-level module needs a list of lists (CSR -> lists)
   which it then converts itself (find_rules_from_data with q=0 likewise
   only converts). Target: buffers at least 5x faster.
2. find_rules with default options and exact=False (the low-level search)
   through the layer (on a Transactions built once, and on the same lists
   of baskets) against find_rules_from_data on the lists. Target: the
   layer costs no more.
3. A table of about a million rules (top=2**64-1 on a large sparse data
   set made here): building the RuleTable from the engine's columns and
   its pandas DataFrame. Target: under 2 s together, and under 200 bytes a
   rule beyond the DataFrame, both for what the table keeps and for the
   peak of temporaries while the DataFrame is built.

Needs numpy, scipy and pandas (pip install ".[all]").
"""

from __future__ import annotations

import argparse
import gc
import sys
import time
import tracemalloc
from collections.abc import Callable
from pathlib import Path
from typing import Any

import numpy as np
import scipy.sparse as sparse

sys.path.insert(0, str(Path(__file__).resolve().parent))
import provenance  # noqa: E402
import tallowmere as tm  # noqa: E402
import tallowmere_bnb_extension as tbe  # noqa: E402
from fimi import dataset_path, read_fimi  # noqa: E402
from tallowmere import _engine  # noqa: E402
from tallowmere._table import RuleTable, _Search  # noqa: E402


def best_of(repeat: int, call: Callable[[], Any]) -> tuple[Any, float]:
    """(result of the last run, best wall time in seconds)."""
    best = float("inf")
    result = None
    for _ in range(repeat):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return result, best


def csr_of(rows: list[list[int]]) -> Any:
    lengths = np.fromiter(map(len, rows), dtype=np.int64, count=len(rows))
    indptr = np.zeros(len(rows) + 1, dtype=np.int64)
    np.cumsum(lengths, out=indptr[1:])
    indices = np.fromiter((i for row in rows for i in row), dtype=np.int32, count=int(indptr[-1]))
    n_items = int(indices.max()) + 1 if len(indices) else 0
    data = np.ones(len(indices), dtype=bool)
    return sparse.csr_matrix((data, indices, indptr.astype(np.int32)), shape=(len(rows), n_items))


def csr_to_lists(matrix: Any) -> list[list[int]]:
    """The plain way to hand a CSR matrix to the low-level module."""
    indices = matrix.indices.tolist()
    bounds = matrix.indptr.tolist()
    return [indices[a:b] for a, b in zip(bounds, bounds[1:])]


def input_table(sets: list[str], repeat: int) -> None:
    print("## 1. Input from a CSR matrix (seconds)\n")
    print(
        "| data set | rows | entries | from_sparse | engine reads buffers | layer total "
        "| CSR -> lists | module reads lists | low-level total | ratio |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name in sets:
        rows = read_fimi(dataset_path(name))
        matrix = csr_of(rows)
        k = matrix.shape[1] - 1
        data, t_from_sparse = best_of(repeat, lambda: tm.Transactions.from_sparse(matrix))
        _, t_engine_read = best_of(repeat, lambda: tm.find_rules(data, top=0))
        lists, t_to_lists = best_of(repeat, lambda: csr_to_lists(matrix))
        _, t_module_read = best_of(repeat, lambda: tbe.find_rules_from_data(lists, k, q=0))
        layer = t_from_sparse + t_engine_read
        low = t_to_lists + t_module_read
        print(
            f"| {name} | {matrix.shape[0]} | {matrix.nnz} | {t_from_sparse:.4f} | {t_engine_read:.4f} | "
            f"{layer:.4f} | {t_to_lists:.4f} | {t_module_read:.4f} | {low:.4f} | {low / layer:.1f}x |",
            flush=True,
        )
    print()


def search_table(sets: list[str], repeat: int) -> None:
    print("## 2. find_rules, default options, exact=False (seconds)\n")
    print("| data set | low-level on lists | layer on Transactions | ratio | layer on the same lists | ratio |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in sets:
        rows = read_fimi(dataset_path(name))
        k = max((max(row) for row in rows if row), default=0)
        data = tm.Transactions.from_baskets(rows)
        low_rules, t_low = best_of(repeat, lambda: tbe.find_rules_from_data(rows, k))
        # exact=False: the low-level module's search, so that both sides run
        # the same search.
        table, t_layer = best_of(repeat, lambda: tm.find_rules(data, exact=False))
        _, t_layer_lists = best_of(repeat, lambda: tm.find_rules(rows, exact=False))
        assert [(tuple(r.antecedent), r.consequent) for r in low_rules] == [
            (row.antecedent, row.consequent) for row in table
        ], "the layer must return the low-level rules"
        print(
            f"| {name} | {t_low:.3f} | {t_layer:.3f} | {t_low / t_layer:.2f}x | {t_layer_lists:.3f} | "
            f"{t_low / t_layer_lists:.2f}x |",
            flush=True,
        )
    print()


def large_sparse_data(n_rows: int = 16_000, n_items: int = 1_400, per_row: int = 10) -> tm.Transactions:
    """Rows of `per_row` distinct random items: about half of all ordered
    item pairs co-occur, which gives about a million pairwise rules."""
    rng = np.random.default_rng(2026)
    keys = rng.random((n_rows, n_items))
    indices = np.sort(np.argpartition(keys, per_row, axis=1)[:, :per_row], axis=1).astype(np.int32).ravel()
    indptr = np.arange(0, n_rows * per_row + 1, per_row, dtype=np.int64)
    return tm.Transactions.from_sparse(
        sparse.csr_matrix((np.ones(len(indices), dtype=bool), indices, indptr), shape=(n_rows, n_items))
    )


def million_rules_table(repeat: int) -> None:
    print("## 3. A million rules: RuleTable and DataFrame\n")
    data = large_sparse_data()
    options = {
        "q": 2**64 - 1,
        "l_max": 2,
        "t_type": 1,
        "m_threshold": 1.0,
        "min_fr": 1,
        "min_cf": 0.0,
        "measure_type": 1,
    }
    start = time.perf_counter()
    raw = _engine.find_rules(data._indptr, data._indices, data.n_items, **options)
    t_search = time.perf_counter() - start
    search = _Search("fisher", "positive", 2)

    def build() -> RuleTable:
        return RuleTable._make(raw, data.labels, raw["n_transactions"], search, data)

    table, t_table = best_of(repeat, build)
    frame, t_frame = best_of(repeat, table.to_pandas)
    n = len(table)
    frame_bytes = int(frame.memory_usage(deep=True).sum())
    del frame
    gc.collect()

    # Memory, in a run of its own (tracing slows allocation down): what the
    # table keeps, and the peak of everything but the DataFrame itself while
    # the DataFrame is built.
    kept = sum(column.nbytes for column in table._columns.values())
    tracemalloc.start()
    base = tracemalloc.get_traced_memory()[0]
    frame = table.to_pandas()
    current, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    transient = peak - base - (current - base)
    del frame

    print(
        f"data: {data.n_transactions} transactions, {data.n_items} items; search (not part of the target): "
        f"{t_search:.2f} s; rules: {n}\n"
    )
    print("| step | seconds | bytes per rule |")
    print("|---|---:|---:|")
    print(f"| RuleTable from the engine's columns | {t_table:.4f} | {kept / n:.0f} kept |")
    print(f"| to_pandas() | {t_frame:.3f} | {transient / n:.0f} peak beyond the DataFrame |")
    print(f"| together (target < 2 s, < 200 B) | {t_table + t_frame:.3f} | {max(kept, transient) / n:.0f} |")
    print(f"| the DataFrame itself (for scale) | | {frame_bytes / n:.0f} |")
    print()

    # For scale: the same search end to end, once each.
    rows = [list(data.indices[a:b]) for a, b in zip(data.indptr, data.indptr[1:])]
    gc.collect()
    start = time.perf_counter()
    tm.find_rules(data, top=2**64 - 1, max_items=2, threshold=1.0, exact=False)
    t_layer = time.perf_counter() - start
    gc.collect()
    start = time.perf_counter()
    tbe.find_rules_from_data(rows, data.n_items - 1, q=2**64 - 1, l_max=2, m_threshold=1.0)
    t_low = time.perf_counter() - start
    print("| end to end, search included | seconds |")
    print("|---|---:|")
    print(f"| tallowmere.find_rules -> RuleTable | {t_layer:.2f} |")
    print(f"| find_rules_from_data -> list of Rule objects | {t_low:.2f} |")
    print()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sets", nargs="*", default=["T10I4D100K", "retail"])
    args = parser.parse_args()
    print(provenance.describe())
    print()
    input_table(args.sets, args.repeat)
    search_table(args.sets, args.repeat)
    million_rules_table(args.repeat)


if __name__ == "__main__":
    main()
