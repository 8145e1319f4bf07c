"""Rules found on small hand-made data sets: values, counts, order and the
effect of each option."""

import math
import random

import pytest

import tallowmere_bnb_extension as ext
from conftest import (
    HIDDEN_RULE_ROWS,
    WORKED_LN_P,
    WORKED_LN_P_NEGATIVE,
    assert_result_order,
    reference_value,
    rule_tuple,
    rule_tuples,
)

find = ext.find_rules_from_data


def shape(rules):
    """(antecedent, consequent, is_negative) of each rule, in result order."""
    return [(r.antecedent, r.consequent, r.is_negative) for r in rules]


POSITIVE = [([0], 1, False), ([1], 0, False)]
NEGATIVE = [([0], 1, True), ([1], 0, True)]


# ------------------------------------------------------- the worked example


def test_worked_example(worked_rows):
    rules = find(worked_rows, 2, m_threshold=0.5)
    assert shape(rules) == POSITIVE
    for r in rules:
        assert (r.frequency_x, r.frequency_xa, r.frequency_a) == (4, 3, 4)
        assert r.measure_value == pytest.approx(WORKED_LN_P, rel=1e-12)
    assert rules[0].measure_value == rules[1].measure_value


def test_worked_example_with_the_default_threshold(worked_rows):
    assert find(worked_rows, 2) == []
    assert find(worked_rows, 2, m_threshold=17 / 70 * 0.999) == []
    assert len(find(worked_rows, 2, m_threshold=17 / 70 * 1.001)) == 2


def test_negative_rules(worked_rows):
    both = find(worked_rows, 2, t_type=3, m_threshold=1.0)
    assert shape(both) == POSITIVE + NEGATIVE
    for r in both[2:]:
        assert r.is_negative is True
        assert (r.frequency_x, r.frequency_xa, r.frequency_a) == (4, 1, 4)
        assert r.measure_value == pytest.approx(WORKED_LN_P_NEGATIVE, rel=1e-12)
    assert rule_tuples(find(worked_rows, 2, t_type=2, m_threshold=1.0)) == rule_tuples(both[2:])
    # ln(69/70) is above ln 0.5: the threshold keeps the negative rules out.
    assert shape(find(worked_rows, 2, t_type=3, m_threshold=0.5)) == POSITIVE
    assert find(worked_rows, 2, t_type=2, m_threshold=0.5) == []


def test_rule_attribute_types(worked_rows):
    for r in find(worked_rows, 2, t_type=3, m_threshold=1.0):
        assert type(r.antecedent) is list
        assert all(type(i) is int for i in r.antecedent)
        for name in ("consequent", "frequency_x", "frequency_xa", "frequency_a"):
            assert type(getattr(r, name)) is int
        assert type(r.is_negative) is bool
        assert type(r.measure_value) is float


def test_antecedent_is_a_fresh_list_each_time(worked_rows):
    rule = find(worked_rows, 2, m_threshold=0.5)[0]
    first = rule.antecedent
    first.append(99)
    first[0] = 42
    assert rule.antecedent == [0]
    assert rule.antecedent is not rule.antecedent


@pytest.mark.parametrize(
    "q, expected",
    [
        (0, []),
        (1, POSITIVE[:1]),
        (2, POSITIVE),
        (3, POSITIVE + NEGATIVE[:1]),
        (4, POSITIVE + NEGATIVE),
        (5, POSITIVE + NEGATIVE),
        (2**64 - 1, POSITIVE + NEGATIVE),
    ],
)
def test_q_keeps_the_best_rules(worked_rows, q, expected):
    assert shape(find(worked_rows, 2, q=q, t_type=3, m_threshold=1.0)) == expected


@pytest.mark.parametrize("l_max, expected", [(0, []), (1, []), (2, POSITIVE), (3, POSITIVE)])
def test_l_max(worked_rows, l_max, expected):
    assert shape(find(worked_rows, 2, l_max=l_max, m_threshold=0.5)) == expected


def test_largest_k_finds_nothing(worked_rows):
    assert find(worked_rows, 2**64 - 1, m_threshold=1.0, t_type=3) == []


