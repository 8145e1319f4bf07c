"""Argument conversion when user objects change, shrink or free the very
lists that are being converted, or misbehave in their protocols.

Each case builds its data with a factory, so that the extension and a plain
Python reference conversion each get fresh objects. The reference walks the
data exactly as the conversion does: ask the length (errors ignored), then
iterate and take every item's integer index.
"""

import operator

import pytest

import tallowmere_bnb_extension as ext
from conftest import WORKED_ROWS, Hook, rule_tuples

K = 5


def reference_list(obj, convert):
    try:
        len(obj)
    except Exception:
        pass
    return [convert(item) for item in obj]


def reference_rows(data):
    return reference_list(data, lambda row: reference_list(row, operator.index))


def outcome(factory):
    """What the extension computes from fresh data: enough to tell rows apart."""
    analysis = ext.tarone(factory(), K)
    rules = ext.find_rules_from_data(factory(), K, t_type=3, m_threshold=1.0, min_fr=0)
    return analysis.n_transactions, analysis.spectrum, rule_tuples(rules)


def assert_same_as_reference(factory):
    rows = reference_rows(factory())
    assert all(type(i) is int for row in rows for i in row)
    assert outcome(factory) == outcome(lambda: [list(r) for r in rows])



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


class LenRaises(list):
    def __len__(self):
        raise RuntimeError("no length")


class LenValueError(list):
    def __len__(self):
        raise ValueError("no length either")


class LenNegative(list):
    def __len__(self):
        return -1


class LenHuge(list):
    def __len__(self):
        return 2**62


class LenMax(list):
    def __len__(self):
        return 2**63 - 1


class LenTooBig(list):
    def __len__(self):
        return 2**70


class LenMutates(list):
    def __len__(self):
        self.append(3)
        return 0


class Indexed:
    """A sequence by __getitem__ and __len__ only."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


FACTORIES = [
    outer_cleared,
    outer_shrunk,
    outer_loses_the_current_row,
    outer_replaces_later_rows,
    outer_grows,
    row_cleared,
    row_shrunk,
    row_deleted_item_by_item,
    row_grows,
    row_freed_with_outer,
    lambda: [MutatingIter([0, 1, 2]), [1, 2]],
    lambda: MutatingOuterIter([[0, 1], [1, 2], [2]]),
    lambda: [LenRaises([0, 1]), [0, 1], [2]],
    lambda: LenRaises([[0, 1], LenValueError([0, 1]), [2]]),
    lambda: [LenNegative([0, 3]), LenNegative([0, 3]), [1]],
    lambda: LenHuge([LenHuge([0, 1]), [0, 1], LenMax([4])]),
    lambda: LenTooBig([LenTooBig([0, 2]), [0, 2]]),
    lambda: [LenMutates([0, 1]), LenMutates([1, 2])],
    lambda: [Indexed(0, 1), Indexed(), Indexed(0, 1, 5)],
]


@pytest.mark.parametrize("factory", FACTORIES)
def test_conversion_follows_the_iteration_of_the_changed_data(factory):
    assert_same_as_reference(factory)
    # The interpreter and the module are still in good shape afterwards.
    assert ext.tarone([[0, 1]] * 3, 1).n_transactions == 3


def test_reference_rows_of_a_few_cases():
    assert reference_rows(outer_cleared()) == [[0, 1], [0, 1, 2]]
    assert reference_rows(row_cleared()) == [[0, 1, 2], [0, 1], [2, 3]]
    assert reference_rows(outer_loses_the_current_row()) == [[0, 1], [1, 2], [0, 1]]
    assert reference_rows(row_grows()) == [[0, 1, 4, 5], [4, 5], [0, 1, 4]]


class FailingIter(list):
    def __init__(self, items, exc):
        super().__init__(items)
        self.exc = exc

    def __iter__(self):
        yield from list(super().__iter__())[:1]
        raise self.exc


class FailingGetItem:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 1:
            raise LookupError("broken sequence")
        return i


@pytest.mark.parametrize(
    "data, exc_type, message",
    [
        ([[0], FailingIter([0, 1], RuntimeError("stop"))], RuntimeError, "stop"),
        (FailingIter([[0], [1]], KeyError("gone")), KeyError, "'gone'"),
        ([FailingIter([0, 1], TypeError("iteration"))], TypeError, "argument 'data': iteration"),
        ([FailingGetItem()], LookupError, "broken sequence"),
    ],
)
def test_iteration_errors_end_the_call(data, exc_type, message):
    with pytest.raises(exc_type) as info:
        ext.tarone(data, 3)
    assert type(info.value) is exc_type
    assert str(info.value) == message
    with pytest.raises(exc_type):
        ext.find_rules_from_data(data, 3)


def test_option_list_changed_during_conversion():
    required = [0, 1, 2]
    required[0] = Hook(0, lambda: required.__delitem__(slice(1, None)))
    rules = ext.find_rules_from_data(WORKED_ROWS, 2, m_threshold=0.5, required_consequents=required)
    # Only the consequent 0 was left to convert.
    assert [(r.antecedent, r.consequent) for r in rules] == [([1], 0)]


def test_constraint_pair_member_changes_the_list():
    constraints = [(0, 1), (1, 0)]
    constraints[0] = (Hook(0, constraints.pop), 1)
    rules = ext.find_rules_from_data(WORKED_ROWS, 2, m_threshold=0.5, constraints=constraints)
    assert [(r.antecedent, r.consequent) for r in rules] == [([1], 0)]


def test_failed_conversion_releases_everything():
    # A failure deep in the data, repeated: nothing leaks into later calls.
    for _ in range(200):
        with pytest.raises(OverflowError):
            ext.tarone([[0, 1]] * 50 + [[0, -1]], 1)
    assert ext.tarone([[0, 1]] * 50, 1).n_transactions == 50
