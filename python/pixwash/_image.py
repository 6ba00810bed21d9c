"""Filters over Pillow images, converted as pixhost converts a picture."""
from __future__ import annotations

from typing import TYPE_CHECKING, Optional

import numpy as np

from . import _library
from ._arrays import _ORDER_SENSITIVE, _buffers, _library_view
from ._lookup import checked_argument, filter_named, refuse_wrap_around

if TYPE_CHECKING:
    from PIL import Image

MODES = ("RGB", "RGBA", "L", "LA")
# Every filter keeps a grey picture grey (blue, green and red stay equal)
# except these two: Hcontrast gives the largest magnitude, red's on a tie,
# a boost, and Sepia maps grey to brown.
COLOURING = frozenset({"Hcontrast", "Sepia"})


def filter_image(image: "Image.Image", name: str, argument: Optional[int] = None, *,
                 wrap: bool = False) -> "Image.Image":
    """A new Pillow image: the filter ``name`` applied to ``image``, which is
    left as it is.

    The image is converted as pixhost converts a file that it reads: grey
    becomes red = green = blue, a picture without alpha gets an opaque
    alpha for the pass, and alpha is dropped again afterwards (Frost
    changes alpha, which then has no effect). The result therefore equals
    pixhost's output for the same file, pixel for pixel.

    ``image.mode`` must be RGB, RGBA, L or LA (convert other modes first,
    e.g. ``image.convert("RGBA")``); the result has the same mode, except
    that Hcontrast and Sepia, which colour grey pictures, give RGB for L and
    RGBA for LA, as pixhost writes those pictures in colour.

    ``name``, ``argument`` and ``wrap`` are those of :func:`pixwash.apply`,
    and so are the errors; TypeError also for an object that is not a Pillow image or
    an image of another mode.
    """
    f = filter_named(name)
    refuse_wrap_around(f, checked_argument(f, argument), wrap)
    from PIL import Image

    if not isinstance(image, Image.Image):
        raise TypeError(f"image must be a Pillow image, not {type(image).__name__}")
    mode = image.mode
    if mode not in MODES:
        raise TypeError(f"image mode {mode} is not one of {', '.join(MODES)}: convert it first, "
                        f"e.g. image.convert('RGBA')")
    width, height = image.size
    alpha = mode in ("RGBA", "LA")
    colour = "RGBA" if alpha else "RGB"
    if width == 0 or height == 0:
        return Image.new(mode if mode in ("L", "LA") and f.name not in COLOURING else colour, image.size)
    # Pillow keeps 4 bytes a pixel for both (red, green, blue, alpha or
    # padding): a buffer seen as a Pillow image whose row 0 is the buffer's
    # highest row is the library's layout, and Pillow copies the rows into
    # it. A colour result is that image itself (read-only, as an image from
    # Image.frombuffer: Pillow copies it before a change in place); a grey
    # one is converted from the thread's buffer.
    grey_result = mode in ("L", "LA") and f.name not in COLOURING
    flat = _buffers.take(height, width) if grey_result else np.empty(height * width * 4 + 4, dtype=np.uint8)
    bitmap = _library_view(flat, height, width)
    mapped = _mapped(Image, colour, flat, width, height)
    mapped.paste(image if mode == colour else image.convert(colour))
    swap = f.name in _ORDER_SENSITIVE
    if swap:  # blue first for the library, as in apply
        words = flat[:height * width * 4].view(np.uint32)
        words.byteswap(inplace=True)
    view = _library_view(flat, height, width, 1) if swap else bitmap
    _library.run(f, view.ctypes.data, width, height, checked_argument(f, argument))
    if swap:
        words.byteswap(inplace=True)
    if grey_result:
        return mapped.convert(mode)  # blue, green and red are still equal: the grey itself
    mapped.readonly = 1
    return mapped


def _mapped(Image, mode: str, flat: np.ndarray, width: int, height: int) -> "Image.Image":
    """A Pillow image of ``mode`` (RGB or RGBA, both 4 bytes a pixel) over
    the buffer's first bytes, its row 0 at the highest; writable."""
    core = Image.core.map_buffer(flat[:height * width * 4], (width, height), "raw", 0, (mode, 0, -1))
    mapped = Image.new(mode, (1, 1))._new(core)
    mapped.readonly = 0
    return mapped
