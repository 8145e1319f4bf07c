"""Hostile arguments: objects whose conversion protocols misbehave, values at
the edges of the native types, huge and deeply nested containers, and every
8-bit selector value.

Every case ends in a defined result or a clear exception, and the
interpreter keeps working afterwards. Cases that could corrupt memory if a
reference were mishandled run in a child interpreter, so that a crash shows
as a failed test with its exit status instead of taking pytest down.
"""

import array
import decimal
import gc
import math
import operator
import os
import signal
import subprocess
import sys
import warnings
from dataclasses import dataclass
from typing import Callable

import pytest

import tallowmere_bnb_extension as ext
from conftest import (WORKED_LN_P, WORKED_LN_P_NEGATIVE, WORKED_ROWS, AsFloat, AsIndex, Hook, IndexRaises,
                      reference_value, rule_tuples)

find = ext.find_rules_from_data
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

U64_MAX = 2**64 - 1
NEGATIVE = "can't convert negative int to unsigned"
TOO_BIG = "int too big to convert"
U8_RANGE = "out of range integral type conversion attempted"
LONG_RANGE = "Python int too large to convert to C long"


# ------------------------------------------------------------ hostile objects

class Abort(BaseException):
    """Not an Exception: must pass through the module untouched."""


class FloatSubclass(float):
    pass



class Reentrant:
    """An integer whose conversion calls into the module again."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        find([list(r) for r in WORKED_ROWS], 2, t_type=3, m_threshold=1.0)
        ext.tarone(WORKED_ROWS, 2, 0.05).spectrum
        return self.value


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def len_returning(value):
    def __len__(self):
        if isinstance(value, BaseException):
            raise value
        return value

    return type("LenReturns", (list,), {"__len__": __len__})


def iter_returning(make):
    return type("IterReturns", (list,), {"__iter__": lambda self: make(self)})


class NoIter(list):
    __iter__ = None


class OnlyGetItem:
    """A sequence by the old __getitem__ protocol only: no __len__, no __iter__."""

    def __init__(self, *items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]


class PairClaimingThree(tuple):
    def __len__(self):
        return 3

    def __getitem__(self, i):
        return 7

    def __iter__(self):
        return iter((7, 7, 7))


def nested(depth, leaf=0):
    value = [leaf]
    for _ in range(depth - 1):
        value = [value]
    return value


def type_error_text(convert, value):
    """The interpreter's own TypeError text when `convert(value)` fails."""
    try:
        convert(value)
    except TypeError as exc:
        return str(exc)
    raise AssertionError("expected a TypeError")


def index_message(value):
    return type_error_text(operator.index, value)


def float_message(value):
    return type_error_text(math.fabs, value)


def iter_message(value):
    return type_error_text(iter, value)


# ----------------------------------------------------------------- calls

def rows():
    return [list(r) for r in WORKED_ROWS]


def call_find(**kwargs):
    """A call of find_rules_from_data on the worked rows, k = 2, all rules of
    both polarities (m_threshold 1) unless overridden. A callable argument is
    a factory, called anew for every call."""
    def call():
        args = {"data": rows(), "k": 2, "t_type": 3, "m_threshold": 1.0}
        args.update({name: (value() if callable(value) and not isinstance(value, type) else value)
                     for name, value in kwargs.items()})
        return find(**args)
    return call


def summary(result):
    if isinstance(result, list):
        assert all(type(r) is ext.Rule for r in result)
        return rule_tuples(result)
    assert type(result) is ext.TaroneResult
    return repr((result.n_items, result.n_transactions, result.n_hypotheses, result.alpha,
                 result.m_eff, result.threshold, result.spectrum))


# ---------------------------------------------------------- expectations

@dataclass
class Raises:
    exc_type: type
    message: object = None  # exact text, or a callable giving it, or None for any

    def check(self, call):
        try:
            call()
        except BaseException as exc:  # some cases raise BaseException subclasses on purpose
            assert type(exc) is self.exc_type, f"{type(exc).__name__}: {exc}"
            if self.message is not None:
                expected = self.message() if callable(self.message) else self.message
                assert str(exc) == expected
            return
        raise AssertionError(f"no exception; expected {self.exc_type.__name__}")


