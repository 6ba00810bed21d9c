"""Where the package finds the filter library and pixhost.

In this order: the copies bundled in the wheel (``pixwash/_bundled``); those
of the install that this package is part of (``make install`` writes
``_installed.py`` with their places relative to the package); the library by
its soname through the system's loader, and pixhost on ``PATH``.
"""
from __future__ import annotations

import os
import shutil
from typing import Optional

_HERE = os.path.dirname(os.path.abspath(__file__))
_BUNDLED = os.path.join(_HERE, "_bundled")
SONAME = "libpixwash.so.1"


def _installed(attribute: str) -> Optional[str]:
    try:
        from . import _installed as installed  # type: ignore[attr-defined]
    except ImportError:
        return None
    relative = getattr(installed, attribute, None)
    if not relative:
        return None
    path = os.path.normpath(os.path.join(_HERE, relative))
    return path if os.path.exists(path) else None


def library() -> str:
    """The path of the filter library to load, or its soname for the
    system's loader to find."""
    bundled = os.path.join(_BUNDLED, "libpixwash.so")
    if os.path.exists(bundled):
        return bundled
    return _installed("LIBRARY") or SONAME


def pixhost() -> Optional[str]:
    """The path of pixhost, or None when there is none."""
    bundled = os.path.join(_BUNDLED, "pixhost")
    if os.path.exists(bundled):
        return bundled
    return _installed("PIXHOST") or shutil.which("pixhost")
