"""Transactions: item labels plus rows in compressed sparse row form, and the
one place where every accepted input form is turned into it."""

from __future__ import annotations

import numbers
import operator
import os
import warnings
from array import array
from collections.abc import Hashable, Iterable, Sequence
from itertools import accumulate, chain
from typing import Any, cast

from . import _engine
from ._optional import is_instance, loaded, require

# Item ids are unsigned 64-bit, and the core is told the largest id (n_items
# - 1) where 2**64 - 1 means "no items": so n_items <= 2**64 - 1.
_MAX_ITEMS = 2**64 - 1

Labels = Sequence[Hashable]


class Transactions:
    """Transactions over labelled items, reusable across calls.

    Rows are stored in compressed sparse row form: row ``t`` holds the item
    ids ``indices[indptr[t]:indptr[t + 1]]``, and item id ``j`` is the item
    ``labels[j]``. Every function of the package accepts a ``Transactions``;
    build it once and pass it to :func:`~tallowmere.find_rules` and
    :func:`~tallowmere.tarone` as often as you like. It never changes after
    it is made, and it pickles.

    Build one with a constructor that fits your data:

    * :meth:`from_baskets` -- an iterable of baskets of hashable labels;
    * :meth:`from_onehot` -- a one-hot pandas or polars DataFrame or 2-D array;
    * :meth:`from_sparse` -- a scipy sparse matrix or array;
    * :meth:`from_long` -- a DataFrame with one (transaction, item) per row;
    * :func:`~tallowmere.read_fimi` and :func:`~tallowmere.read_baskets` --
      files.

    ``Transactions(indptr, indices, labels=None)`` takes the arrays directly
    (any sequences or buffers of non-negative integers; they are copied). Without
    ``labels`` the items are the integers ``0 .. max(indices)``.

    Item ids decide ties: rules with equal values are ordered by their item
    ids (see :func:`~tallowmere.find_rules`), so the constructors document
    how they assign them.
    """

    __slots__ = ("_indptr", "_indices", "_labels", "_label_ids", "_n_present")
    _indptr: Any
    _indices: Any
    _labels: Labels
    _label_ids: dict[Hashable, int] | None
    _n_present: int | None

    def __init__(self, indptr: Any, indices: Any, labels: Iterable[Hashable] | None = None) -> None:
        indptr_array = _owned_index_array(indptr, "indptr")
        indices_array = _owned_index_array(indices, "indices")
        if labels is None:
            n_items = max(indices_array) + 1 if len(indices_array) else 0
            if n_items > _MAX_ITEMS:
                raise ValueError("indices: item ids must be below 2**64 - 1")
            item_labels: Labels = range(n_items)
        else:
            item_labels = _checked_labels(labels)
        _check_csr(indptr_array, indices_array, len(item_labels))
        self._set(
            signed_if_possible(indptr_array, indptr_array[-1] + 1),
            signed_if_possible(indices_array, len(item_labels)),
            item_labels,
        )

    def _set(self, indptr: Any, indices: Any, labels: Labels) -> None:
        self._indptr = indptr
        self._indices = indices
        self._labels = labels
        self._label_ids = None
        self._n_present = None

    @classmethod
    def _trusted(cls, indptr: Any, indices: Any, labels: Labels) -> Transactions:
        """From arrays the package built itself and knows to be valid: buffers
        of non-negative integers that nothing else holds."""
        self = cls.__new__(cls)
        self._set(indptr, indices, labels)
        return self

    # -- attributes -------------------------------------------------------

    @property
    def n_transactions(self) -> int:
        """Number of transactions (rows)."""
        return len(self._indptr) - 1

    @property
    def n_items(self) -> int:
        """Number of item ids, ``len(labels)``. Labels that occur in no row
        count too (e.g. gaps between integer labels)."""
        return len(self._labels)

    @property
    def labels(self) -> Sequence[Hashable]:
        """The item labels: item id ``j`` is ``labels[j]``. A ``range`` when the
        labels are the item ids themselves, otherwise a tuple."""
        return self._labels

    @property
    def indptr(self) -> memoryview:
        """Row offsets, ``n_transactions + 1`` integers (read-only view;
        ``numpy.asarray`` takes it without a copy, as int64 or int32)."""
        return memoryview(self._indptr).toreadonly()

    @property
    def indices(self) -> memoryview:
        """Item ids of all rows back to back (read-only view; signed 64- or
        32-bit integers, unsigned only for ids of 2**63 and above)."""
        return memoryview(self._indices).toreadonly()

    # -- constructors -----------------------------------------------------

    @classmethod
    def from_baskets(cls, baskets: Iterable[Iterable[Hashable]]) -> Transactions:
        """Transactions from an iterable of baskets, each an iterable of
        hashable labels (a list, tuple, set, ...; not a str).

        Item ids:

        * if every label is an integer >= 0, the integer is the item id, so
          results equal those of ``tallowmere_bnb_extension`` on the same
          rows; ``labels`` is then ``range(max + 1)``;
        * otherwise labels get ids in sorted order when they are mutually
          comparable (``sorted()`` succeeds, e.g. all str), and in order of
          first appearance when they are not.

        A label repeated within a basket counts once.
        """
        fast = _from_integer_rows(baskets)
        if fast is not None:
            return fast[0]
        return cls._from_rows(_materialize_rows(baskets, "baskets"))

    @classmethod
    def _from_rows(cls, rows: list[Sequence[Hashable]]) -> Transactions:
        indptr = array("q", accumulate(map(len, rows), initial=0))
        try:
            # Non-negative integers below 2**64, by far the common case,
            # convert in one pass in C; anything else raises here.
            indices = array("Q", cast(Iterable[int], chain.from_iterable(rows)))
        except (TypeError, OverflowError):
            pass
        else:
            n_items = max(indices) + 1 if indices else 0
            if n_items > _MAX_ITEMS:
                raise ValueError("integer labels are item ids and must be below 2**64 - 1")
            return cls._trusted(indptr, signed_if_possible(indices, n_items), range(n_items))
        flat = list(chain.from_iterable(rows))
        unique_labels = _unique_labels(flat)
        labels, ids = _assign_ids(unique_labels)
        index = dict(zip(unique_labels, ids))
        return cls._trusted(indptr, array("q", map(index.__getitem__, flat)), labels)

    @classmethod
    def from_onehot(cls, obj: Any, labels: Iterable[Hashable] | None = None) -> Transactions:
        """Transactions from a one-hot table: one row per transaction, one
        column per item, 1/True where the transaction holds the item.

        ``obj`` is a pandas DataFrame (bool, 0/1 integer or float, nullable
        and pandas sparse columns), a polars DataFrame, a 2-D numpy array or
        a sequence of equal-length sequences. Column ``j`` is item id ``j``;
        its label is the DataFrame's column name, or ``j`` for arrays, unless
        ``labels`` gives one label per column. Any value other than 0, 1,
        True or False (including a missing value) is a ``ValueError`` that
        names the column.
        """
        if is_instance(obj, "pandas", "DataFrame"):
            columns, n_rows, default_labels = _pandas_columns(obj)
            return _from_columns(columns, n_rows, default_labels, labels)
        if is_instance(obj, "polars", "DataFrame"):
            columns, n_rows, default_labels = _polars_columns(obj)
            return _from_columns(columns, n_rows, default_labels, labels)
        if is_instance(obj, "numpy", "ndarray"):
            return _from_dense_array(obj, labels)
        if isinstance(obj, (str, bytes)) or not isinstance(obj, Iterable):
            raise TypeError(
                "from_onehot() takes a pandas or polars DataFrame, a 2-D numpy array or a sequence of rows, "
                f"got {type(obj).__name__}"
            )
        return _from_onehot_rows(_materialize_rows(obj, "rows"), labels)

    @classmethod
    def from_sparse(cls, matrix: Any, labels: Iterable[Hashable] | None = None) -> Transactions:
        """Transactions from a scipy sparse matrix or array (CSR, CSC, COO or
        any other scipy format) with one row per transaction and one column
        per item. Column ``j`` is item id ``j``, labelled ``labels[j]`` (``j``
        by default). Stored values must be 0, 1, True or False: a stored zero
        is no item, anything else is a ``ValueError`` that names the column.
        A CSR matrix is read without a conversion; its index arrays are
        copied, so later changes to the matrix do not reach the transactions.
        """
        sparse = loaded("scipy.sparse")
        if sparse is None or not sparse.issparse(matrix):
            raise TypeError(f"from_sparse() takes a scipy sparse matrix or array, got {type(matrix).__name__}")
        np = require("numpy", "from_sparse()")
        if len(matrix.shape) != 2:
            raise ValueError(f"from_sparse() needs a 2-D matrix, got shape {matrix.shape}")
        n_rows, n_columns = matrix.shape
        item_labels = _labels_for_columns(labels, n_columns, range(n_columns))
        if matrix.format in ("csr", "csc"):
            _check_onehot_values(
                np, matrix.data, matrix.indices if matrix.format == "csr" else None, item_labels, matrix
            )
            csr = matrix if matrix.format == "csr" else matrix.tocsr()
            indptr, indices = csr.indptr, csr.indices
            if not bool(np.all(csr.data != 0)):  # stored zeros (or False) are no items
                keep = csr.data != 0
                rows = np.repeat(np.arange(n_rows), np.diff(indptr))
                indptr = _offsets(np, rows[keep], n_rows)
                indices = indices[keep]
        else:
            coo = matrix.tocoo()
            rows, columns = coo.coords if hasattr(coo, "coords") else (coo.row, coo.col)
            _check_onehot_values(np, coo.data, columns, item_labels, matrix)
            keep = coo.data != 0
            rows, columns = rows[keep], columns[keep]
            order = np.argsort(rows, kind="stable")
            indptr, indices = _offsets(np, rows, n_rows), columns[order]
        return cls._trusted(_frozen(np, indptr), _frozen(np, indices), item_labels)

    @classmethod
    def from_long(cls, df: Any, *, transaction: Hashable, item: Hashable) -> Transactions:
        """Transactions from a long table with one row per (transaction, item)
        pair, in any row order, as order data usually comes: a pandas or
        polars DataFrame, with the transaction key in column ``transaction``
        and the item label in column ``item``.

        Transactions appear in order of first appearance of their key (the
        order does not change any result). Item ids follow the rule of
        :meth:`from_baskets`. A missing value in either column is a
        ``ValueError``; a repeated pair counts once.
        """
        if is_instance(df, "pandas", "DataFrame"):
            pd = require("pandas", "from_long()")
            np = require("numpy", "from_long()")
            keys = _long_column(df, transaction, "transaction")
            items = _long_column(df, item, "item")
            transaction_codes, _ = pd.factorize(keys, sort=False)
            item_codes, uniques = pd.factorize(items, sort=False)
            unique_labels = uniques.tolist()
        elif is_instance(df, "polars", "DataFrame"):
            np = require("numpy", "from_long()")
            keys = _long_column(df, transaction, "transaction").to_list()
            items = _long_column(df, item, "item").to_list()
            transaction_codes = np.fromiter(_codes(keys), dtype=np.intp, count=len(keys))
            unique_labels = _unique_labels(items)
            positions = {label: position for position, label in enumerate(unique_labels)}
            item_codes = np.fromiter(map(positions.__getitem__, items), dtype=np.intp, count=len(items))
        else:
            raise TypeError(f"from_long() takes a pandas or polars DataFrame, got {type(df).__name__}")
        labels, ids = _assign_ids(unique_labels)
        item_ids = np.asarray(ids, dtype=np.uint64)[item_codes] if ids else np.zeros(0, dtype=np.uint64)
        order = np.argsort(transaction_codes, kind="stable")
        n_rows = int(transaction_codes.max()) + 1 if len(transaction_codes) else 0
        indptr = _offsets(np, transaction_codes, n_rows)
        return cls._trusted(_frozen(np, indptr), _frozen(np, item_ids[order]), labels)

    # -- item look-up -----------------------------------------------------

    def _item_id(self, label: Hashable) -> int | None:
        """The id of `label`, or None when it is not one of the labels."""
        labels = self._labels
        if isinstance(labels, range):
            if isinstance(label, numbers.Integral):
                value = operator.index(label)
                if 0 <= value < len(labels):
                    return value
            return None
        if self._label_ids is None:
            self._label_ids = {item_label: j for j, item_label in enumerate(labels)}
        try:
            return self._label_ids.get(label)
        except TypeError:  # unhashable: not a label
            return None

    def _present_items(self) -> int:
        """Number of distinct items that occur in some row."""
        if self._n_present is None:
            if is_instance(self._indices, "numpy", "ndarray"):
                np = require("numpy", "counting items")
                self._n_present = int(np.unique(self._indices).size)
            else:
                self._n_present = len(set(memoryview(self._indices)))
        return self._n_present

    # -- protocols --------------------------------------------------------

    def __repr__(self) -> str:
        labels = self._labels
        if isinstance(labels, range):
            shown = f"range(0, {len(labels)})"
        else:
            head = ", ".join(repr(label) for label in labels[:5])
            shown = f"[{head}{', ...' if len(labels) > 5 else ''}]"
        return f"Transactions(n_transactions={self.n_transactions}, n_items={self.n_items}, labels={shown})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Transactions):
            return NotImplemented
        same_labels = (
            self._labels == other._labels
            if isinstance(self._labels, range) and isinstance(other._labels, range)
            else tuple(self._labels) == tuple(other._labels)
        )
        return (
            same_labels
            and _u64_bytes(self._indptr) == _u64_bytes(other._indptr)
            and _u64_bytes(self._indices) == _u64_bytes(other._indices)
        )

    __hash__ = None  # type: ignore[assignment]

    def __reduce__(self) -> tuple[Any, tuple[Any, ...]]:
        return (_restore, (_u64_bytes(self._indptr), _u64_bytes(self._indices), self._labels))