@dataclass
class Renamed:
    """A TypeError carrying the parameter's name before the interpreter's text."""
    parameter: str
    text: Callable

    def check(self, call):
        Raises(TypeError, lambda: f"argument '{self.parameter}': {self.text()}").check(call)


@dataclass
class SameAs:
    """The same result as a call with plain, well-behaved arguments."""
    plain: Callable

    def check(self, call):
        assert summary(call()) == summary(self.plain())


@dataclass
class Satisfies:
    """A function that asserts what the result must be (its return value is
    not looked at)."""
    predicate: Callable

    def check(self, call):
        self.predicate(call())


class ListOrException:
    """Where the outcome is not fixed: a list of Rule, or an Exception subclass."""

    def check(self, call):
        try:
            result = call()
        except Exception:
            return
        summary(result)


@dataclass
class Case:
    id: str
    call: Callable
    expect: object
    isolate: bool = False

    def check(self):
        self.expect.check(self.call)


ALL = call_find()  # the four admitted rules of the worked rows
POSITIVE = call_find(t_type=1)


def assert_no_rules(result):
    assert result == []


NOTHING = Satisfies(assert_no_rules)


def assert_alive():
    """The module still computes the worked example correctly."""
    rules = find(rows(), 2, t_type=3, m_threshold=1.0)
    assert [(r.antecedent, r.consequent, r.is_negative) for r in rules] == [
        ([0], 1, False), ([1], 0, False), ([0], 1, True), ([1], 0, True)]
    assert [r.measure_value for r in rules] == pytest.approx(
        [WORKED_LN_P] * 2 + [WORKED_LN_P_NEGATIVE] * 2, rel=1e-12)
    assert ext.tarone([[0, 1]] * 3, 1, 0.05).n_transactions == 3


# ------------------------------------------------- integers at every place

# Where an unsigned 64-bit value is read: place -> call with make() there.
U64_PLACES = {
    "data": lambda make: call_find(data=lambda: [[0, 1], [1, 2], [0, make()]]),
    "k": lambda make: call_find(k=make),
    "q": lambda make: call_find(q=make),
    "l_max": lambda make: call_find(l_max=make),
    "min_fr": lambda make: call_find(min_fr=make),
    "required_consequents": lambda make: call_find(required_consequents=lambda: [0, make()]),
    "excluded_consequents": lambda make: call_find(excluded_consequents=lambda: [0, make()]),
    "excluded_attributes": lambda make: call_find(excluded_attributes=lambda: (0, make())),
    "consequent_only": lambda make: call_find(consequent_only=lambda: [make()]),
    "constraints[0]": lambda make: call_find(constraints=lambda: [(0, 1), (make(), 1)]),
    "constraints[1]": lambda make: call_find(constraints=lambda: [(0, 1), (1, make())]),
    "tarone data": lambda make: lambda: ext.tarone([[0], [1, make()]], 2),
    "tarone k": lambda make: lambda: ext.tarone([[0], [1]], make()),
}
U8_PLACES = {
    "t_type": lambda make: call_find(t_type=make),
    "measure_type": lambda make: call_find(measure_type=make),
}


def parameter_of(place):
    return place.replace("tarone ", "").split("[")[0]


