"""Shared data sets, small argument objects, the interpreter's own error
texts, and plain-Python reference computations for the tests.

Everything here is computed independently of the extension: supports are
counted from the rows, p-values come from exact binomial coefficients, and
error texts are taken from the interpreter itself.
"""

import gc
import math
import operator
import os
from fractions import Fraction

import pytest

import tallowmere_bnb_extension as ext

# Under the sanitized test runs a sanitizer's runtime is preloaded: the
# address sanitizer's quarantine keeps freed memory resident, the shadow
# memory of either fills any address-space limit, and they abort on a failed
# allocation instead of throwing, so tests of resident memory and of running
# out of memory say nothing there.
UNDER_SANITIZER = any(name in os.environ.get("LD_PRELOAD", "") for name in ("asan", "tsan"))
plain_memory_only = pytest.mark.skipif(
    UNDER_SANITIZER, reason="memory use and exhaustion behave differently under the sanitizers"
)


class AsIndex:
    """An object with only an integer index."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class AsFloat:
    """An object with only a float conversion."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class IndexRaises:
    """An object whose integer index raises the given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


class FloatRaises:
    """An object whose float conversion raises the given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class Hook:
    """An integer whose conversion first runs an action: user code in the
    middle of a conversion, for tests that mutate what is being converted."""

    def __init__(self, value, action):
        self.value = value
        self.action = action

    def __index__(self):
        self.action()
        gc.collect()
        # Allocate, so that memory just freed is likely to be reused at once.
        [[i] * 8 for i in range(64)]
        return self.value


# The interpreter's own texts for integers that do not fit the native type:
# an unsigned 64-bit value, and the 8-bit selectors, which are read as a C
# long first.
U64_MAX = 2**64 - 1
NEGATIVE = "can't convert negative int to unsigned"
TOO_BIG = "int too big to convert"
U8_RANGE = "out of range integral type conversion attempted"
LONG_RANGE = "Python int too large to convert to C long"


def type_error_text(convert, value):
    """The interpreter's own TypeError text when `convert(value)` fails."""
    try:
        convert(value)
    except TypeError as exc:
        return str(exc)
    raise AssertionError("expected a TypeError")


def index_message(value):
    """The text for a value without an integer index."""
    return type_error_text(operator.index, value)


def float_message(value):
    """The text for a value that is not a real number."""
    return type_error_text(math.fabs, value)


def iter_message(value):
    """The text for a value that cannot be iterated."""
    return type_error_text(iter, value)


# Eight rows over items 0..2: items 0 and 1 co-occur three times.
# The start of a child-process script that uses sub-interpreters: it binds
# `interpreters`, or prints "no sub-interpreters" and exits where this
# interpreter offers none.
SUBINTERPRETERS_PREAMBLE = """
import importlib
for name in ("_xxsubinterpreters", "_interpreters"):
    try:
        interpreters = importlib.import_module(name)
        break
    except ImportError:
        pass
else:
    print("no sub-interpreters")
    raise SystemExit(0)
"""

WORKED_ROWS = [[0, 1], [0, 1], [0, 1], [0], [1], [2], [2], []]
# ln(17/70): one-sided Fisher p-value of {0} -> 1 (and {1} -> 0) on WORKED_ROWS.
WORKED_LN_P = math.log(17 / 70)
# ln(69/70): the same for the negative rules {0} -> not 1 and {1} -> not 0.
WORKED_LN_P_NEGATIVE = math.log(69 / 70)

# Ten rows over items 0..5 on which m_threshold 0.05 finds {2, 5} -> 1
# (p = 1/120) but the stricter 0.01 finds nothing: the search prunes {1, 2, 5}
# on the bounds of its parents, which only look at consequents outside them.
HIDDEN_RULE_ROWS = [[], [3, 4], [2], [0, 3, 5], [1, 2, 3, 4, 5], [0, 2, 4], [5], [2, 4], [0, 1, 2, 5], [0, 1, 2, 3, 5]]

# Ten rows, items 0..9; item j occurs in rows j, j+1, ..., j+4 (mod 10).
CYCLIC_ROWS = [[j for j in range(10) if (r - j) % 10 < 5] for r in range(10)]


def rule_tuple(rule):
    """All seven attributes of a Rule as a plain tuple."""
    return (
        tuple(rule.antecedent),
        rule.consequent,
        rule.is_negative,
        rule.measure_value,
        rule.frequency_x,
        rule.frequency_xa,
        rule.frequency_a,
    )


def rule_tuples(rules):
    return [rule_tuple(r) for r in rules]


