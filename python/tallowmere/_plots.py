"""Pictures of results, drawn with matplotlib (the optional extra [plot]),
which is imported only when a plot is asked for."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

from ._optional import require
from ._table import _rule_text
from ._validation import check_alpha, check_integer

if TYPE_CHECKING:
    from ._table import RuleTable
    from ._tarone import TaroneAnalysis

_LN10 = math.log(10.0)


def _axes(ax: Any, feature: str) -> Any:
    """The caller's Axes, or the Axes of a new pyplot figure."""
    require("matplotlib", feature)
    if ax is None:
        plt = require("matplotlib.pyplot", feature)
        _, ax = plt.subplots()
    return ax


def plot_rules(table: RuleTable, ax: Any, n_labels: int, cmap: Any, scatter_options: dict[str, Any]) -> Any:
    n_labels = check_integer("n_labels", n_labels, 0)
    axes = _axes(ax, "RuleTable.plot()")
    fisher = table.measure == "fisher"
    c = table._columns
    n = float(table.n_transactions)
    support = c["frequency_xa"].tolist()
    if fisher:
        height = [-value / _LN10 for value in c["measure_value"]]
    else:
        height = [-value for value in c["measure_value"]]
    # Returned rules have both supports above zero, so no division fails.
    lift = [(xa / x) / (a / n) for xa, x, a in zip(support, c["frequency_x"], c["frequency_a"])]
    if support:
        options: dict[str, Any] = {"s": 16, "edgecolors": "none", "cmap": cmap, **scatter_options}
        logarithmic = min(lift) > 0 and "norm" not in options
        if logarithmic:
            # Lift is a ratio: 0.5 and 2 lie equally far from independence.
            options["norm"] = require("matplotlib.colors", "RuleTable.plot()").LogNorm()
        points = axes.scatter(support, height, c=lift, **options)
        bar = axes.figure.colorbar(points, ax=axes, label="lift")
        if logarithmic:
            ticker = require("matplotlib.ticker", "RuleTable.plot()")
            bar.ax.yaxis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
            bar.ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda value, _: f"{value:g}"))
            bar.ax.yaxis.set_minor_formatter(ticker.NullFormatter())
        if min(support) > 0:
            # Supports of basket data span orders of magnitude.
            axes.set_xscale("log")
    # One label per point: a -> b and b -> a share their support and (up to
    # rounding) their p-value, and two labels on one point would print over
    # each other.
    labels: dict[tuple[int, float], list[str]] = {}
    for i in range(min(n_labels, len(support))):
        labels.setdefault((support[i], round(height[i], 6)), []).append(" ".join(_rule_text(table[i])))
    _annotate_apart(axes, labels)
    plural = "rule" if len(support) == 1 else "rules"
    axes.set_title(f"{len(support)} {plural} in {table.n_transactions} transactions ({table.measure})")
    axes.set_xlabel("support (transactions with the antecedent and the consequent)")
    axes.set_ylabel("−log10 p" if fisher else table.measure)
    return axes


_LABEL_POINTS = 7.0  # the size of "x-small" text beside a default 10-point font


def _annotate_apart(axes: Any, labels: dict[tuple[int, float], list[str]]) -> None:
    """Writes each label to the right of its point, moving it down (with a
    line from the point to the label's left edge) where it would cover a
    label written before it. Text sizes are estimated, not measured, so that
    no drawing is needed."""
    if not labels:
        return
    axes.margins(y=0.08)  # room for the labels of the highest points
    axes.autoscale_view()
    to_points = 72.0 / axes.figure.dpi
    taken: list[tuple[float, float, float, float]] = []  # left, bottom, right, top, in points
    for (x, y), texts in labels.items():
        px, py = axes.transData.transform((x, y))
        px, py = px * to_points, py * to_points
        width = max(map(len, texts)) * 0.6 * _LABEL_POINTS
        height = len(texts) * 1.3 * _LABEL_POINTS
        dx, dy = 5.0, 0.0  # of the label's left middle from the point
        box = (px + dx, py + dy - height / 2, px + dx + width, py + dy + height / 2)
        for _ in range(len(taken)):
            clash = [b for b in taken if box[0] < b[2] and b[0] < box[2] and box[1] < b[3] and b[1] < box[3]]
            if not clash:
                break
            # Below the labels in the way, and further right, so that the
            # line from the point shows which point the label belongs to.
            dx, dy = 16.0, min(b[1] for b in clash) - 1.0 - height / 2 - py
            box = (px + dx, py + dy - height / 2, px + dx + width, py + dy + height / 2)
        taken.append(box)
        line = {"arrowstyle": "-", "relpos": (0.0, 0.5), "linewidth": 0.6, "color": "0.35", "shrinkB": 2}
        axes.annotate(
            "\n".join(texts),
            (x, y),
            xytext=(dx, dy),
            textcoords="offset points",
            fontsize=_LABEL_POINTS,
            verticalalignment="center",
            **({"arrowprops": line} if dy != 0.0 else {}),
        )


def plot_tarone(analysis: TaroneAnalysis, ax: Any, alpha: float | None) -> Any:
    if alpha is None:
        alpha = analysis.alpha if analysis.alpha is not None else 0.05
    alpha = check_alpha(alpha)
    axes = _axes(ax, "TaroneAnalysis.plot()")
    n_hypotheses = analysis.n_hypotheses
    axes.set_xlabel("log10 of the per-pair significance level δ")
    axes.set_ylabel("pairs that can reach p ≤ δ (testable)")
    if n_hypotheses == 0:
        axes.set_title("Tarone: no pairs of items to test")
        return axes
    m_eff = analysis.m_eff_at(alpha)
    log_alpha = math.log10(alpha)
    log_threshold = log_alpha - math.log10(m_eff)
    # From a tenth of Bonferroni's level (below it every pair counts, and
    # every pair fits into alpha's budget) up to a level of 1.
    left = log_alpha - math.log10(n_hypotheses) - 1.0
    levels, counts = [left], [0]
    for entry in analysis.spectrum:
        if entry.log10_min_p <= left:
            counts[0] += entry.pair_count
        else:
            levels.append(entry.log10_min_p)
            counts.append(counts[-1] + entry.pair_count)
    levels.append(0.0)
    counts.append(counts[-1])
    axes.step(levels, counts, where="post", label="testable pairs")
    budget = [left + (0.0 - left) * k / 200 for k in range(201)]
    axes.plot(budget, [10.0 ** (log_alpha - x) for x in budget], linestyle="--", label="α / δ (tests α allows)")
    axes.axhline(n_hypotheses, color="grey", linestyle=":", label=f"all pairs ({n_hypotheses:,})")
    axes.axvline(log_alpha, color="tab:green", linewidth=1, label=f"α = {alpha:g}")
    axes.axvline(
        log_threshold,
        color="tab:red",
        linewidth=1,
        label=f"threshold α / m_eff = {10.0**log_threshold:.3g} (m_eff = {m_eff:,})",
    )
    axes.plot([log_threshold], [m_eff], "o", color="tab:red")
    axes.set_yscale("log")
    axes.set_ylim(0.5, n_hypotheses * 20.0)
    axes.set_xlim(left, -0.02 * left)
    axes.set_title(f"Tarone's effective number of tests: {n_hypotheses:,} pairs of {analysis.n_items:,} items")
    axes.legend(fontsize="small", loc="lower left")
    return axes
