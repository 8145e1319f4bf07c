"""Every input form of the tallowmere package gives exactly the rules of the
low-level function on the equivalent integer rows, and item ids follow the
documented rules."""

import gzip
import random
import warnings

import pytest

import tallowmere as tm
from layer_support import NAMES, layer_rules, low_level_rules, onehot, planted_rows

ROWS = planted_rows()
OPTIONS = {"top": 60, "rules": "both", "threshold": 0.5}


def baskets_of_names(rows):
    # Labels in a scrambled order inside each basket: ids must not depend on it.
    rng = random.Random(3)
    baskets = []
    for row in rows:
        names = [NAMES[j] for j in row]
        rng.shuffle(names)
        baskets.append(names)
    return baskets


def long_pairs(rows):
    pairs = [(f"order-{t}", NAMES[j]) for t, row in enumerate(rows) for j in row]
    random.Random(5).shuffle(pairs)
    return pairs


def numpy_array(rows):
    np = pytest.importorskip("numpy")
    return np.array(onehot(rows), dtype=bool)


def pandas_frame(rows, dtype=bool):
    pd = pytest.importorskip("pandas")
    return pd.DataFrame(onehot(rows), columns=NAMES).astype(dtype)


def pandas_sparse_frame(rows):
    pd = pytest.importorskip("pandas")
    return pandas_frame(rows, "int64").astype(pd.SparseDtype("int64", 0))


def polars_frame(rows):
    pl = pytest.importorskip("polars")
    return pl.DataFrame(onehot(rows), schema=NAMES, orient="row")


def scipy_matrix(rows, fmt):
    sparse = pytest.importorskip("scipy.sparse")
    np = pytest.importorskip("numpy")
    dense = np.array(onehot(rows), dtype=np.float64)
    return {"csr": sparse.csr_matrix, "csc": sparse.csc_array, "coo": sparse.coo_matrix}[fmt](dense)


def pandas_long(rows):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(long_pairs(rows), columns=["order", "product"])
    return tm.Transactions.from_long(frame, transaction="order", item="product")


def polars_long(rows):
    pl = pytest.importorskip("polars")
    order, product = zip(*long_pairs(rows))
    frame = pl.DataFrame({"order": list(order), "product": list(product)})
    return tm.Transactions.from_long(frame, transaction="order", item="product")


def fimi_file(rows, tmp_path, compressed):
    text = "".join(" ".join(map(str, row)) + "\n" for row in rows)
    path = tmp_path / ("data.dat.gz" if compressed else "data.dat")
    path.write_bytes(gzip.compress(text.encode()) if compressed else text.encode())
    return tm.read_fimi(path)


def baskets_file(rows, tmp_path):
    path = tmp_path / "baskets.csv"
    path.write_text("".join(" , ".join(basket) + "\n" for basket in baskets_of_names(rows)), encoding="utf-8")
    return tm.read_baskets(path)


# Each form of the same data; integer forms have labels 0..6, named forms
# the names. `None` as labels means the item ids themselves.
FORMS = {
    "baskets of ints": (lambda rows, tmp: rows, None),
    "tuples of ints": (lambda rows, tmp: tuple(tuple(row) for row in rows), None),
    "generator of sets": (lambda rows, tmp: (set(row) for row in rows), None),
    "baskets of names": (lambda rows, tmp: baskets_of_names(rows), NAMES),
    "Transactions.from_baskets": (lambda rows, tmp: tm.Transactions.from_baskets(baskets_of_names(rows)), NAMES),
    "numpy bool": (lambda rows, tmp: numpy_array(rows), None),
    "numpy 0/1 via from_onehot": (
        lambda rows, tmp: tm.Transactions.from_onehot(numpy_array(rows).astype("int8")),
        None,
    ),
    "list of 0/1 rows via from_onehot": (lambda rows, tmp: tm.Transactions.from_onehot(onehot(rows), NAMES), NAMES),
    "pandas bool": (lambda rows, tmp: pandas_frame(rows), NAMES),
    "pandas 0/1": (lambda rows, tmp: pandas_frame(rows, "int64"), NAMES),
    "pandas nullable boolean": (lambda rows, tmp: pandas_frame(rows, "boolean"), NAMES),
    "pandas sparse": (lambda rows, tmp: pandas_sparse_frame(rows), NAMES),
    "polars": (lambda rows, tmp: polars_frame(rows), NAMES),
    "scipy csr": (lambda rows, tmp: scipy_matrix(rows, "csr"), None),
    "scipy csc": (lambda rows, tmp: scipy_matrix(rows, "csc"), None),
    "scipy coo": (lambda rows, tmp: scipy_matrix(rows, "coo"), None),
    "pandas long": (lambda rows, tmp: pandas_long(rows), NAMES),
    "polars long": (lambda rows, tmp: polars_long(rows), NAMES),
    "FIMI file": (lambda rows, tmp: fimi_file(rows, tmp, False), None),
    "gzip FIMI file": (lambda rows, tmp: fimi_file(rows, tmp, True), None),
    "basket file": (lambda rows, tmp: baskets_file(rows, tmp), NAMES),
}


