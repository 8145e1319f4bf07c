"""find_rules: the rule search on labelled data."""

from __future__ import annotations

from collections.abc import Callable, Hashable, Iterable
from typing import Any

from . import _engine
from ._progress import Progress, check_progress, with_progress
from ._table import RuleTable, _Search
from ._transactions import Transactions, as_transactions
from ._validation import check_choice, check_integer, check_real

_POLARITIES = {"positive": 1, "negative": 2, "both": 3}
_MEASURES = {"fisher": 1, "chi2": 3, "mutual_information": 4, "leverage": 5}


def find_rules(
    data: Any,
    *,
    top: int = 100,
    max_items: int = 3,
    rules: str = "positive",
    measure: str = "fisher",
    threshold: float = 0.05,
    min_support: int = 1,
    min_confidence: float = 0.0,
    consequents: Iterable[Hashable] | None = None,
    exclude_consequents: Iterable[Hashable] | None = None,
    exclude_items: Iterable[Hashable] | None = None,
    forbidden: Iterable[tuple[Hashable, Hashable]] | None = None,
    consequent_only: Iterable[Hashable] | None = None,
    exact: bool = True,
    progress: bool | Callable[[Progress], object] | None = None,
    threads: int | None = None,
) -> RuleTable:
    """Find dependency rules X -> A (and X -> not A) in ``data`` by
    best-first branch and bound, and return at most ``top`` of them, best
    first, as a :class:`RuleTable`.

    ``data`` is a :class:`Transactions` or anything its constructors take: a
    one-hot pandas or polars DataFrame or 2-D numpy array
    (:meth:`Transactions.from_onehot`), a scipy sparse matrix
    (:meth:`Transactions.from_sparse`), or an iterable of baskets of labels
    (:meth:`Transactions.from_baskets`). A list of equal-length rows holding
    only 0s and 1s is read as baskets of the items 0 and 1, with a warning
    that points to ``from_onehot``. To search the same data several times,
    build the ``Transactions`` once.

    Options (keyword only):

    * ``top``: at most this many rules, best first (``2**64 - 1`` for all
      that pass ``threshold``).
    * ``max_items``: the most items of a rule, antecedent and consequent
      together (so antecedents have at most ``max_items - 1`` items); >= 2.
    * ``rules``: "positive" (X -> A), "negative" (X -> not A) or "both".
    * ``measure``: "fisher" (one-sided Fisher exact test, ranked by
      p-value), "chi2" (chi-squared with continuity correction),
      "mutual_information" (in bits) or "leverage"; the others are ranked
      by their statistic, largest first.
    * ``threshold``: for "fisher" the largest p-value of a rule, in (0, 1];
      for the other measures the smallest value of the statistic.
    * ``min_support``: the least support of any itemset the search visits
      (X together with A, also for a negative rule X -> not A);
      ``min_confidence``: the least confidence of a rule, in [0, 1].
    * ``consequents`` (only these labels as consequents),
      ``exclude_consequents`` (never these), ``exclude_items`` (these never
      enter a rule), ``forbidden`` (pairs ``(antecedent label, consequent
      label)`` that no rule may have together) and ``consequent_only``
      (these only as consequents) take labels. A given list, even an empty
      one, is used; only None means no restriction.
    * ``progress``: True shows a live status line on stderr while the
      search runs (through tqdm when it is installed; nothing when stderr is
      not a terminal), cleared when the search ends. A callable is called
      with a :class:`~tallowmere.Progress` at most ten times a second; an
      exception it raises stops the search and propagates. None or False
      (the default): no progress.
    * ``threads``: how many threads the search may use, at least 1; None
      (the default) means the environment variable
      ``TALLOWMERE_NUM_THREADS``, or else the cores this process may use.
      Helper threads come from one pool that every call shares, so calls
      from several threads never run more helpers than it holds, and a
      search borrows only as many as it can keep busy. The result is the
      same, bit for bit, for any number of threads.

    Which rules come back (``exact``):

    * ``exact=True`` (the default): the result is defined without reference
      to the order of the search. A *candidate* is a rule X -> A or
      X -> not A, for the polarities of ``rules``, with X non-empty, A not
      in X, at most ``max_items`` items in all, at least ``min_support``
      transactions holding X and A together, a confidence of at least
      ``min_confidence``, and allowed by the options. A candidate is
      *admitted* when its value shows a dependency (a p-value below 1 for
      "fisher", a statistic above 0 otherwise) and is strictly better than
      the value of every admitted rule with one antecedent item fewer, the
      same consequent and the same polarity -- so a longer rule must beat
      each of its admitted generalisations. The result is the ``top``
      admitted rules with the best values within ``threshold``. Because
      admission does not depend on the search, a larger ``top`` only
      appends rules to a smaller one's result, and a stricter
      ``threshold`` only removes rules from the end.
    * ``exact=False``: the search of
      ``tallowmere_bnb_extension.find_rules_from_data`` with the same item
      ids, so the rules are exactly its rules for the mapped arguments
      (top -> q, max_items -> l_max, rules -> t_type 1/2/3, measure ->
      measure_type 1/3/4/5, threshold -> m_threshold, min_support ->
      min_fr, min_confidence -> min_cf, k = n_items - 1). There a rule is
      checked only against the generalisations the search admitted *before*
      it, and an itemset is pruned as soon as no rule whose consequent lies
      outside it can still reach the threshold or beat the ``top``-th value
      found so far; so a smaller ``top`` or a stricter ``threshold`` can
      leave out a rule that a larger one returns, and a listed rule can
      sit beside a better generalisation of itself.

    Either way, rules with equal values are ordered positive before
    negative, then by the item ids of the antecedent, then of the
    consequent.

    Returns a :class:`RuleTable`; its :meth:`RuleTable.significant` applies
    a multiple-testing correction. Raises ``ValueError`` naming the argument
    for a value it does not allow (an unknown name, ``top`` < 0,
    ``max_items`` < 2, a Fisher ``threshold`` outside (0, 1], a label that
    is not in the data), and ``TypeError`` for a value of the wrong type.
    """
    q = check_integer("top", top, 0)
    l_max = check_integer("max_items", max_items, 2)
    t_type = _POLARITIES[check_choice("rules", rules, tuple(_POLARITIES))]
    measure_type = _MEASURES[check_choice("measure", measure, tuple(_MEASURES))]
    m_threshold = check_real("threshold", threshold)
    if measure == "fisher" and not 0.0 < m_threshold <= 1.0:
        raise ValueError(f"threshold must be a p-value in (0, 1] for measure='fisher', got {threshold!r}")
    min_fr = check_integer("min_support", min_support, 0)
    min_cf = check_real("min_confidence", min_confidence)
    thread_count = None if threads is None else check_integer("threads", threads, 1)
    if not 0.0 <= min_cf <= 1.0:
        raise ValueError(f"min_confidence must be in [0, 1], got {min_confidence!r}")
    progress = check_progress(progress)

    transactions = as_transactions(data, "find_rules")
    raw = with_progress(progress, measure, _engine.find_rules)(
        transactions._indptr,
        transactions._indices,
        transactions.n_items,
        q=q,
        l_max=l_max,
        t_type=t_type,
        m_threshold=m_threshold,
        min_fr=min_fr,
        min_cf=min_cf,
        measure_type=measure_type,
        required_consequents=_item_ids(transactions, "consequents", consequents),
        excluded_consequents=_item_ids(transactions, "exclude_consequents", exclude_consequents),
        excluded_attributes=_item_ids(transactions, "exclude_items", exclude_items),
        constraints=_item_pairs(transactions, "forbidden", forbidden),
        consequent_only=_item_ids(transactions, "consequent_only", consequent_only),
        exact=bool(exact),
        threads=thread_count,
    )
    return RuleTable._make(
        raw, transactions.labels, raw["n_transactions"], _Search(measure, rules, l_max), transactions
    )


def _item_id(transactions: Transactions, name: str, label: Hashable) -> int:
    item = transactions._item_id(label)
    if item is None:
        raise ValueError(f"{name}: {label!r} is not an item label of the data")
    return item


def _labels_of(name: str, values: Iterable[Any]) -> list[Any]:
    if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
        raise TypeError(f"{name} must be a list of labels, not {type(values).__name__}; e.g. {name}=[{values!r}]")
    return list(values)


def _item_ids(transactions: Transactions, name: str, labels: Iterable[Hashable] | None) -> list[int] | None:
    if labels is None:
        return None
    return [_item_id(transactions, name, label) for label in _labels_of(name, labels)]


def _item_pairs(
    transactions: Transactions, name: str, pairs: Iterable[tuple[Hashable, Hashable]] | None
) -> list[tuple[int, int]] | None:
    if pairs is None:
        return None
    result = []
    for pair in _labels_of(name, pairs):
        if isinstance(pair, (str, bytes)) or not isinstance(pair, Iterable) or len(members := list(pair)) != 2:
            raise ValueError(f"{name} must hold pairs (antecedent label, consequent label), got {pair!r}")
        result.append((_item_id(transactions, name, members[0]), _item_id(transactions, name, members[1])))
    return result
