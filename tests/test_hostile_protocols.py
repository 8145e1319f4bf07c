"""Hostile arguments: objects whose __index__, __float__, __len__ or __iter__
misbehave, containers changed, shrunk or freed while they are converted,
deep and self-nested containers, and huge sizes.

Every case ends in a defined result or a clear exception, and the
interpreter keeps working afterwards. Cases that could corrupt memory if a
reference were mishandled run in a child interpreter (see argument_cases.py).
Plain values at the edges of the native types, and the exact texts of
binding and conversion errors, are in test_arguments.py.
"""

import gc
import math
import operator
import warnings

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
    ListOrException,
    Raises,
    Renamed,
    SameAs,
    Satisfies,
    call_find,
    case_table,
    check_case,
    only_rule_of,
    parameter_of,
)
from conftest import (
    NEGATIVE,
    TOO_BIG,
    U8_RANGE,
    U64_MAX,
    WORKED_ROWS,
    AsFloat,
    AsIndex,
    FloatRaises,
    Hook,
    IndexRaises,
    float_message,
    fresh_worked_rows,
    index_message,
    iter_message,
    rule_tuples,
)

find = ext.find_rules_from_data
rows = fresh_worked_rows


# ------------------------------------------------------------ hostile objects


class Abort(BaseException):
    """Not an Exception: must pass through the module untouched."""


class TypeErrorSubclass(TypeError):
    pass


class FloatSubclass(float):
    pass


class IndexRaisesWithCause:
    def __index__(self):
        try:
            raise KeyError("inner")
        except KeyError as exc:
            raise TypeError("no index here") from exc


