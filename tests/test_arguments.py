"""Binding and conversion of plain arguments of find_rules_from_data, tarone
and the TaroneResult methods: which calls bind, the exact TypeError,
OverflowError and ValueError texts when one does not, which values are
accepted at the edges of the native types and what they mean, and the
defaults.

Objects whose conversion methods misbehave, containers changed while they
are converted, deep nesting and huge sizes are in test_hostile_protocols.py.
Both files take their rows, helpers and the places where an integer is read
from argument_cases.py and conftest.py.
"""

import array
import decimal
import math

import pytest

import tallowmere_bnb_extension as ext
from argument_cases import (
    ALL,
    NOTHING,
    POSITIVE,
    TWO_ROWS,
    U8_PLACES,
    U64_PLACES,
    Case,
    Raises,
    Renamed,
    SameAs,
    call_find,
    case_table,
    check_case,
)
from conftest import (
    HIDDEN_RULE_ROWS,
    LONG_RANGE,
    NEGATIVE,
    TOO_BIG,
    U8_RANGE,
    U64_MAX,
    WORKED_ROWS,
    AsFloat,
    AsIndex,
    float_message,
    fresh_worked_rows,
    index_message,
    reference_value,
    rule_tuples,
)

find = ext.find_rules_from_data


@pytest.fixture
def analysis():
    return ext.tarone(WORKED_ROWS, 2)


# ---------------------------------------------------------------- binding

FIND_TOO_MANY = "find_rules_from_data() takes from 2 to 14 positional arguments but {} were given"
TARONE_TOO_MANY = "tarone() takes from 2 to 3 positional arguments but {} were given"


