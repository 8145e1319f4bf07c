"""The command line: ``tallowmere rules FILE`` and ``tallowmere tarone FILE``.

Data goes to stdout (or to ``--output``), messages to stderr. Exit codes: 0
success, 1 a problem with the data or the files (one line, no traceback), 2
a usage error (argparse's message), 130 interrupted by Ctrl-C. Files named
by ``--output`` and ``--plot`` are written to a temporary file beside them
and renamed into place, so an interrupted run leaves nothing half-written.
"""

from __future__ import annotations

import argparse
import contextlib
import csv
import io
import json
import math
import os
import sys
import tempfile
import zlib
from collections.abc import Callable, Iterator, Sequence
from typing import Any, BinaryIO

from ._errors import DataFormatError
from ._files import baskets_from_bytes, fimi_from_bytes
from ._optional import require
from ._progress import format_log10_p
from ._search import find_rules
from ._table import RuleTable, _rule_text
from ._tarone import TaroneAnalysis, tarone
from ._transactions import Transactions
from ._validation import U64_MAX

PROG = "tallowmere"

DESCRIPTION = """\
Statistically sound dependency rules X -> A in transactional data, found
exactly by best-first branch and bound and ranked by Fisher's exact test (or
chi-squared, mutual information or leverage), and Tarone's effective number
of pairwise tests.

FILE holds one transaction per line: FIMI item ids separated by spaces (the
default), or labels separated by --sep (--input baskets). It may be
gzip-compressed; - reads standard input."""

EXAMPLES = """\
examples:
  tallowmere rules retail.dat.gz --top 20
  tallowmere rules baskets.csv --input baskets --sep , --significant 0.05
  tallowmere rules data.dat --labels items.txt --format csv --output rules.csv --plot rules.png
  zcat data.dat.gz | tallowmere rules - --measure chi2 --max-items 2
  tallowmere tarone retail.dat.gz --alpha 0.01 --format json

exit status: 0 success, 1 a data or file error, 2 a usage error, 130 interrupted."""

RULES_EXAMPLES = """\
examples:
  tallowmere rules retail.dat.gz --top 20
  tallowmere rules baskets.csv --input baskets --sep , --significant 0.05 --method layered
  tallowmere rules data.dat --labels items.txt --format json --output rules.json

The table shows each rule as antecedent -> consequent with its p-value (the
statistic for the other measures), support, confidence and lift; CSV and
JSON hold every column. --labels FILE names FIMI items: one item a line, its
id, a space and its label (e.g. "7 whole milk")."""

TARONE_EXAMPLES = """\
examples:
  tallowmere tarone retail.dat.gz
  tallowmere tarone baskets.csv --input baskets --alpha 0.01 --plot tarone.png

Tarone's threshold alpha / m_eff covers the pairwise tests only (rules a -> b
found with --max-items 2 --rules positive)."""


class _Failure(Exception):
    """A problem with the data or the files: printed as one line, exit 1."""


# -- arguments ----------------------------------------------------------------


def _integer(minimum: int, allow_all: bool = False) -> Callable[[str], int]:
    def parse(text: str) -> int:
        if allow_all and text == "all":
            return U64_MAX
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected an integer, got {text!r}") from None
        if not minimum <= value <= U64_MAX:
            raise argparse.ArgumentTypeError(f"must be an integer >= {minimum}, got {text}")
        return value

    return parse


def _number(low: float = -math.inf, high: float = math.inf, open_low: bool = False) -> Callable[[str], float]:
    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
        if math.isnan(value):
            raise argparse.ArgumentTypeError(f"expected a number, got {text!r}")
        if value < low or (open_low and value == low) or value > high:
            raise argparse.ArgumentTypeError(f"must be in {'(' if open_low else '['}{low:g}, {high:g}], got {text}")
        return value

    return parse


_PROBABILITY = _number(0.0, 1.0, open_low=True)


def _add_input_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("file", metavar="FILE", help="transactions, plain or gzip; - reads standard input")
    parser.add_argument(
        "--input",
        choices=("fimi", "baskets"),
        default="fimi",
        help="fimi: item ids separated by spaces (default); baskets: labels separated by --sep",
    )
    parser.add_argument("--sep", help=r"the separator of labels for --input baskets (default ,; \t for a tab)")


