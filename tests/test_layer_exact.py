"""The exact search of the tallowmere package: defined without reference to
the order of the search, so a larger `top` only appends rules and a stricter
threshold only removes rules from the end; it finds the rules that the
low-level search's order hides. (The native tests check it against a
brute-force enumeration of its definition.)"""

import math
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tallowmere as tm
from conftest import HIDDEN_RULE_ROWS


def rule_keys(table):
    return [(row.antecedent, row.consequent, row.negative, row.log10_p, row.statistic) for row in table]


def test_two_items_give_their_rules():
    rows = [[0, 1]] * 3 + [[0], [1], [], [], []]
    exact = tm.find_rules(rows, threshold=1.0)
    assert [(row.antecedent, row.consequent) for row in exact] == [((0,), 1), ((1,), 0)]
    assert math.isclose(exact[0].p_value, 17 / 70)
    assert len(tm.find_rules(rows, threshold=1.0, exact=False)) == 0


def test_a_strict_threshold_hides_nothing():
    # {2, 5} -> 1 has p = 1/120; the order-dependent search returns it at
    # threshold 0.05 but not at 0.01.
    for threshold in (0.05, 0.01):
        table = tm.find_rules(HIDDEN_RULE_ROWS, threshold=threshold)
        assert [(row.antecedent, row.consequent) for row in table] == [((2, 5), 1)]
        assert math.isclose(table[0].p_value, 1 / 120)
    assert len(tm.find_rules(HIDDEN_RULE_ROWS, threshold=0.01, exact=False)) == 0


def test_no_listed_rule_has_a_better_generalisation_in_the_list():
    rng = random.Random(4)
    rows = [[i for i in range(12) if rng.random() < 0.4 + 0.3 * (i % 3 == 0 and r % 2 == 0)] for r in range(300)]
    table = tm.find_rules(rows, top=200, rules="both", threshold=1.0)
    values = {(row.antecedent, row.consequent, row.negative): row.log10_p for row in table}
    for (antecedent, consequent, negative), value in values.items():
        for drop in range(len(antecedent) if len(antecedent) > 1 else 0):
            general = (antecedent[:drop] + antecedent[drop + 1 :], consequent, negative)
            assert general not in values or values[general] > value


@pytest.mark.parametrize("shift", [1 << 13, 1 << 40])
def test_large_item_ids_give_the_same_rules(shift):
    # Ids far apart change how the search keys what it has decided (long
    # itemsets of wide ids no longer pack into two words), never the rules:
    # shifting every id keeps their order.
    rng = random.Random(5)
    rows = [[i for i in range(12) if rng.random() < 0.55] for _ in range(120)]
    options = {"max_items": 5, "top": 40, "rules": "both", "threshold": 0.5}
    table = tm.find_rules(rows, **options)
    shifted = tm.find_rules([[item + shift for item in row] for row in rows], **options)
    assert len(table) == 40
    assert [(tuple(item - shift for item in row.antecedent), row.consequent - shift) for row in shifted] == [
        (row.antecedent, row.consequent) for row in table
    ]
    assert [key[2:] for key in rule_keys(shifted)] == [key[2:] for key in rule_keys(table)]


def test_items_that_form_no_rule_change_nothing():
    # Seven items of their own per row make over 724 items present, too many
    # for the search to keep every pair's support in a table: it counts them
    # each time instead, to the same rules.
    rng = random.Random(7)
    rows = [[i for i in range(12) if rng.random() < 0.55] for _ in range(120)]
    options = {"max_items": 3, "top": 40, "rules": "both", "threshold": 0.5, "min_support": 2}
    table = tm.find_rules(rows, **options)
    wider = [row + [100 + 7 * r + e for e in range(7)] for r, row in enumerate(rows)]
    assert len(table) == 40
    assert rule_keys(tm.find_rules(wider, **options)) == rule_keys(table)


@st.composite
def searches(draw):
    n_items = draw(st.integers(2, 7))
    seed = draw(st.integers(0, 2**32 - 1))
    rng = random.Random(seed)
    density = draw(st.floats(0.2, 0.7))
    rows = [[i for i in range(n_items) if rng.random() < density] for _ in range(draw(st.integers(0, 60)))]
    # Baskets of item ids, whatever they look like.
    data = tm.Transactions.from_baskets(rows)
    options = {
        "max_items": draw(st.integers(2, 4)),
        "rules": draw(st.sampled_from(["positive", "negative", "both"])),
        "measure": draw(st.sampled_from(["fisher", "chi2", "mutual_information", "leverage"])),
        "min_support": draw(st.integers(0, 3)),
        "min_confidence": draw(st.sampled_from([0.0, 0.0, 0.4])),
    }
    options["threshold"] = 1.0 if options["measure"] == "fisher" else 0.0
    return data, options, draw(st.integers(0, 12)), draw(st.integers(0, 30))


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(searches())
def test_a_larger_top_only_appends_rules(search):
    data, options, small, extra = search
    fewer = rule_keys(tm.find_rules(data, top=small, **options))
    more = rule_keys(tm.find_rules(data, top=small + extra, **options))
    assert more[: len(fewer)] == fewer
    assert len(fewer) == small or len(more) == len(fewer)


@pytest.mark.parametrize("threshold", [0.5, 0.1, 0.01, 1e-4])
def test_a_stricter_threshold_only_removes_rules_from_the_end(threshold):
    rng = random.Random(9)
    rows = [[i for i in range(10) if rng.random() < (0.6 if r % 3 == 0 else 0.3)] for r in range(400)]
    everything = rule_keys(tm.find_rules(rows, top=50, threshold=1.0))
    strict = rule_keys(tm.find_rules(rows, top=50, threshold=threshold))
    within = [rule for rule in everything if rule[3] <= math.log10(threshold)]
    assert strict[: len(within)] == within