def test_items_above_k_are_ignored(worked_rows):
    assert find(worked_rows, 0, m_threshold=1.0) == []
    extra = [row + [5] for row in worked_rows]
    assert rule_tuples(find(extra, 2, m_threshold=0.5)) == rule_tuples(find(worked_rows, 2, m_threshold=0.5))


@pytest.mark.parametrize("m_threshold", [-1.0, math.nan, -math.inf])
def test_threshold_that_is_not_a_number_on_the_log_scale(worked_rows, m_threshold):
    # ln of a negative number (or NaN) compares false with everything: no
    # rule is refused for its value, and the admitted ones come back.
    assert shape(find(worked_rows, 2, t_type=3, m_threshold=m_threshold)) == POSITIVE + NEGATIVE


def test_zero_threshold_on_the_log_scale(worked_rows):
    assert find(worked_rows, 2, m_threshold=0.0, t_type=3) == []


# ------------------------------------------------------------- measures


def table_rows(f_xa):
    """n = 10, item 0 in 4 rows, item 1 in 5 rows, both in f_xa rows.

    Item 2, in four rows, is kept out of every itemset (it is passed as an
    excluded attribute) but gives the node {0, 1} a consequent outside it, so
    that the node's bound is low enough for the node to be evaluated.
    """
    rows = [[] for _ in range(10)]
    for r in range(4):
        rows[r].append(0)
    for r in list(range(f_xa)) + list(range(4, 9 - f_xa)):
        rows[r].append(1)
    for r in range(6, 10):
        rows[r].append(2)
    return rows


def table_rules(f_xa, **options):
    return find(table_rows(f_xa), 2, excluded_attributes=[2], **options)


# (f_xa, measure_type, value) for n = 10, f_x = 4, f_a = 5.
MEASURE_TABLE = [
    (4, 1, -3.737670),
    (3, 1, -1.339774),
    (2, 1, -0.303682),
    (1, 1, -0.024098),
    (4, 3, -3.75),
    (3, 3, -0.416667),
    (2, 3, -0.0),
    (1, 3, -0.416667),
    (4, 4, -0.609987),
    (3, 4, -0.124511),
    (2, 4, -0.0),
    (1, 4, -0.124511),
    (4, 5, -0.2),
    (3, 5, -0.1),
    (2, 5, -0.0),
    (1, 5, 0.1),
]


@pytest.mark.parametrize("f_xa, measure_type, value", MEASURE_TABLE)
def test_measure_values(f_xa, measure_type, value):
    m_threshold = 1.0 if measure_type == 1 else 0.0
    rules = table_rules(f_xa, measure_type=measure_type, m_threshold=m_threshold)
    if value < 0:
        # {0} -> 1 and {1} -> 0 see the same table with the margins swapped;
        # their values may differ in the last bits, which decides their order.
        assert sorted(shape(rules)) == POSITIVE
        assert sorted((r.antecedent, r.frequency_x, r.frequency_xa, r.frequency_a) for r in rules) == [
            ([0], 4, f_xa, 5),
            ([1], 5, f_xa, 4),
        ]
        for r in rules:
            assert r.measure_value == pytest.approx(value, abs=1e-6)
            assert r.measure_value == pytest.approx(reference_value(measure_type, f_xa, 4, 5, 10), rel=1e-12)
    else:
        # A value of 0 or more is never admitted.
        assert rules == []


def test_measure_type_2_is_fisher(worked_rows):
    for t_type in (1, 2, 3):
        assert rule_tuples(find(worked_rows, 2, t_type=t_type, m_threshold=1.0, measure_type=2)) == rule_tuples(
            find(worked_rows, 2, t_type=t_type, m_threshold=1.0, measure_type=1)
        )


@pytest.mark.parametrize("measure_type", [0, 6, 7, 255])
def test_other_measure_types_score_fisher_against_a_flipped_threshold(worked_rows, measure_type):
    fisher = rule_tuples(find(worked_rows, 2, m_threshold=0.5))
    # Threshold -m_threshold: ln(17/70) ~ -1.4153 passes -0.05 and -1.41, not -1.42.
    for m_threshold, passes in [(0.05, True), (1.41, True), (1.42, False), (1.5, False)]:
        got = rule_tuples(find(worked_rows, 2, m_threshold=m_threshold, measure_type=measure_type))
        assert got == (fisher if passes else [])


