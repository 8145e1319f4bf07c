"""Wrong arguments to the tallowmere package: each raises at the door with a
message that names the argument and what it allows."""

import math

import pytest

import tallowmere as tm

BASKETS = tm.Transactions.from_baskets([["milk", "bread"], ["milk"], ["bread", "tea"], ["milk", "bread"]])

FIND_RULES_ERRORS = [
    ({"top": -1}, ValueError, "top must be an integer in [0, 2**64 - 1], got -1"),
    ({"top": 2**64}, ValueError, "top must be an integer in [0, 2**64 - 1], got 18446744073709551616"),
    ({"top": 1.0}, TypeError, "top must be an integer, got float"),
    ({"top": True}, TypeError, "top must be an integer, got bool"),
    ({"max_items": 1}, ValueError, "max_items must be an integer in [2, 2**64 - 1], got 1"),
    ({"rules": "pos"}, ValueError, "rules must be one of 'positive', 'negative', 'both'; got 'pos'"),
    (
        {"measure": "gini"},
        ValueError,
        "measure must be one of 'fisher', 'chi2', 'mutual_information', 'leverage'; got 'gini'",
    ),
    ({"threshold": 0}, ValueError, "threshold must be a p-value in (0, 1] for measure='fisher', got 0"),
    ({"threshold": 1.5}, ValueError, "threshold must be a p-value in (0, 1] for measure='fisher', got 1.5"),
    ({"threshold": math.nan, "measure": "chi2"}, ValueError, "threshold must be a number, got nan"),
    ({"threshold": "0.05"}, TypeError, "threshold must be a real number, got str"),
    ({"min_support": -1}, ValueError, "min_support must be an integer in [0, 2**64 - 1], got -1"),
    ({"min_confidence": 1.5}, ValueError, "min_confidence must be in [0, 1], got 1.5"),
    ({"consequents": ["coffee"]}, ValueError, "consequents: 'coffee' is not an item label of the data"),
    (
        {"exclude_items": "milk"},
        TypeError,
        "exclude_items must be a list of labels, not str; e.g. exclude_items=['milk']",
    ),
    ({"consequent_only": [["milk"]]}, ValueError, "consequent_only: ['milk'] is not an item label of the data"),
    (
        {"forbidden": [("milk",)]},
        ValueError,
        "forbidden must hold pairs (antecedent label, consequent label), got ('milk',)",
    ),
    ({"forbidden": [("milk", "coffee")]}, ValueError, "forbidden: 'coffee' is not an item label of the data"),
    ({"threads": 0}, ValueError, "threads must be an integer in [1, 2**64 - 1], got 0"),
    ({"threads": 2.0}, TypeError, "threads must be an integer, got float"),
]


@pytest.mark.parametrize("options, error, message", FIND_RULES_ERRORS)
def test_find_rules_refuses_bad_options(options, error, message):
    with pytest.raises(error) as info:
        tm.find_rules(BASKETS, **options)
    assert str(info.value) == message


def test_options_are_keyword_only_and_other_measures_take_any_threshold():
    with pytest.raises(TypeError):
        tm.find_rules(BASKETS, 10)  # type: ignore[misc]
    with pytest.raises(TypeError, match="unexpected keyword argument 'q'"):
        tm.find_rules(BASKETS, q=10)  # type: ignore[call-arg]
    assert len(tm.find_rules(BASKETS, measure="leverage", threshold=-1.0)) > 0


