"""Checks at the door: every public function validates its arguments here
and raises an error that names the parameter and what it allows."""

from __future__ import annotations

import math
import numbers
import operator
from typing import Any

U64_MAX = 2**64 - 1


def check_choice(name: str, value: Any, allowed: tuple[str, ...]) -> str:
    if not isinstance(value, str) or value not in allowed:
        choices = ", ".join(repr(choice) for choice in allowed)
        raise ValueError(f"{name} must be one of {choices}; got {value!r}")
    return value


def check_integer(name: str, value: Any, minimum: int, maximum: int = U64_MAX) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    number = operator.index(value)
    if not minimum <= number <= maximum:
        upper = "2**64 - 1" if maximum == U64_MAX else str(maximum)
        raise ValueError(f"{name} must be an integer in [{minimum}, {upper}], got {number}")
    return number


def check_real(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {type(value).__name__}")
    number = float(value)
    if math.isnan(number):
        raise ValueError(f"{name} must be a number, got nan")
    return number


def check_alpha(value: Any, name: str = "alpha") -> float:
    number = check_real(name, value)
    if not 0.0 < number <= 1.0:
        raise ValueError(f"{name} must be in (0, 1], got {value!r}")
    return number