def test_chi_squared_threshold_is_the_least_statistic():
    # chi-squared 3.75
    assert table_rules(4, measure_type=3, m_threshold=3.84) == []
    assert len(table_rules(4, measure_type=3, m_threshold=3.76)) == 0
    assert len(table_rules(4, measure_type=3, m_threshold=3.7)) == 2


def test_chi_squared_scores_negative_association_alike():
    rules = table_rules(4, t_type=2, measure_type=3, m_threshold=0.0)
    assert sorted(shape(rules)) == NEGATIVE
    assert sorted((r.antecedent, r.frequency_x, r.frequency_xa, r.frequency_a) for r in rules) == [
        ([0], 4, 0, 5),
        ([1], 5, 1, 6),
    ]
    for r in rules:
        assert r.measure_value == pytest.approx(-3.75, rel=1e-12)


# ------------------------------------------------------------- options


@pytest.mark.parametrize(
    "options, expected",
    [
        ({"required_consequents": [0]}, [([1], 0, False), ([1], 0, True)]),
        ({"required_consequents": [1, 1]}, [([0], 1, False), ([0], 1, True)]),
        ({"required_consequents": [2, 7]}, []),
        ({"required_consequents": []}, []),
        ({"excluded_consequents": [0]}, [([0], 1, False), ([0], 1, True)]),
        ({"excluded_consequents": [0, 1]}, []),
        ({"excluded_consequents": [2, 9]}, POSITIVE + NEGATIVE),
        ({"excluded_attributes": [1]}, []),
        ({"excluded_attributes": [2]}, POSITIVE + NEGATIVE),
        ({"consequent_only": [0]}, [([1], 0, False), ([1], 0, True)]),
        ({"consequent_only": [0, 1]}, []),
        ({"consequent_only": [2]}, POSITIVE + NEGATIVE),
        ({"constraints": [(1, 0)]}, [([0], 1, False), ([0], 1, True)]),
        ({"constraints": [(0, 1), (1, 0)]}, []),
        ({"constraints": [(0, 0), (2, 1), (1, 2)]}, POSITIVE + NEGATIVE),
        # The node {0, 1} has support 3; for the negative rules that is what
        # min_fr bounds, not their frequency_xa of 1.
        ({"min_fr": 3}, POSITIVE + NEGATIVE),
        ({"min_fr": 4}, []),
        # Confidence 3/4 for the positive rules, 1/4 for the negative ones.
        ({"min_cf": 0.25}, POSITIVE + NEGATIVE),
        ({"min_cf": math.nextafter(0.25, 1)}, POSITIVE),
        ({"min_cf": 0.75}, POSITIVE),
        ({"min_cf": math.nextafter(0.75, 1)}, []),
        ({"min_cf": -1.0}, POSITIVE + NEGATIVE),
    ],
)
def test_options_on_the_worked_example(worked_rows, options, expected):
    rules = find(worked_rows, 2, t_type=3, m_threshold=1.0, **options)
    assert shape(rules) == expected


def test_consequent_only_item_can_still_be_a_consequent():
    rows = [[0, 1, 2]] * 4 + [[3]] * 4 + [[0, 2]]
    rules = find(rows, 3, m_threshold=1.0, consequent_only=[2])
    assert any(r.consequent == 2 for r in rules)
    assert all(2 not in r.antecedent for r in rules)


def test_excluded_attribute_is_neither_side():
    rows = [[0, 1, 2]] * 4 + [[3]] * 4 + [[0, 2]]
    rules = find(rows, 3, m_threshold=1.0, t_type=3, excluded_attributes=[2])
    assert rules
    assert all(2 not in r.antecedent and r.consequent != 2 for r in rules)