def _restore(indptr: bytes, indices: bytes, labels: Labels) -> Transactions:
    """Unpickles a Transactions; needs no optional library."""
    indptr_array, indices_array = array("Q"), array("Q")
    indptr_array.frombytes(indptr)
    indices_array.frombytes(indices)
    return Transactions._trusted(
        signed_if_possible(indptr_array, indptr_array[-1] + 1), signed_if_possible(indices_array, len(labels)), labels
    )


def signed_if_possible(values: array[int], bound: int) -> array[int]:
    """An array('Q') of values below `bound` as array('q') when every value
    fits, which numpy and scipy take as their usual int64 index type. The
    bytes of non-negative values are the same in both."""
    if values.typecode != "Q" or bound > 2**63:
        return values
    signed = array("q")
    signed.frombytes(values.tobytes())
    return signed


def _u64_bytes(values: Any) -> bytes:
    """Any stored index buffer as the bytes of native unsigned 64-bit values
    (the bytes of non-negative int64 values are the same)."""
    if isinstance(values, array) and values.typecode in ("Q", "q"):
        return values.tobytes()
    if is_instance(values, "numpy", "ndarray"):
        numpy_values: Any = values
        return bytes(numpy_values.astype("uint64").tobytes())
    return array("Q", memoryview(values).tolist()).tobytes()


