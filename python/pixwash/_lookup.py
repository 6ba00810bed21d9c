"""Filters by name, and their arguments, checked as pixhost checks them."""
from __future__ import annotations

import operator
from typing import NamedTuple, Optional

from . import _filters


class Filter(NamedTuple):
    """One filter of the library."""

    name: str
    """The export's name, e.g. ``"Sepia"``."""
    ordinal: int
    """Its place in the export table, 1 to 11."""
    argument: Optional[str]
    """The name of its one integer argument (``"amount"``), or None."""
    example: Optional[int]
    """A value of the argument that shows what the filter does, or None."""
    description: str
    """One line for people."""


ALL: tuple[Filter, ...] = tuple(Filter(*entry) for entry in _filters.TABLE)
_BY_NAME = {f.name.lower(): f for f in ALL}

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


def _distance(a: str, b: str) -> int:
    """Edits (insertions, deletions, substitutions, swaps of neighbours)
    between two names, ignoring case."""
    a, b = a.lower(), b.lower()
    d = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a) + 1):
        d[i][0] = i
    for j in range(len(b) + 1):
        d[0][j] = j
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[len(a)][len(b)]


def nearest(name: str) -> Optional[Filter]:
    """The filter whose name is a near miss of ``name`` (at most two edits,
    fewer for short names), if any."""
    best, best_distance = None, 3
    for f in ALL:
        d = _distance(name, f.name)
        if d < best_distance and d < len(f.name) // 2 + 1:
            best, best_distance = f, d
    return best


def filter_named(name: str) -> Filter:
    """The filter of that name, in any case; ValueError naming the nearest
    filter for an unknown name."""
    if not isinstance(name, str):
        raise TypeError(f"the filter's name must be a str, not {type(name).__name__}")
    found = _BY_NAME.get(name.lower())
    if found is not None:
        return found
    guess = nearest(name)
    if guess is not None:
        raise ValueError(f"unknown filter {name!r}; did you mean {guess.name}?")
    raise ValueError(f"unknown filter {name!r}; the filters are: {', '.join(f.name for f in ALL)}")


def checked_argument(f: Filter, argument: object) -> int:
    """The argument as the export takes it (0 for a filter without one):
    required for the filters that take one and refused for the others, an
    integer of 32 bits."""
    if f.argument is None:
        if argument is not None:
            raise ValueError(f"{f.name} takes no argument, but got {argument!r}")
        return 0
    if argument is None:
        raise ValueError(f"{f.name} needs {f.argument}, an integer")
    if isinstance(argument, bool):
        raise TypeError(f"{f.name}: {f.argument} must be an integer, not a bool")
    try:
        value = operator.index(argument)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{f.name}: {f.argument} must be an integer, not {type(argument).__name__}") from None
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(f"{f.name}: {f.argument} must be a 32-bit integer, not {value}")
    return value


# The largest Brighten amount whose sum stays within 32 bits for every
# channel value: above it, v + amount wraps for every v from 1 up.
_BRIGHTEN_SAFE = INT32_MAX - 255


def refuse_wrap_around(f: Filter, value: int, wrap: bool, how: str = "wrap=True") -> None:
    """ValueError, naming the amount meant, for a Brighten or Darken amount
    whose channels wrap around (negative ones, and Brighten amounts so large
    that the sum overflows), unless ``wrap``: the library defines those
    results, but they are never what a lighter or darker picture means."""
    if wrap or f.name not in ("Brighten", "Darken"):
        return
    ask = f"or {how} to ask for wrap-around"
    if f.name == "Brighten" and value > _BRIGHTEN_SAFE:
        raise ValueError(f"Brighten {value} overflows and wraps bright pixels around to dark; "
                         f"use Brighten 255 (every channel to white), {ask}")
    if value >= 0:
        return
    if f.name == "Darken":
        meant = -value if -value <= _BRIGHTEN_SAFE else 255
        raise ValueError(f"Darken {value} adds {-value} and wraps bright pixels around to dark; "
                         f"use Brighten {meant}, {ask}")
    meant = -value if -value <= INT32_MAX else 255
    raise ValueError(f"Brighten {value} takes {-value} away and wraps dark pixels around to bright; "
                     f"use Darken {meant}, {ask}")
