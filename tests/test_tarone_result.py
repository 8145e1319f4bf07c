"""TaroneResult objects: attributes, methods and the text representation."""

import math
import random
import struct
from decimal import Decimal

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tallowmere_bnb_extension as ext
from conftest import CYCLIC_ROWS


def double_text(x):
    """A double as the representation writes it: Python's shortest digits,
    positional for 0 and magnitudes in [1e-4, 1e16), else mantissa + "e" +
    exponent without "+" or leading zeros."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    if x == 0:
        return sign + "0.0"
    digits_tuple, exponent = Decimal(repr(abs(x))).normalize().as_tuple()[1:]
    digits = "".join(map(str, digits_tuple))
    if 1e-4 <= abs(x) < 1e16:
        if exponent >= 0:
            return sign + digits + "0" * exponent + ".0"
        point = len(digits) + exponent
        if point <= 0:
            return sign + "0." + "0" * -point + digits
        return sign + digits[:point] + "." + digits[point:]
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return sign + mantissa + "e" + str(len(digits) - 1 + exponent)


def single_item_repr(alpha_text):
    return (
        f"TaroneResult(n_items=1, n_hypotheses=0, alpha=Some({alpha_text}), "
        f"m_eff=Some(1), threshold=Some({alpha_text}))"
    )


@pytest.mark.parametrize(
    "alpha, text",
    [
        (0.05, "0.05"),
        (1.0, "1.0"),
        (0.0001, "0.0001"),
        (5e-5, "5e-5"),
        (1.5e-7, "1.5e-7"),
        (1e16, "1e16"),
        (2.5e20, "2.5e20"),
        (123456.789, "123456.789"),
        (-0.0, "-0.0"),
        (0.0, "0.0"),
        (math.nan, "NaN"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
        (9999999999999998.0, "9999999999999998.0"),
        (0.30000000000000004, "0.30000000000000004"),
        (-2.5, "-2.5"),
        (-1.5e-7, "-1.5e-7"),
        (1e300, "1e300"),
        (5e-324, "5e-324"),
        (1.7976931348623157e308, "1.7976931348623157e308"),
        (1.2345678901234568e16, "1.2345678901234568e16"),
        (9.9999e-5, "9.9999e-5"),
    ],
)
def test_repr_of_doubles(alpha, text):
    assert double_text(alpha) == text
    # With one item, m_eff is 1 and the threshold is alpha itself.
    assert repr(ext.tarone([], 0, alpha)) == single_item_repr(text)


@settings(max_examples=300, deadline=None)
@given(
    st.floats(allow_nan=False)
    | st.integers(0, 2**64 - 1).map(lambda bits: struct.unpack("<d", struct.pack("<Q", bits))[0])
)
def test_repr_of_any_double(alpha):
    assert repr(ext.tarone([], 0, alpha)) == single_item_repr(double_text(alpha))


def test_repr_without_alpha():
    assert repr(ext.tarone(CYCLIC_ROWS, 9)) == (
        "TaroneResult(n_items=10, n_hypotheses=45, alpha=None, m_eff=None, threshold=None)"
    )


def test_repr_of_the_cyclic_example(cyclic_analysis):
    assert repr(cyclic_analysis) == (
        "TaroneResult(n_items=10, n_hypotheses=45, alpha=Some(0.05), m_eff=Some(13), "
        "threshold=Some(0.0038461538461538464))"
    )
    assert str(cyclic_analysis) == repr(cyclic_analysis)


def test_small_threshold_is_written_in_scientific_form():
    result = ext.tarone(CYCLIC_ROWS, 9, 0.0005)
    assert result.m_eff == 1
    assert repr(result).endswith("m_eff=Some(1), threshold=Some(0.0005))")
    assert repr(ext.tarone([], 3, 5e-5)).endswith("threshold=Some(5e-5))")


def test_large_counts_in_repr():
    assert repr(ext.tarone([], 10**9)) == (
        "TaroneResult(n_items=1000000001, n_hypotheses=500000000500000000, alpha=None, m_eff=None, threshold=None)"
    )


def test_attribute_types(cyclic_analysis):
    r = cyclic_analysis
    for name in ("n_items", "n_transactions", "n_hypotheses", "m_eff"):
        assert type(getattr(r, name)) is int
    assert type(r.alpha) is float and type(r.threshold) is float
    assert type(r.m_eff_at(0.05)) is int
    assert type(r.threshold_at(0.05)) is float
    assert type(r.threshold_at(1)) is float
    for entry in r.spectrum:
        assert type(entry) is tuple and len(entry) == 2
        assert type(entry[0]) is float and type(entry[1]) is int


def test_without_alpha():
    r = ext.tarone(CYCLIC_ROWS, 9)
    assert (r.alpha, r.m_eff, r.threshold) == (None, None, None)
    assert r.m_eff_at(0.05) == 13
    assert r.threshold_at(0.05) == 0.05 / 13


def test_spectrum_is_a_fresh_list(cyclic_analysis):
    first = cyclic_analysis.spectrum
    second = cyclic_analysis.spectrum
    assert first == second and first is not second
    first.append((0.5, 1))
    first[0] = (0.0, 0)
    assert cyclic_analysis.spectrum == second
    assert sum(count for _, count in second) == cyclic_analysis.n_hypotheses


@pytest.mark.parametrize("seed", range(10))
def test_methods_agree_with_the_analysis(seed):
    rng = random.Random(seed)
    rows = [[i for i in range(9) if rng.random() < 0.4] for _ in range(rng.randint(5, 30))]
    k = rng.randint(2, 10)
    plain = ext.tarone(rows, k)
    assert sum(count for _, count in plain.spectrum) == plain.n_hypotheses
    for alpha in (1e-6, 0.01, 0.05, 0.1, 0.5, 1.0, 3.0, rng.random()):
        given_alpha = ext.tarone(rows, k, alpha)
        assert given_alpha.spectrum == plain.spectrum
        for r in (plain, given_alpha):
            assert r.m_eff_at(alpha) == given_alpha.m_eff
            assert r.threshold_at(alpha) == given_alpha.threshold == alpha / given_alpha.m_eff
            assert 1 <= r.m_eff_at(alpha) <= max(1, r.n_hypotheses)


def test_m_eff_does_not_fall_as_alpha_grows():
    wide = ext.tarone(CYCLIC_ROWS + [[0, 1], [2], [0, 2, 4]], 11)
    alphas = [10**e for e in range(-8, 2)]
    values = [wide.m_eff_at(a) for a in alphas]
    assert values == sorted(values)


@pytest.mark.parametrize("n_items", [1, 2])
def test_one_hypothesis_or_none(n_items):
    r = ext.tarone([[0, 1], [0], [1]], n_items - 1)
    assert r.n_hypotheses == n_items * (n_items - 1) // 2
    for alpha in (0.05, 1.0, 0.0, -3.0, math.inf):
        assert r.m_eff_at(alpha) == 1
        assert r.threshold_at(alpha) == alpha
    assert math.isnan(r.threshold_at(math.nan))