def u64_cases():
    for place, at in U64_PLACES.items():
        name = parameter_of(place)
        yield Case(f"{place}=2**64", at(lambda: 2**64), Raises(OverflowError, TOO_BIG))
        yield Case(f"{place}=10**100", at(lambda: 10**100), Raises(OverflowError, TOO_BIG))
        yield Case(f"{place}=-10**100", at(lambda: -(10**100)), Raises(OverflowError, NEGATIVE))
        yield Case(f"{place}=index->2**64", at(lambda: AsIndex(2**64)), Raises(OverflowError, TOO_BIG))
        yield Case(f"{place}=index->-1", at(lambda: AsIndex(-1)), Raises(OverflowError, NEGATIVE))
        yield Case(f"{place}=index->float", at(lambda: AsIndex(1.0)),
                   Renamed(name, lambda: index_message(AsIndex(1.0))))
        yield Case(f"{place}=index->str", at(lambda: AsIndex("1")),
                   Renamed(name, lambda: index_message(AsIndex("1"))))
        yield Case(f"{place}=index raises BaseException", at(lambda: IndexRaises(Abort("stop"))),
                   Raises(Abort, "stop"))
    for place, at in U8_PLACES.items():
        yield Case(f"{place}=2**64", at(lambda: 2**64), Raises(OverflowError, LONG_RANGE))
        yield Case(f"{place}=10**100", at(lambda: 10**100), Raises(OverflowError, LONG_RANGE))
        yield Case(f"{place}=-10**100", at(lambda: -(10**100)), Raises(OverflowError, LONG_RANGE))
        yield Case(f"{place}=2**63-1", at(lambda: 2**63 - 1), Raises(OverflowError, U8_RANGE))
        yield Case(f"{place}=-2**63", at(lambda: -(2**63)), Raises(OverflowError, U8_RANGE))
        yield Case(f"{place}=index->256", at(lambda: AsIndex(256)), Raises(OverflowError, U8_RANGE))
        yield Case(f"{place}=index->-1", at(lambda: AsIndex(-1)), Raises(OverflowError, U8_RANGE))
        yield Case(f"{place}=index->float", at(lambda: AsIndex(1.0)),
                   Renamed(place, lambda: index_message(AsIndex(1.0))))
        yield Case(f"{place}=index raises BaseException", at(lambda: IndexRaises(Abort("stop"))),
                   Raises(Abort, "stop"))


def with_warnings_as_errors(call):
    def run():
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            return call()
    return run


def with_warnings_ignored(call):
    def run():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return call()
    return run


LARGEST_INDEX_CASES = [
    Case("data item 2**64-1 (above k)", call_find(data=lambda: rows() + [[U64_MAX, 0]]),
         SameAs(call_find(data=lambda: rows() + [[0]]))),
    Case("k=2**64-1 (no items)", call_find(k=U64_MAX), NOTHING),
    Case("k=index->2**64-1", call_find(k=lambda: AsIndex(U64_MAX)), NOTHING),
    Case("k=2**64-2 with item 2**64-1", call_find(k=U64_MAX - 1, data=lambda: rows() + [[U64_MAX]]),
         SameAs(call_find(data=lambda: rows() + [[]]))),
    Case("q=l_max=2**64-1", call_find(q=U64_MAX, l_max=U64_MAX), SameAs(ALL)),
    Case("q=2**64-1, NaN threshold", call_find(q=U64_MAX, m_threshold=math.nan), SameAs(ALL)),
    Case("min_fr=2**64-1", call_find(min_fr=U64_MAX), NOTHING),
    Case("required_consequents=[2**64-1]", call_find(required_consequents=[U64_MAX]), NOTHING),
    Case("excluded_consequents=[2**64-1]", call_find(excluded_consequents=[U64_MAX]), SameAs(ALL)),
    Case("excluded_attributes=[2**64-1]", call_find(excluded_attributes=[U64_MAX]), SameAs(ALL)),
    Case("consequent_only=[2**64-1]", call_find(consequent_only=[U64_MAX]), SameAs(ALL)),
    Case("constraints with 2**64-1", call_find(constraints=[(U64_MAX, 0), (0, U64_MAX), (U64_MAX, U64_MAX)]),
         SameAs(ALL)),
    Case("index->True (deprecated int subclass), warnings ignored",
         with_warnings_ignored(call_find(q=lambda: AsIndex(True))), SameAs(call_find(q=1))),
    Case("index->True (deprecated int subclass), warnings as errors",
         with_warnings_as_errors(call_find(q=lambda: AsIndex(True))), Raises(DeprecationWarning)),
    Case("index raises MemoryError", call_find(q=lambda: IndexRaises(MemoryError("fake"))),
         Raises(MemoryError, "fake")),
    Case("row item index raises StopIteration (not an end of row)",
         call_find(data=lambda: [[0, IndexRaises(StopIteration("early")), 1]]),
         Raises(StopIteration, "early")),
    Case("TypeError whose text cannot be made", call_find(k=lambda: IndexRaises(TypeError(Unprintable()))),
         ListOrException()),
    Case("re-entrant call from k.__index__", call_find(k=lambda: Reentrant(2)), SameAs(ALL)),
    Case("re-entrant call from a row item", call_find(data=lambda: [[0, Reentrant(1)]] + rows()[1:]),
         SameAs(ALL)),
]


