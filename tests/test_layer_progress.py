"""Live progress of find_rules: the figures a callable receives, a callable
that stops the search, and the status line of progress=True."""

import io
import math
import random
import sys

import pytest

import tallowmere as tm


@pytest.fixture(scope="module")
def dense():
    """Random rows dense enough that a search with four or five items runs
    for a while and reports several times (with four items, about 0.4 s on
    the machine this was written on; forty items, once enough, now make it
    too short to report)."""
    rng = random.Random(3)
    return tm.Transactions.from_baskets([[i for i in range(60) if rng.random() < 0.5] for _ in range(2000)])


class Enough(Exception):
    pass


@pytest.mark.parametrize(
    "measure, threshold, tightens",
    [("fisher", 1.0, lambda a, b: b <= a), ("chi2", 0.0, lambda a, b: b >= a)],
)
def test_the_figures_grow_and_a_raising_callback_stops_the_search(dense, measure, threshold, tightens):
    seen = []

    def stop_after_five(figures):
        seen.append(figures)
        if len(seen) == 5:
            raise Enough

    # Without the raise this search runs for minutes.
    with pytest.raises(Enough):
        tm.find_rules(dense, max_items=5, top=10, measure=measure, threshold=threshold, progress=stop_after_five)
    assert len(seen) == 5 and all(isinstance(figures, tm.Progress) for figures in seen)
    for before, after in zip(seen, seen[1:]):
        assert after.nodes_expanded > before.nodes_expanded
        assert after.rules_kept >= before.rules_kept
        assert tightens(before.threshold, after.threshold)
        # At most ten reports a second.
        assert after.elapsed - before.elapsed >= 0.09
    assert tightens(threshold, seen[0].threshold)
    assert seen[-1].rules_kept == 10 and seen[-1].nodes_queued > 0
    if measure == "fisher":
        assert all(math.isclose(f.log10_threshold, math.log10(f.threshold)) for f in seen if f.threshold > 0)
    else:
        assert all(f.log10_threshold is None for f in seen)


def test_progress_changes_no_result(dense):
    seen = []
    with_progress = tm.find_rules(dense, max_items=4, top=10, threshold=1.0, progress=seen.append)
    assert seen, "the search was too short to report"
    assert with_progress == tm.find_rules(dense, max_items=4, top=10, threshold=1.0)
    assert with_progress == tm.find_rules(dense, max_items=4, top=10, threshold=1.0, progress=False)


@pytest.mark.parametrize("value", [1, "yes", [print]])
def test_progress_must_be_a_flag_or_a_callable(value):
    with pytest.raises(TypeError, match="progress must be True, False, None or a callable"):
        tm.find_rules([[0, 1]], progress=value)


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("display", ["plain", "tqdm"])
def test_the_status_line_is_shown_on_a_terminal_and_cleared(dense, monkeypatch, display):
    if display == "tqdm":
        pytest.importorskip("tqdm")
    else:
        monkeypatch.setitem(sys.modules, "tqdm", None)  # as if it were not installed
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    tm.find_rules(dense, max_items=4, top=10, threshold=1.0, progress=True)
    text = terminal.getvalue()
    assert "searching" in text and "10 rules" in text and "p ≤ " in text
    # The line is rewritten in place, and blanked out at the end.
    assert "\n" not in text
    assert text.endswith("\r") and text.split("\r")[-2].strip() == ""


def test_no_status_line_when_stderr_is_not_a_terminal(dense, monkeypatch):
    log = io.StringIO()
    monkeypatch.setattr(sys, "stderr", log)
    tm.find_rules(dense, max_items=4, top=10, threshold=1.0, progress=True)
    assert log.getvalue() == ""
