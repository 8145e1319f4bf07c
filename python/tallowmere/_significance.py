"""Critical values for rules: Bonferroni over every rule the search could
have formed, and layered critical values that split alpha evenly over the
rule sizes."""

from __future__ import annotations

import math


def rules_of_size(size: int, n_present: int, polarities: int) -> int:
    """How many rules of `size` items (antecedent plus consequent) there are
    over `n_present` items: every itemset of that size with each of its items
    as the consequent, once per polarity."""
    return size * math.comb(n_present, size) * polarities


def critical_log_p(method: str, alpha: float, n_present: int, polarities: int, max_items: int) -> dict[int, float]:
    """The natural log of the largest p-value that survives, for each rule
    size that can occur (2 .. min(max_items, n_present)).

    "bonferroni": alpha / (sum over sizes L of rules_of_size(L)).
    "layered": alpha / ((max_items - 1) * rules_of_size(L)).
    Counts are exact integers; only their logs are floating point, so no
    count overflows however large it is.
    """
    sizes = range(2, min(max_items, n_present) + 1)
    counts = {size: rules_of_size(size, n_present, polarities) for size in sizes}
    log_alpha = math.log(alpha)
    if method == "bonferroni":
        log_total = math.log(sum(counts.values())) if counts else 0.0
        return {size: log_alpha - log_total for size in sizes}
    if method == "layered":
        return {size: log_alpha - math.log((max_items - 1) * counts[size]) for size in sizes}
    raise ValueError(f"unknown correction {method!r}")
