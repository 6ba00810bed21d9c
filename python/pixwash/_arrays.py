"""Filters over numpy arrays."""
from __future__ import annotations

import threading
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

    Where it can, the array is filtered where it lies: an array laid out as
    the library wants it (from :func:`empty`), and, for the filters that
    look at each pixel alone (Brighten, Darken, Invert, Grayscale,
    Monochrome, Sepia), any 4-channel array whose rows lie side by side
    (a C-contiguous one), its red and blue swapped for the pass where the
    filter tells them apart. Any other (3 channels, a strided view, the
    other filters on a C-contiguous array) is copied into a buffer in the
    library's layout, filtered there and copied back, one pass each way;
    each thread keeps its buffer for its next call. The bytes are the same
    either way, and the same that pixhost gives for the same picture.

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
    swap = order.startswith("RGB") and f.name in _ORDER_SENSITIVE
    if len(order) == 4 and _rows_side_by_side(pixels):
        if not swap and in_library_layout(pixels):
            _library.run(f, pixels.ctypes.data, width, height, value)
            return pixels
        if f.name in _POINT:
            _run_in_place(f, pixels, value, swap)
            return pixels
    if len(order) == 4 and _pixels_of_4_bytes(pixels):
        _through_buffer(f, pixels, width, height, value, swap)
    elif len(order) == 3 and _rows_side_by_side(pixels, 3):
        _through_buffer_3(f, pixels, width, height, value, swap)
    else:
        _through_buffer_any(f, pixels, width, height, value, order)
    return pixels


# Filters whose result for a pixel depends on that pixel alone, and those
# that tell red from blue (the others treat the three colours alike). All
# but Frost neither read nor write alpha.
_POINT = frozenset({"Brighten", "Darken", "Invert", "Grayscale", "Monochrome", "Sepia"})
_ORDER_SENSITIVE = frozenset({"Monochrome", "Sepia", "Hcontrast"})
# Pixels swapped and filtered at a time: a band that stays in the cache.
_BAND = 1 << 16


def _rows_side_by_side(pixels: np.ndarray, channels: int = 4) -> bool:
    """True when the array's bytes are one block: pixels of ``channels``
    bytes side by side, each row right after the one before it, up or down."""
    height, width = pixels.shape[:2]
    s_row, s_col, s_channel = pixels.strides
    return (s_channel == 1 and (width == 1 or s_col == channels)
            and (height == 1 or abs(s_row) == width * channels))


def _pixels_of_4_bytes(pixels: np.ndarray) -> bool:
    return pixels.strides[2] == 1 and (pixels.shape[1] == 1 or pixels.strides[1] == 4)


def _lowest_address(pixels: np.ndarray) -> int:
    height = pixels.shape[0]
    return pixels.ctypes.data + min(0, (height - 1) * pixels.strides[0])


def _run_in_place(f, pixels: np.ndarray, value: int, swap: bool) -> None:
    """A filter of single pixels over a 4-channel array that is one block
    of bytes: the block is a bitmap of one row (the rows' order does not
    matter to such a filter). With ``swap`` (an RGBA array, a filter that
    tells red from blue) each band's pixels are byte-swapped to alpha,
    blue, green, red, and the bitmap starts a byte later, where each pixel
    reads blue, green, red and then the next pixel's first byte as its
    alpha, which the filter neither reads nor writes; the last pixel, with
    no byte after it, goes through a pixel of its own."""
    height, width = pixels.shape[:2]
    count = height * width
    base = _lowest_address(pixels)
    if not swap:
        for first in range(0, count, MAX_WIDTH):
            n = min(MAX_WIDTH, count - first)
            _library.run(f, base + 4 * first, n, 1, value)
        return
    words = np.ndarray((count,), dtype=np.uint32, buffer=_block_of(pixels), offset=0)
    for first in range(0, count, _BAND):
        band = words[first:first + _BAND]
        band.byteswap(inplace=True)
        n = len(band) - (1 if first + len(band) == count else 0)
        if n:
            _library.run(f, base + 4 * first + 1, n, 1, value)
        band.byteswap(inplace=True)
    last = pixels[0, -1] if pixels.strides[0] < 0 else pixels[-1, -1]
    pixel = np.empty((1, 1, 4), dtype=np.uint8)
    pixel[0, 0] = last[[2, 1, 0, 3]]
    _library.run(f, pixel.ctypes.data, 1, 1, value)
    last[:3] = pixel[0, 0, 2::-1]


def _block_of(pixels: np.ndarray) -> np.ndarray:
    """The array's block of bytes, in memory order, as a flat array."""
    height, width = pixels.shape[:2]
    rows = pixels if pixels.strides[0] > 0 or height == 1 else pixels[::-1]
    return np.lib.stride_tricks.as_strided(rows, shape=(height * width * 4,), strides=(1,))


class _Buffers(threading.local):
    """Each thread's buffer, kept for its next call: enough bytes for the
    largest picture it has filtered, and one byte more."""

    def __init__(self) -> None:
        self.bytes = np.empty(0, dtype=np.uint8)

    def take(self, height: int, width: int) -> np.ndarray:
        need = height * width * 4 + 4
        if self.bytes.size < need:
            self.bytes = np.empty(0, dtype=np.uint8)  # the old one goes first
            self.bytes = np.empty(need, dtype=np.uint8)
        return self.bytes