@pytest.mark.parametrize(
    "data, message",
    [
        ("data.dat", "find_rules() got a str as data; to read a file, pass tallowmere.read_fimi(path)"),
        (
            5,
            "find_rules() takes Transactions, a one-hot DataFrame or 2-D array, a scipy sparse matrix or an "
            "iterable of baskets as data, got int",
        ),
        ([["a"], "ab"], "row 1 of data is one string (str); a row is an iterable of labels such as ['milk', 'bread']"),
        ([["a"], 3], "row 1 of data is not an iterable of labels (got int)"),
        ([[["a"]]], "item labels must be hashable, got list"),
    ],
)
def test_find_rules_refuses_data_it_cannot_read(data, message):
    with pytest.raises(TypeError) as info:
        tm.find_rules(data)
    assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda t: t.significant(alpha=0), ValueError, "alpha must be in (0, 1], got 0"),
        (lambda t: t.significant(alpha=None), TypeError, "alpha must be a real number, got NoneType"),
        (
            lambda t: t.significant(method="holm"),
            ValueError,
            "method must be one of 'bonferroni', 'layered', 'tarone'; got 'holm'",
        ),
        (
            lambda t: t.significant(method="tarone"),
            ValueError,
            "method='tarone' covers only pairwise tests: it needs a table found with max_items=2 and rules='positive', "
            "and this one has max_items=3 and rules='positive'; use 'layered' or 'bonferroni'",
        ),
        (
            lambda t: tm.find_rules(BASKETS, max_items=2, rules="both").significant(method="tarone"),
            ValueError,
            "method='tarone' covers only pairwise tests: it needs a table found with max_items=2 and rules='positive', "
            "and this one has max_items=2 and rules='both'; use 'layered' or 'bonferroni'",
        ),
        (
            lambda t: tm.find_rules(BASKETS, measure="chi2").significant(),
            ValueError,
            "significant() needs Fisher p-values, but this table was found with measure='chi2'; search with "
            "measure='fisher'",
        ),
        (lambda t: tm.tarone(BASKETS, alpha=1.5), ValueError, "alpha must be in (0, 1], got 1.5"),
        (lambda t: tm.tarone(BASKETS).threshold_at(-0.1), ValueError, "alpha must be in (0, 1], got -0.1"),
    ],
)
def test_significance_refuses_bad_arguments(call, error, message):
    table = tm.find_rules(BASKETS, threshold=1.0)
    with pytest.raises(error) as info:
        call(table)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda: tm.Transactions([0, 2], [0, 1], labels=["a"]),
            ValueError,
            "indices must be below the number of labels (1), got 1",
        ),
        (lambda: tm.Transactions([1, 2], [0, 1]), ValueError, "indptr must start with 0"),
        (lambda: tm.Transactions([0, 2, 1], [0, 1]), ValueError, "indptr must not decrease"),
        (lambda: tm.Transactions([0, 3], [0, 1]), ValueError, "indptr[-1] = 3 must equal len(indices) = 2"),
        (lambda: tm.Transactions([0, 1], [-1]), ValueError, "indices must hold integers in [0, 2**64 - 1]"),
        (lambda: tm.Transactions([0, 1], [0.5]), TypeError, "indices must be a sequence of integers"),
        (
            lambda: tm.Transactions([0, 2], [0, 1], labels=["a", "a"]),
            ValueError,
            "labels must be distinct; 'a' occurs more than once",
        ),
        (lambda: tm.Transactions.from_onehot([[1, 0], [1]]), ValueError, "row 1 has 1 values, row 0 has 2"),
        (lambda: tm.Transactions.from_onehot("10"), TypeError, "from_onehot() takes a pandas or polars DataFrame"),
        (lambda: tm.Transactions.from_sparse([[1]]), TypeError, "from_sparse() takes a scipy sparse matrix or array"),
        (
            lambda: tm.Transactions.from_long([("t", "a")], transaction=0, item=1),
            TypeError,
            "from_long() takes a pandas or polars DataFrame",
        ),
        (lambda: tm.read_baskets(__file__, sep=""), ValueError, "sep must be a non-empty str or None, got ''"),
    ],
)
def test_constructors_refuse_bad_input(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value).startswith(message)


def test_from_long_names_missing_columns_and_values():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"order": [1, 1, None], "item": ["a", "b", "c"]})
    with pytest.raises(ValueError, match=r"transaction='basket' is not a column; the columns are \['order', 'item'\]"):
        tm.Transactions.from_long(frame, transaction="basket", item="item")
    with pytest.raises(ValueError, match=r"column 'order' \(transaction=\) holds a missing value"):
        tm.Transactions.from_long(frame, transaction="order", item="item")
