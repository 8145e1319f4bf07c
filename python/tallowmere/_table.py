"""RuleTable: the rules of one search as flat columns, with rows, frames,
files and multiple-testing corrections on top."""

from __future__ import annotations

import csv
import io
import json
import math
import os
from array import array
from collections.abc import Hashable, Iterator, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, NamedTuple, TextIO, overload

from ._optional import require
from ._significance import critical_log_p
from ._transactions import Transactions
from ._validation import check_alpha, check_choice

if TYPE_CHECKING:
    from ._tarone import TaroneAnalysis

_LN10 = math.log(10.0)

# The engine's columns: name -> struct format of the native values.
_FORMATS = {
    "antecedent_indptr": "Q",
    "antecedent_items": "Q",
    "consequent": "Q",
    "is_negative": "B",
    "measure_value": "d",
    "frequency_x": "Q",
    "frequency_xa": "Q",
    "frequency_a": "Q",
}


class Rule(NamedTuple):
    """One row of a :class:`RuleTable`: the rule ``antecedent -> consequent``
    (``-> not consequent`` when ``negative``) and its figures.

    * ``p_value``: the one-sided Fisher p-value (Fisher only, else None),
      ``exp`` of the natural log the search computes. As a float it loses
      precision below about 2.2e-308 and is 0.0 below about 4.9e-324;
      ``log10_p`` (Fisher only, else None) is always finite and is what to
      compare.
    * ``statistic``: chi-squared (with continuity correction), mutual
      information in bits or leverage, for those measures; None for Fisher.
    * ``support``: transactions with every antecedent item and the
      consequent (without it, for a negative rule); ``antecedent_support``:
      transactions with every antecedent item; ``consequent_support``:
      transactions with the consequent (without it, for a negative rule).
    * ``confidence`` = support / antecedent_support; ``lift`` = confidence /
      (consequent_support / n); ``leverage`` = support / n -
      antecedent_support * consequent_support / n**2, with n the number of
      transactions.
    """

    antecedent: tuple[Hashable, ...]
    consequent: Hashable
    negative: bool
    p_value: float | None
    log10_p: float | None
    statistic: float | None
    support: int
    antecedent_support: int
    consequent_support: int
    confidence: float
    lift: float
    leverage: float


COLUMNS: tuple[str, ...] = Rule._fields


@dataclass(frozen=True)
class _Search:
    """The options of the search that made a table, as far as its reading
    and its corrections depend on them."""

    measure: str
    polarity: str
    max_items: int