def test_min_fr_zero_adds_nodes_without_support(worked_rows):
    # {0, 2} and {1, 2} have support 0: with min_fr 0 they are nodes, and
    # items 0 and 1 each predict the absence of 2 with p = C(6, 4) / C(8, 4).
    rules = find(worked_rows, 2, t_type=3, m_threshold=1.0, min_fr=0)
    assert shape(rules)[:8] == [([0], 2, True), ([1], 2, True), ([2], 0, True), ([2], 1, True)] + POSITIVE + NEGATIVE
    assert rules[0].measure_value == pytest.approx(math.log(15 / 70), rel=1e-12)
    assert (rules[0].frequency_x, rules[0].frequency_xa, rules[0].frequency_a) == (4, 4, 6)


def test_node_without_outside_consequent_is_never_evaluated():
    # With k = 1 the node {0, 1} has no candidate consequent outside it, so
    # its bound is +inf and the search drops it before it is evaluated.
    rows = [[0, 1]] * 4 + [[1]] + [[]] * 5
    assert find(rows, 1, m_threshold=1.0) == []
    # A threshold that is not a number prunes nothing.
    assert shape(find(rows, 1, m_threshold=math.nan)) == [([1], 0, False), ([0], 1, False)]
    # An item outside the node, even an excluded one, makes the bound finite.
    assert len(find(rows + [[2]], 2, m_threshold=1.0, excluded_attributes=[2])) == 2


def test_specialisation_must_beat_its_generalisations():
    # Item 3 only gives the search's bounds an outside consequent.
    # Item 2 always comes with item 0, so {0, 2} -> 1 has the same table and
    # the same value as {0} -> 1 and is not admitted (the test is strict).
    rows = [[0, 1, 2]] * 3 + [[1]] + [[]] * 2 + [[3]] * 2
    rules = find(rows, 3, m_threshold=1.0, required_consequents=[1], excluded_attributes=[3])
    assert shape(rules) == [([0], 1, False), ([2], 1, False)]
    # Item 2 as noise: {0, 2} -> 1 is weaker than {0} -> 1 and is not admitted.
    rows = [[0, 1, 2]] * 3 + [[0, 1]] * 3 + [[2]] * 3 + [[]] + [[3]] * 2
    rules = find(rows, 3, m_threshold=1.0, required_consequents=[1], excluded_attributes=[3])
    assert shape(rules) == [([0], 1, False), ([2], 1, False)]
    assert rules[0].measure_value == pytest.approx(-math.log(math.comb(12, 6)), rel=1e-12)


def test_longer_antecedent_when_it_is_better():
    # 1 occurs exactly in the rows holding both 0 and 2.
    rows = [[0, 1, 2]] * 4 + [[0]] * 3 + [[2]] * 3 + [[3]] * 2
    rules = find(rows, 3, m_threshold=1.0, required_consequents=[1], excluded_attributes=[3])
    assert shape(rules) == [([0, 2], 1, False), ([0], 1, False), ([2], 1, False)]
    assert (rules[0].frequency_x, rules[0].frequency_xa, rules[0].frequency_a) == (4, 4, 4)
    assert math.exp(rules[0].measure_value) == pytest.approx(1 / math.comb(12, 4), rel=1e-12)


def test_bound_covers_only_consequents_outside_the_itemset():
    [rule] = find(HIDDEN_RULE_ROWS, 5, m_threshold=0.05)
    assert rule_tuple(rule)[:3] == ((2, 5), 1, False)
    assert (rule.frequency_x, rule.frequency_xa, rule.frequency_a) == (3, 3, 3)
    assert math.exp(rule.measure_value) == pytest.approx(1 / 120, abs=1e-12)
    # With the tighter threshold, {2, 5} -> 1 (p = 1/120 < 0.01) would pass,
    # but the search prunes the node {1, 2, 5} on the bounds of its parents,
    # which only look at consequents outside their itemsets.
    assert find(HIDDEN_RULE_ROWS, 5, m_threshold=0.01) == []


@pytest.mark.parametrize("seed", range(3))
def test_results_are_sorted_best_first(seed):
    rng = random.Random(seed)
    rows = [[i for i in range(6) if rng.random() < 0.4] for _ in range(30)]
    for t_type in (1, 2, 3):
        for measure_type in (1, 3, 4, 5):
            rules = find(
                rows, 5, t_type=t_type, measure_type=measure_type, q=1000, m_threshold=1.0 if measure_type == 1 else 0.0
            )
            assert len(rules) > 2
            assert_result_order(rules)