# ------------------------------------------------------------------ floats

FLOAT_CASES = [
    Case("m_threshold=__float__->int", call_find(m_threshold=lambda: AsFloat(1)),
         Renamed("m_threshold", lambda: float_message(AsFloat(1)))),
    Case("min_cf=__float__->str", call_find(min_cf=lambda: AsFloat("0")),
         Renamed("min_cf", lambda: float_message(AsFloat("0")))),
    Case("alpha=__float__->int", lambda: ext.tarone(WORKED_ROWS, 2, AsFloat(1)),
         Renamed("alpha", lambda: float_message(AsFloat(1)))),
    Case("m_eff_at(__float__->None)", lambda: ext.tarone(WORKED_ROWS, 2).m_eff_at(AsFloat(None)),
         Renamed("alpha", lambda: float_message(AsFloat(None)))),
    Case("m_threshold=__index__->float only", call_find(m_threshold=lambda: AsIndex(1.0)),
         Renamed("m_threshold", lambda: float_message(AsIndex(1.0)))),
    Case("m_threshold=1j", call_find(m_threshold=1j), Renamed("m_threshold", lambda: float_message(1j))),
    Case("m_threshold=Decimal('sNaN')", call_find(m_threshold=decimal.Decimal("sNaN")),
         Raises(ValueError, "cannot convert signaling NaN to float")),
    Case("m_threshold=Decimal('0.5')", call_find(m_threshold=decimal.Decimal("0.5")),
         SameAs(call_find(m_threshold=0.5))),
    Case("m_threshold=__float__->float subclass, warnings ignored",
         with_warnings_ignored(call_find(m_threshold=lambda: AsFloat(FloatSubclass(0.5)))),
         SameAs(call_find(m_threshold=0.5))),
    Case("m_threshold=__float__->float subclass, warnings as errors",
         with_warnings_as_errors(call_find(m_threshold=lambda: AsFloat(FloatSubclass(0.5)))),
         Raises(DeprecationWarning)),
    Case("m_threshold=__float__->NaN", call_find(m_threshold=lambda: AsFloat(math.nan)), SameAs(ALL)),
    # ln(+inf) = +inf on the Fisher scale: nothing is refused for its value.
    Case("m_threshold=+inf, Fisher", call_find(m_threshold=math.inf), SameAs(ALL)),
    # -m_threshold for the statistics: -inf keeps nothing, +inf and NaN everything admitted.
    Case("m_threshold=+inf, chi-squared", call_find(m_threshold=math.inf, measure_type=3), NOTHING),
    Case("m_threshold=-inf, chi-squared", call_find(m_threshold=-math.inf, measure_type=3),
         SameAs(call_find(m_threshold=0.0, measure_type=3))),
    Case("m_threshold=NaN, chi-squared", call_find(m_threshold=math.nan, measure_type=3),
         SameAs(call_find(m_threshold=0.0, measure_type=3))),
    Case("m_threshold=NaN, leverage", call_find(m_threshold=math.nan, measure_type=5),
         SameAs(call_find(m_threshold=0.0, measure_type=5))),
    Case("m_threshold=+inf, measure 0", call_find(m_threshold=math.inf, measure_type=0), NOTHING),
    Case("m_threshold=-inf, measure 0", call_find(m_threshold=-math.inf, measure_type=0), SameAs(ALL)),
    Case("m_threshold=NaN, measure 200", call_find(m_threshold=math.nan, measure_type=200), SameAs(ALL)),
    # The confidence test f_xa / f_x >= min_cf.
    Case("min_cf=NaN", call_find(min_cf=math.nan), NOTHING),
    Case("min_cf=+inf", call_find(min_cf=math.inf), NOTHING),
    Case("min_cf=-inf", call_find(min_cf=-math.inf), SameAs(ALL)),
    Case("min_cf=1.0 (no rule of the worked rows holds always)", call_find(min_cf=1.0), NOTHING),
    Case("alpha=10**400", lambda: ext.tarone(WORKED_ROWS, 2, 10**400),
         Raises(OverflowError, "int too large to convert to float")),
]


