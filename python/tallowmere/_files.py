"""Reading transactions from text files: FIMI item ids, or baskets of labels."""

from __future__ import annotations

import gzip
import os
from array import array
from itertools import accumulate, chain
from typing import NoReturn

from ._errors import DataFormatError
from ._transactions import Transactions, signed_if_possible

# Everything a well-formed FIMI file holds: digits and ASCII whitespace.
_FIMI_BYTES = b"0123456789 \t\r\n\x0b\x0c"
_GZIP_MAGIC = b"\x1f\x8b"
_MAX_ID = 2**64 - 2


def _read_bytes(path: str | os.PathLike[str]) -> tuple[str, bytes]:
    """(the path as text, the file's bytes)."""
    name = os.fspath(path)
    with open(name, "rb") as file:
        return name, file.read()


def _gunzipped(raw: bytes) -> bytes:
    """The bytes, decompressed when they are gzip (told by their content, so
    that a pipe works as well as a file name)."""
    return gzip.decompress(raw) if raw.startswith(_GZIP_MAGIC) else raw


def _lines(raw: bytes) -> list[bytes]:
    lines = raw.split(b"\n")
    if lines and lines[-1] == b"":  # the newline that ends the last line
        lines.pop()
    return lines


def read_fimi(path: str | os.PathLike[str]) -> Transactions:
    """Read a FIMI transaction file: one transaction per line, its items as
    non-negative integer ids separated by spaces or tabs. An empty line is an
    empty transaction. A gzip-compressed file (e.g. ``retail.dat.gz``) is
    recognised by its content and read the same way.

    The ids are the item ids (``labels`` is ``range(max id + 1)``), so
    results equal those of ``tallowmere_bnb_extension`` on the same rows. An
    id repeated within a line counts once.

    A token that is not such an id raises :class:`~tallowmere.DataFormatError`
    (a ``ValueError``) whose one-line message names the file, the line
    number and the token, e.g. ``retail.dat:17: 'x1' is not an item id (a
    non-negative integer)``.
    """
    return fimi_from_bytes(*_read_bytes(path))


def fimi_from_bytes(name: str, raw: bytes) -> Transactions:
    """read_fimi on the bytes of a file (plain or gzip); `name` names it in
    errors."""
    raw = _gunzipped(raw)
    lines = _lines(raw)
    if raw.translate(None, _FIMI_BYTES):
        _raise_first_bad_token(name, lines)
    tokens = [line.split() for line in lines]
    indptr = array("Q", accumulate(map(len, tokens), initial=0))
    try:
        indices = array("Q", map(int, chain.from_iterable(tokens)))
    except OverflowError:
        indices = None
    if indices is None or (indices and max(indices) > _MAX_ID):
        _raise_first_large_id(name, tokens)
    n_items = max(indices) + 1 if indices else 0
    return Transactions._trusted(
        signed_if_possible(indptr, indptr[-1] + 1), signed_if_possible(indices, n_items), range(n_items)
    )


def _raise_first_bad_token(name: str, lines: list[bytes]) -> NoReturn:
    for number, line in enumerate(lines, start=1):
        for token in line.split():
            if not token.isdigit():
                text = token.decode("utf-8", "backslashreplace")
                raise DataFormatError(name, number, text, f"{text!r} is not an item id (a non-negative integer)")
    raise AssertionError("a byte outside digits and whitespace lies in some token")


def _raise_first_large_id(name: str, tokens: list[list[bytes]]) -> NoReturn:
    for number, line in enumerate(tokens, start=1):
        for token in line:
            if int(token) > _MAX_ID:
                text = token.decode()
                raise DataFormatError(name, number, text, f"item id {text} is too large (at most 2**64 - 2)")
    raise AssertionError("some id is too large")


def read_baskets(path: str | os.PathLike[str], sep: str | None = ",") -> Transactions:
    """Read a text file with one basket of labels per line, e.g.
    ``milk,bread,butter``. Labels are split at ``sep`` (any run of
    whitespace when ``sep`` is None) and stripped of surrounding whitespace;
    empty labels are dropped, and an empty line is an empty basket. The file
    is UTF-8, plain or gzip-compressed.

    Labels stay strings, even ``"1"`` or ``"42"``, and get item ids in sorted
    (string) order, as in :meth:`Transactions.from_baskets`. Text that is not
    UTF-8 raises :class:`~tallowmere.DataFormatError` naming the line.
    """
    if sep is not None and (not isinstance(sep, str) or not sep):
        raise ValueError(f"sep must be a non-empty str or None, got {sep!r}")
    return baskets_from_bytes(*_read_bytes(path), sep)


def baskets_from_bytes(name: str, raw: bytes, sep: str | None) -> Transactions:
    """read_baskets on the bytes of a file (plain or gzip); `name` names it
    in errors."""
    rows = []
    for number, line in enumerate(_lines(_gunzipped(raw)), start=1):
        try:
            text = line.decode("utf-8")
        except UnicodeDecodeError as error:
            bad = line[error.start : error.end].decode("utf-8", "backslashreplace")
            raise DataFormatError(name, number, bad, f"the line is not UTF-8 text (bytes {bad})") from None
        fields = text.split(sep)
        rows.append([label for label in (field.strip() for field in fields) if label])
    return Transactions._from_rows(rows)  # type: ignore[arg-type]