class RuleTable(Sequence[Rule]):
    """The rules of one search, best first: a sequence of :class:`Rule` rows.

    ``table[i]`` is a :class:`Rule`, ``table[a:b]`` and
    :meth:`significant` are RuleTables, and ``len(table)`` is the number of
    rules. The columns are those of :class:`Rule`; :meth:`to_pandas`,
    :meth:`to_polars`, :meth:`to_records`, :meth:`to_csv` and
    :meth:`to_json` give the same columns. Printing a table shows an aligned
    summary of its rows.

    The table holds its rules as flat native arrays (49 bytes a rule plus 8
    per antecedent item) and makes row objects only when they are asked for. It pickles (the
    transactions it was found in are not part of the pickle).

    Attributes ``measure``, ``polarity`` ("positive", "negative" or "both"),
    ``max_items``, ``n_transactions`` and ``labels`` describe the search.
    """

    __slots__ = ("_columns", "_labels", "_n_transactions", "_search", "_data", "_n_present", "_tarone")
    _columns: dict[str, memoryview[Any]]
    _labels: Sequence[Hashable]
    _n_transactions: int
    _search: _Search
    _data: Transactions | None
    _n_present: int | None
    _tarone: TaroneAnalysis | None

    def __init__(self) -> None:
        raise TypeError("RuleTable objects are made by tallowmere.find_rules()")

    @classmethod
    def _make(
        cls,
        columns: dict[str, Any],
        labels: Sequence[Hashable],
        n_transactions: int,
        search: _Search,
        data: Transactions | None,
        n_present: int | None = None,
        tarone: TaroneAnalysis | None = None,
    ) -> RuleTable:
        self = object.__new__(cls)
        self._columns = {
            name: memoryview(columns[name]).cast("B").cast(code)  # type: ignore[call-overload]
            for name, code in _FORMATS.items()
        }
        self._labels = labels
        self._n_transactions = n_transactions
        self._search = search
        self._data = data
        self._n_present = n_present
        self._tarone = tarone
        return self

    # -- description --------------------------------------------------------

    @property
    def measure(self) -> str:
        """The measure the rules were ranked by: "fisher", "chi2",
        "mutual_information" or "leverage"."""
        return self._search.measure

    @property
    def polarity(self) -> str:
        """The rules searched: "positive", "negative" or "both"."""
        return self._search.polarity

    @property
    def max_items(self) -> int:
        """The most items (antecedent plus consequent) a rule could have."""
        return self._search.max_items

    @property
    def n_transactions(self) -> int:
        """Number of transactions the rules were found in."""
        return self._n_transactions

    @property
    def labels(self) -> Sequence[Hashable]:
        """The item labels of the data: item id ``j`` is ``labels[j]``."""
        return self._labels

    # -- rows ---------------------------------------------------------------------

    def __len__(self) -> int:
        return len(self._columns["consequent"])

    @overload
    def __getitem__(self, index: int) -> Rule: ...

    @overload
    def __getitem__(self, index: slice) -> RuleTable: ...

    def __getitem__(self, index: int | slice) -> Rule | RuleTable:
        if isinstance(index, slice):
            return self._take(range(len(self))[index])
        n = len(self)
        position = index.__index__()
        if position < 0:
            position += n
        if not 0 <= position < n:
            raise IndexError("RuleTable index out of range")
        return self._row(position)

    def __iter__(self) -> Iterator[Rule]:
        return map(self._row, range(len(self)))

    def _row(self, i: int) -> Rule:
        c = self._columns
        labels = self._labels
        start, end = c["antecedent_indptr"][i], c["antecedent_indptr"][i + 1]
        antecedent = tuple([labels[j] for j in c["antecedent_items"][start:end]])
        value = c["measure_value"][i]
        f_x, f_xa, f_a = c["frequency_x"][i], c["frequency_xa"][i], c["frequency_a"][i]
        n = self._n_transactions
        if self._search.measure == "fisher":
            p_value: float | None = math.exp(value)
            log10_p: float | None = value / _LN10
            statistic: float | None = None
        else:
            p_value = log10_p = None
            statistic = -value
        confidence, lift, leverage = _row_ratios(float(f_xa), float(f_x), float(f_a), float(n))
        return Rule(
            antecedent,
            labels[c["consequent"][i]],
            bool(c["is_negative"][i]),
            p_value,
            log10_p,
            statistic,
            f_xa,
            f_x,
            f_a,
            confidence,
            lift,
            leverage,
        )

    def _take(self, rows: Sequence[int]) -> RuleTable:
        """A table of the given rows, in the given order."""
        c = self._columns
        indptr, items = array("Q", [0]), array("Q")
        for i in rows:
            items.extend(c["antecedent_items"][c["antecedent_indptr"][i] : c["antecedent_indptr"][i + 1]])
            indptr.append(len(items))
        columns: dict[str, Any] = {"antecedent_indptr": indptr, "antecedent_items": items}
        for name in ("consequent", "is_negative", "measure_value", "frequency_x", "frequency_xa", "frequency_a"):
            column = c[name]
            columns[name] = array(_FORMATS[name], [column[i] for i in rows])
        return RuleTable._make(
            columns, self._labels, self._n_transactions, self._search, self._data, self._n_present, self._tarone
        )

    # -- significance ------------------------------------------------------------

    def significant(self, alpha: float = 0.05, method: str = "layered") -> RuleTable:
        """The rules of this table that survive a correction for multiple
        testing at family-wise error rate ``alpha``, best first.

        Needs a table found with ``measure="fisher"``: each rule's p-value is
        the one-sided Fisher exact test of the rule's 2x2 table, conditional
        on its margins (the supports of the antecedent and of the
        consequent). Like Fisher's test itself, this assumes that the
        transactions are independent draws from one population (more
        precisely: exchangeable), so that under a rule's null hypothesis --
        the antecedent and the consequent event independent -- the table is
        hypergeometric given its margins. Comparisons are made on the log
        scale, so p-values that underflow to 0.0 are still ranked correctly.

        Let m be the number of items that occur in the data, P the number of
        polarities searched (1 for "positive" or "negative", 2 for "both")
        and L the number of items of a rule (antecedent plus consequent).
        L * C(m, L) * P is the number of rules with L items the search could
        have formed. A rule is kept when its p-value is at most:

        * ``"bonferroni"``: alpha / sum over L = 2..max_items of L * C(m, L) * P;
        * ``"layered"`` (layered critical values): alpha / ((max_items - 1) *
          L * C(m, L) * P), for a rule of L items. Each size gets an equal
          share of alpha, so short rules face a far smaller number of tests.
        * ``"tarone"``: ``tarone(data).threshold_at(alpha)``. Only for a table
          found with ``max_items=2`` and ``rules="positive"``, where every
          rule is one pairwise test (a -> b and b -> a are the same test;
          their p-values are computed with the two supports in opposite
          roles and can differ in the last few digits). Tarone's count
          leaves out the pairs whose item supports can never give a p-value
          small enough, which is valid because the test conditions on those
          supports.

        What each guarantees: "bonferroni" and "layered" bound the
        probability of at least one false rule among *every rule the search
        could have formed* by alpha, by the union bound, under any
        dependence between the tests. "tarone" does the same for the
        pairwise tests only. No method needs the rules to be independent.

        Caveats:

        * This filters the rows the table holds. A rule the search did not
          return -- beyond ``top``, above ``threshold``, excluded by the
          options, or not strictly better than its generalisations -- is
          not listed, whatever its p-value. Leaving rules out never breaks
          the guarantee, but a short table can hide significant rules: use a
          larger ``top`` to see them all.
        * m counts the items that occur in the data, whatever the options
          (``exclude_items``, ``consequents``, ``min_support``, ...) let the
          search consider. When options shrink the search space the
          correction is conservative (stricter than it needs to be). An item
          that occurs in no transaction is left out of m: given its margin
          of 0, every rule with it has p-value 1 and can never be rejected,
          so leaving those rules out of the count keeps the guarantee.
        * ``p_value`` loses precision below about 2.2e-308 and is 0.0
          below about 4.9e-324; the comparison uses the log p-value and is
          not affected.
        """
        alpha = check_alpha(alpha)
        check_choice("method", method, ("bonferroni", "layered", "tarone"))
        if self._search.measure != "fisher":
            raise ValueError(
                f"significant() needs Fisher p-values, but this table was found with "
                f"measure={self._search.measure!r}; search with measure='fisher'"
            )
        if method == "tarone":
            if self._search.max_items != 2 or self._search.polarity != "positive":
                raise ValueError(
                    "method='tarone' covers only pairwise tests: it needs a table found with max_items=2 and "
                    f"rules='positive', and this one has max_items={self._search.max_items} and "
                    f"rules={self._search.polarity!r}; use 'layered' or 'bonferroni'"
                )
            cuts: dict[int, float] = {2: math.log(self._tarone_analysis().threshold_at(alpha))}
        else:
            polarities = 2 if self._search.polarity == "both" else 1
            cuts = critical_log_p(method, alpha, self._present_items(), polarities, self._search.max_items)
        indptr, values = self._columns["antecedent_indptr"], self._columns["measure_value"]
        kept = [i for i in range(len(self)) if values[i] <= cuts.get(indptr[i + 1] - indptr[i] + 1, -math.inf)]
        return self._take(kept)

    def _present_items(self) -> int:
        if self._n_present is None:
            if self._data is None:
                raise RuntimeError("this table no longer knows its data")
            self._n_present = self._data._present_items()
        return self._n_present

    def _tarone_analysis(self) -> TaroneAnalysis:
        if self._tarone is None:
            from ._tarone import analyse

            if self._data is None:
                raise RuntimeError("this table no longer knows its data")
            self._tarone = analyse(self._data, None)
        return self._tarone

    # -- other forms ----------------------------------------------------------------

    def plot(self, ax: Any = None, *, n_labels: int = 10, cmap: Any = "viridis", **scatter_options: Any) -> Any:
        """Draw the rules as a scatter of support (x) against -log10 p (y;
        the statistic for the other measures), coloured by lift, with the
        ``n_labels`` best rules labelled, and return the matplotlib
        ``Axes``.

        ``ax`` is the Axes to draw on (a new figure's when None); ``cmap``
        and further keyword arguments go to ``Axes.scatter``. The heights
        come from ``log10_p``, so rules whose p-value underflows to 0.0 are
        drawn where they belong. Needs matplotlib (``pip install
        "tallowmere_bnb_extension[plot]"``).
        """
        from ._plots import plot_rules

        return plot_rules(self, ax, n_labels, cmap, scatter_options)

    def to_records(self) -> list[dict[str, Any]]:
        """The rows as a list of dicts, one per rule, keyed by the column
        names."""
        return [row._asdict() for row in self]

    def to_pandas(self) -> Any:
        """The table as a pandas DataFrame, one row per rule, columns in the
        order of :class:`Rule`.

        dtypes: ``antecedent`` object (tuples of labels); ``consequent``
        int64 when the labels are the item ids (``labels`` is a range),
        otherwise the labels as pandas stores them (e.g. str); ``negative``
        bool; ``p_value``, ``log10_p``, ``statistic``, ``confidence``,
        ``lift``, ``leverage`` float64 (NaN where a value does not apply to
        the measure); ``support``, ``antecedent_support``,
        ``consequent_support`` int64. Needs pandas (``pip install
        "tallowmere_bnb_extension[pandas]"``).
        """
        pd = require("pandas", "to_pandas()")
        np = require("numpy", "to_pandas()")
        columns = self._numpy_columns(np)
        columns["antecedent"] = self._antecedent_tuples(np)
        columns["consequent"] = self._consequent_labels(np)
        return pd.DataFrame({name: columns[name] for name in COLUMNS}, copy=False)

    def to_polars(self) -> Any:
        """The table as a polars DataFrame with the columns of :meth:`to_pandas`.

        ``antecedent`` is a List column and ``consequent`` a plain column of
        the labels: Int64 when the labels are the item ids, String when they
        are all str, and otherwise each label's ``str()``. Values that do not
        apply to the measure are null. Needs polars (``pip install
        "tallowmere_bnb_extension[polars]"``).
        """
        pl = require("polars", "to_polars()")
        np = require("numpy", "to_polars()")
        columns = self._numpy_columns(np)
        labels = self._labels
        if isinstance(labels, range):
            label_values: Any = None
            dtype = pl.Int64 if len(labels) <= 2**63 else pl.UInt64
        elif all(isinstance(label, str) for label in labels):
            label_values, dtype = list(labels), pl.String
        else:
            label_values, dtype = [str(label) for label in labels], pl.String
        items = np.frombuffer(self._columns["antecedent_items"], dtype=np.uint64)
        consequent_ids = np.frombuffer(self._columns["consequent"], dtype=np.uint64)
        if label_values is None:
            integer = np.int64 if dtype == pl.Int64 else np.uint64
            flat = pl.Series(items.astype(integer), dtype=dtype)
            consequent = pl.Series("consequent", consequent_ids.astype(integer), dtype=dtype)
        else:
            label_series = pl.Series(label_values, dtype=dtype)
            flat = label_series.gather(items.astype(np.int64))
            consequent = label_series.gather(consequent_ids.astype(np.int64)).alias("consequent")
        lengths = np.diff(np.frombuffer(self._columns["antecedent_indptr"], dtype=np.uint64)).astype(np.int64)
        rows = pl.Series("row", np.repeat(np.arange(len(self), dtype=np.int64), lengths))
        antecedent = (
            pl.DataFrame([rows, flat.alias("antecedent")])
            .group_by("row", maintain_order=True)
            .agg(pl.col("antecedent"))
            .get_column("antecedent")
        )
        if len(self) == 0:
            antecedent = pl.Series("antecedent", [], dtype=pl.List(dtype))
        series = {"antecedent": antecedent, "consequent": consequent}
        for name in COLUMNS[2:]:
            values = columns[name]
            s = pl.Series(name, values)
            if values.dtype == np.float64 and name in ("p_value", "log10_p", "statistic"):
                s = s.fill_nan(None)
            series[name] = s
        return pl.DataFrame([series[name] for name in COLUMNS])

    def to_csv(self, path: str | os.PathLike[str] | TextIO | None = None) -> str | None:
        """Write the table as CSV with a header of the column names; return
        the text instead when ``path`` is None. ``path`` may also be an open
        text file.

        ``antecedent`` is a JSON array of the labels (e.g. ``["bread",
        "milk"]``), so that labels holding commas or spaces read back
        unchanged; values that do not apply to the measure are empty cells;
        floats are written with all the digits that read back the same.
        """
        buffer = io.StringIO()
        writer = csv.writer(buffer, lineterminator="\n")
        writer.writerow(COLUMNS)
        for row in self:
            writer.writerow(
                [
                    json.dumps([_json_label(label) for label in row.antecedent], ensure_ascii=False),
                    row.consequent,
                    *("" if value is None else value for value in row[2:]),
                ]
            )
        return _deliver(buffer.getvalue(), path)

    def to_json(self, path: str | os.PathLike[str] | TextIO | None = None) -> str | None:
        """Write the table as a JSON array of objects, one per rule, keyed by
        the column names; return the text instead when ``path`` is None.

        Labels that JSON cannot hold as they are (neither str, int, float,
        bool nor None) are written as their ``str()``. Values that do not
        apply to the measure, and non-finite floats, are null.
        """
        records = []
        for row in self:
            record = row._asdict()
            record["antecedent"] = [_json_label(label) for label in row.antecedent]
            record["consequent"] = _json_label(row.consequent)
            for name in ("p_value", "log10_p", "statistic", "confidence", "lift", "leverage"):
                value = record[name]
                if value is not None and not math.isfinite(value):
                    record[name] = None
            records.append(record)
        return _deliver(json.dumps(records, ensure_ascii=False, allow_nan=False), path)

    def _numpy_columns(self, np: Any) -> dict[str, Any]:
        """Every column but antecedent and consequent, as numpy arrays."""
        c = self._columns
        n = len(self)
        value = np.frombuffer(c["measure_value"], dtype=np.float64)
        f_x = np.frombuffer(c["frequency_x"], dtype=np.uint64).astype(np.int64)
        f_xa = np.frombuffer(c["frequency_xa"], dtype=np.uint64).astype(np.int64)
        f_a = np.frombuffer(c["frequency_a"], dtype=np.uint64).astype(np.int64)
        missing = np.full(n, np.nan)
        if self._search.measure == "fisher":
            # The C library's exp, as for the rows, so both give the same bits.
            p_value = np.fromiter(map(math.exp, value.tolist()), dtype=np.float64, count=n)
            log10_p, statistic = value / _LN10, missing
        else:
            p_value, log10_p, statistic = missing, missing.copy(), -value
        with np.errstate(divide="ignore", invalid="ignore"):
            # The operations of _row_ratios, element by element.
            f_xa_float, f_x_float, f_a_float = (f.astype(np.float64) for f in (f_xa, f_x, f_a))
            n_float = float(self._n_transactions)
            confidence = f_xa_float / f_x_float
            lift = confidence / (f_a_float / n_float)
            leverage = f_xa_float / n_float - (f_x_float * f_a_float) / (n_float * n_float)
        return {
            "negative": np.frombuffer(c["is_negative"], dtype=np.uint8).astype(bool),
            "p_value": p_value,
            "log10_p": log10_p,
            "statistic": statistic,
            "support": f_xa,
            "antecedent_support": f_x,
            "consequent_support": f_a,
            "confidence": confidence,
            "lift": lift,
            "leverage": leverage,
        }

    def _label_array(self, np: Any) -> Any:
        labels = self._labels
        if isinstance(labels, range):
            return None
        return np.fromiter(labels, dtype=object, count=len(labels))

    def _consequent_labels(self, np: Any) -> Any:
        ids = np.frombuffer(self._columns["consequent"], dtype=np.uint64)
        label_array = self._label_array(np)
        if label_array is None:
            return ids.astype(np.int64) if len(self._labels) <= 2**63 else ids
        return label_array[ids.astype(np.intp)]

    def _antecedent_tuples(self, np: Any) -> Any:
        """An object array of one tuple of labels per rule, built per
        antecedent length with one zip each rather than a loop per rule."""
        indptr = np.frombuffer(self._columns["antecedent_indptr"], dtype=np.uint64).astype(np.intp)
        items = np.frombuffer(self._columns["antecedent_items"], dtype=np.uint64)
        label_array = self._label_array(np)
        item_labels = items.tolist() if label_array is None else label_array[items.astype(np.intp)]
        if label_array is None:
            item_labels = np.fromiter(item_labels, dtype=object, count=len(item_labels))
        lengths = np.diff(indptr)
        out = np.empty(len(self), dtype=object)
        for length in np.unique(lengths).tolist():
            rows = np.flatnonzero(lengths == length)
            starts = indptr[:-1][rows]
            parts = [item_labels[starts + k].tolist() for k in range(length)]
            out[rows] = np.fromiter(zip(*parts), dtype=object, count=len(rows))
        return out

    # -- protocols --------------------------------------------------------------------

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, RuleTable):
            return NotImplemented
        return (
            self._search == other._search
            and self._n_transactions == other._n_transactions
            and tuple(self._labels) == tuple(other._labels)
            and all(self._columns[name] == other._columns[name] for name in _FORMATS)
        )

    __hash__ = None  # type: ignore[assignment]

    def __reduce__(self) -> tuple[Any, tuple[Any, ...]]:
        # Everything significant() may need is worked out now, so that the
        # pickle does not have to carry the data.
        n_present = self._n_present
        if n_present is None and self._data is not None:
            n_present = self._present_items()
        tarone = self._tarone
        if (
            tarone is None
            and self._data is not None
            and self._search.measure == "fisher"
            and self._search.max_items == 2
            and self._search.polarity == "positive"
        ):
            tarone = self._tarone_analysis()
        columns = {name: self._columns[name].tobytes() for name in _FORMATS}
        return (
            _restore,
            (
                columns,
                self._labels,
                self._n_transactions,
                self._search.measure,
                self._search.polarity,
                self._search.max_items,
                n_present,
                tarone,
            ),
        )

    def __repr__(self) -> str:
        return _render(self)

    def __str__(self) -> str:
        return _render(self)


