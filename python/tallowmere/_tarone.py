"""Tarone's effective number of tests over the pairwise tests of labelled
data."""

from __future__ import annotations

import math
from typing import Any, NamedTuple

from . import _engine
from ._transactions import Transactions, as_transactions
from ._validation import check_alpha

_LN10 = math.log(10.0)


class SpectrumEntry(NamedTuple):
    """Pairs of items whose smallest attainable one-sided Fisher p-value is
    ``10 ** log10_min_p``. ``log10_min_p`` is finite however small the
    p-value is."""

    log10_min_p: float
    pair_count: int


class TaroneAnalysis:
    """Tarone's analysis of the pairwise tests between the items of some
    data, as returned by :func:`tarone`.

    Every pair of items {a, b} is one hypothesis (``n_hypotheses`` =
    C(n_items, 2)), tested with the one-sided Fisher exact test conditional
    on the two item supports. Given the supports, each pair has a smallest
    p-value it could ever reach; a pair whose smallest p-value is above the
    corrected threshold can never be significant and need not be counted.
    ``m_eff`` is the smallest m such that at most m pairs could reach
    ``alpha / m``, and ``threshold`` = ``alpha / m_eff`` controls the
    family-wise error over all pairs at ``alpha``.

    Attributes: ``n_items``, ``n_transactions``, ``n_hypotheses``,
    ``alpha``, ``m_eff``, ``threshold`` and ``spectrum``, a tuple of
    :class:`SpectrumEntry` ascending by smallest attainable p-value whose
    pair counts add up to ``n_hypotheses``. :meth:`threshold_at` and
    :meth:`m_eff_at` answer for any other alpha from the spectrum alone.
    It pickles.
    """

    __slots__ = (
        "_n_items",
        "_n_transactions",
        "_n_hypotheses",
        "_alpha",
        "_m_eff",
        "_threshold",
        "_log_min_p",
        "_pair_count",
    )
    _n_items: int
    _n_transactions: int
    _n_hypotheses: int
    _alpha: float | None
    _m_eff: int | None
    _threshold: float | None
    _log_min_p: memoryview[float]
    _pair_count: memoryview[int]

    def __init__(self) -> None:
        raise TypeError("TaroneAnalysis objects are made by tallowmere.tarone()")

    @classmethod
    def _make(cls, raw: dict[str, Any]) -> TaroneAnalysis:
        self = object.__new__(cls)
        self._n_items = raw["n_items"]
        self._n_transactions = raw["n_transactions"]
        self._n_hypotheses = raw["n_hypotheses"]
        self._alpha = raw["alpha"]
        self._m_eff = raw["m_eff"]
        self._threshold = raw["threshold"]
        # Natural logs, as the core made them: the effective number of tests
        # at another alpha is computed from exactly these values.
        self._log_min_p = memoryview(bytes(raw["spectrum_log_min_p"])).cast("d")
        self._pair_count = memoryview(bytes(raw["spectrum_pair_count"])).cast("Q")
        return self

    @property
    def n_items(self) -> int:
        """Number of item ids (``len(labels)`` of the data)."""
        return int(self._n_items)

    @property
    def n_transactions(self) -> int:
        """Number of transactions."""
        return int(self._n_transactions)

    @property
    def n_hypotheses(self) -> int:
        """Number of pairwise hypotheses, C(n_items, 2)."""
        return int(self._n_hypotheses)

    @property
    def alpha(self) -> float | None:
        """The family-wise error rate the analysis was made for."""
        return self._alpha

    @property
    def m_eff(self) -> int | None:
        """Tarone's effective number of tests at ``alpha``."""
        return self._m_eff

    @property
    def threshold(self) -> float | None:
        """The corrected per-test threshold ``alpha / m_eff``: a pair whose
        p-value is at most this is significant."""
        return self._threshold

    @property
    def spectrum(self) -> tuple[SpectrumEntry, ...]:
        """(log10 of the smallest attainable p-value, number of pairs),
        ascending."""
        return tuple(SpectrumEntry(value / _LN10, count) for value, count in zip(self._log_min_p, self._pair_count))

    def m_eff_at(self, alpha: float) -> int:
        """Tarone's effective number of tests at another ``alpha``, from the
        stored spectrum (no pass over the data)."""
        return int(_engine.effective_tests(self._log_min_p, self._pair_count, self._n_hypotheses, check_alpha(alpha)))

    def threshold_at(self, alpha: float) -> float:
        """The corrected per-test threshold ``alpha / m_eff_at(alpha)``."""
        alpha = check_alpha(alpha)
        return alpha / self.m_eff_at(alpha)

    def plot(self, ax: Any = None, *, alpha: float | None = None) -> Any:
        """Draw the number of pairs that could reach each per-pair
        significance level (a step curve over log10 of the level), the
        number of tests ``alpha`` allows at that level (``alpha / level``),
        and mark ``alpha`` and its threshold ``alpha / m_eff``, where the two
        curves cross. Returns the matplotlib ``Axes``.

        ``ax`` is the Axes to draw on (a new figure's when None); ``alpha``
        defaults to the analysis's own (0.05 when it has none). Needs
        matplotlib (``pip install "tallowmere_bnb_extension[plot]"``).
        """
        from ._plots import plot_tarone

        return plot_tarone(self, ax, alpha)

    def __repr__(self) -> str:
        return (
            f"TaroneAnalysis(n_items={self._n_items}, n_transactions={self._n_transactions}, "
            f"n_hypotheses={self._n_hypotheses}, alpha={self._alpha!r}, m_eff={self._m_eff!r}, "
            f"threshold={self._threshold!r})"
        )

    def __reduce__(self) -> tuple[Any, tuple[Any, ...]]:
        return (
            _restore,
            (
                {
                    "n_items": self._n_items,
                    "n_transactions": self._n_transactions,
                    "n_hypotheses": self._n_hypotheses,
                    "alpha": self._alpha,
                    "m_eff": self._m_eff,
                    "threshold": self._threshold,
                    "spectrum_log_min_p": self._log_min_p.tobytes(),
                    "spectrum_pair_count": self._pair_count.tobytes(),
                },
            ),
        )


def _restore(raw: dict[str, Any]) -> TaroneAnalysis:
    return TaroneAnalysis._make(raw)


def analyse(transactions: Transactions, alpha: float | None) -> TaroneAnalysis:
    """The engine's Tarone analysis of `transactions`."""
    return TaroneAnalysis._make(
        _engine.tarone(transactions._indptr, transactions._indices, transactions.n_items, alpha)
    )


def tarone(data: Any, alpha: float = 0.05) -> TaroneAnalysis:
    """Tarone's effective number of tests for the pairwise tests between the
    items of ``data``, at family-wise error rate ``alpha``.

    ``data`` is anything :func:`find_rules` accepts. The result's
    ``threshold`` (``alpha / m_eff``) is a per-test threshold for the
    *pairwise* one-sided Fisher tests only: it covers rules with one
    antecedent item and positive polarity (``find_rules(data,
    max_items=2)``), where a -> b and b -> a are one test. It says nothing
    about rules with larger antecedents or negative rules; for those use
    ``RuleTable.significant(method="layered")`` or ``"bonferroni"``.

    Smallest attainable p-values are kept as logarithms, so the spectrum
    never underflows however many transactions there are.
    """
    alpha = check_alpha(alpha)
    return analyse(as_transactions(data, "tarone"), alpha)
