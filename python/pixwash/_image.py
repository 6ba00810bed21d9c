"""Filters over Pillow images, converted as pixhost converts a picture."""
from __future__ import annotations

from typing import TYPE_CHECKING, Optional

import numpy as np

from ._arrays import apply, empty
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
    pixels = empty(height, width)
    source = np.asarray(image)
    if mode in ("RGB", "RGBA"):
        pixels[..., 0] = source[..., 2]
        pixels[..., 1] = source[..., 1]
        pixels[..., 2] = source[..., 0]
        pixels[..., 3] = source[..., 3] if mode == "RGBA" else 255
    else:
        grey = source if mode == "L" else source[..., 0]
        pixels[..., 0] = grey
        pixels[..., 1] = grey
        pixels[..., 2] = grey
        pixels[..., 3] = source[..., 1] if mode == "LA" else 255
    apply(pixels, f.name, argument, wrap=wrap)
    alpha = mode in ("RGBA", "LA")
    if mode in ("L", "LA") and f.name not in COLOURING:
        out = pixels[..., [0, 3]] if alpha else pixels[..., 0]
        return Image.fromarray(np.ascontiguousarray(out), mode)
    out = pixels[..., [2, 1, 0, 3]] if alpha else pixels[..., [2, 1, 0]]
    return Image.fromarray(np.ascontiguousarray(out), "RGBA" if alpha else "RGB")
