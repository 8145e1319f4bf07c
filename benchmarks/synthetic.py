"""Synthetic transaction sets with a fixed seed, for the benchmarks.

- `zipf_rows`: rows of distinct items whose frequencies fall off like a Zipf
  law (item i drawn with weight 1 / (i + 1) ** exponent), row lengths
  geometric around a mean. Shaped like click streams: a few items in most
  rows, a long tail of rare ones, and little structure between them.
- `quest_rows`: market-basket rows in the manner of the classic synthetic
  generator for association rules (T average row length, I average pattern
  length, N items): rows are filled with weighted, corrupted copies of a
  pool of potential patterns, so that items depend on each other.

Both return rows as sorted lists of ints and are deterministic for a seed.
"""

from __future__ import annotations

import bisect
import itertools
import math
import random


def _geometric_length(rng: random.Random, mean: float) -> int:
    """1 + a geometric count, so that lengths are at least 1 with the given mean."""
    p = 1.0 / mean
    u = rng.random()
    return 1 + int(math.log(1.0 - u) / math.log(1.0 - p)) if p < 1.0 else 1


def zipf_rows(
    n_rows: int, n_ids: int, mean_length: float, seed: int, exponent: float = 1.0, fixed_length: int | None = None
) -> list[list[int]]:
    """`n_rows` rows over ids 0..n_ids-1; ids are shuffled so that frequency
    does not follow the id order."""
    rng = random.Random(seed)
    weights = [1.0 / (i + 1) ** exponent for i in range(n_ids)]
    cumulative = list(itertools.accumulate(weights))
    total = cumulative[-1]
    ids = list(range(n_ids))
    rng.shuffle(ids)
    rows = []
    for _ in range(n_rows):
        length = fixed_length if fixed_length is not None else _geometric_length(rng, mean_length)
        length = min(length, n_ids)
        row: set[int] = set()
        while len(row) < length:
            for rank in (bisect.bisect_left(cumulative, rng.random() * total) for _ in range(length - len(row))):
                row.add(ids[min(rank, n_ids - 1)])
        rows.append(sorted(row))
    return rows


def _poisson(rng: random.Random, mean: float) -> int:
    # Knuth's product method; the means used here are small.
    limit = math.exp(-mean)
    k = 0
    product = rng.random()
    while product > limit:
        k += 1
        product *= rng.random()
    return k


def quest_rows(
    n_rows: int, avg_length: float, avg_pattern: float, n_items: int, seed: int, n_patterns: int = 2000
) -> list[list[int]]:
    """Rows in the style of T{avg_length}I{avg_pattern}N{n_items}."""
    rng = random.Random(seed)
    patterns: list[list[int]] = []
    for p in range(n_patterns):
        size = max(1, _poisson(rng, avg_pattern))
        items: set[int] = set()
        if p > 0:
            # Part of each pattern comes from the previous one.
            previous = patterns[-1]
            share = min(1.0, rng.expovariate(1.0 / 0.5))
            items.update(rng.sample(previous, min(len(previous), int(share * size + 0.5))))
        while len(items) < size:
            items.add(rng.randrange(n_items))
        patterns.append(sorted(items))
    weights = list(itertools.accumulate(rng.expovariate(1.0) for _ in patterns))
    corruption = [min(1.0, max(0.0, rng.gauss(0.5, 0.1))) for _ in patterns]

    rows = []
    carried: list[int] | None = None
    for _ in range(n_rows):
        size = max(1, _poisson(rng, avg_length))
        row: set[int] = set()
        while len(row) < size:
            if carried is not None:
                chosen, carried = carried, None
            else:
                index = bisect.bisect_left(weights, rng.random() * weights[-1])
                chosen = list(patterns[min(index, n_patterns - 1)])
                # Corruption: drop items while a coin says so.
                while chosen and rng.random() < corruption[index]:
                    chosen.pop(rng.randrange(len(chosen)))
            if len(row) + len(chosen) > size and row and rng.random() < 0.5:
                carried = chosen  # does not fit: it opens the next row
                break
            row.update(chosen)
        rows.append(sorted(row))
    return rows
