"""Rule search on random small data sets, checked against plain-Python
recomputation from the rows."""

import math

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import tallowmere_bnb_extension as ext
from conftest import (
    assert_result_order,
    fisher_upper_tail,
    reference_value,
    row_sets,
    rule_counts,
    rule_identity,
    rule_tuples,
    search_threshold,
    support,
)

find = ext.find_rules_from_data

SETTINGS = settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@st.composite
def patterned_rows(draw):
    """Rows built from a few item patterns plus noise, so that items depend
    on each other often enough for rules to be found."""
    patterns = draw(st.lists(st.sets(st.integers(0, 6), min_size=2, max_size=4), min_size=1, max_size=3))
    n_rows = draw(st.integers(4, 12))
    rows = []
    for _ in range(n_rows):
        row = set(draw(st.sampled_from(patterns + [set()])))
        row |= draw(st.sets(st.integers(0, 6), max_size=2))
        rows.append(sorted(row))
    return rows


rows_strategy = st.one_of(
    st.lists(st.lists(st.integers(0, 6), max_size=7), max_size=12),
    patterned_rows(),
    patterned_rows(),
)
items = st.lists(st.integers(0, 7), max_size=4)
pairs = st.lists(st.tuples(st.integers(0, 7), st.integers(0, 7)), max_size=4)


def mostly_absent(strategy):
    return st.one_of(st.none(), st.none(), st.none(), strategy)


LIST_OPTIONS = ["required_consequents", "excluded_consequents", "excluded_attributes", "constraints", "consequent_only"]


@st.composite
def searches(draw):
    measure_type = draw(st.sampled_from([1, 2, 3, 4, 5, 0, 6]))
    if measure_type in (1, 2):
        m_threshold = draw(st.sampled_from([0.01, 0.05, 0.2, 0.5, 1.0, 1.0]))
    else:
        m_threshold = draw(st.sampled_from([0.0, 0.0, 0.01, 0.1, 0.5, 1.0]))
    return dict(
        data=draw(rows_strategy),
        k=draw(st.sampled_from([0, 1, 2, 3, 4, 5, 6, 6, 7])),
        q=draw(st.integers(1, 30)),
        l_max=draw(st.sampled_from([0, 1, 2, 3, 3, 4, 4])),
        t_type=draw(st.sampled_from([1, 2, 3, 3, 0])),
        m_threshold=m_threshold,
        min_fr=draw(st.sampled_from([0, 1, 1, 2, 3])),
        min_cf=draw(st.sampled_from([0.0, 0.0, 0.0, 0.2, 0.5, 0.8, 1.0])),
        measure_type=measure_type,
        required_consequents=draw(mostly_absent(items)),
        excluded_consequents=draw(mostly_absent(items)),
        excluded_attributes=draw(mostly_absent(items)),
        constraints=draw(mostly_absent(pairs)),
        consequent_only=draw(mostly_absent(items)),
    )


def check_value(measure_type, value, f_xa, f_x, f_a, n):
    if measure_type in (3, 4, 5):
        assert value == pytest.approx(reference_value(measure_type, f_xa, f_x, f_a, n), rel=1e-9, abs=1e-12)
    else:
        p = fisher_upper_tail(f_xa, f_x, f_a, n)
        assert math.exp(value) == pytest.approx(float(p), rel=1e-9)


def allowed_by_options(call, antecedent, consequent):
    def present(name):
        return call[name] is not None

    if present("required_consequents") and consequent not in call["required_consequents"]:
        return False
    if present("excluded_consequents") and consequent in call["excluded_consequents"]:
        return False
    if present("excluded_attributes") and set(call["excluded_attributes"]) & (set(antecedent) | {consequent}):
        return False
    if present("consequent_only") and set(call["consequent_only"]) & set(antecedent):
        return False
    if present("constraints") and any(p in antecedent and c == consequent for p, c in call["constraints"]):
        return False
    return True