# -- checks and conversions shared by the constructors ----------------------


_SIGNED_CODES = {1: "b", 2: "h", 4: "i", 8: "q"}
_UNSIGNED_CODES = {1: "B", 2: "H", 4: "I", 8: "Q"}


def _owned_index_array(values: Any, name: str) -> array[int]:
    """A private array('Q') copy of a sequence or buffer of integers >= 0."""
    if isinstance(values, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be a sequence of integers, not {type(values).__name__}")
    try:
        view = memoryview(values)
    except TypeError:
        try:
            return array("Q", values)
        except OverflowError:
            raise ValueError(f"{name} must hold integers in [0, 2**64 - 1]") from None
        except TypeError as error:
            raise TypeError(f"{name} must be a sequence of integers: {error}") from None
    code = view.format.lstrip("@=")
    if view.ndim != 1 or len(code) != 1 or code not in "bBhHiIlLqQ":
        raise TypeError(f"{name} must be a one-dimensional buffer of integers, got format {view.format!r}")
    # Whole-buffer copies in C: bytes into an array of the same type, then
    # (for other types) one widening pass.
    raw = array((_SIGNED_CODES if code.islower() else _UNSIGNED_CODES)[view.itemsize])
    raw.frombytes(view.tobytes())
    if code.islower() and len(raw) and min(raw) < 0:
        raise ValueError(f"{name} must hold integers >= 0, got {min(raw)}")
    if raw.typecode == "Q":
        return raw
    if raw.typecode == "q":
        widened = array("Q")
        widened.frombytes(raw.tobytes())
        return widened
    return array("Q", raw)


def _check_csr(indptr: Sequence[int], indices: Sequence[int], n_items: int) -> None:
    if len(indptr) == 0 or indptr[0] != 0:
        raise ValueError("indptr must start with 0 (a table of no rows is indptr=[0])")
    if any(a > b for a, b in zip(indptr, indptr[1:])):
        raise ValueError("indptr must not decrease")
    if indptr[-1] != len(indices):
        raise ValueError(f"indptr[-1] = {indptr[-1]} must equal len(indices) = {len(indices)}")
    if len(indices) and max(indices) >= n_items:
        raise ValueError(f"indices must be below the number of labels ({n_items}), got {max(indices)}")


def _checked_labels(labels: Iterable[Hashable]) -> Labels:
    if isinstance(labels, range):
        return labels
    if isinstance(labels, (str, bytes)):
        raise TypeError("labels must be a sequence of labels, not a str")
    result = tuple(labels)
    try:
        distinct = len(set(result))
    except TypeError:
        raise TypeError("labels must be hashable") from None
    if distinct != len(result):
        seen: set[Hashable] = set()
        duplicate = next(label for label in result if label in seen or seen.add(label))  # type: ignore[func-returns-value]
        raise ValueError(f"labels must be distinct; {duplicate!r} occurs more than once")
    return result


def _labels_for_columns(labels: Iterable[Hashable] | None, n_columns: int, default: Labels) -> Labels:
    if labels is None:
        return _checked_labels(default)
    result = _checked_labels(labels)
    if len(result) != n_columns:
        raise ValueError(f"labels has {len(result)} entries for {n_columns} columns")
    return result


def _materialize_rows(rows: Iterable[Iterable[Hashable]], what: str) -> list[Sequence[Hashable]]:
    """The rows as a list of lists or tuples, each walked once."""
    if isinstance(rows, (str, bytes, os.PathLike)):
        raise TypeError(f"{what} must be an iterable of rows, not {type(rows).__name__}")
    try:
        iterator = iter(rows)
    except TypeError:
        raise TypeError(f"{what} must be an iterable of rows, not {type(rows).__name__}") from None
    result: list[Sequence[Hashable]] = []
    for position, row in enumerate(iterator):
        if type(row) is list or type(row) is tuple:
            result.append(row)
        elif isinstance(row, (str, bytes)):
            raise TypeError(
                f"row {position} of {what} is one string ({type(row).__name__}); a row is an iterable of "
                "labels such as ['milk', 'bread']"
            )
        else:
            try:
                result.append(list(row))
            except TypeError:
                raise TypeError(
                    f"row {position} of {what} is not an iterable of labels (got {type(row).__name__})"
                ) from None
    return result


def _unique_labels(flat: list[Hashable]) -> list[Hashable]:
    try:
        return list(dict.fromkeys(flat))
    except TypeError:
        bad = next(label for label in flat if not isinstance(label, Hashable))
        raise TypeError(f"item labels must be hashable, got {type(bad).__name__}") from None


def _assign_ids(unique_labels: list[Hashable]) -> tuple[Labels, list[int]]:
    """(labels, id of each of `unique_labels`) by the rule of from_baskets."""
    if unique_labels and all(
        isinstance(label, numbers.Integral) and operator.index(label) >= 0 for label in unique_labels
    ):
        ids = [operator.index(label) for label in unique_labels]  # type: ignore[arg-type]
        if max(ids) + 1 > _MAX_ITEMS:
            raise ValueError("integer labels are item ids and must be below 2**64 - 1")
        return range(max(ids) + 1), ids
    try:
        ordered = sorted(unique_labels)  # type: ignore[type-var]
    except TypeError:
        ordered = unique_labels
    position = {label: j for j, label in enumerate(ordered)}
    return tuple(ordered), [position[label] for label in unique_labels]


def _codes(keys: list[Hashable]) -> Iterable[int]:
    seen: dict[Hashable, int] = {}
    for key in keys:
        yield seen.setdefault(key, len(seen))


def _offsets(np: Any, rows: Any, n_rows: int) -> Any:
    """indptr of rows whose entries carry the given row numbers."""
    offsets = np.zeros(n_rows + 1, dtype=np.int64)
    if n_rows:
        np.cumsum(np.bincount(rows, minlength=n_rows), out=offsets[1:])
    return offsets


def _frozen(np: Any, values: Any) -> Any:
    """A private, read-only, C-contiguous integer copy of an array: signed
    unless some value needs 64 unsigned bits."""
    result = np.array(values, copy=True, order="C")
    if result.dtype.kind not in "iu" or result.dtype.itemsize not in (4, 8):
        result = result.astype(np.int64)
    elif result.dtype.kind == "u" and int(result.max(initial=0)) < 2**63:
        result = result.astype(np.int64)
    result.setflags(write=False)
    return result


# -- one-hot input ------------------------------------------------------------


def _bad_value_error(label: Hashable, value: Any) -> ValueError:
    if type(value).__module__ == "numpy":  # a numpy scalar: show the plain value
        value = value.item()
    return ValueError(f"column {label!r} holds {value!r}; a one-hot column may hold only 0, 1, True or False")


def _onehot_positions(np: Any, values: Any, label: Hashable) -> Any:
    """Row positions of the 1s of one column, after checking every value."""
    if values.dtype == bool:
        return np.flatnonzero(values)
    try:
        valid = np.asarray((values == 0) | (values == 1), dtype=bool)
    except (TypeError, ValueError):
        valid = np.fromiter((_is_zero_or_one(v) for v in values), dtype=bool, count=len(values))
    if not bool(valid.all()):
        raise _bad_value_error(label, values[int(np.argmin(valid))])
    return np.flatnonzero(values != 0)


def _is_zero_or_one(value: Any) -> bool:
    try:
        return bool(value == 0 or value == 1)
    except (TypeError, ValueError):
        return False


def _check_onehot_values(np: Any, data: Any, columns: Any, labels: Labels, matrix: Any) -> None:
    """Every stored value of a sparse matrix is 0 or 1; the error names the column."""
    if data.dtype == bool:
        return
    valid = (data == 0) | (data == 1)
    if bool(valid.all()):
        return
    at = int(np.argmin(valid))
    if columns is None:  # CSC: the column of an entry is found from indptr
        column = int(np.searchsorted(matrix.indptr, at, side="right")) - 1
    else:
        column = int(columns[at])
    raise _bad_value_error(labels[column], data[at])


def _pandas_columns(df: Any) -> tuple[list[tuple[Any, Any]], int, Labels]:
    """(one (label, column reader) per column, rows, default labels)."""
    np = require("numpy", "from_onehot()")
    pd = require("pandas", "from_onehot()")
    names = df.columns.tolist()
    readers = []
    for j, name in enumerate(names):
        series = df.iloc[:, j]
        readers.append((name, lambda s=series, name=name: _pandas_positions(np, pd, s, name)))
    return readers, len(df), names


def _pandas_positions(np: Any, pd: Any, series: Any, label: Hashable) -> Any:
    if isinstance(series.dtype, pd.SparseDtype):
        sparse = series.array
        fill = sparse.fill_value
        if _is_zero_or_one(fill) and not fill:
            values = np.asarray(sparse.sp_values)
            positions = np.asarray(sparse.sp_index.indices)
            if values.dtype != bool:
                if pd.isna(values).any():
                    raise ValueError(f"column {label!r} holds a missing value; a one-hot column may not")
            kept = _onehot_positions(np, values, label)
            return positions[kept]
    if bool(series.isna().any()):
        raise ValueError(f"column {label!r} holds a missing value; a one-hot column may not")
    values = series.to_numpy()
    if values.dtype == object and len(values) and all(isinstance(v, (bool, np.bool_)) for v in values):
        values = values.astype(bool)
    return _onehot_positions(np, values, label)


def _polars_columns(df: Any) -> tuple[list[tuple[Any, Any]], int, Labels]:
    np = require("numpy", "from_onehot()")
    readers = []
    for name in df.columns:
        series = df.get_column(name)
        readers.append((name, lambda s=series, name=name: _polars_positions(np, s, name)))
    return readers, df.height, list(df.columns)


def _polars_positions(np: Any, series: Any, label: Hashable) -> Any:
    if series.null_count():
        raise ValueError(f"column {label!r} holds a missing value; a one-hot column may not")
    return _onehot_positions(np, series.to_numpy(), label)


def _from_columns(
    readers: list[tuple[Any, Any]], n_rows: int, default_labels: Labels, labels: Iterable[Hashable] | None
) -> Transactions:
    np = require("numpy", "from_onehot()")
    item_labels = _labels_for_columns(labels, len(readers), default_labels)
    positions = [read() for _, read in readers]
    rows = np.concatenate(positions) if positions else np.zeros(0, dtype=np.intp)
    columns = np.repeat(np.arange(len(positions), dtype=np.int64), [len(p) for p in positions])
    order = np.argsort(rows, kind="stable")
    indptr = _offsets(np, rows, n_rows)
    return Transactions._trusted(_frozen(np, indptr), _frozen(np, columns[order]), item_labels)


def _from_dense_array(matrix: Any, labels: Iterable[Hashable] | None) -> Transactions:
    np = require("numpy", "from_onehot()")
    if matrix.ndim != 2:
        raise ValueError(f"from_onehot() needs a 2-D array, got {matrix.ndim} dimensions")
    n_rows, n_columns = matrix.shape
    item_labels = _labels_for_columns(labels, n_columns, range(n_columns))
    if matrix.dtype != bool:
        if matrix.dtype.kind not in "biufO":
            raise TypeError(f"from_onehot() needs numbers or booleans, got an array of dtype {matrix.dtype}")
        valid = np.asarray((matrix == 0) | (matrix == 1), dtype=bool)
        if not bool(valid.all()):
            column = int(np.argmin(valid.all(axis=0)))
            row = int(np.argmin(valid[:, column]))
            raise _bad_value_error(item_labels[column], matrix[row, column])
    rows, columns = np.nonzero(matrix)
    indptr = _offsets(np, rows, n_rows)
    return Transactions._trusted(_frozen(np, indptr), _frozen(np, columns), item_labels)


def _from_onehot_rows(rows: list[Sequence[Hashable]], labels: Iterable[Hashable] | None) -> Transactions:
    n_columns = len(rows[0]) if rows else (len(_checked_labels(labels)) if labels is not None else 0)
    item_labels = _labels_for_columns(labels, n_columns, range(n_columns))
    indices = array("q")
    indptr = array("q", [0])
    for position, row in enumerate(rows):
        if len(row) != n_columns:
            raise ValueError(f"row {position} has {len(row)} values, row 0 has {n_columns}")
        for j, value in enumerate(row):
            if not _is_zero_or_one(value):
                raise _bad_value_error(item_labels[j], value)
            if value:
                indices.append(j)
        indptr.append(len(indices))
    return Transactions._trusted(indptr, indices, item_labels)


# -- long input ---------------------------------------------------------------


def _long_column(df: Any, name: Hashable, parameter: str) -> Any:
    if name not in list(df.columns):
        raise ValueError(f"{parameter}={name!r} is not a column; the columns are {list(df.columns)!r}")
    column = df[name] if is_instance(df, "pandas", "DataFrame") else df.get_column(name)
    missing = column.isna().any() if hasattr(column, "isna") else column.null_count() > 0
    if bool(missing):
        raise ValueError(f"column {name!r} ({parameter}=) holds a missing value")
    return column


# -- any accepted input ----------------------------------------------------------


def as_transactions(data: Any, caller: str) -> Transactions:
    """`data` as Transactions: itself, a one-hot DataFrame or 2-D array, a
    scipy sparse matrix, or an iterable of baskets."""
    if isinstance(data, Transactions):
        return data
    if (
        is_instance(data, "pandas", "DataFrame")
        or is_instance(data, "polars", "DataFrame")
        or (is_instance(data, "numpy", "ndarray") and data.ndim == 2)
    ):
        return Transactions.from_onehot(data)
    sparse = loaded("scipy.sparse")
    if sparse is not None and sparse.issparse(data):
        return Transactions.from_sparse(data)
    if isinstance(data, (str, bytes, os.PathLike)):
        raise TypeError(
            f"{caller}() got a {type(data).__name__} as data; to read a file, pass "
            "tallowmere.read_fimi(path) or tallowmere.read_baskets(path)"
        )
    if not isinstance(data, Iterable):
        raise TypeError(
            f"{caller}() takes Transactions, a one-hot DataFrame or 2-D array, a scipy sparse matrix "
            f"or an iterable of baskets as data, got {type(data).__name__}"
        )
    fast = _from_integer_rows(data)
    if fast is not None:
        transactions, equal_lengths = fast
        indptr = transactions._indptr
        looks_onehot = equal_lengths and len(indptr) > 1 and indptr[1] - indptr[0] >= 2 and transactions.n_items <= 2
        if looks_onehot:
            _warn_onehot(caller)
        return transactions
    rows = _materialize_rows(data, "data")
    if _looks_onehot(rows):
        _warn_onehot(caller)
    return Transactions._from_rows(rows)


def _warn_onehot(caller: str) -> None:
    warnings.warn(
        f"{caller}(): every row has the same length and holds only 0s and 1s, which looks like a "
        "one-hot matrix, but rows are read as baskets of item ids (here only the items 0 and 1). "
        "For a 0/1 matrix use tallowmere.Transactions.from_onehot(rows), or pass a 2-D numpy array "
        "or a DataFrame.",
        UserWarning,
        stacklevel=4,
    )


def _from_integer_rows(rows: Any) -> tuple[Transactions, bool] | None:
    """A list of sequences of non-negative integers, converted in C at the
    cost of the low-level module's own conversion, with whether every row has
    the same length; None for anything else, which the caller reads label by
    label."""
    if type(rows) is not list:
        return None
    fast = _engine.rows_to_csr(rows)
    if fast is None:
        return None
    indptr_bytes, indices_bytes, n_items, equal_lengths = fast
    indptr = array("q")
    indptr.frombytes(indptr_bytes)
    indices = array("Q")
    indices.frombytes(indices_bytes)
    return Transactions._trusted(indptr, signed_if_possible(indices, n_items), range(n_items)), equal_lengths


def _looks_onehot(rows: list[Sequence[Hashable]]) -> bool:
    if not rows:
        return False
    width = len(rows[0])
    if width < 2 or any(len(row) != width for row in rows):
        return False
    try:
        values = set(chain.from_iterable(rows))
    except TypeError:
        return False
    return values <= {0, 1}