_buffers = _Buffers()


def _library_view(flat: np.ndarray, height: int, width: int, offset: int = 0) -> np.ndarray:
    """The library's layout over the flat buffer from byte ``offset``: row 0
    at the highest address."""
    return flat[offset:offset + height * width * 4].reshape(height, width, 4)[::-1]


def _through_buffer(f, pixels: np.ndarray, width: int, height: int, value: int, swap: bool) -> None:
    """A 4-channel array of 4-byte pixels through the thread's buffer, one
    pass each way; with ``swap`` the pixels are byte-swapped on the way in
    and out (alpha, blue, green, red) and the library sees them from the
    buffer's second byte, each pixel's alpha being the next one's first
    byte (read and written only by Frost, which never needs a swap)."""
    flat = _buffers.take(height, width)
    words = _library_view(flat, height, width).view(np.uint32)[..., 0]
    source = pixels.view(">u4" if swap else "<u4")[..., 0]
    np.copyto(words, source, casting="unsafe")
    offset = 1 if swap else 0
    _library.run(f, _library_view(flat, height, width, offset).ctypes.data, width, height, value)
    back = words.view(">u4") if swap else words
    np.copyto(pixels.view("<u4")[..., 0], back, casting="unsafe")


def _through_buffer_3(f, pixels: np.ndarray, width: int, height: int, value: int, swap: bool) -> None:
    """A 3-channel array whose rows are one block, through the thread's
    buffer. In: each pixel's three bytes read as a 32-bit word (with the
    first byte of the pixel after it, which an opaque alpha replaces; the
    last pixel, with no byte after it, on its own). Out: each buffer word
    written as the pixel's three bytes and one more, in memory order, so
    that the next pixel's own write puts its first byte back."""
    flat = _buffers.take(height, width)
    count = height * width
    block = _block_of_3(pixels)
    words = flat[:count * 4].view(np.uint32)
    # The buffer's rows in the array's memory order: reversed for an array
    # whose row 0 is its lowest (the buffer's row 0 is its highest).
    down = pixels.strides[0] > 0 and height > 1
    rows = words.reshape(height, width)
    rows = rows[::-1] if down and f.name not in _POINT else rows
    kind = ">u4" if swap else "<u4"

    def pixel_words(first: int, n: int) -> np.ndarray:
        return np.ndarray((n,), dtype=kind, buffer=block, offset=3 * first, strides=(3,))

    def fill(source: np.ndarray, target: np.ndarray) -> None:
        if swap:  # red, green, blue, next -> blue, green, red, 255
            np.right_shift(source, 8, out=target)
            np.bitwise_or(target, 0xFF000000, out=target)
        else:
            np.bitwise_or(source, 0xFF000000, out=target)

    if height > 1:
        fill(np.ndarray((height - 1, width), dtype=kind, buffer=block, strides=(3 * width, 3)), rows[:-1])
    fill(pixel_words((height - 1) * width, width - 1), rows[-1, :-1])
    last = block[3 * count - 3:]
    rows[-1, -1] = 0xFF000000 | (int(last[0]) << 16 | int(last[1]) << 8 | int(last[2]) if swap
                                 else int(last[0]) | int(last[1]) << 8 | int(last[2]) << 16)
    _library.run(f, _library_view(flat, height, width).ctypes.data, width, height, value)
    # Out, a row at a time in memory order where the buffer's rows run the
    # other way, so that every write comes after the one it corrects.
    end = rows[-1, -1].copy()

    def empty(source: np.ndarray, first: int, n: int) -> None:
        target = pixel_words(first, n)
        if swap:  # blue, green, red, alpha -> red, green, blue (and the next byte)
            np.left_shift(source, 8, out=target)
        else:
            np.copyto(target, source, casting="unsafe")

    if rows.strides[0] > 0 or height == 1:
        empty(words[:count - 1], 0, count - 1)
    else:
        for r in range(height):
            empty(rows[r] if r + 1 < height else rows[r, :-1], r * width, width if r + 1 < height else width - 1)
    b, g, r_ = int(end) & 0xFF, int(end) >> 8 & 0xFF, int(end) >> 16 & 0xFF
    last[:] = (r_, g, b) if swap else (b, g, r_)


def _block_of_3(pixels: np.ndarray) -> np.ndarray:
    height, width = pixels.shape[:2]
    rows = pixels if pixels.strides[0] > 0 or height == 1 else pixels[::-1]
    return np.lib.stride_tricks.as_strided(rows, shape=(height * width * 3,), strides=(1,))


def _through_buffer_any(f, pixels: np.ndarray, width: int, height: int, value: int, order: str) -> None:
    """Any other array, through the thread's buffer channel by channel."""
    buffer = _library_view(_buffers.take(height, width), height, width)
    colours = pixels[..., 2::-1] if order.startswith("RGB") else pixels[..., :3]
    buffer[..., :3] = colours
    buffer[..., 3] = pixels[..., 3] if len(order) == 4 else 255
    _library.run(f, buffer.ctypes.data, width, height, value)
    colours[...] = buffer[..., :3]
    if len(order) == 4:
        pixels[..., 3] = buffer[..., 3]
