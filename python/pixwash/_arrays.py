"""Filters over numpy arrays."""
from __future__ import annotations

from typing import Optional

import numpy as np

from . import _library
from ._lookup import INT32_MAX, checked_argument, filter_named

# The filters take 32-bit sizes and a 32-bit row length in bytes.
MAX_WIDTH = INT32_MAX // 4
MAX_HEIGHT = INT32_MAX


def empty(height: int, width: int) -> np.ndarray:
    """A new, uninitialised picture of ``height`` x ``width`` pixels, laid out
    as the library wants it, so that :func:`apply` filters it without a copy.

    The array is ``uint8`` of shape (height, width, 4): channels blue, green,
    red, alpha, row 0 the picture's top row. In memory row 1 lies below row
    0 (its strides are ``(-width * 4, 4, 1)``), as in a bottom-up bitmap;
    numpy hides that, and the array is used like any other.
    """
    height, width = _size(height, "height"), _size(width, "width")
    return np.empty(height * width * 4, dtype=np.uint8).reshape(height, width, 4)[::-1]


def _size(value: object, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{what} must not be negative, not {value}")
    return int(value)


def _check_pixels(pixels: object) -> np.ndarray:
    if not isinstance(pixels, np.ndarray):
        raise TypeError(f"pixels must be a numpy array, not {type(pixels).__name__}")
    if pixels.dtype != np.uint8:
        raise TypeError(f"pixels must be of dtype uint8, not {pixels.dtype}")
    if pixels.ndim != 3 or pixels.shape[2] != 4:
        raise TypeError(f"pixels must have the shape (height, width, 4), not {pixels.shape}")
    if not pixels.flags.writeable:
        raise ValueError("pixels is read-only: the filters work in place")
    height, width = pixels.shape[:2]
    if width > MAX_WIDTH or height > MAX_HEIGHT:
        raise ValueError(f"{width} x {height} pixels is larger than the filters take")
    return pixels


def in_library_layout(pixels: np.ndarray) -> bool:
    """True when the array's rows lie as the library walks them: pixels of 4
    bytes side by side, and each row width x 4 bytes below the one before."""
    height, width = pixels.shape[:2]
    s_row, s_col, s_channel = pixels.strides
    return s_channel == 1 and (width == 1 or s_col == 4) and (height == 1 or s_row == -width * 4)


def apply(pixels: np.ndarray, name: str, argument: Optional[int] = None) -> np.ndarray:
    """Runs the filter ``name`` over a picture in place and returns it.

    ``pixels`` is a writable numpy ``uint8`` array of shape (height, width,
    4): channels blue, green, red, alpha, row 0 the picture's top row. An
    array laid out as the library wants it (from :func:`empty`) is filtered
    where it lies; any other (C-contiguous, a strided view) is copied into
    one temporary buffer, filtered there and copied back. The bytes are the
    same either way, and the same that pixhost gives for the same picture.

    ``name`` is an export's name in any case (``"Sepia"``, ``"sepia"``).
    ``argument``, an integer of 32 bits, is required for Brighten (amount),
    Darken (amount) and Frost (copy count) and refused for the others.

    Raises TypeError for an array of another dtype or shape; ValueError for a
    read-only array, an unknown name (with the nearest name suggested), a
    missing or extra argument or one outside 32 bits. Nothing is written
    when it raises.

    The GIL is released during the pass, so threads filtering different
    arrays run in parallel. Frost reseeds the C runtime's generator from the
    clock (in seconds) and draws from it; that generator is one for the
    whole process, so Frost calls run one at a time, and each gives the
    result of its second, as in pixhost.
    """
    f = filter_named(name)
    value = checked_argument(f, argument)
    pixels = _check_pixels(pixels)
    height, width = pixels.shape[:2]
    if height == 0 or width == 0:
        return pixels
    if in_library_layout(pixels):
        _library.run(f, pixels.ctypes.data, width, height, value)
    else:
        buffer = empty(height, width)
        buffer[...] = pixels
        _library.run(f, buffer.ctypes.data, width, height, value)
        pixels[...] = buffer
    return pixels