# ------------------------------------------- containers that misbehave

def row_at(make_row, place):
    """A call with the container made by make_row() at `place`."""
    if place == "row":
        return call_find(data=lambda: [make_row()] + rows())
    if place == "data":
        return call_find(data=lambda: make_row(rows()))
    if place == "constraints":
        return call_find(constraints=lambda: make_row([(0, 1)]))
    return call_find(**{place: lambda: make_row([0])})


# What each container holds when it behaves: the plain call to compare with.
PLAIN = {
    "row": call_find(data=lambda: [[0, 1]] + rows()),
    "data": ALL,
    "excluded_consequents": call_find(excluded_consequents=[0]),
    "constraints": call_find(constraints=[(0, 1)]),
}


def container_cases():
    for place in PLAIN:
        def made(cls, place=place):
            """The call with an instance of cls holding what PLAIN has at this place."""
            return row_at((lambda: cls([0, 1])) if place == "row" else cls, place)

        # A length that cannot be had is only a missing hint.
        for label, value in [("float", 2.5), ("str", "2"), ("None", None), ("-5", -5),
                             ("2**100", 2**100), ("BaseException", Abort("no length"))]:
            yield Case(f"{place}: __len__ -> {label}", made(len_returning(value)), SameAs(PLAIN[place]))
        name = "data" if place == "row" else place
        yield Case(f"{place}: __iter__ raises ValueError",
                   made(iter_returning(lambda self: (_ for _ in ()).throw(ValueError("no iter")))),
                   Raises(ValueError, "no iter"))
        yield Case(f"{place}: __iter__ -> list (not an iterator)", made(iter_returning(lambda self: [0, 1])),
                   Renamed(name, lambda: iter_message(iter_returning(lambda self: [0, 1])())))
        yield Case(f"{place}: __iter__ = None", made(NoIter),
                   Renamed(name, lambda: iter_message(NoIter())))
        yield Case(f"{place}: __iter__ yields in a generator", made(iter_returning(lambda self: (x for x in list.__iter__(self)))),
                   SameAs(PLAIN[place]))


ITEM_FROM_ITER_CASES = [
    Case("row: __iter__ yields a float", row_at(lambda: iter_returning(lambda self: iter([0, 1.5]))(), "row"),
         Renamed("data", lambda: index_message(1.5))),
    Case("excluded_attributes: __iter__ yields None",
         call_find(excluded_attributes=lambda: iter_returning(lambda self: iter([None]))()),
         Renamed("excluded_attributes", lambda: index_message(None))),
    Case("row by __getitem__ only", call_find(data=lambda: [OnlyGetItem(0, 1)] + rows()), SameAs(PLAIN["row"])),
    Case("row memoryview", call_find(data=lambda: [memoryview(b"\x00\x01")] + rows()), SameAs(PLAIN["row"])),
    Case("row array('Q') with 2**64-1", call_find(data=lambda: [array.array("Q", [0, 1, U64_MAX])] + rows()),
         SameAs(PLAIN["row"])),
    Case("row array('q') with -1", call_find(data=lambda: [array.array("q", [0, -1])]),
         Raises(OverflowError, NEGATIVE)),
    Case("row array('d')", call_find(data=lambda: [array.array("d", [0.0])]),
         Renamed("data", lambda: index_message(0.0))),
    # A pair is read by its real members, whatever its methods claim.
    Case("constraint tuple subclass lying about len/getitem/iter",
         call_find(constraints=lambda: [PairClaimingThree((0, 1))]), SameAs(PLAIN["constraints"])),
]


# ------------------------------------------ containers changed under way

def constraints_cleared_by_own_member():
    constraints = []
    # The list is the only holder of the pair whose member clears it.
    constraints.append((Hook(0, constraints.clear), 1))
    constraints.append((1, 0))
    return constraints


