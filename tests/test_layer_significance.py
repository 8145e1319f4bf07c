"""Multiple-testing corrections of RuleTable.significant() and the labelled
Tarone analysis: the critical values as defined, the family-wise error under
the null, and planted dependencies found."""

import math
import random

import pytest

import tallowmere as tm
import tallowmere_bnb_extension as tbe
from layer_support import NAMES, planted_rows, shuffled_columns

ALPHA = 0.05


def expected_survivors(table, method, alpha, m):
    """Rows kept by the definitions, with exact integer counts."""
    polarities = 2 if table.polarity == "both" else 1
    per_size = {size: size * math.comb(m, size) * polarities for size in range(2, table.max_items + 1)}
    kept = []
    for row in table:
        size = len(row.antecedent) + 1
        if method == "bonferroni":
            limit = alpha / sum(per_size.values())
        else:
            limit = alpha / ((table.max_items - 1) * per_size[size])
        if row.log10_p <= math.log10(limit):
            kept.append(row)
    return kept


@pytest.mark.parametrize("method", ["bonferroni", "layered"])
@pytest.mark.parametrize("alpha, polarity, max_items", [(0.05, "positive", 3), (0.2, "both", 4), (1.0, "both", 2)])
def test_critical_values_follow_the_definitions(method, alpha, polarity, max_items):
    # Item 7 is a label that occurs nowhere: m counts the 7 items that occur.
    rows = [row + [8] if t % 3 == 0 else row for t, row in enumerate(planted_rows(300, seed=11))]
    table = tm.find_rules(rows, top=2**64 - 1, rules=polarity, max_items=max_items, threshold=1.0)
    assert table.labels == range(9)
    kept = table.significant(alpha, method)
    assert list(kept) == expected_survivors(table, method, alpha, m=8)
    assert 0 < len(kept) < len(table)


def test_tarone_method_uses_the_tarone_threshold():
    rows = planted_rows(300, seed=11)
    table = tm.find_rules(rows, max_items=2, top=2**64 - 1, threshold=1.0)
    threshold = tbe.tarone(rows, len(NAMES) - 1).threshold_at(0.05)
    kept = table.significant(0.05, "tarone")
    assert list(kept) == [row for row in table if row.p_value <= threshold]
    assert tm.tarone(rows).threshold_at(0.05) == threshold


def null_data(seed):
    """A base of items with supports from 0.15 to 0.5, columns shuffled on
    their own: items are independent and every null hypothesis holds."""
    rng = random.Random(seed)
    base = [
        [j for j, support in enumerate([0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5]) if rng.random() < support]
        for _ in range(60)
    ]
    return shuffled_columns(base, 8, rng)


def test_family_wise_error_under_the_null():
    datasets = [tm.Transactions.from_baskets(null_data(seed)) for seed in range(200)]
    any_significant = {"bonferroni": 0, "layered": 0, "tarone": 0, "uncorrected": 0}
    for data in datasets:
        table = tm.find_rules(data, rules="both")
        pairs = tm.find_rules(data, max_items=2)
        any_significant["bonferroni"] += len(table.significant(ALPHA, "bonferroni")) > 0
        any_significant["layered"] += len(table.significant(ALPHA, "layered")) > 0
        any_significant["tarone"] += len(pairs.significant(ALPHA, "tarone")) > 0
        any_significant["uncorrected"] += any(row.p_value <= ALPHA for row in table)
    # alpha plus three standard deviations of the fraction over 200 data sets.
    bound = ALPHA + 3 * math.sqrt(ALPHA * (1 - ALPHA) / len(datasets))
    for method in ("bonferroni", "layered", "tarone"):
        assert any_significant[method] / len(datasets) <= bound, any_significant
    # Without a correction nearly every data set shows a "significant" rule:
    # the data can tell a correction that does not correct.
    assert any_significant["uncorrected"] / len(datasets) > 0.5, any_significant


@pytest.mark.parametrize("method, max_items", [("bonferroni", 3), ("layered", 3), ("tarone", 2)])
def test_planted_dependencies_are_found(method, max_items):
    data = tm.Transactions.from_baskets([[NAMES[j] for j in row] for row in planted_rows(400, seed=2)])
    kept = tm.find_rules(data, max_items=max_items).significant(ALPHA, method)
    found = {(row.antecedent, row.consequent) for row in kept}
    assert {(("bread",), "butter"), (("butter",), "bread")} <= found
    if max_items == 3:
        assert (("cheese", "eggs"), "jam") in found
    assert all(len(row.antecedent) < max_items for row in kept)


def test_tarone_on_labels_matches_the_low_level_analysis():
    rows = planted_rows(300, seed=4)
    analysis = tm.tarone(tm.Transactions.from_baskets([[NAMES[j] for j in row] for row in rows]), alpha=0.05)
    reference = tbe.tarone(rows, len(NAMES) - 1, 0.05)
    assert (analysis.n_items, analysis.n_transactions, analysis.n_hypotheses) == (
        reference.n_items,
        reference.n_transactions,
        reference.n_hypotheses,
    )
    assert (analysis.alpha, analysis.m_eff, analysis.threshold) == (0.05, reference.m_eff, reference.threshold)
    for alpha in (0.001, 0.01, 0.2):
        assert analysis.m_eff_at(alpha) == reference.m_eff_at(alpha)
        assert analysis.threshold_at(alpha) == reference.threshold_at(alpha)
    assert [count for _, count in analysis.spectrum] == [count for _, count in reference.spectrum]
    for entry, (min_p, _) in zip(analysis.spectrum, reference.spectrum):
        assert entry.log10_min_p == pytest.approx(math.log10(min_p), rel=1e-12, abs=1e-15)


def test_tarone_spectrum_never_underflows():
    rows = [[0, 1] if t % 2 else [2] for t in range(4000)]
    assert tbe.tarone(rows, 2).spectrum[0][0] == 0.0  # the low-level value underflows
    smallest = tm.tarone(rows).spectrum[0]
    assert smallest.log10_min_p == pytest.approx(-math.log10(math.comb(4000, 2000)), rel=1e-12)
    assert smallest.pair_count == 3  # all three items have support 2000