@pytest.mark.parametrize("form", FORMS)
def test_every_input_form_gives_the_low_level_rules(form, tmp_path):
    make, labels = FORMS[form]
    labels = labels or list(range(len(NAMES)))
    table = tm.find_rules(make(ROWS, tmp_path), exact=False, **OPTIONS)
    assert len(table) == OPTIONS["top"]
    assert layer_rules(table) == low_level_rules(ROWS, labels, **OPTIONS)
    assert list(table.labels) == labels


@pytest.mark.parametrize(
    "options",
    [
        {"measure": "chi2", "rules": "both", "max_items": 4},
        {"measure": "mutual_information", "threshold": 0.001, "min_support": 5},
        {"measure": "leverage", "threshold": 0.0, "min_confidence": 0.3, "rules": "negative"},
        {"consequents": ["butter", "jam"], "forbidden": [("bread", "butter")], "threshold": 0.9},
        {"exclude_consequents": ["milk"], "exclude_items": ["tea"], "consequent_only": ["jam"], "threshold": 0.9},
        {"consequents": [], "threshold": 0.9},
        {"top": 0},
    ],
)
def test_options_map_to_the_low_level_arguments(options):
    table = tm.find_rules(tm.Transactions.from_baskets(baskets_of_names(ROWS)), exact=False, **options)
    assert layer_rules(table) == low_level_rules(ROWS, NAMES, **options)


@pytest.mark.parametrize(
    "baskets, labels, rows",
    [
        # Integers >= 0 keep their value, gaps included.
        ([[5, 2], [2], [9, 0]], range(10), [[5, 2], [2], [9, 0]]),
        # Comparable labels: sorted order.
        ([["tea", "jam"], ["bread"]], ("bread", "jam", "tea"), [[2, 1], [0]]),
        ([[-1, 3], [2]], (-1, 2, 3), [[0, 2], [1]]),
        # Labels that cannot be compared: order of first appearance.
        ([["b", 2], [("x",), "a"]], ("b", 2, ("x",), "a"), [[0, 1], [2, 3]]),
        ([], range(0), []),
    ],
)
def test_item_ids(baskets, labels, rows):
    data = tm.Transactions.from_baskets(baskets)
    assert data.labels == labels
    assert type(data.labels) is type(labels)
    assert data.n_transactions == len(rows) and data.n_items == len(labels)
    indptr, indices = list(data.indptr), list(data.indices)
    assert [indices[indptr[t] : indptr[t + 1]] for t in range(len(rows))] == rows


def test_labels_given_for_onehot_and_sparse_columns():
    np = pytest.importorskip("numpy")
    sparse = pytest.importorskip("scipy.sparse")
    matrix = np.array([[1, 0, 1], [0, 1, 1]])
    for data in (
        tm.Transactions.from_onehot(matrix, labels=["z", "y", "x"]),
        tm.Transactions.from_sparse(sparse.csr_array(matrix), labels=["z", "y", "x"]),
    ):
        # Column j is item id j whatever its label.
        assert data.labels == ("z", "y", "x")
        assert list(data.indices) == [0, 2, 1, 2]


@pytest.mark.parametrize("fmt", ["csr", "csc", "coo"])
@pytest.mark.parametrize("dtype", ["float64", "bool"])
def test_sparse_stored_zeros_are_no_items(fmt, dtype):
    sparse = pytest.importorskip("scipy.sparse")
    np = pytest.importorskip("numpy")
    csr = sparse.csr_matrix((np.array([1, 0, 1], dtype=dtype), np.array([0, 1, 2]), np.array([0, 2, 3])), shape=(2, 3))
    matrix = csr.asformat(fmt)
    assert matrix.nnz == 3  # the zero is stored
    data = tm.Transactions.from_sparse(matrix)
    assert list(data.indptr) == [0, 1, 2] and list(data.indices) == [0, 2]
    matrix.data[:] = 1  # the matrix changes later; the transactions do not
    assert list(data.indices) == [0, 2]