def _add_output_options(parser: Any) -> None:
    parser.add_argument(
        "--format", choices=("table", "csv", "json"), default="table", help="table (default, for people), csv or json"
    )
    parser.add_argument("--output", metavar="PATH", help="write the result to PATH instead of standard output")
    parser.add_argument("--plot", metavar="PATH.png", help="also draw a picture into PATH (.png, .svg, .pdf, ...)")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, description=DESCRIPTION, epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    commands = parser.add_subparsers(title="commands", metavar="COMMAND", required=True)

    rules = commands.add_parser(
        "rules",
        help="find the best dependency rules",
        description="Find the best dependency rules X -> A (and X -> not A) in FILE.",
        epilog=RULES_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    _add_input_options(rules)
    search = rules.add_argument_group("search")
    search.add_argument(
        "--top",
        type=_integer(0, allow_all=True),
        default=100,
        metavar="N",
        help="at most N rules, best first (100; all: every rule that reaches the threshold)",
    )
    search.add_argument(
        "--max-items", type=_integer(2), default=3, metavar="L", help="items of a rule, antecedent and consequent (3)"
    )
    search.add_argument(
        "--rules", choices=("positive", "negative", "both"), default="positive", help="X -> A, X -> not A, or both"
    )
    search.add_argument(
        "--measure",
        choices=("fisher", "chi2", "mutual_information", "leverage"),
        default="fisher",
        help="what rules are ranked by (fisher)",
    )
    search.add_argument(
        "--threshold",
        type=_number(),
        default=0.05,
        metavar="T",
        help="largest p-value for fisher, least statistic otherwise (0.05)",
    )
    search.add_argument(
        "--min-support", type=_integer(0), default=1, metavar="S", help="least support of a rule's itemset (1)"
    )
    search.add_argument(
        "--min-confidence", type=_number(0.0, 1.0), default=0.0, metavar="C", help="least confidence of a rule (0)"
    )
    search.add_argument(
        "--significant",
        type=_PROBABILITY,
        metavar="ALPHA",
        help="keep only the rules that survive a multiple-testing correction at family-wise error ALPHA",
    )
    search.add_argument(
        "--method",
        choices=("layered", "bonferroni", "tarone"),
        help="the correction of --significant (layered)",
    )
    output = rules.add_argument_group("output")
    output.add_argument("--labels", metavar="FILE", help='names of FIMI items, one "id label" a line')
    _add_output_options(output)
    output.add_argument("--quiet", action="store_true", help="no progress line on a terminal")
    rules.set_defaults(run=_run_rules, parser=rules)

    analysis = commands.add_parser(
        "tarone",
        help="Tarone's effective number of pairwise tests",
        description="Tarone's effective number of pairwise Fisher tests between the items of FILE,\nand its threshold.",
        epilog=TARONE_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    _add_input_options(analysis)
    analysis.add_argument(
        "--alpha", type=_PROBABILITY, default=0.05, metavar="A", help="the family-wise error rate (0.05)"
    )
    _add_output_options(analysis)
    analysis.set_defaults(run=_run_tarone, parser=analysis, labels=None)
    return parser


def _check_combinations(args: argparse.Namespace) -> None:
    """Usage errors that lie between options: reported before any data is
    read, so a long search never ends in one."""
    error = args.parser.error
    if args.sep is not None:
        if args.input != "baskets":
            error("--sep applies to --input baskets")
        if args.sep == "":
            error("--sep must not be empty")
        # A backslash-t typed in quotes is meant as a tab.
        args.sep = "\t" if args.sep == "\\t" else args.sep
    elif args.input == "baskets":
        args.sep = ","
    if args.labels is not None and args.input != "fimi":
        error("--labels names the item ids of --input fimi; baskets name their items themselves")
    if args.plot is not None:
        args.plot_format = _plot_format(args.plot, error)
    if args.run is not _run_rules:
        return
    fisher = args.measure == "fisher"
    if fisher and not 0.0 < args.threshold <= 1.0:
        error(f"argument --threshold: must be a p-value in (0, 1] for --measure fisher, got {args.threshold:g}")
    if args.method is not None and args.significant is None:
        error("--method chooses the correction of --significant, which is missing")
    if args.significant is not None:
        if not fisher:
            error(f"--significant needs Fisher p-values; --measure is {args.measure}")
        args.method = args.method or "layered"
        if args.method == "tarone" and (args.max_items != 2 or args.rules != "positive"):
            error("--method tarone covers pairwise tests only: use it with --max-items 2 --rules positive")


def _plot_format(path: str, error: Callable[[str], Any]) -> str:
    try:
        figure = require("matplotlib.figure", "--plot")
    except ImportError as missing:
        raise _Failure(str(missing)) from None
    formats = figure.Figure().canvas.get_supported_filetypes()
    suffix = os.path.splitext(path)[1].lstrip(".").lower()
    if suffix not in formats:
        error(f"argument --plot: {path!r} does not end in a picture format: {', '.join('.' + k for k in formats)}")
    return suffix


# -- files ------------------------------------------------------------------------


def _read_input(args: argparse.Namespace) -> Transactions:
    name = "<stdin>" if args.file == "-" else args.file
    try:
        raw = sys.stdin.buffer.read() if args.file == "-" else _read_file(args.file)
    except OSError as error:
        raise _Failure(f"{name}: {error.strerror or error}") from None
    try:
        if args.input == "baskets":
            return baskets_from_bytes(name, raw, args.sep)
        return fimi_from_bytes(name, raw)
    except (OSError, EOFError, zlib.error) as error:
        raise _Failure(f"{name}: not a readable gzip file ({error})") from None


def _read_file(path: str) -> bytes:
    with open(path, "rb") as file:
        return file.read()


def _read_labels(path: str, n_items: int) -> list[Any]:
    """Labels from lines "id label"; an item without a line keeps its id as
    its label, and ids beyond the data are left out (they name no item)."""
    try:
        raw = _read_file(path)
    except OSError as error:
        raise _Failure(f"{path}: {error.strerror or error}") from None
    labels: list[Any] = list(range(n_items))
    named_on: dict[int, int] = {}
    item_of: dict[str, int] = {}
    for number, line in enumerate(raw.splitlines(), start=1):
        try:
            text = line.decode("utf-8").strip()
        except UnicodeDecodeError as failure:
            bad = line[failure.start : failure.end].decode("utf-8", "backslashreplace")
            raise DataFormatError(path, number, bad, f"the line is not UTF-8 text (bytes {bad})") from None
        if not text:
            continue
        parts = text.split(None, 1)
        token = parts[0]
        if not token.isdigit() or not token.isascii():
            raise DataFormatError(path, number, token, f"{token!r} is not an item id (a non-negative integer)")
        if len(parts) < 2:
            raise DataFormatError(path, number, token, f"item {token} has no label (expected 'id label')")
        item, label = int(token), parts[1].strip()
        if item in named_on:
            raise DataFormatError(path, number, token, f"item {item} is already named on line {named_on[item]}")
        if label in item_of:
            raise DataFormatError(path, number, label, f"label {label!r} already names item {item_of[label]}")
        named_on[item], item_of[label] = number, item
        if item < n_items:
            labels[item] = label
    return labels


@contextlib.contextmanager
def _replaced(path: str | None) -> Iterator[BinaryIO | None]:
    """A temporary file beside `path` that replaces it when the block ends
    normally, and is removed otherwise (also on Ctrl-C); None without a
    path. Made at once, so a directory that cannot be written fails before
    any work is done."""
    if path is None:
        yield None
        return
    directory = os.path.dirname(os.path.abspath(path))
    try:
        descriptor, temporary = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", suffix=".tmp", dir=directory)
    except OSError as error:
        raise _Failure(f"{path}: cannot write here: {error.strerror or error}") from None
    try:
        # mkstemp makes the file private; give it the mode any new file gets.
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)
        with os.fdopen(descriptor, "wb") as file:
            yield file
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def _emit(text: str, file: BinaryIO | None) -> None:
    if file is not None:
        file.write(text.encode("utf-8"))
        return
    sys.stdout.write(text if text.endswith("\n") else text + "\n")
    sys.stdout.flush()


def _draw(draw: Callable[[Any], Any], file: BinaryIO, picture_format: str) -> None:
    figure_module = require("matplotlib.figure", "--plot")
    figure = figure_module.Figure(figsize=(9, 6), layout="constrained")
    draw(figure.subplots())
    figure.savefig(file, format=picture_format, dpi=120)


# -- commands --------------------------------------------------------------------


def _run_rules(args: argparse.Namespace) -> None:
    with _replaced(args.output) as output, _replaced(args.plot) as picture:
        data = _read_input(args)
        if args.labels is not None:
            data = Transactions._trusted(data._indptr, data._indices, tuple(_read_labels(args.labels, data.n_items)))
        table = find_rules(
            data,
            top=args.top,
            max_items=args.max_items,
            rules=args.rules,
            measure=args.measure,
            threshold=args.threshold,
            min_support=args.min_support,
            min_confidence=args.min_confidence,
            progress=not args.quiet,
        )
        shown = table if args.significant is None else table.significant(args.significant, args.method)
        if args.format == "csv":
            text = shown.to_csv()
        elif args.format == "json":
            text = shown.to_json()
        else:
            text = _rule_table_text(shown, table, args)
        assert text is not None
        _emit(text, output)
        if picture is not None:
            _draw(lambda ax: shown.plot(ax=ax), picture, args.plot_format)


def _run_tarone(args: argparse.Namespace) -> None:
    with _replaced(args.output) as output, _replaced(args.plot) as picture:
        analysis = tarone(_read_input(args), alpha=args.alpha)
        if args.format == "csv":
            text = _tarone_csv(analysis)
        elif args.format == "json":
            text = _tarone_json(analysis)
        else:
            text = _tarone_text(analysis)
        _emit(text, output)
        if picture is not None:
            _draw(lambda ax: analysis.plot(ax=ax), picture, args.plot_format)


# -- text for people -----------------------------------------------------------------


def _rule_table_text(shown: RuleTable, found: RuleTable, args: argparse.Namespace) -> str:
    polarity = "positive and negative" if found.polarity == "both" else found.polarity
    search = f"{found.measure}, {polarity} rules of at most {found.max_items} items"
    plural = "rule" if len(found) == 1 else "rules"
    if args.significant is None:
        head = f"{len(found)} {plural} in {found.n_transactions} transactions ({search})"
    else:
        head = (
            f"{len(shown)} of {len(found)} {plural} significant at alpha = {args.significant:g} "
            f"({args.method}), in {found.n_transactions} transactions ({search})"
        )
    if len(shown) == 0:
        return head + "\n"
    fisher = found.measure == "fisher"
    lines = [["#", "antecedent", "consequent", "p-value" if fisher else found.measure, "support", "confidence", "lift"]]
    for rank, row in enumerate(shown, start=1):
        antecedent, consequent = _rule_text(row)
        value = format_log10_p(row.log10_p) if row.log10_p is not None else f"{row.statistic:.4g}"
        lines.append(
            [str(rank), antecedent, consequent, value, str(row.support), f"{row.confidence:.3f}", f"{row.lift:.2f}"]
        )
    widths = [max(len(line[k]) for line in lines) for k in range(len(lines[0]))]
    left = {1, 2}
    text = [head]
    for line in lines:
        cells = [cell.ljust(widths[k]) if k in left else cell.rjust(widths[k]) for k, cell in enumerate(line)]
        text.append("  ".join(cells).rstrip())
    return "\n".join(text) + "\n"


def _tarone_fields(analysis: TaroneAnalysis) -> dict[str, Any]:
    return {
        "n_items": analysis.n_items,
        "n_transactions": analysis.n_transactions,
        "n_hypotheses": analysis.n_hypotheses,
        "alpha": analysis.alpha,
        "m_eff": analysis.m_eff,
        "threshold": analysis.threshold,
    }


def _tarone_json(analysis: TaroneAnalysis) -> str:
    fields = _tarone_fields(analysis)
    fields["spectrum"] = [entry._asdict() for entry in analysis.spectrum]
    return json.dumps(fields)


def _tarone_csv(analysis: TaroneAnalysis) -> str:
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    fields = _tarone_fields(analysis)
    writer.writerow(fields)
    writer.writerow(fields.values())
    return buffer.getvalue()


def _tarone_text(analysis: TaroneAnalysis) -> str:
    n = analysis.n_hypotheses
    assert analysis.alpha is not None
    rows = [
        ("items", f"{analysis.n_items:,}"),
        ("transactions", f"{analysis.n_transactions:,}"),
        ("pairwise tests", f"{n:,}"),
        ("effective tests m_eff", f"{analysis.m_eff:,}"),
        ("threshold alpha / m_eff", f"{analysis.threshold:.4g}"),
        ("Bonferroni's alpha / tests", f"{analysis.alpha / n:.4g}" if n else "-"),
    ]
    width = max(len(name) for name, _ in rows)
    value_width = max(len(value) for _, value in rows)
    lines = [f"Tarone's effective number of tests at alpha = {analysis.alpha:g}"]
    lines += [f"{name.ljust(width)}  {value.rjust(value_width)}" for name, value in rows]
    return "\n".join(lines) + "\n"


# -- entry point --------------------------------------------------------------------


def _say(message: str) -> None:
    print(f"{PROG}: {message}", file=sys.stderr)


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with `argv` (sys.argv[1:] when None) and return
    its exit status."""
    try:
        args = _parser().parse_args(argv)
        _check_combinations(args)
        args.run(args)
        return 0
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader of stdout went away (| head): nothing more to say, and
        # the interpreter must not complain when it flushes stdout at exit.
        with contextlib.suppress(OSError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except (DataFormatError, _Failure) as error:
        _say(str(error))
        return 1
    except MemoryError as error:
        _say(str(error) or "out of memory")
        return 1