class Reentrant:
    """An integer whose conversion calls into the module again."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        find(rows(), 2, t_type=3, m_threshold=1.0)
        ext.tarone(WORKED_ROWS, 2, 0.05).spectrum
        return self.value


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def len_returning(value):
    """A list whose __len__ returns value, or raises it if it is an exception."""

    def __len__(self):
        if isinstance(value, BaseException):
            raise value
        return value

    return type("LenReturns", (list,), {"__len__": __len__})


def iter_returning(make):
    return type("IterReturns", (list,), {"__iter__": lambda self: make(self)})


class NoIter(list):
    __iter__ = None


class LenMutates(list):
    def __len__(self):
        self.append(3)
        return 0


class MutatingIter(list):
    """A row whose __iter__ changes the row while it is walked."""

    def __iter__(self):
        items = list(super().__iter__())
        for item in items:
            self.clear()
            self.append(9)
            yield item


class MutatingOuterIter(list):
    def __iter__(self):
        for row in list(super().__iter__()):
            self.clear()
            yield row


class FailingIter(list):
    """Yields its first item, then raises."""

    def __init__(self, items, exc):
        super().__init__(items)
        self.exc = exc

    def __iter__(self):
        yield from list(super().__iter__())[:1]
        raise self.exc


class OnlyGetItem:
    """A sequence by the old __getitem__ protocol only: no __len__, no __iter__."""

    def __init__(self, *items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]


class Indexed(OnlyGetItem):
    """A sequence by __getitem__ and __len__ only."""

    def __len__(self):
        return len(self.items)


class FailingGetItem:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 1:
            raise LookupError("broken sequence")
        return i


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


# ------------------------------------- errors raised by a conversion method


def on_two_rows(**kwargs):
    return lambda: find(**{"data": TWO_ROWS, "k": 1, **kwargs})


# Only an exact TypeError gets the parameter's name; anything else, even a
# BaseException, passes through untouched.
RAISED_BY_METHOD_CASES = [
    Case(
        "k=index raises TypeError subclass",
        on_two_rows(k=IndexRaises(TypeErrorSubclass("sub"))),
        Raises(TypeErrorSubclass, "sub"),
    ),
    Case(
        "k=index raises ValueError",
        on_two_rows(k=IndexRaises(ValueError("bad value"))),
        Raises(ValueError, "bad value"),
    ),
    Case(
        "q=index raises TypeError",
        on_two_rows(q=IndexRaises(TypeError("plain"))),
        Raises(TypeError, "argument 'q': plain"),
    ),
    Case(
        "m_threshold=__float__ raises ValueError",
        on_two_rows(m_threshold=FloatRaises(ValueError("no float"))),
        Raises(ValueError, "no float"),
    ),
    Case(
        "m_threshold=__float__ raises TypeError",
        on_two_rows(m_threshold=FloatRaises(TypeError("no float"))),
        Raises(TypeError, "argument 'm_threshold': no float"),
    ),
    Case(
        "min_cf=__float__ raises ArithmeticError",
        on_two_rows(min_cf=FloatRaises(ArithmeticError("arith"))),
        Raises(ArithmeticError, "arith"),
    ),
    Case(
        "q=index raises MemoryError", call_find(q=lambda: IndexRaises(MemoryError("fake"))), Raises(MemoryError, "fake")
    ),
    Case(
        "row item index raises StopIteration (not an end of row)",
        call_find(data=lambda: [[0, IndexRaises(StopIteration("early")), 1]]),
        Raises(StopIteration, "early"),
    ),
    Case(
        "TypeError whose text cannot be made",
        call_find(k=lambda: IndexRaises(TypeError(Unprintable()))),
        ListOrException(),
    ),
]


@pytest.mark.parametrize(
    "call",
    [
        lambda: find(TWO_ROWS, IndexRaisesWithCause()),
        lambda: find([[0, IndexRaisesWithCause()]], 1),
        lambda: find(TWO_ROWS, 1, required_consequents=[IndexRaisesWithCause()]),
        lambda: find(TWO_ROWS, 1, constraints=[(0, IndexRaisesWithCause())]),
        lambda: ext.tarone(TWO_ROWS, IndexRaisesWithCause()),
    ],
)
def test_prefixed_error_keeps_the_cause(call):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith("argument '")
    assert str(info.value).endswith("': no index here")
    assert isinstance(info.value.__cause__, KeyError)
    assert info.value.__cause__.args == ("inner",)


def test_prefixed_error_without_cause_has_none():
    with pytest.raises(TypeError) as info:
        find(TWO_ROWS, 1, q=None)
    assert info.value.__cause__ is None


# ------------------------------------- index objects at every integer place


def index_object_cases():
    for place, at in U64_PLACES.items():
        name = parameter_of(place)
        yield Case(f"{place}=index->2**64", at(lambda: AsIndex(2**64)), Raises(OverflowError, TOO_BIG))
        yield Case(f"{place}=index->-1", at(lambda: AsIndex(-1)), Raises(OverflowError, NEGATIVE))
        yield Case(
            f"{place}=index->float", at(lambda: AsIndex(1.0)), Renamed(name, lambda: index_message(AsIndex(1.0)))
        )
        yield Case(f"{place}=index->str", at(lambda: AsIndex("1")), Renamed(name, lambda: index_message(AsIndex("1"))))
        yield Case(f"{place}=index raises BaseException", at(lambda: IndexRaises(Abort("stop"))), Raises(Abort, "stop"))
    for place, at in U8_PLACES.items():
        yield Case(f"{place}=index->256", at(lambda: AsIndex(256)), Raises(OverflowError, U8_RANGE))
        yield Case(f"{place}=index->-1", at(lambda: AsIndex(-1)), Raises(OverflowError, U8_RANGE))
        yield Case(
            f"{place}=index->float", at(lambda: AsIndex(1.0)), Renamed(place, lambda: index_message(AsIndex(1.0)))
        )
        yield Case(f"{place}=index raises BaseException", at(lambda: IndexRaises(Abort("stop"))), Raises(Abort, "stop"))


INDEX_RETURNS_CASES = [
    Case(
        "index->True (deprecated int subclass), warnings ignored",
        with_warnings_ignored(call_find(q=lambda: AsIndex(True))),
        SameAs(call_find(q=1)),
    ),
    Case(
        "index->True (deprecated int subclass), warnings as errors",
        with_warnings_as_errors(call_find(q=lambda: AsIndex(True))),
        Raises(DeprecationWarning),
    ),
    Case("re-entrant call from k.__index__", call_find(k=lambda: Reentrant(2)), SameAs(ALL)),
    Case("re-entrant call from a row item", call_find(data=lambda: [[0, Reentrant(1)]] + rows()[1:]), SameAs(ALL)),
]


# ------------------------------------------------------- float objects

FLOAT_OBJECT_CASES = [
    Case(
        "m_threshold=__float__->int",
        call_find(m_threshold=lambda: AsFloat(1)),
        Renamed("m_threshold", lambda: float_message(AsFloat(1))),
    ),
    Case(
        "min_cf=__float__->str",
        call_find(min_cf=lambda: AsFloat("0")),
        Renamed("min_cf", lambda: float_message(AsFloat("0"))),
    ),
    Case(
        "alpha=__float__->int",
        lambda: ext.tarone(WORKED_ROWS, 2, AsFloat(1)),
        Renamed("alpha", lambda: float_message(AsFloat(1))),
    ),
    Case(
        "m_eff_at(__float__->None)",
        lambda: ext.tarone(WORKED_ROWS, 2).m_eff_at(AsFloat(None)),
        Renamed("alpha", lambda: float_message(AsFloat(None))),
    ),
    Case(
        "m_threshold=__index__->float only",
        call_find(m_threshold=lambda: AsIndex(1.0)),
        Renamed("m_threshold", lambda: float_message(AsIndex(1.0))),
    ),
    Case(
        "m_threshold=__float__->float subclass, warnings ignored",
        with_warnings_ignored(call_find(m_threshold=lambda: AsFloat(FloatSubclass(0.5)))),
        SameAs(call_find(m_threshold=0.5)),
    ),
    Case(
        "m_threshold=__float__->float subclass, warnings as errors",
        with_warnings_as_errors(call_find(m_threshold=lambda: AsFloat(FloatSubclass(0.5)))),
        Raises(DeprecationWarning),
    ),
    Case("m_threshold=__float__->NaN", call_find(m_threshold=lambda: AsFloat(math.nan)), SameAs(ALL)),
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
        for label, value in [
            ("float", 2.5),
            ("str", "2"),
            ("None", None),
            ("-5", -5),
            ("2**100", 2**100),
            ("BaseException", Abort("no length")),
        ]:
            yield Case(f"{place}: __len__ -> {label}", made(len_returning(value)), SameAs(PLAIN[place]))
        name = "data" if place == "row" else place
        yield Case(
            f"{place}: __iter__ raises ValueError",
            made(iter_returning(lambda self: (_ for _ in ()).throw(ValueError("no iter")))),
            Raises(ValueError, "no iter"),
        )
        yield Case(
            f"{place}: __iter__ -> list (not an iterator)",
            made(iter_returning(lambda self: [0, 1])),
            Renamed(name, lambda: iter_message(iter_returning(lambda self: [0, 1])())),
        )
        yield Case(f"{place}: __iter__ = None", made(NoIter), Renamed(name, lambda: iter_message(NoIter())))
        yield Case(
            f"{place}: __iter__ yields in a generator",
            made(iter_returning(lambda self: (x for x in list.__iter__(self)))),
            SameAs(PLAIN[place]),
        )


ITEM_FROM_ITER_CASES = [
    Case(
        "row: __iter__ yields a float",
        row_at(lambda: iter_returning(lambda self: iter([0, 1.5]))(), "row"),
        Renamed("data", lambda: index_message(1.5)),
    ),
    Case(
        "excluded_attributes: __iter__ yields None",
        call_find(excluded_attributes=lambda: iter_returning(lambda self: iter([None]))()),
        Renamed("excluded_attributes", lambda: index_message(None)),
    ),
    Case("row by __getitem__ only", call_find(data=lambda: [OnlyGetItem(0, 1)] + rows()), SameAs(PLAIN["row"])),
    # A pair is read by its real members, whatever its methods claim.
    Case(
        "constraint tuple subclass lying about len/getitem/iter",
        call_find(constraints=lambda: [PairClaimingThree((0, 1))]),
        SameAs(PLAIN["constraints"]),
    ),
]


def iteration_error_cases():
    """An error while the data is walked ends the call with that error."""
    for label, make, exc_type, message in [
        (
            "a row's __iter__ raises after one item",
            lambda: [[0], FailingIter([0, 1], RuntimeError("stop"))],
            RuntimeError,
            "stop",
        ),
        ("data's __iter__ raises after one row", lambda: FailingIter([[0], [1]], KeyError("gone")), KeyError, "'gone'"),
        (
            "a row's __iter__ raises TypeError after one item",
            lambda: [FailingIter([0, 1], TypeError("iteration"))],
            TypeError,
            "argument 'data': iteration",
        ),
        ("a row's __getitem__ raises", lambda: [FailingGetItem()], LookupError, "broken sequence"),
    ]:
        yield Case(f"tarone: {label}", lambda make=make: ext.tarone(make(), 3), Raises(exc_type, message))
        yield Case(f"find: {label}", lambda make=make: find(make(), 3), Raises(exc_type))


# ----------------------------- data changed while it is converted: the walk

WALK_K = 5


def walk(obj, convert):
    """A container as the conversion walks it: ask the length (errors
    ignored), then iterate and convert every item."""
    try:
        len(obj)
    except Exception:
        pass
    return [convert(item) for item in obj]


def walked_rows(data):
    return walk(data, lambda row: walk(row, operator.index))


def both_functions(factory):
    """tarone and find_rules_from_data (k = 5, every rule of both
    polarities, min_fr 0), each on fresh data from factory."""

    def call():
        analysis = ext.tarone(factory(), WALK_K)
        rules = find(factory(), WALK_K, t_type=3, m_threshold=1.0, min_fr=0)
        return analysis, rules

    return call


class SameAsWalked:
    """The same results as the plain rows that walked_rows() reads from the
    data: the conversion follows the iteration of the changed data."""

    def __init__(self, factory):
        self.factory = factory

    def check(self, call):
        plain = walked_rows(self.factory())
        assert all(type(i) is int for row in plain for i in row)
        SameAs(both_functions(lambda: [list(r) for r in plain])).check(call)


def walk_case(id, factory, isolate=False):
    return Case(id, both_functions(factory), SameAsWalked(factory), isolate=isolate)


def outer_cleared():
    data = [[0, 1], [0, 1, 2], [3, 4], [0, 1]]
    data[1][1] = Hook(1, data.clear)
    return data


def outer_shrunk():
    data = [[0, 1], [0, 1, 2], [3, 4], [0, 1], [5]]
    data[1][0] = Hook(0, lambda: data.__delitem__(slice(2, None)))
    return data


def outer_loses_the_current_row():
    data = [[0, 1], [1, 2], [3, 4], [0, 1]]
    row = data[1]
    row[0] = Hook(1, lambda: data.remove(row))
    return data


def outer_replaces_later_rows():
    data = [[0], [1, 2], [3, 4], [0, 5]]
    data[1][1] = Hook(2, lambda: data.__setitem__(slice(2, None), [[5, 5], [4]]))
    return data


def outer_grows():
    data = [[0, 1], [1, 2]]
    data[0][1] = Hook(1, lambda: data.extend([[3, 4], [3, 4, 5]]))
    return data


def row_cleared():
    row = [0, 1, 2, 3]
    row[1] = Hook(1, row.clear)
    return [[0, 1, 2], row, [2, 3]]


def row_shrunk():
    row = [0, 1, 2, 3, 4]
    row[0] = Hook(0, lambda: row.__delitem__(slice(2, None)))
    return [[0, 1], row, [1, 4]]


def row_deleted_item_by_item():
    row = [0, 1, 2, 3, 4]
    row[2] = Hook(2, lambda: row.__delitem__(slice(0, 3)))
    return [row, [3, 4]]


def row_grows():
    row = [0, 1]
    row[1] = Hook(1, lambda: row.extend([4, 5]))
    return [row, [4, 5], [0, 1, 4]]


def row_freed_with_outer():
    data = [[1, 2, 3]]
    # The first row is held by nothing but the outer list that its item empties.
    data.insert(0, [0, Hook(1, data.clear), 2, 3, 4])
    return data


WALK_CASES = [
    walk_case("data cleared by an item of its second row", outer_cleared, isolate=True),
    walk_case("data shrunk by an item of its second row", outer_shrunk, isolate=True),
    walk_case("data loses the row being converted", outer_loses_the_current_row, isolate=True),
    walk_case("data's later rows replaced", outer_replaces_later_rows, isolate=True),
    walk_case("data grows", outer_grows, isolate=True),
    walk_case("row cleared by its own item", row_cleared, isolate=True),
    walk_case("row shrunk by its first item", row_shrunk, isolate=True),
    walk_case("row loses the items up to the current one", row_deleted_item_by_item, isolate=True),
    walk_case("row grows", row_grows, isolate=True),
    walk_case("row freed with data by its own item", row_freed_with_outer, isolate=True),
    walk_case("row's __iter__ changes the row", lambda: [MutatingIter([0, 1, 2]), [1, 2]], isolate=True),
    walk_case("data's __iter__ clears data", lambda: MutatingOuterIter([[0, 1], [1, 2], [2]]), isolate=True),
    walk_case("rows' __len__ appends to the row", lambda: [LenMutates([0, 1]), LenMutates([1, 2])], isolate=True),
    # A length that cannot be had, or is wrong, is only a hint.
    walk_case(
        "row: __len__ raises RuntimeError", lambda: [len_returning(RuntimeError("no length"))([0, 1]), [0, 1], [2]]
    ),
    walk_case(
        "data: __len__ raises RuntimeError, a row's ValueError",
        lambda: len_returning(RuntimeError("no length"))(
            [[0, 1], len_returning(ValueError("no length either"))([0, 1]), [2]]
        ),
    ),
    walk_case("rows: __len__ -> -1", lambda: [len_returning(-1)([0, 3]), len_returning(-1)([0, 3]), [1]]),
    walk_case(
        "data and a row: __len__ -> 2**62, a row: 2**63-1",
        lambda: len_returning(2**62)([len_returning(2**62)([0, 1]), [0, 1], len_returning(2**63 - 1)([4])]),
    ),
    walk_case("data and a row: __len__ -> 2**70", lambda: len_returning(2**70)([len_returning(2**70)([0, 2]), [0, 2]])),
    walk_case("rows by __getitem__ and __len__ only", lambda: [Indexed(0, 1), Indexed(), Indexed(0, 1, 5)]),
]


def test_the_walk_of_a_few_cases():
    assert walked_rows(outer_cleared()) == [[0, 1], [0, 1, 2]]
    assert walked_rows(row_cleared()) == [[0, 1, 2], [0, 1], [2, 3]]
    assert walked_rows(outer_loses_the_current_row()) == [[0, 1], [1, 2], [0, 1]]
    assert walked_rows(row_grows()) == [[0, 1, 4, 5], [4, 5], [0, 1, 4]]


# ------------------------------- other arguments changed while converted


def required_shrunk_by_its_first_item():
    required = [0, 1, 2]
    required[0] = Hook(0, lambda: required.__delitem__(slice(1, None)))
    return required


def constraints_popped_by_a_member():
    constraints = [(0, 1), (1, 0)]
    constraints[0] = (Hook(0, constraints.pop), 1)
    return constraints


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
    # Only the consequent 0 is left to convert.
    Case(
        "required_consequents shrunk by its first item",
        call_find(t_type=1, m_threshold=0.5, required_consequents=required_shrunk_by_its_first_item),
        only_rule_of([1], 0),
        isolate=True,
    ),
    Case(
        "constraints popped by a member of the first pair",
        call_find(t_type=1, m_threshold=0.5, constraints=constraints_popped_by_a_member),
        only_rule_of([1], 0),
        isolate=True,
    ),
    Case(
        "constraints list cleared by a member of its only-held pair",
        call_find(constraints=constraints_cleared_by_own_member),
        SameAs(call_find(constraints=[(0, 1)])),
        isolate=True,
    ),
    Case(
        "constraint pair replaced while its member converts",
        call_find(constraints=constraint_pair_replaced),
        SameAs(call_find(constraints=[(0, 1), (1, 0)])),
        isolate=True,
    ),
    Case(
        "later constraint replaced by a list",
        call_find(constraints=constraint_later_pair_made_a_list),
        Renamed("constraints", lambda: "'list' object cannot be converted to 'PyTuple'"),
        isolate=True,
    ),
    Case(
        "excluded_attributes cleared by its first item",
        call_find(excluded_attributes=excluded_attributes_cleared),
        SameAs(call_find(excluded_attributes=[2])),
        isolate=True,
    ),
    Case(
        "excluded_consequents grows while converted",
        call_find(excluded_consequents=excluded_consequents_grow),
        SameAs(call_find(excluded_consequents=[2, 1])),
        isolate=True,
    ),
    Case(
        "row's __iter__ drops the row from data",
        lambda: ext.tarone(row_dropped_by_its_iter(), 2),
        SameAs(lambda: ext.tarone([[0, 1]], 2)),
        isolate=True,
    ),
    # Conversion runs in parameter order: data first, then the option lists.
    Case("data item clears required_consequents (converted later)", option_list_changed_by_data, NOTHING, isolate=True),
    Case(
        "required_consequents item clears data (already converted)",
        data_changed_by_option_list,
        SameAs(call_find(required_consequents=[0, 1])),
        isolate=True,
    ),
]


def test_failed_conversion_releases_everything():
    # A failure deep in the data, repeated: nothing leaks into later calls.
    for _ in range(200):
        with pytest.raises(OverflowError):
            ext.tarone([[0, 1]] * 50 + [[0, -1]], 1)
    assert ext.tarone([[0, 1]] * 50, 1).n_transactions == 50


# --------------------------------------------------- deep and self-nested


def self_containing_row():
    row = [0]
    row.append(row)
    return [row]


def self_containing_data():
    data = []
    data.append(data)
    return data


def list_item_message():
    return index_message([0])


NESTING_CASES = [
    Case(
        "row nested 10,000 deep",
        call_find(data=lambda: [nested(10_000)]),
        Renamed("data", list_item_message),
        isolate=True,
    ),
    Case(
        "data nested 10,000 deep",
        call_find(data=lambda: nested(10_000)),
        Renamed("data", list_item_message),
        isolate=True,
    ),
    Case(
        "row nested 100,000 deep (tarone)",
        lambda: ext.tarone([[0], nested(100_000)], 1),
        Renamed("data", list_item_message),
        isolate=True,
    ),
    Case(
        "row containing itself", call_find(data=self_containing_row), Renamed("data", list_item_message), isolate=True
    ),
    Case(
        "data containing itself", call_find(data=self_containing_data), Renamed("data", list_item_message), isolate=True
    ),
    Case(
        "required_consequents nested 10,000 deep",
        call_find(required_consequents=lambda: nested(10_000)),
        Renamed("required_consequents", list_item_message),
        isolate=True,
    ),
    Case(
        "constraint member nested 10,000 deep",
        call_find(constraints=lambda: [(nested(10_000), 1)]),
        Renamed("constraints", list_item_message),
        isolate=True,
    ),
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
    assert result.spectrum == [
        (pytest.approx(1 / 70, rel=1e-12), 1),
        (pytest.approx(6 / 28, rel=1e-12), 2),
        (1.0, h - 3),
    ]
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
    Case(
        "row of 10**6 items, k=5",
        call_find(data=lambda: [list(range(MILLION))] + rows()),
        SameAs(call_find(data=lambda: [list(range(6))] + rows())),
    ),
    Case(
        "tarone: row of 10**6 items, k=10**6-1",
        lambda: ext.tarone([list(range(MILLION)), []], MILLION - 1, 0.05),
        Satisfies(tarone_summary_of_one_long_row),
    ),
    Case("find: row of 10**6 items, k=10**6-1", lambda: find([list(range(MILLION)), []], MILLION - 1), NOTHING),
    Case("k=10**9 (find)", call_find(k=10**9), SameAs(ALL)),
    Case("k=10**9 (tarone)", lambda: ext.tarone(WORKED_ROWS, 10**9, 0.05), Satisfies(worked_rows_with_huge_k)),
    Case("k=2**64-1 (tarone)", lambda: ext.tarone(WORKED_ROWS, U64_MAX, 0.05), Satisfies(no_items)),
    Case("k=2**64-2 (find)", call_find(k=U64_MAX - 1), SameAs(ALL)),
    Case("k=2**64-2 (tarone)", lambda: ext.tarone(WORKED_ROWS, U64_MAX - 1, 0.05), Satisfies(wrapped_counts)),
]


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

    def ln_comb(a, b):
        return math.lgamma(a + 1) - math.lgamma(b + 1) - math.lgamma(a - b + 1)

    def ln_min_p(s1, s2):
        lo, hi = min(s1, s2), max(s1, s2)
        return ln_comb(hi, lo) - ln_comb(n, lo)

    # Some minima lie far below the smallest double and come out as 0.0.
    minima = sorted(math.exp(ln_min_p(supports[i], supports[j])) for i in range(13) for j in range(i + 1, 13))
    expanded = sorted(p for p, count in result.spectrum for _ in range(count))
    assert expanded == pytest.approx(minima, rel=1e-6, abs=1e-300)


# ------------------------------------------------------------- the table

CASES = (
    RAISED_BY_METHOD_CASES
    + list(index_object_cases())
    + INDEX_RETURNS_CASES
    + FLOAT_OBJECT_CASES
    + list(container_cases())
    + ITEM_FROM_ITER_CASES
    + list(iteration_error_cases())
    + WALK_CASES
    + MUTATION_CASES
    + NESTING_CASES
    + BIG_CASES
)


@case_table(CASES)
def test_hostile_input(case):
    check_case(case, __name__)


def test_the_baseline_of_the_table():
    # ALL and POSITIVE, which many cases compare with, are what the rows give.
    expected = [((0,), 1, False), ((1,), 0, False), ((0,), 1, True), ((1,), 0, True)]
    assert [t[:3] for t in rule_tuples(ALL())] == expected
    assert [t[:3] for t in rule_tuples(POSITIVE())] == expected[:2]