def constraint_pair_replaced():
    constraints = []
    constraints.append((Hook(0, lambda: constraints.__setitem__(0, (9, 9))), 1))
    constraints.append((1, 0))
    return constraints


def constraint_later_pair_made_a_list():
    constraints = []
    constraints.append((Hook(0, lambda: constraints.__setitem__(1, [1, 0])), 1))
    constraints.append((1, 0))
    return constraints


def excluded_attributes_cleared():
    excluded = []
    excluded.append(Hook(2, excluded.clear))
    excluded.append(0)
    return excluded


def excluded_consequents_grow():
    excluded = []
    excluded.append(Hook(2, lambda: excluded.append(1)))
    return excluded


def row_dropped_by_its_iter():
    data = rows()

    class DropsOuter(list):
        def __iter__(self):
            items = list(list.__iter__(self))
            data.clear()
            gc.collect()
            return iter(items)

    data.insert(0, DropsOuter([0, 1]))
    return data


class Shared:
    """Arguments of one call that refer to each other."""

    def __init__(self):
        self.data = rows()
        self.required = [0, 1]


def option_list_changed_by_data():
    shared = Shared()
    shared.data[0] = [Hook(0, shared.required.clear), 1]
    return find(shared.data, 2, t_type=3, m_threshold=1.0, required_consequents=shared.required)


def data_changed_by_option_list():
    shared = Shared()
    shared.required = [Hook(0, shared.data.clear), 1]
    return find(shared.data, 2, t_type=3, m_threshold=1.0, required_consequents=shared.required)


MUTATION_CASES = [
    Case("constraints list cleared by a member of its only-held pair",
         call_find(constraints=constraints_cleared_by_own_member), SameAs(call_find(constraints=[(0, 1)])),
         isolate=True),
    Case("constraint pair replaced while its member converts",
         call_find(constraints=constraint_pair_replaced), SameAs(call_find(constraints=[(0, 1), (1, 0)])),
         isolate=True),
    Case("later constraint replaced by a list", call_find(constraints=constraint_later_pair_made_a_list),
         Renamed("constraints", lambda: "'list' object cannot be converted to 'PyTuple'"), isolate=True),
    Case("excluded_attributes cleared by its first item", call_find(excluded_attributes=excluded_attributes_cleared),
         SameAs(call_find(excluded_attributes=[2])), isolate=True),
    Case("excluded_consequents grows while converted", call_find(excluded_consequents=excluded_consequents_grow),
         SameAs(call_find(excluded_consequents=[2, 1])), isolate=True),
    Case("row's __iter__ drops the row from data", lambda: ext.tarone(row_dropped_by_its_iter(), 2),
         SameAs(lambda: ext.tarone([[0, 1]], 2)), isolate=True),
    # Conversion runs in parameter order: data first, then the option lists.
    Case("data item clears required_consequents (converted later)", option_list_changed_by_data, NOTHING,
         isolate=True),
    Case("required_consequents item clears data (already converted)", data_changed_by_option_list,
         SameAs(call_find(required_consequents=[0, 1])), isolate=True),
]


# --------------------------------------------------- deep and self-nested

def self_containing_row():
    row = [0]
    row.append(row)
    return [row]


def self_containing_data():
    data = []
    data.append(data)
    return data


LIST_ITEM = lambda: index_message([0])  # noqa: E731

NESTING_CASES = [
    Case("row nested 10,000 deep", call_find(data=lambda: [nested(10_000)]), Renamed("data", LIST_ITEM),
         isolate=True),
    Case("data nested 10,000 deep", call_find(data=lambda: nested(10_000)), Renamed("data", LIST_ITEM),
         isolate=True),
    Case("row nested 100,000 deep (tarone)", lambda: ext.tarone([[0], nested(100_000)], 1),
         Renamed("data", LIST_ITEM), isolate=True),
    Case("row containing itself", call_find(data=self_containing_row), Renamed("data", LIST_ITEM), isolate=True),
    Case("data containing itself", call_find(data=self_containing_data), Renamed("data", LIST_ITEM), isolate=True),
    Case("required_consequents nested 10,000 deep", call_find(required_consequents=lambda: nested(10_000)),
         Renamed("required_consequents", LIST_ITEM), isolate=True),
    Case("constraint member nested 10,000 deep", call_find(constraints=lambda: [(nested(10_000), 1)]),
         Renamed("constraints", LIST_ITEM), isolate=True),
]


