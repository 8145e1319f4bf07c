"""Live progress of a rule search: the figures handed to a caller's
callback, and the status line that ``progress=True`` shows on stderr."""

from __future__ import annotations

import functools
import importlib
import math
import shutil
import sys
from collections.abc import Callable
from typing import Any, NamedTuple, TextIO, TypeVar

_LN10 = math.log(10.0)
_R = TypeVar("_R")


class Progress(NamedTuple):
    """How far a running search has come, as handed to a ``progress``
    callable of :func:`~tallowmere.find_rules` (at most ten times a second).

    * ``nodes_expanded``: itemsets the search has looked at so far; only
      grows.
    * ``nodes_queued``: itemsets still waiting to be looked at; grows and
      shrinks as the search goes.
    * ``rules_kept``: rules found so far that would be returned if the search
      stopped now (at most ``top``); only grows.
    * ``threshold``: what a rule must reach now to be kept, on the scale of
      ``find_rules``'s ``threshold``: the largest p-value for Fisher (only
      falls), the least statistic for the other measures (only rises). It
      starts at ``threshold`` and tightens once ``top`` rules are kept.
    * ``log10_threshold``: ``log10`` of the p-value for Fisher, finite even
      where ``threshold`` underflows to 0.0; None for the other measures.
    * ``elapsed``: seconds since the search started.
    """

    nodes_expanded: int
    nodes_queued: int
    rules_kept: int
    threshold: float
    log10_threshold: float | None
    elapsed: float


ProgressCallback = Callable[[Progress], object]


def check_progress(value: Any) -> bool | ProgressCallback | None:
    if value is None or isinstance(value, bool) or callable(value):
        return value  # type: ignore[no-any-return]
    raise TypeError(f"progress must be True, False, None or a callable, got {type(value).__name__}")


def with_progress(
    progress: bool | ProgressCallback | None, measure: str, search: Callable[..., _R]
) -> Callable[..., _R]:
    """`search` (the engine's find_rules) with its `progress` keyword filled
    in from the caller's ``progress`` option. Written as a wrapper around the
    call so that the call site keeps its arguments as they are."""
    if not progress:
        return search

    @functools.wraps(search)
    def searching(*args: Any, **kwargs: Any) -> _R:
        fisher = measure == "fisher"
        if progress is True:
            line = StatusLine.on_stderr(fisher)
            if line is None:
                return search(*args, **kwargs)
            try:
                return search(*args, **kwargs, progress=_translated(line.show, fisher))
            finally:
                line.close()
        return search(*args, **kwargs, progress=_translated(progress, fisher))

    return searching


def _translated(callback: ProgressCallback, fisher: bool) -> Callable[[int, int, int, float, float], object]:
    """The engine's figures (the threshold on its own scale, lower is better)
    as a Progress on the caller's scale."""
    if fisher:

        def report(expanded: int, queued: int, kept: int, value: float, elapsed: float) -> object:
            return callback(Progress(expanded, queued, kept, math.exp(value), value / _LN10, elapsed))

    else:

        def report(expanded: int, queued: int, kept: int, value: float, elapsed: float) -> object:
            return callback(Progress(expanded, queued, kept, -value, None, elapsed))

    return report


def format_log10_p(log10_p: float) -> str:
    """A p-value in scientific notation from its log10, so that p-values
    whose float underflows still print (``1.55e-348``)."""
    if not math.isfinite(log10_p):
        return "0" if log10_p < 0 else "nan"
    exponent = math.floor(log10_p)
    mantissa = 10.0 ** (log10_p - exponent)
    if round(mantissa, 2) >= 10.0:
        mantissa, exponent = 1.0, exponent + 1
    return f"{mantissa:.2f}e{exponent:+03d}"


class StatusLine:
    """One line on a terminal, rewritten in place and cleared at the end:
    through tqdm when it is installed, as a plain carriage-return line
    otherwise."""

    def __init__(self, stream: TextIO, fisher: bool, tqdm: Any) -> None:
        self._stream = stream
        self._fisher = fisher
        self._tqdm = tqdm
        self._bar: Any = None
        # The widest text that may be on the line: recorded before it is
        # written, so that a Ctrl-C in the middle of writing (or of making
        # the bar, which writes) still leaves a line to clear.
        self._width = 0
        self._broken = False

    @classmethod
    def on_stderr(cls, fisher: bool) -> StatusLine | None:
        """A status line on sys.stderr, or None when stderr is not a
        terminal (a log file or a pipe should not fill with status lines)."""
        stream = sys.stderr
        try:
            if stream is None or not stream.isatty():
                return None
        except (AttributeError, ValueError, OSError):
            return None
        try:
            tqdm = importlib.import_module("tqdm").tqdm
        except ImportError:
            tqdm = None
        return cls(stream, fisher, tqdm)

    def _bound(self, figures: Progress) -> str:
        if self._fisher:
            assert figures.log10_threshold is not None
            return f"p ≤ {format_log10_p(figures.log10_threshold)}"
        return f"value ≥ {figures.threshold:.4g}"

    def show(self, figures: Progress) -> None:
        # A terminal that went away must not stop the search it reports on.
        if self._broken:
            return
        try:
            if self._tqdm is not None:
                self._show_bar(figures)
            else:
                self._show_plain(figures)
        except (OSError, ValueError):
            self._broken = True

    def _show_bar(self, figures: Progress) -> None:
        postfix = f"{figures.nodes_queued:,} queued, {figures.rules_kept:,} rules, {self._bound(figures)}"
        if self._bar is None:
            # Made at the first report, so that a search too short to report
            # leaves no trace on the terminal.
            self._width = _columns()
            self._bar = self._tqdm(
                desc="searching",
                unit=" nodes",
                unit_scale=True,
                initial=figures.nodes_expanded,
                postfix=postfix,
                file=self._stream,
                leave=False,
                dynamic_ncols=True,
                mininterval=0,
            )
            # The bar's clock starts with the search, not with its first report.
            self._bar.start_t -= figures.elapsed
            return
        self._bar.set_postfix_str(postfix, refresh=False)
        self._bar.update(figures.nodes_expanded - self._bar.n)

    def _show_plain(self, figures: Progress) -> None:
        text = (
            f"searching: {figures.nodes_expanded:,} nodes, {figures.nodes_queued:,} queued, "
            f"{figures.rules_kept:,} rules, {self._bound(figures)}, {figures.elapsed:.1f} s"
        )
        # A line longer than the terminal would wrap, and \r would then
        # rewrite only its last part.
        text = text[: _columns()]
        padded = text.ljust(self._width)
        self._width = len(padded)
        self._stream.write("\r" + padded)
        self._stream.flush()

    def close(self) -> None:
        try:
            if self._bar is not None:
                self._bar.close()
            elif self._width:
                self._stream.write("\r" + " " * self._width + "\r")
                self._stream.flush()
        except (OSError, ValueError):
            pass


def _columns() -> int:
    """The widest line that does not wrap on the terminal."""
    return max(shutil.get_terminal_size().columns - 1, 1)
