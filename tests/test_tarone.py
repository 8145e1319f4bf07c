"""Tarone's effective number of tests: counts, spectrum, m_eff and threshold."""

import math
import random
from collections import Counter

import pytest

import tallowmere_bnb_extension as ext
from conftest import CYCLIC_ROWS, brute_force_m_eff, brute_force_min_ps

FOUR_ROWS = [[0, 1], [0, 1], [1], []]


def test_single_item():
    result = ext.tarone([[0], [0, 3], []], 0, 0.05)
    assert (result.n_items, result.n_transactions, result.n_hypotheses) == (1, 3, 0)
    assert result.spectrum == []
    assert result.m_eff == 1
    assert result.threshold == 0.05
    for alpha in (0.05, 1.0, 7.5, 0.0, -2.0, math.inf):
        assert result.m_eff_at(alpha) == 1
        assert result.threshold_at(alpha) == alpha


@pytest.mark.parametrize("alpha, m_eff, threshold", [(0.05, 1, 0.05), (1.0, 2, 0.5)])
def test_empty_data(alpha, m_eff, threshold):
    result = ext.tarone([], 3, alpha)
    assert (result.n_items, result.n_transactions, result.n_hypotheses) == (4, 0, 6)
    assert result.spectrum == [(1.0, 6)]
    assert (result.m_eff, result.threshold) == (m_eff, threshold)


@pytest.mark.parametrize("alpha, m_eff, threshold", [(0.05, 1, 0.05), (1.0, 2, 0.5)])
def test_four_rows(alpha, m_eff, threshold):
    result = ext.tarone(FOUR_ROWS, 2, alpha)
    assert (result.n_items, result.n_transactions, result.n_hypotheses) == (3, 4, 3)
    (p_pair, count_pair), (p_rest, count_rest) = result.spectrum
    assert p_pair == pytest.approx(math.comb(3, 2) / math.comb(4, 2), rel=1e-12)
    assert (count_pair, p_rest, count_rest) == (1, 1.0, 2)
    assert (result.m_eff, result.threshold) == (m_eff, threshold)


def test_ten_cyclic_rows():
    result = ext.tarone(CYCLIC_ROWS, 9, 0.05)
    assert (result.n_items, result.n_transactions, result.n_hypotheses) == (10, 10, 45)
    [(p, count)] = result.spectrum
    assert p == pytest.approx(1 / 252, rel=1e-12) and count == 45
    assert result.m_eff == 13
    assert result.threshold == 0.05 / 13

    wider = ext.tarone(CYCLIC_ROWS, 11, 0.05)
    assert (wider.n_items, wider.n_hypotheses) == (12, 66)
    (p, count), (p_rest, count_rest) = wider.spectrum
    assert p == pytest.approx(1 / 252, rel=1e-12)
    assert (count, p_rest, count_rest) == (45, 1.0, 21)
    assert wider.m_eff == 13


def test_equal_minima_of_different_support_pairs_share_one_entry():
    # Supports 1, 2, 3 of n = 4: the pairs (1, 2) and (2, 3) both have
    # min_p = 1/2 but reach it through different binomial coefficients.
    result = ext.tarone([[0, 1, 2], [1, 2], [2], []], 2)
    (p_half, count_half), (p_quarters, count_quarters) = result.spectrum
    assert p_half == pytest.approx(0.5, rel=1e-12) and count_half == 2
    assert p_quarters == pytest.approx(0.75, rel=1e-12) and count_quarters == 1


def test_items_above_k_leave_no_trace():
    with_extra = ext.tarone([[0, 1, 7], [0, 1], [1, 9], [2]], 2, 0.3)
    without = ext.tarone([[0, 1], [0, 1], [1], [2]], 2, 0.3)
    assert with_extra.spectrum == without.spectrum
    assert repr(with_extra) == repr(without)


def test_rows_and_items_in_every_transaction_or_none():
    # Item 0 is in every row, item 3 in none: their pairs can never be significant.
    rows = [[0, 1], [0, 2], [0, 1, 2], [0]]
    spectrum = dict(ext.tarone(rows, 3).spectrum)
    assert spectrum[1.0] == 5
    assert sum(spectrum.values()) == 6