def _restore(
    columns: dict[str, bytes],
    labels: Sequence[Hashable],
    n_transactions: int,
    measure: str,
    polarity: str,
    max_items: int,
    n_present: int | None,
    tarone: TaroneAnalysis | None,
) -> RuleTable:
    """Unpickles a RuleTable; needs no optional library."""
    return RuleTable._make(
        columns, labels, n_transactions, _Search(measure, polarity, max_items), None, n_present, tarone
    )


def _row_ratios(f_xa: float, f_x: float, f_a: float, n: float) -> tuple[float, float, float]:
    """(confidence, lift, leverage) of one rule. Leverage takes exactly the
    operations of the search's leverage measure, so for measure="leverage"
    it equals the statistic; DataFrames repeat these operations on arrays.
    A zero divisor (which no returned rule has) gives inf or NaN, as numpy's
    division would."""
    confidence = _divide(f_xa, f_x)
    lift = _divide(confidence, _divide(f_a, n))
    leverage = _divide(f_xa, n) - _divide(f_x * f_a, n * n)
    return confidence, lift, leverage


def _divide(a: float, b: float) -> float:
    if b:
        return a / b
    return math.nan if a == 0 or math.isnan(a) else math.copysign(math.inf, a)


def _json_label(label: Hashable) -> Any:
    return label if label is None or isinstance(label, (str, int, float, bool)) else str(label)