def rule_identity(rule):
    """(antecedent, consequent, is_negative): what tells two rules apart."""
    return (tuple(rule.antecedent), rule.consequent, rule.is_negative)


def assert_result_order(rules):
    """Best first: value ascending, then positive before negative, then
    antecedent lexicographically, then consequent."""
    for a, b in zip(rules, rules[1:]):
        if a.measure_value < b.measure_value:
            continue
        assert a.measure_value == b.measure_value, (rule_tuple(a), rule_tuple(b))
        ka = (a.is_negative, a.antecedent, a.consequent)
        kb = (b.is_negative, b.antecedent, b.consequent)
        assert ka < kb, (rule_tuple(a), rule_tuple(b))


def row_sets(rows, k):
    """Rows as sets of the items 0..k that they hold."""
    return [{i for i in row if i <= k} for row in rows]


def support(sets, items):
    items = set(items)
    return sum(1 for s in sets if items <= s)


def rule_counts(sets, antecedent, consequent, negative):
    """(frequency_x, frequency_xa, frequency_a) of a rule, from the rows."""
    n = len(sets)
    f_x = support(sets, antecedent)
    f_xa = support(sets, list(antecedent) + [consequent])
    f_a = support(sets, [consequent])
    if negative:
        return f_x, f_x - f_xa, n - f_a
    return f_x, f_xa, f_a


def fisher_upper_tail(f_xa, f_x, f_a, n):
    """P(N >= f_xa), N hypergeometric: n transactions, f_a marked, f_x drawn."""
    total = math.comb(n, f_x)
    hits = sum(math.comb(f_a, j) * math.comb(n - f_a, f_x - j) for j in range(f_xa, min(f_x, f_a) + 1))
    return Fraction(hits, total)


def chi_squared(f_xa, f_x, f_a, n):
    if f_a in (0, n) or f_x in (0, n):
        return 0.0
    e = f_x * f_a / n
    v = (1 - f_x / n) * e * (1 - f_a / n)
    d = max(abs(f_xa - e) - 0.5, 0.0)
    return d * d / v


def mutual_information(f_xa, f_x, f_a, n):
    cells = [
        (f_xa, f_x, f_a),
        (f_x - f_xa, f_x, n - f_a),
        (f_a - f_xa, n - f_x, f_a),
        (n - f_x - f_a + f_xa, n - f_x, n - f_a),
    ]
    return sum(math.log2(c * n / (r * col)) * c / n for c, r, col in cells if c > 0)


def leverage(f_xa, f_x, f_a, n):
    return f_xa / n - f_x * f_a / (n * n)


STATISTICS = {3: chi_squared, 4: mutual_information, 5: leverage}


def reference_value(measure_type, f_xa, f_x, f_a, n):
    """The value of a rule on the search scale (lower is better)."""
    if measure_type in STATISTICS:
        return -STATISTICS[measure_type](f_xa, f_x, f_a, n)
    return math.log(fisher_upper_tail(f_xa, f_x, f_a, n))


def search_threshold(measure_type, m_threshold):
    if measure_type in (1, 2):
        return math.log(m_threshold) if m_threshold > 0 else -math.inf
    return -m_threshold


def min_p(s1, s2, n):
    """Smallest attainable one-sided Fisher p-value of a pair of items."""
    lo, hi = min(s1, s2), max(s1, s2)
    return Fraction(math.comb(hi, lo), math.comb(n, lo))


def brute_force_min_ps(rows, k):
    """Minimal attainable p-value of every item pair {i, j}, i < j <= k."""
    sets = row_sets(rows, k)
    supports = [support(sets, [i]) for i in range(k + 1)]
    n = len(sets)
    return [min_p(supports[i], supports[j], n) for i in range(k + 1) for j in range(i + 1, k + 1)]


def brute_force_m_eff(min_ps, alpha, tolerance=1e-12):
    """Smallest m with #{pairs: ln min_p <= ln(alpha / m) + tolerance} <= m."""
    h = len(min_ps)
    if h <= 1:
        return 1
    logs = [math.log(p) for p in min_ps]
    for m in range(1, h + 1):
        cut = math.log(alpha) - math.log(m) + tolerance
        if sum(1 for v in logs if v <= cut) <= m:
            return m
    raise AssertionError("m = number of hypotheses always qualifies")


def fresh_worked_rows():
    """A copy of WORKED_ROWS that the caller may change."""
    return [list(r) for r in WORKED_ROWS]


@pytest.fixture
def worked_rows():
    return fresh_worked_rows()


@pytest.fixture
def cyclic_analysis():
    return ext.tarone(CYCLIC_ROWS, 9, 0.05)