def test_a_list_of_zero_one_rows_warns_and_points_to_from_onehot():
    rows = [[1, 0, 1], [0, 1, 1], [1, 1, 0]]
    with pytest.warns(UserWarning, match=r"Transactions\.from_onehot") as record:
        tm.find_rules(rows)
    assert record[0].filename == __file__  # points at the caller's line
    with pytest.warns(UserWarning, match="one-hot"):
        tm.tarone([[True, False], [False, True]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tm.find_rules([[0, 1], [0, 1], [1]])  # rows of different lengths: baskets
        tm.find_rules([[0, 1, 2], [2, 1, 0]])  # a 2 is no one-hot value
        tm.find_rules(tm.Transactions.from_baskets(rows))  # asked for explicitly


@pytest.mark.parametrize(
    "make, message",
    [
        (
            lambda np, pd, pl: np.array([[0, 1], [2, 1]]),
            "column 0 holds 2; a one-hot column may hold only 0, 1, True or False",
        ),
        (lambda np, pd, pl: np.array([[0.0, 1.0], [0.0, np.nan]]), "column 1 holds nan"),
        (lambda np, pd, pl: pd.DataFrame({"a": [1, 0], "b": [1, 3]}), "column 'b' holds 3"),
        (lambda np, pd, pl: pd.DataFrame({"a": [1, 0], "b": ["1", "0"]}), "column 'b' holds '1'"),
        (lambda np, pd, pl: pd.DataFrame({"a": [1.0, None]}), "column 'a' holds a missing value"),
        (
            lambda np, pd, pl: pd.DataFrame({"a": pd.array([True, None], dtype="boolean")}),
            "column 'a' holds a missing value",
        ),
        (lambda np, pd, pl: pd.DataFrame({"s": pd.arrays.SparseArray([0, 2, 1], fill_value=0)}), "column 's' holds 2"),
        (lambda np, pd, pl: pl.DataFrame({"a": [1, None]}), "column 'a' holds a missing value"),
        (lambda np, pd, pl: pl.DataFrame({"a": [1, 0], "b": [5, 1]}), "column 'b' holds 5"),
        (lambda np, pd, pl: [[1, 0], [1, -1]], "column 1 holds -1"),
    ],
)
def test_onehot_values_other_than_zero_and_one_name_the_column(make, message):
    np = pytest.importorskip("numpy")
    pd = pytest.importorskip("pandas")
    pl = pytest.importorskip("polars")
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        tm.Transactions.from_onehot(make(np, pd, pl))


def test_sparse_values_other_than_zero_and_one_name_the_column():
    sparse = pytest.importorskip("scipy.sparse")
    np = pytest.importorskip("numpy")
    dense = np.array([[1, 0, 0], [0, 0, 7]])
    for fmt in (sparse.csr_matrix, sparse.csc_matrix, sparse.coo_array):
        with pytest.raises(ValueError, match="column 'c' holds 7"):
            tm.Transactions.from_sparse(fmt(dense), labels=["a", "b", "c"])


@pytest.mark.parametrize(
    "text, line, token",
    [
        ("1 2\n3 x4\n", 2, "x4"),
        ("1 2\n\n3 -4\n", 3, "-4"),
        ("1\t2\n7 8 9.5", 2, "9.5"),
        ("18446744073709551615\n", 1, "18446744073709551615"),
    ],
)
def test_a_bad_fimi_token_names_file_line_and_token(tmp_path, text, line, token):
    path = tmp_path / "bad.dat"
    path.write_text(text)
    with pytest.raises(tm.DataFormatError) as info:
        tm.read_fimi(path)
    error = info.value
    assert isinstance(error, ValueError)
    assert (error.path, error.line, error.token) == (str(path), line, token)
    assert str(error).startswith(f"{path}:{line}: ") and token in str(error)
    assert "\n" not in str(error)


def test_fimi_lines():
    # Tabs, CR-LF line ends and repeats; a blank line is an empty transaction.
    import os
    import tempfile

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "lines.dat")
        with open(path, "wb") as file:
            file.write(b"3\t1 3\r\n\n0\n")
        data = tm.read_fimi(path)
    assert data.n_transactions == 3 and data.labels == range(4)
    assert list(data.indptr) == [0, 3, 3, 4] and list(data.indices) == [3, 1, 3, 0]


def test_read_baskets_separator_and_blank_lines(tmp_path):
    path = tmp_path / "b.txt"
    path.write_text("milk  bread\n\n  eggs\tmilk \n", encoding="utf-8")
    data = tm.read_baskets(path, sep=None)
    assert data.labels == ("bread", "eggs", "milk")
    assert data.n_transactions == 3
    assert list(data.indices) == [2, 0, 1, 2]
