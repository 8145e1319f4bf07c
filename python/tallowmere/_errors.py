"""The package's exception classes."""

from __future__ import annotations

from ._engine import InternalError

__all__ = ["DataFormatError", "InternalError"]


class DataFormatError(ValueError):
    """A data file that does not follow its format.

    ``str(error)`` is one line, ``"<path>:<line>: <what is wrong>"``, ready to
    print as it is. The parts are also attributes: ``path`` (str), ``line``
    (1-based line number), ``token`` (the offending text, or None) and
    ``reason``.
    """

    def __init__(self, path: str, line: int, token: str | None, reason: str) -> None:
        super().__init__(f"{path}:{line}: {reason}")
        self.path = path
        self.line = line
        self.token = token
        self.reason = reason

    def __reduce__(self) -> tuple[type[DataFormatError], tuple[str, int, str | None, str]]:
        return (type(self), (self.path, self.line, self.token, self.reason))
