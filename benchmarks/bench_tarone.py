"""Tarone on a large synthetic basket set, against the least any conversion of
the same rows must cost.

Generates 1,000,000 rows averaging 10 distinct items drawn from 10,000 and
prints, from one run, the time and peak memory of `tarone(data, 9999)` and of
`array.array('Q', itertools.chain.from_iterable(data))` (a flat copy of every
index with no structure at all), and the ratio of the two times.

    python benchmarks/bench_tarone.py [--rows N] [--items M] [--seed S]
"""

from __future__ import annotations

import argparse
import array
import gc
import itertools
import random

import provenance
import tallowmere_bnb_extension as tbe
from memory import measure


def generate(rows: int, items: int, seed: int) -> list[list[int]]:
    rng = random.Random(seed)
    data = []
    for _ in range(rows):
        length = rng.randint(5, 15)  # mean 10
        data.append(sorted(rng.sample(range(items), length)))
    return data


def main() -> None:
    print(provenance.describe())
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--items", type=int, default=10_000)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    data = generate(args.rows, args.items, args.seed)
    n_entries = sum(map(len, data))
    gc.collect()
    gc.disable()  # no collector pauses inside the timed calls

    flat, flat_seconds, flat_mib = measure(lambda: array.array("Q", itertools.chain.from_iterable(data)))
    flat_bytes = flat.itemsize * len(flat)
    del flat
    result, tarone_seconds, tarone_mib = measure(lambda: tbe.tarone(data, args.items - 1, 0.05))

    print(f"rows {args.rows:,}  entries {n_entries:,}  items {args.items:,}")
    print(
        f"array('Q', chain(data))   {flat_seconds:8.3f} s   peak {flat_mib:8.1f} MiB   "
        f"({flat_bytes / 2**20:.1f} MiB of indices)"
    )
    print(f"tarone(data, {args.items - 1})        {tarone_seconds:8.3f} s   peak {tarone_mib:8.1f} MiB")
    print(f"time ratio tarone / array   {tarone_seconds / flat_seconds:6.2f}")
    print(f"peak memory ratio           {tarone_mib / max(flat_mib, 1e-9):6.2f}")
    print(f"m_eff {result.m_eff}  threshold {result.threshold:.3e}  spectrum entries {len(result.spectrum)}")


if __name__ == "__main__":
    main()