@SETTINGS
@given(searches())
def test_every_rule_agrees_with_the_data(call):
    rules = find(**call)
    sets = row_sets(call["data"], call["k"])
    n = len(sets)
    threshold = search_threshold(call["measure_type"], call["m_threshold"])

    assert type(rules) is list
    assert len(rules) <= call["q"]
    assert_result_order(rules)
    assert len({rule_identity(r) for r in rules}) == len(rules)

    for r in rules:
        antecedent, consequent = r.antecedent, r.consequent
        assert antecedent and antecedent == sorted(set(antecedent))
        assert consequent not in antecedent
        assert max(antecedent + [consequent]) <= call["k"]
        assert len(antecedent) + 1 <= call["l_max"]
        assert r.is_negative in {1: (False,), 2: (True,), 3: (False, True)}[call["t_type"]]
        assert allowed_by_options(call, antecedent, consequent)

        f_x, f_xa, f_a = rule_counts(sets, antecedent, consequent, r.is_negative)
        assert (r.frequency_x, r.frequency_xa, r.frequency_a) == (f_x, f_xa, f_a)
        # min_fr bounds the support of the itemset antecedent + consequent.
        assert support(sets, antecedent + [consequent]) >= call["min_fr"]
        assert f_x > 0 and f_xa / f_x >= call["min_cf"]

        check_value(call["measure_type"], r.measure_value, f_xa, f_x, f_a, n)
        assert r.measure_value < 0
        assert r.measure_value <= threshold


@st.composite
def exhaustive_searches(draw):
    """Searches that visit every node: a threshold that is not a number
    prunes nothing and refuses no rule, and q is never reached."""
    call = draw(searches())
    call.update(q=10_000, m_threshold=math.nan, t_type=draw(st.sampled_from([1, 2, 3])))
    return call


@SETTINGS
@given(exhaustive_searches())
def test_single_item_antecedents_are_all_found(call):
    # With two items per node no rule has a generalisation that could hold
    # it back: every rule that the options allow and whose value is below 0
    # is admitted.
    call["l_max"] = 2
    got = {rule_identity(r): r.measure_value for r in find(**call)}
    sets = row_sets(call["data"], call["k"])
    n = len(sets)
    polarities = {1: [False], 2: [True], 3: [False, True]}[call["t_type"]]
    for a in range(call["k"] + 1):
        for c in range(call["k"] + 1):
            if a == c:
                continue
            for negative in polarities:
                key = ((a,), c, negative)
                f_x, f_xa, f_a = rule_counts(sets, [a], c, negative)
                eligible = (
                    allowed_by_options(call, [a], c)
                    and support(sets, [a, c]) >= call["min_fr"]
                    and f_x > 0
                    and f_xa / f_x >= call["min_cf"]
                )
                if not eligible:
                    assert key not in got
                    continue
                value = reference_value(call["measure_type"], f_xa, f_x, f_a, n)
                # Values within rounding of 0 may fall on either side.
                if value < -1e-9:
                    assert key in got
                    check_value(call["measure_type"], got[key], f_xa, f_x, f_a, n)
                elif value > 1e-9:
                    assert key not in got


@SETTINGS
@given(exhaustive_searches(), items, items, pairs)
def test_consequent_options_filter_the_unrestricted_result(call, required, excluded, constraints):
    # These options act only when a node's rules are formed; the nodes and
    # their order are the same, so the result is the unrestricted one, filtered.
    for name in LIST_OPTIONS:
        call[name] = None
    full = find(**call)
    for name, value in [
        ("required_consequents", required),
        ("excluded_consequents", excluded),
        ("constraints", constraints),
    ]:
        restricted = dict(call, **{name: value})
        expected = [r for r in full if allowed_by_options(restricted, r.antecedent, r.consequent)]
        assert rule_tuples(find(**restricted)) == rule_tuples(expected)


@SETTINGS
@given(rows_strategy, st.integers(0, 7), st.sampled_from([1, 2]), st.sampled_from([0.01, 0.05, 0.2, 1.0]))
def test_fisher_types_and_threshold_monotony(data, k, measure_type, m_threshold):
    rules = find(data, k, t_type=3, m_threshold=m_threshold, measure_type=measure_type)
    assert rule_tuples(rules) == rule_tuples(
        find(data, k, t_type=3, m_threshold=m_threshold, measure_type=3 - measure_type)
    )
    # Any q above the number of rules found gives the same result.
    assume(len(rules) < 100)
    assert rule_tuples(
        find(data, k, q=len(rules) + 5, t_type=3, m_threshold=m_threshold, measure_type=measure_type)
    ) == rule_tuples(rules)
