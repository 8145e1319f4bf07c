"""RuleTable.plot and TaroneAnalysis.plot draw with matplotlib's Agg backend
into a PNG, on the Axes given or on a new figure's."""

import random

import pytest

import tallowmere as tm

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
from matplotlib.axes import Axes  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402


@pytest.fixture(scope="module")
def baskets():
    rng = random.Random(5)
    rows = []
    for _ in range(400):
        row = {item for item in ("bread", "milk", "tea", "jam", "eggs") if rng.random() < 0.3}
        if "bread" in row and rng.random() < 0.8:
            row.add("butter")
        rows.append(sorted(row))
    return tm.Transactions.from_baskets(rows)


DRAWINGS = {
    "fisher rules": lambda data, ax: tm.find_rules(data, threshold=1.0, rules="both").plot(ax=ax, n_labels=5),
    "chi2 rules": lambda data, ax: tm.find_rules(data, measure="chi2", threshold=0.0).plot(ax=ax),
    "no rules": lambda data, ax: tm.find_rules(data, threshold=1e-300).plot(ax=ax),
    "tarone": lambda data, ax: tm.tarone(data).plot(ax=ax),
    "tarone at another alpha": lambda data, ax: tm.tarone(data).plot(ax=ax, alpha=0.001),
    "tarone without pairs": lambda data, ax: tm.tarone([["milk"]]).plot(ax=ax),
}


@pytest.mark.parametrize("name", DRAWINGS)
def test_plots_render_to_a_png(baskets, tmp_path, name):
    figure = Figure()
    ax = figure.subplots()
    assert DRAWINGS[name](baskets, ax) is ax
    path = tmp_path / "picture.png"
    figure.savefig(path)
    assert path.read_bytes().startswith(b"\x89PNG") and path.stat().st_size > 1000


def test_the_best_rules_are_labelled_once_per_point(baskets):
    table = tm.find_rules(baskets, max_items=2, threshold=1.0)
    ax = table.plot(n_labels=4)
    try:
        texts = "\n".join(text.get_text() for text in ax.texts).splitlines()
        # a -> b and b -> a share one point, and its label names both.
        assert sorted(texts) == sorted(" ".join(tm._table._rule_text(row)) for row in table[:4])
        assert len(ax.texts) < 4
    finally:
        import matplotlib.pyplot as plt

        plt.close(ax.figure)


def test_without_an_axes_a_new_figure_is_made(baskets):
    import matplotlib.pyplot as plt

    first, second = tm.tarone(baskets).plot(), tm.tarone(baskets).plot()
    try:
        assert isinstance(first, Axes) and first.figure is not second.figure
    finally:
        plt.close("all")