def random_rows(seed, n_rows, n_items, density):
    rng = random.Random(seed)
    return [[i for i in range(n_items) if rng.random() < density] for _ in range(n_rows)]


def exact_spectrum(min_ps):
    return sorted(Counter(min_ps).items())


@pytest.mark.parametrize("seed", range(40))
def test_against_brute_force(seed):
    rng = random.Random(1000 + seed)
    n_rows = rng.randint(0, 40)
    k = rng.randint(0, 12)
    rows = random_rows(seed, n_rows, k + 3, rng.choice([0.1, 0.3, 0.5, 0.8]))
    min_ps = brute_force_min_ps(rows, k)

    result = ext.tarone(rows, k)
    assert result.n_items == k + 1
    assert result.n_transactions == n_rows
    assert result.n_hypotheses == math.comb(k + 1, 2) == len(min_ps)

    expected = exact_spectrum(min_ps)
    got = result.spectrum
    assert [count for _, count in got] == [count for _, count in expected]
    for (p, _), (exact, _) in zip(got, expected):
        assert p == pytest.approx(float(exact), rel=1e-10)
    assert [p for p, _ in got] == sorted(p for p, _ in got)

    for alpha in (1e-4, 0.001, 0.01, 0.05, 0.2, 0.5, 1.0):
        m_eff = result.m_eff_at(alpha)
        # The extension's logs carry rounding of about 1e-14; a minimum that
        # lies that close to a cut may fall on either side of it.
        assert brute_force_m_eff(min_ps, alpha, 1e-12 - 1e-10) <= m_eff
        assert m_eff <= brute_force_m_eff(min_ps, alpha, 1e-12 + 1e-10)
        assert result.threshold_at(alpha) == alpha / m_eff
        given = ext.tarone(rows, k, alpha)
        assert (given.alpha, given.m_eff, given.threshold) == (alpha, m_eff, alpha / m_eff)


@pytest.mark.parametrize("ratio, m_eff", [(0.5, 1), (1.5, 2), (12.5, 13), (44.5, 45), (100.0, 45)])
def test_m_eff_is_the_smallest_m_that_qualifies(ratio, m_eff):
    # All 45 pairs share min_p; with alpha = ratio * min_p they count until
    # alpha / m drops below min_p, so m_eff is the first m above ratio (at most 45).
    result = ext.tarone(CYCLIC_ROWS, 9)
    [(p, _)] = result.spectrum
    assert result.m_eff_at(ratio * p) == m_eff


@pytest.mark.parametrize("alpha", [0.0, -0.0, -1.0, -math.inf, math.nan])
def test_alpha_that_no_pair_can_reach(alpha):
    result = ext.tarone(CYCLIC_ROWS, 9, alpha)
    assert result.m_eff == 1
    assert result.m_eff_at(alpha) == 1
    if math.isnan(alpha):
        assert math.isnan(result.threshold) and math.isnan(result.threshold_at(alpha))
    else:
        assert result.threshold == alpha and result.threshold_at(alpha) == alpha


def test_infinite_alpha():
    result = ext.tarone(CYCLIC_ROWS, 11, math.inf)
    assert result.m_eff == 66
    assert result.threshold == math.inf
    assert ext.tarone(CYCLIC_ROWS, 1).m_eff_at(math.inf) == 1


def test_largest_k_wraps_to_no_items():
    result = ext.tarone(CYCLIC_ROWS, 2**64 - 1, 0.05)
    assert (result.n_items, result.n_hypotheses) == (0, 0)
    assert result.n_transactions == 10
    assert result.spectrum == []
    assert (result.m_eff, result.threshold) == (1, 0.05)


def test_huge_k_is_counted_per_support_group():
    rows = [[0, 1], [0, 1, 2], [2, 3], [5]]
    result = ext.tarone(rows, 10**9, 0.05)
    assert result.n_items == 10**9 + 1
    assert result.n_hypotheses == math.comb(10**9 + 1, 2)
    spectrum = result.spectrum
    assert sum(count for _, count in spectrum) == result.n_hypotheses
    # Every pair with one of the 10**9 - 4 absent items has min_p 1.
    assert spectrum[-1][0] == 1.0
    assert result.m_eff == result.m_eff_at(0.05)