# ------------------------------------------------------------ big inputs

MILLION = 10**6


def tarone_summary_of_one_long_row(result):
    # One row with items 0..10**6-1 and one empty row: every item has support
    # 1 of 2, so every pair has min_p = C(1,1)/C(2,1) = 1/2.
    h = math.comb(MILLION, 2)
    assert (result.n_items, result.n_transactions, result.n_hypotheses) == (MILLION, 2, h)
    assert result.spectrum == [(pytest.approx(0.5, rel=1e-12), h)]
    assert result.m_eff == 1 and result.threshold == 0.05


def worked_rows_with_huge_k(result):
    h = math.comb(10**9 + 1, 2)
    assert (result.n_items, result.n_transactions, result.n_hypotheses) == (10**9 + 1, 8, h)
    # Supports 4, 4, 2 and 10**9 - 2 absent items.
    assert result.spectrum == [(pytest.approx(1 / 70, rel=1e-12), 1), (pytest.approx(6 / 28, rel=1e-12), 2),
                               (1.0, h - 3)]
    assert (result.m_eff, result.threshold) == (1, 0.05)


def no_items(result):
    assert (result.n_items, result.n_transactions, result.n_hypotheses, result.spectrum) == (0, 8, 0, [])
    assert (result.m_eff, result.threshold) == (1, 0.05)


def wrapped_counts(result):
    # n_items = 2**64 - 1: the pair count does not fit 64 bits. Whatever is
    # reported, the spectrum and n_hypotheses agree modulo 2**64.
    assert result.n_items == U64_MAX
    assert sum(count for _, count in result.spectrum) % 2**64 == result.n_hypotheses


BIG_CASES = [
    Case("row of 10**6 items, k=5", call_find(data=lambda: [list(range(MILLION))] + rows()),
         SameAs(call_find(data=lambda: [list(range(6))] + rows()))),
    Case("tarone: row of 10**6 items, k=10**6-1", lambda: ext.tarone([list(range(MILLION)), []], MILLION - 1, 0.05),
         Satisfies(tarone_summary_of_one_long_row)),
    Case("find: row of 10**6 items, k=10**6-1", lambda: find([list(range(MILLION)), []], MILLION - 1), NOTHING),
    Case("k=10**9 (find)", call_find(k=10**9), SameAs(ALL)),
    Case("k=10**9 (tarone)", lambda: ext.tarone(WORKED_ROWS, 10**9, 0.05), Satisfies(worked_rows_with_huge_k)),
    Case("k=2**64-1 (tarone)", lambda: ext.tarone(WORKED_ROWS, U64_MAX, 0.05), Satisfies(no_items)),
    Case("k=2**64-2 (find)", call_find(k=U64_MAX - 1), SameAs(ALL)),
    Case("k=2**64-2 (tarone)", lambda: ext.tarone(WORKED_ROWS, U64_MAX - 1, 0.05), Satisfies(wrapped_counts)),
]

CASES = (list(u64_cases()) + LARGEST_INDEX_CASES + FLOAT_CASES + list(container_cases())
         + ITEM_FROM_ITER_CASES + MUTATION_CASES + NESTING_CASES + BIG_CASES)
CASES_BY_ID = {case.id: case for case in CASES}
assert len(CASES_BY_ID) == len(CASES), "case ids must be unique"


def run_in_child(case_id):
    code = (
        "import sys\n"
        f"sys.path.insert(0, {TESTS_DIR!r})\n"
        "import test_hostile_inputs as t\n"
        "t.CASES_BY_ID[sys.argv[1]].check()\n"
        "t.assert_alive()\n"
        "print('alive')\n"
    )
    # The timeout only keeps a hung child from hanging the suite.
    proc = subprocess.run([sys.executable, "-c", code, case_id], capture_output=True, text=True, timeout=600)
    if proc.returncode < 0:
        pytest.fail(f"child killed by {signal.Signals(-proc.returncode).name}\n{proc.stderr}")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip().endswith("alive")