def _deliver(text: str, path: str | os.PathLike[str] | TextIO | None) -> str | None:
    if path is None:
        return text
    if isinstance(path, (str, os.PathLike)):
        with open(path, "w", encoding="utf-8", newline="") as file:
            file.write(text)
    else:
        path.write(text)
    return None


# -- printing -------------------------------------------------------------------

_HEAD_ROWS, _TAIL_ROWS, _MAX_SHOWN = 10, 5, 20


def _format_p(log10_p: float) -> str:
    """A p-value from its log10, so that underflowed ones still print."""
    if log10_p >= -4:
        return f"{10.0**log10_p:.3g}"
    exponent = math.floor(log10_p)
    mantissa = 10.0 ** (log10_p - exponent)
    if mantissa >= 9.995:
        mantissa, exponent = 1.0, exponent + 1
    return f"{mantissa:.2f}e{exponent}"


def _rule_text(row: Rule) -> tuple[str, str]:
    antecedent = "{" + ", ".join(str(label) for label in row.antecedent) + "}"
    return antecedent, ("→ ¬" if row.negative else "→ ") + str(row.consequent)


def _render(table: RuleTable) -> str:
    n = len(table)
    plural = "rule" if n == 1 else "rules"
    header = (
        f"RuleTable: {n} {plural} in {table.n_transactions} transactions "
        f"(measure={table.measure!r}, rules={table.polarity!r}, max_items={table.max_items})"
    )
    if n == 0:
        return header
    shown = list(range(n)) if n <= _MAX_SHOWN else [*range(_HEAD_ROWS), -1, *range(n - _TAIL_ROWS, n)]
    fisher = table.measure == "fisher"
    names = ["", "antecedent", "consequent", "p_value" if fisher else "statistic", "support", "confidence", "lift"]
    lines: list[list[str]] = [names]
    for i in shown:
        if i < 0:
            lines.append(["…"] + [""] * (len(names) - 1))
            continue
        row = table[i]
        antecedent, consequent = _rule_text(row)
        measure = _format_p(row.log10_p) if fisher else f"{row.statistic:.4g}"  # type: ignore[arg-type]
        lines.append(
            [str(i), antecedent, consequent, measure, str(row.support), f"{row.confidence:.3f}", f"{row.lift:.3g}"]
        )
    widths = [max(len(line[k]) for line in lines) for k in range(len(names))]
    left = {1, 2}
    text = [header]
    for line in lines:
        cells = [cell.ljust(widths[k]) if k in left else cell.rjust(widths[k]) for k, cell in enumerate(line)]
        text.append("  ".join(cells).rstrip())
    return "\n".join(text)