@pytest.mark.parametrize(
    "function, args, kwargs, message",
    [
        (find, range(15), {}, FIND_TOO_MANY.format(15)),
        (find, range(16), {}, FIND_TOO_MANY.format(16)),
        (find, range(15), {"foo": 1}, FIND_TOO_MANY.format(15)),
        (ext.tarone, range(4), {}, TARONE_TOO_MANY.format(4)),
        (ext.tarone, range(5), {"alpha": 1}, TARONE_TOO_MANY.format(5)),
        (find, (TWO_ROWS, 1), {"foo": 1}, "find_rules_from_data() got an unexpected keyword argument 'foo'"),
        (find, (), {"data": TWO_ROWS, "k": 1, "K": 1}, "find_rules_from_data() got an unexpected keyword argument 'K'"),
        (find, (TWO_ROWS, 5), {"k": 5}, "find_rules_from_data() got multiple values for argument 'k'"),
        (find, (TWO_ROWS,), {"data": TWO_ROWS}, "find_rules_from_data() got multiple values for argument 'data'"),
        # Keywords are checked in the order they were passed.
        (find, (TWO_ROWS, 1), {"k": 1, "foo": 1}, "find_rules_from_data() got multiple values for argument 'k'"),
        (find, (TWO_ROWS, 1), {"foo": 1, "k": 1}, "find_rules_from_data() got an unexpected keyword argument 'foo'"),
        (find, (TWO_ROWS,), {}, "find_rules_from_data() missing 1 required positional argument: 'k'"),
        (find, (), {"k": 1}, "find_rules_from_data() missing 1 required positional argument: 'data'"),
        (find, (), {}, "find_rules_from_data() missing 2 required positional arguments: 'data' and 'k'"),
        (find, (), {"q": 1}, "find_rules_from_data() missing 2 required positional arguments: 'data' and 'k'"),
        # An unknown keyword is reported before a missing argument.
        (find, (), {"foo": 1}, "find_rules_from_data() got an unexpected keyword argument 'foo'"),
        # Binding errors come before any conversion.
        (find, ("01", -1), {"foo": 1}, "find_rules_from_data() got an unexpected keyword argument 'foo'"),
        (find, (), {"data": "01"}, "find_rules_from_data() missing 1 required positional argument: 'k'"),
        (ext.tarone, ([], 1), {"beta": 1}, "tarone() got an unexpected keyword argument 'beta'"),
        (ext.tarone, ([], 1, 0.1), {"alpha": 0.2}, "tarone() got multiple values for argument 'alpha'"),
        (ext.tarone, ([],), {"alpha": 0.1}, "tarone() missing 1 required positional argument: 'k'"),
        (ext.tarone, (), {}, "tarone() missing 2 required positional arguments: 'data' and 'k'"),
    ],
)
def test_binding_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        function(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


@pytest.mark.parametrize("method", ["m_eff_at", "threshold_at"])
@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "{}() missing 1 required positional argument: 'alpha'"),
        ((0.1, 0.2), {}, "{}() takes 1 positional arguments but 2 were given"),
        ((0.1, 0.2, 0.3), {}, "{}() takes 1 positional arguments but 3 were given"),
        ((), {"alpha": 0.1, "beta": 1}, "{}() got an unexpected keyword argument 'beta'"),
        ((0.1,), {"alpha": 0.2}, "{}() got multiple values for argument 'alpha'"),
        ((), {"alpha": "x"}, "argument 'alpha': " + float_message("x")),
        ((None,), {}, "argument 'alpha': " + float_message(None)),
    ],
)
def test_method_argument_errors(analysis, method, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(analysis, method)(*args, **kwargs)
    assert str(info.value) == message.format("TaroneResult." + method)


# ------------------------------------------------------------- conversion


def make_local_type():
    class Thing:
        pass

    return Thing()


@pytest.mark.parametrize(
    "kwargs, exc_type, message",
    [
        ({"k": -1}, OverflowError, NEGATIVE),
        ({"k": 2**64}, OverflowError, TOO_BIG),
        ({"k": 3.0}, TypeError, "argument 'k': " + index_message(3.0)),
        ({"k": "3"}, TypeError, "argument 'k': " + index_message("3")),
        ({"q": None}, TypeError, "argument 'q': " + index_message(None)),
        ({"q": -1}, OverflowError, NEGATIVE),
        ({"l_max": 2.5}, TypeError, "argument 'l_max': " + index_message(2.5)),
        ({"min_fr": None}, TypeError, "argument 'min_fr': " + index_message(None)),
        ({"min_fr": 2**64}, OverflowError, TOO_BIG),
        ({"t_type": 256}, OverflowError, U8_RANGE),
        ({"t_type": -1}, OverflowError, U8_RANGE),
        ({"t_type": 2**70}, OverflowError, LONG_RANGE),
        ({"t_type": -(2**70)}, OverflowError, LONG_RANGE),
        ({"t_type": 1.0}, TypeError, "argument 't_type': " + index_message(1.0)),
        ({"measure_type": 256}, OverflowError, U8_RANGE),
        ({"measure_type": None}, TypeError, "argument 'measure_type': " + index_message(None)),
        ({"m_threshold": None}, TypeError, "argument 'm_threshold': " + float_message(None)),
        ({"m_threshold": "0.5"}, TypeError, "argument 'm_threshold': " + float_message("0.5")),
        ({"min_cf": None}, TypeError, "argument 'min_cf': " + float_message(None)),
        ({"m_threshold": 2**1100}, OverflowError, "int too large to convert to float"),
        ({"min_cf": AsIndex(2**1100)}, OverflowError, "int too large to convert to float"),
        ({"data": [{0, 1}]}, TypeError, "argument 'data': 'set' object cannot be converted to 'Sequence'"),
        ({"data": 5}, TypeError, "argument 'data': 'int' object cannot be converted to 'Sequence'"),
        ({"data": {0: [0]}}, TypeError, "argument 'data': 'dict' object cannot be converted to 'Sequence'"),
        (
            {"data": (r for r in TWO_ROWS)},
            TypeError,
            "argument 'data': 'generator' object cannot be converted to 'Sequence'",
        ),
        ({"data": [iter([0])]}, TypeError, "argument 'data': 'list_iterator' object cannot be converted to 'Sequence'"),
        (
            {"data": [make_local_type()]},
            TypeError,
            "argument 'data': 'make_local_type.<locals>.Thing' object cannot be converted to 'Sequence'",
        ),
        ({"data": [[0, 1.0]]}, TypeError, "argument 'data': " + index_message(1.0)),
        ({"data": [[0], [-1]]}, OverflowError, NEGATIVE),
        ({"data": [[2**64]]}, OverflowError, TOO_BIG),
        (
            {"required_consequents": {0}},
            TypeError,
            "argument 'required_consequents': 'set' object cannot be converted to 'Sequence'",
        ),
        (
            {"required_consequents": 0},
            TypeError,
            "argument 'required_consequents': 'int' object cannot be converted to 'Sequence'",
        ),
        ({"excluded_consequents": [None]}, TypeError, "argument 'excluded_consequents': " + index_message(None)),
        ({"excluded_attributes": [-1]}, OverflowError, NEGATIVE),
        (
            {"consequent_only": frozenset()},
            TypeError,
            "argument 'consequent_only': 'frozenset' object cannot be converted to 'Sequence'",
        ),
        (
            {"constraints": [[0, 1]]},
            TypeError,
            "argument 'constraints': 'list' object cannot be converted to 'PyTuple'",
        ),
        (
            {"constraints": [(0, 1), 5]},
            TypeError,
            "argument 'constraints': 'int' object cannot be converted to 'PyTuple'",
        ),
        (
            {"constraints": {(0, 1)}},
            TypeError,
            "argument 'constraints': 'set' object cannot be converted to 'Sequence'",
        ),
        ({"constraints": [(0, 1, 2)]}, ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ({"constraints": [(0,)]}, ValueError, "expected tuple of length 2, but got tuple of length 1"),
        ({"constraints": [()]}, ValueError, "expected tuple of length 2, but got tuple of length 0"),
        ({"constraints": [(0, -1)]}, OverflowError, NEGATIVE),
        ({"constraints": [(0, "a")]}, TypeError, "argument 'constraints': " + index_message("a")),
    ],
)
def test_conversion_errors(kwargs, exc_type, message):
    call = {"data": TWO_ROWS, "k": 1, **kwargs}
    with pytest.raises(exc_type) as info:
        find(**call)
    assert type(info.value) is exc_type
    assert str(info.value) == message


@pytest.mark.parametrize(
    "name, value",
    [
        ("data", "01"),
        ("data", ["01"]),
        ("data", [[0], b"\x00", "0"]),
        ("required_consequents", "0"),
        ("excluded_consequents", "ab"),
        ("excluded_attributes", ""),
        ("constraints", "ab"),
        ("consequent_only", "1"),
    ],
)
def test_strings_are_refused_as_lists(name, value):
    call = {"data": TWO_ROWS, "k": 1, name: value}
    with pytest.raises(TypeError) as info:
        find(**call)
    assert type(info.value) is TypeError
    assert str(info.value).startswith(f"argument '{name}': ")


def test_str_subclass_is_refused_as_a_row():
    class Text(str):
        pass

    with pytest.raises(TypeError, match="^argument 'data': "):
        ext.tarone([Text("01")], 1)


@pytest.mark.parametrize(
    "kwargs, exc_type, prefix",
    [
        ({"data": "x", "k": -1}, TypeError, "argument 'data': "),
        ({"data": [[0], [-1]], "k": "x"}, OverflowError, NEGATIVE),
        ({"data": TWO_ROWS, "k": -1, "q": None}, OverflowError, NEGATIVE),
        ({"data": TWO_ROWS, "k": 1, "l_max": "x", "q": None}, TypeError, "argument 'q': "),
        ({"data": TWO_ROWS, "k": 1, "q": None, "t_type": 256}, TypeError, "argument 'q': "),
        ({"data": TWO_ROWS, "k": 1, "min_cf": None, "t_type": 256}, OverflowError, U8_RANGE),
        (
            {"data": TWO_ROWS, "k": 1, "consequent_only": "x", "constraints": [[0, 1]]},
            TypeError,
            "argument 'constraints': ",
        ),
        (
            {"data": TWO_ROWS, "k": 1, "constraints": [[0, 1]], "required_consequents": {1}},
            TypeError,
            "argument 'required_consequents': ",
        ),
        ({"data": TWO_ROWS, "k": 1, "measure_type": None, "min_cf": "x"}, TypeError, "argument 'min_cf': "),
    ],
)
def test_only_the_first_bad_argument_is_reported(kwargs, exc_type, prefix):
    with pytest.raises(exc_type) as info:
        find(**kwargs)
    assert type(info.value) is exc_type
    assert str(info.value).startswith(prefix)


def test_tarone_converts_in_parameter_order():
    with pytest.raises(TypeError, match="^argument 'data': "):
        ext.tarone("x", -1, "a")
    with pytest.raises(OverflowError):
        ext.tarone([], -1, "a")
    with pytest.raises(TypeError, match="^argument 'alpha': "):
        ext.tarone([], 1, "a")


# ------------------------------- plain values at the edges of the native types


def integer_edges():
    """Integers just past what each place can hold, at every place."""
    for place, at in U64_PLACES.items():
        yield Case(f"{place}=2**64", at(lambda: 2**64), Raises(OverflowError, TOO_BIG))
        yield Case(f"{place}=10**100", at(lambda: 10**100), Raises(OverflowError, TOO_BIG))
        yield Case(f"{place}=-10**100", at(lambda: -(10**100)), Raises(OverflowError, NEGATIVE))
    for place, at in U8_PLACES.items():
        yield Case(f"{place}=2**64", at(lambda: 2**64), Raises(OverflowError, LONG_RANGE))
        yield Case(f"{place}=10**100", at(lambda: 10**100), Raises(OverflowError, LONG_RANGE))
        yield Case(f"{place}=-10**100", at(lambda: -(10**100)), Raises(OverflowError, LONG_RANGE))
        yield Case(f"{place}=2**63-1", at(lambda: 2**63 - 1), Raises(OverflowError, U8_RANGE))
        yield Case(f"{place}=-2**63", at(lambda: -(2**63)), Raises(OverflowError, U8_RANGE))


LARGEST_INDEX_CASES = [
    Case(
        "data item 2**64-1 (above k)",
        call_find(data=lambda: fresh_worked_rows() + [[U64_MAX, 0]]),
        SameAs(call_find(data=lambda: fresh_worked_rows() + [[0]])),
    ),
    Case("k=2**64-1 (no items)", call_find(k=U64_MAX), NOTHING),
    Case("k=index->2**64-1", call_find(k=lambda: AsIndex(U64_MAX)), NOTHING),
    Case(
        "k=2**64-2 with item 2**64-1",
        call_find(k=U64_MAX - 1, data=lambda: fresh_worked_rows() + [[U64_MAX]]),
        SameAs(call_find(data=lambda: fresh_worked_rows() + [[]])),
    ),
    Case("q=l_max=2**64-1", call_find(q=U64_MAX, l_max=U64_MAX), SameAs(ALL)),
    Case("q=2**64-1, NaN threshold", call_find(q=U64_MAX, m_threshold=math.nan), SameAs(ALL)),
    Case("min_fr=2**64-1", call_find(min_fr=U64_MAX), NOTHING),
    Case("required_consequents=[2**64-1]", call_find(required_consequents=[U64_MAX]), NOTHING),
    Case("excluded_consequents=[2**64-1]", call_find(excluded_consequents=[U64_MAX]), SameAs(ALL)),
    Case("excluded_attributes=[2**64-1]", call_find(excluded_attributes=[U64_MAX]), SameAs(ALL)),
    Case("consequent_only=[2**64-1]", call_find(consequent_only=[U64_MAX]), SameAs(ALL)),
    Case(
        "constraints with 2**64-1", call_find(constraints=[(U64_MAX, 0), (0, U64_MAX), (U64_MAX, U64_MAX)]), SameAs(ALL)
    ),
]

FLOAT_CASES = [
    Case("m_threshold=1j", call_find(m_threshold=1j), Renamed("m_threshold", lambda: float_message(1j))),
    Case(
        "m_threshold=Decimal('sNaN')",
        call_find(m_threshold=decimal.Decimal("sNaN")),
        Raises(ValueError, "cannot convert signaling NaN to float"),
    ),
    Case(
        "m_threshold=Decimal('0.5')", call_find(m_threshold=decimal.Decimal("0.5")), SameAs(call_find(m_threshold=0.5))
    ),
    # ln(+inf) = +inf on the Fisher scale: nothing is refused for its value.
    Case("m_threshold=+inf, Fisher", call_find(m_threshold=math.inf), SameAs(ALL)),
    # -m_threshold for the statistics: -inf keeps nothing, +inf and NaN everything admitted.
    Case("m_threshold=+inf, chi-squared", call_find(m_threshold=math.inf, measure_type=3), NOTHING),
    Case(
        "m_threshold=-inf, chi-squared",
        call_find(m_threshold=-math.inf, measure_type=3),
        SameAs(call_find(m_threshold=0.0, measure_type=3)),
    ),
    Case(
        "m_threshold=NaN, chi-squared",
        call_find(m_threshold=math.nan, measure_type=3),
        SameAs(call_find(m_threshold=0.0, measure_type=3)),
    ),
    Case(
        "m_threshold=NaN, leverage",
        call_find(m_threshold=math.nan, measure_type=5),
        SameAs(call_find(m_threshold=0.0, measure_type=5)),
    ),
    Case("m_threshold=+inf, measure 0", call_find(m_threshold=math.inf, measure_type=0), NOTHING),
    Case("m_threshold=-inf, measure 0", call_find(m_threshold=-math.inf, measure_type=0), SameAs(ALL)),
    Case("m_threshold=NaN, measure 200", call_find(m_threshold=math.nan, measure_type=200), SameAs(ALL)),
    # The confidence test f_xa / f_x >= min_cf.
    Case("min_cf=NaN", call_find(min_cf=math.nan), NOTHING),
    Case("min_cf=+inf", call_find(min_cf=math.inf), NOTHING),
    Case("min_cf=-inf", call_find(min_cf=-math.inf), SameAs(ALL)),
    Case("min_cf=1.0 (no rule of the worked rows holds always)", call_find(min_cf=1.0), NOTHING),
    Case(
        "alpha=10**400",
        lambda: ext.tarone(WORKED_ROWS, 2, 10**400),
        Raises(OverflowError, "int too large to convert to float"),
    ),
]

# A row given as a buffer: what is read is its items' integer indices.
WITH_ROW_0_1 = call_find(data=lambda: [[0, 1]] + fresh_worked_rows())
BUFFER_ROW_CASES = [
    Case(
        "row memoryview", call_find(data=lambda: [memoryview(b"\x00\x01")] + fresh_worked_rows()), SameAs(WITH_ROW_0_1)
    ),
    Case(
        "row array('Q') with 2**64-1",
        call_find(data=lambda: [array.array("Q", [0, 1, U64_MAX])] + fresh_worked_rows()),
        SameAs(WITH_ROW_0_1),
    ),
    Case(
        "row array('q') with -1", call_find(data=lambda: [array.array("q", [0, -1])]), Raises(OverflowError, NEGATIVE)
    ),
    Case(
        "row array('d')", call_find(data=lambda: [array.array("d", [0.0])]), Renamed("data", lambda: index_message(0.0))
    ),
]

CASES = list(integer_edges()) + LARGEST_INDEX_CASES + FLOAT_CASES + BUFFER_ROW_CASES


@case_table(CASES)
def test_plain_value(case):
    check_case(case, __name__)


# --------------------------------------------------------- accepted values


def test_integer_parameters_accept_int_subclasses_and_index_objects(worked_rows):
    expected = rule_tuples(find(worked_rows, 2, q=1, l_max=2, m_threshold=0.5))
    assert expected
    got = find(
        worked_rows,
        AsIndex(2),
        q=True,
        l_max=AsIndex(2),
        m_threshold=0.5,
        min_fr=True,
        t_type=True,
        measure_type=AsIndex(1),
    )
    assert rule_tuples(got) == expected


@pytest.mark.parametrize(
    "given, same_as",
    [(1, 1.0), (AsIndex(1), 1.0), (True, 1.0), (AsFloat(0.5), 0.5), (0.5, 0.5)],
)
def test_float_parameters_accept_int_and_conversion_objects(worked_rows, given, same_as):
    expected = rule_tuples(find(worked_rows, 2, t_type=3, m_threshold=same_as))
    assert rule_tuples(find(worked_rows, 2, t_type=3, m_threshold=given)) == expected
    assert ext.tarone(worked_rows, 2, given).alpha == same_as
    assert type(ext.tarone(worked_rows, 2, given).alpha) is float


def test_minus_one_from_float_conversion_is_a_value_not_an_error():
    result = ext.tarone([], 3, AsFloat(-1.0))
    assert result.alpha == -1.0
    assert result.m_eff == 1
    assert ext.tarone([], 3).threshold_at(AsFloat(-1.0)) == -1.0


def test_none_option_lists_are_absent_and_empty_lists_are_present(worked_rows):
    base = rule_tuples(find(worked_rows, 2, m_threshold=0.5))
    assert len(base) == 2
    for name in [
        "required_consequents",
        "excluded_consequents",
        "excluded_attributes",
        "constraints",
        "consequent_only",
    ]:
        assert rule_tuples(find(worked_rows, 2, m_threshold=0.5, **{name: None})) == base
    # An empty list of required consequents admits none.
    assert find(worked_rows, 2, m_threshold=0.5, required_consequents=[]) == []
    # The other empty lists exclude nothing.
    for name in ["excluded_consequents", "excluded_attributes", "constraints", "consequent_only"]:
        assert rule_tuples(find(worked_rows, 2, m_threshold=0.5, **{name: []})) == base


@pytest.mark.parametrize(
    "kwargs",
    [
        {"required_consequents": (0,)},
        {"required_consequents": range(1)},
        {"required_consequents": [0, 0, 7, 2**64 - 1]},
        {"excluded_consequents": b"\x01"},
        {"constraints": ((0, 1),)},
        {"constraints": [type("Pair", (tuple,), {})((0, 1))]},
        {"consequent_only": [AsIndex(0)]},
    ],
)
def test_option_lists_accept_any_sequence(worked_rows, kwargs):
    rules = find(worked_rows, 2, m_threshold=0.5, **kwargs)
    assert [(r.antecedent, r.consequent) for r in rules] == [([1], 0)]


def test_data_accepts_sequences_of_sequences():
    expected = ext.tarone([[0, 1], [2, 3], [0, 1]], 3)
    got = ext.tarone([(0, 1), range(2, 4), b"\x00\x01"], 3)
    assert got.n_transactions == expected.n_transactions == 3
    assert got.spectrum == expected.spectrum
    assert find([(0, 1), range(2, 4), (0, 1)], 3) == []


def test_empty_data_is_accepted():
    assert find([], 3) == []
    assert find((), 3, m_threshold=1.0, min_fr=0) == []
    result = ext.tarone([], 3)
    assert result.n_transactions == 0
    assert result.n_items == 4


def test_rows_are_taken_as_given():
    # Unsorted rows, repeated items and items above k.
    messy = [[1, 0, 1], [9, 1, 0], [0, 1, 1, 1], [2, 2**64 - 1], [2, 2], [], [False], [True]]
    clean = [[0, 1], [0, 1], [0, 1], [2], [2], [], [0], [1]]
    assert rule_tuples(find(messy, 2, m_threshold=0.5, t_type=3)) == rule_tuples(
        find(clean, 2, m_threshold=0.5, t_type=3)
    )
    assert ext.tarone(messy, 2).spectrum == ext.tarone(clean, 2).spectrum


# --------------------------------------------------- every 8-bit selector


def test_every_t_type(worked_rows):
    expected = {1: rule_tuples(POSITIVE()), 2: rule_tuples(call_find(t_type=2)()), 3: rule_tuples(ALL())}
    assert all(expected.values())
    for t_type in range(256):
        got = find(worked_rows, 2, t_type=t_type, m_threshold=1.0)
        assert rule_tuples(got) == expected.get(t_type, []), t_type


def test_every_measure_type(worked_rows):
    # Default m_threshold 0.05. Outside 1..5 a rule is scored as Fisher and
    # compared with -0.05: the positive rules (p = 17/70) pass, the negative
    # ones (p = 69/70, ln p ~ -0.0144) do not.
    fisher_positive = rule_tuples(call_find(m_threshold=0.5)())
    assert [t[2] for t in fisher_positive] == [False, False]
    for measure_type in range(256):
        got = find(worked_rows, 2, t_type=3, measure_type=measure_type)
        assert all(type(r) is ext.Rule for r in got)
        if measure_type in (1, 2):
            assert got == [], measure_type  # ln 0.05 is below every rule of these rows
        elif 3 <= measure_type <= 5:
            assert got, measure_type
            for r in got:
                assert r.measure_value <= -0.05
                assert r.measure_value == pytest.approx(
                    reference_value(measure_type, r.frequency_xa, r.frequency_x, r.frequency_a, 8), rel=1e-12
                )
        else:
            assert rule_tuples(got) == fisher_positive, measure_type


def test_measure_type_255_converts(worked_rows):
    assert len(find(worked_rows, 2, measure_type=255)) == 2


# --------------------------------------------------------------- defaults

DEFAULTS = dict(
    q=100,
    l_max=3,
    t_type=1,
    m_threshold=0.05,
    min_fr=1,
    min_cf=0.0,
    measure_type=1,
    required_consequents=None,
    excluded_consequents=None,
    excluded_attributes=None,
    constraints=None,
    consequent_only=None,
)

DEFAULT_CASES = [
    (HIDDEN_RULE_ROWS, 5),
    ([[0, 1, 2]] * 6 + [[3]] * 6 + [[0, 3]], 3),
    ([[0, 1]] * 5 + [[2, 3, 4]] * 5 + [[1, 4]], 4),
]


@pytest.mark.parametrize("rows, k", DEFAULT_CASES)
def test_find_rules_defaults(rows, k):
    implicit = rule_tuples(find(rows, k))
    assert implicit
    assert rule_tuples(find(rows, k, *DEFAULTS.values())) == implicit
    assert rule_tuples(find(data=rows, k=k, **DEFAULTS)) == implicit
    assert rule_tuples(find(rows, k=k, q=100, consequent_only=None)) == implicit


def test_tarone_and_method_defaults():
    rows, k = DEFAULT_CASES[0]
    implicit = ext.tarone(rows, k)
    assert implicit.alpha is None
    for explicit in (ext.tarone(rows, k, None), ext.tarone(data=rows, k=k, alpha=None)):
        assert repr(explicit) == repr(implicit)
        assert explicit.spectrum == implicit.spectrum
    given = ext.tarone(rows, k, 0.05)
    assert repr(ext.tarone(data=rows, alpha=0.05, k=k)) == repr(given)
    assert implicit.m_eff_at(alpha=0.05) == implicit.m_eff_at(0.05) == given.m_eff
    assert implicit.threshold_at(alpha=0.05) == implicit.threshold_at(0.05) == given.threshold
