"""Filters over numpy arrays."""
from __future__ import annotations

from typing import Optional

import numpy as np

from . import _library
from ._lookup import INT32_MAX, checked_argument, filter_named, refuse_wrap_around

# The filters take 32-bit sizes and a 32-bit row length in bytes.
MAX_WIDTH = INT32_MAX // 4
MAX_HEIGHT = INT32_MAX


ORDERS = ("RGBA", "RGB", "BGRA", "BGR")


class Bitmap(np.ndarray):
    """The arrays that :func:`empty` makes, and every view of them: numpy
    arrays like any other, whose channels :func:`apply` takes to be blue,
    green, red (and alpha), the library's own order."""


def empty(height: int, width: int) -> np.ndarray:
    """A new, uninitialised picture of ``height`` x ``width`` pixels, laid out
    as the library wants it, so that :func:`apply` filters it without a copy.

    The array is ``uint8`` of shape (height, width, 4): channels blue, green,
    red, alpha, row 0 the picture's top row. In memory row 1 lies below row
    0 (its strides are ``(-width * 4, 4, 1)``), as in a bottom-up bitmap;
    numpy hides that, and the array is used like any other. It is a
    :class:`Bitmap`, and so are its views (``pixels[:, 10:]``,
    ``pixels[..., :3]``) and copies: :func:`apply` takes their channels as
    blue, green, red (alpha) unless told otherwise.
    """
    height, width = _size(height, "height"), _size(width, "width")
    flat = np.empty(height * width * 4, dtype=np.uint8)
    return flat.reshape(height, width, 4)[::-1].view(Bitmap)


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
    if pixels.ndim != 3 or pixels.shape[2] not in (3, 4):
        raise TypeError(f"pixels must have the shape (height, width, 4) or (height, width, 3), not {pixels.shape}")
    if not pixels.flags.writeable:
        raise ValueError("pixels is read-only: the filters work in place (an array from np.asarray(image) "
                         "may be; np.array(image) is a writable copy)")
    height, width = pixels.shape[:2]
    if width > MAX_WIDTH or height > MAX_HEIGHT:
        raise ValueError(f"{width} x {height} pixels is larger than the filters take")
    return pixels


def _order_of(pixels: np.ndarray, order: Optional[str]) -> str:
    """The channel order asked for, or the one the array's kind implies:
    BGRA (BGR) for a Bitmap, RGBA (RGB) for any other array."""
    channels = pixels.shape[2]
    if order is None:
        bgr = isinstance(pixels, Bitmap)
        return ("BGRA" if bgr else "RGBA") if channels == 4 else ("BGR" if bgr else "RGB")
    if not isinstance(order, str):
        raise TypeError(f"order must be a str, not {type(order).__name__}")
    if order.upper() not in ORDERS:
        raise ValueError(f"order must be one of {', '.join(ORDERS)}, not {order!r}")
    order = order.upper()
    if len(order) != channels:
        raise ValueError(f"order {order} is of {len(order)} channels, but pixels has {channels}")
    return order


def in_library_layout(pixels: np.ndarray) -> bool:
    """True when the array's rows lie as the library walks them: pixels of 4
    bytes side by side, and each row width x 4 bytes below the one before."""
    height, width = pixels.shape[:2]
    s_row, s_col, s_channel = pixels.strides
    return s_channel == 1 and (width == 1 or s_col == 4) and (height == 1 or s_row == -width * 4)


def apply(pixels: np.ndarray, name: str, argument: Optional[int] = None, *, order: Optional[str] = None,
          wrap: bool = False) -> np.ndarray:
    """Runs the filter ``name`` over a picture in place and returns it.

    ``pixels`` is a writable numpy ``uint8`` array of shape (height, width,
    4) or (height, width, 3), row 0 the picture's top row. ``order`` names
    its channels: ``"RGBA"``, ``"RGB"``, ``"BGRA"`` or ``"BGR"``. Without
    it, an array from :func:`empty` (a :class:`Bitmap`, or a view of one)
    is BGRA (BGR), the library's own order, and any other array is RGBA
    (RGB), the order of arrays from Pillow (``np.array(image)``), imageio,
    scikit-image and matplotlib. A 3-channel picture is opaque during the
    pass (Frost's change to alpha then has no effect).

    A BGRA array laid out as the library wants it (from :func:`empty`) is
    filtered where it lies; any other (another order, 3 channels, a
    C-contiguous array, a strided view) is copied into one temporary
    buffer in the library's order, filtered there and copied back. The
    bytes are the same either way, and the same that pixhost gives for the
    same picture.

    ``name`` is an export's name in any case (``"Sepia"``, ``"sepia"``).
    ``argument``, an integer of 32 bits, is required for Brighten (amount),
    Darken (amount) and Frost (copy count) and refused for the others. An
    amount whose channels wrap around (a negative one, which the library
    defines as adding to a Darken or taking away from a Brighten modulo
    256, so that 250 with Darken -20 becomes 14) is refused unless
    ``wrap=True``.

    Raises TypeError for an array of another dtype or shape; ValueError for a
    read-only array, an unknown order or one of another channel count, an
    unknown name (with the nearest name suggested), a missing or extra
    argument, one outside 32 bits or one that wraps around. Nothing is
    written when it raises.

    The GIL is released during the pass, so threads filtering different
    arrays run in parallel. Frost reseeds the C runtime's generator from the
    clock (in seconds) and draws from it; that generator is one for the
    whole process, so Frost calls run one at a time, and each gives the
    result of its second, as in pixhost.
    """
    f = filter_named(name)
    value = checked_argument(f, argument)
    refuse_wrap_around(f, value, wrap)
    pixels = _check_pixels(pixels)
    order = _order_of(pixels, order)
    height, width = pixels.shape[:2]
    if height == 0 or width == 0:
        return pixels
    if order == "BGRA" and in_library_layout(pixels):
        _library.run(f, pixels.ctypes.data, width, height, value)
        return pixels
    # The buffer's blue, green and red from the array's (views, not copies).
    colours = pixels[..., 2::-1] if order.startswith("RGB") else pixels[..., :3]
    buffer = empty(height, width)
    buffer[..., :3] = colours
    buffer[..., 3] = pixels[..., 3] if len(order) == 4 else 255
    _library.run(f, buffer.ctypes.data, width, height, value)
    colours[...] = buffer[..., :3]
    if len(order) == 4:
        pixels[..., 3] = buffer[..., 3]
    return pixels