@pytest.mark.parametrize("case", CASES, ids=[case.id for case in CASES])
def test_hostile_input(case):
    if case.isolate:
        run_in_child(case.id)
    else:
        case.check()
        assert_alive()


def test_the_baseline_of_the_table():
    # ALL and POSITIVE, which many cases compare with, are what the rows give.
    expected = [((0,), 1, False), ((1,), 0, False), ((0,), 1, True), ((1,), 0, True)]
    assert [t[:3] for t in rule_tuples(ALL())] == expected
    assert [t[:3] for t in rule_tuples(POSITIVE())] == expected[:2]


# --------------------------------------------------- every 8-bit selector

def test_every_t_type():
    expected = {1: rule_tuples(POSITIVE()), 2: rule_tuples(call_find(t_type=2)()), 3: rule_tuples(ALL())}
    assert all(expected.values())
    for t_type in range(256):
        got = find(rows(), 2, t_type=t_type, m_threshold=1.0)
        assert rule_tuples(got) == expected.get(t_type, []), t_type


def test_every_measure_type():
    # Default m_threshold 0.05. Outside 1..5 a rule is scored as Fisher and
    # compared with -0.05: the positive rules (p = 17/70) pass, the negative
    # ones (p = 69/70, ln p ~ -0.0144) do not.
    fisher_positive = rule_tuples(call_find(m_threshold=0.5)())
    assert [t[2] for t in fisher_positive] == [False, False]
    for measure_type in range(256):
        got = find(rows(), 2, t_type=3, measure_type=measure_type)
        assert all(type(r) is ext.Rule for r in got)
        if measure_type in (1, 2):
            assert got == [], measure_type  # ln 0.05 is below every rule of these rows
        elif 3 <= measure_type <= 5:
            assert got, measure_type
            for r in got:
                assert r.measure_value <= -0.05
                assert r.measure_value == pytest.approx(reference_value(
                    measure_type, r.frequency_xa, r.frequency_x, r.frequency_a, 8), rel=1e-12)
        else:
            assert rule_tuples(got) == fisher_positive, measure_type


# -------------------------------------------------------- many rows at once

def column_sets(data, k):
    cols = [set() for _ in range(k + 1)]
    for t, row in enumerate(data):
        for i in row:
            if i <= k:
                cols[i].add(t)
    return cols


def test_hundred_thousand_rows():
    n, k = 10**5, 12
    data = [[i % 7, 7 + (i * 3) % 5, 12] if i % 4 else [i % 7, 11] for i in range(n)]
    cols = column_sets(data, k)
    everyone = set(range(n))

    rules = find(data, k, t_type=3, q=50)
    assert 0 < len(rules) <= 50
    for r in rules:
        x = everyone.intersection(*(cols[i] for i in r.antecedent))
        a = cols[r.consequent] if not r.is_negative else everyone - cols[r.consequent]
        assert (r.frequency_x, r.frequency_xa, r.frequency_a) == (len(x), len(x & a), len(a))
        assert math.exp(r.measure_value) <= 0.05 * (1 + 1e-9)

    result = ext.tarone(data, k, 0.05)
    assert (result.n_items, result.n_transactions, result.n_hypotheses) == (13, n, 78)
    supports = [len(c) for c in cols]

    def ln_min_p(s1, s2):
        lo, hi = min(s1, s2), max(s1, s2)
        ln_comb = lambda a, b: math.lgamma(a + 1) - math.lgamma(b + 1) - math.lgamma(a - b + 1)  # noqa: E731
        return ln_comb(hi, lo) - ln_comb(n, lo)

    # Some minima lie far below the smallest double and come out as 0.0.
    minima = sorted(math.exp(ln_min_p(supports[i], supports[j])) for i in range(13) for j in range(i + 1, 13))
    expanded = sorted(p for p, count in result.spectrum for _ in range(count))
    assert expanded == pytest.approx(minima, rel=1e-6, abs=1e-300)
