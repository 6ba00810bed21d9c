"""pixwash's bitmap filters for numpy arrays and Pillow images.

>>> import numpy as np, pixwash
>>> rgb = np.full((2, 3, 3), (200, 100, 50), np.uint8)   # red, green, blue
>>> pixwash.apply(rgb, "Brighten", 40)[0, 0]
array([240, 140,  90], dtype=uint8)
>>> pixels = pixwash.empty(2, 3)            # rows laid out as the library wants
>>> pixels[...] = (10, 20, 30, 255)         # blue, green, red, alpha
>>> pixwash.apply(pixels, "Brighten", 40)[0, 0]
Bitmap([ 50,  60,  70, 255], dtype=uint8)

- :data:`FILTERS`: the filters' names, in the order of their ordinals.
- :func:`apply`: a filter in place over a ``uint8`` array (height, width, 4
  or 3), RGBA or RGB as Pillow's arrays are, or in the order ``order=``
  names.
- :func:`empty`: a new array in the library's layout and order (BGRA, a
  :class:`Bitmap`), which :func:`apply` filters without a copy.
- :func:`filter_image`: a filtered copy of a Pillow image (needs Pillow).
- :mod:`pixwash.batch`: picture files as tasks on a Dask cluster, through
  pixhost (needs ``distributed``).

The package runs the project's own ``libpixwash.so``: the one bundled in the
wheel, or that of the install the package belongs to.
"""
from __future__ import annotations

from ._arrays import Bitmap, apply, empty
from ._image import filter_image
from ._lookup import ALL as _ALL
from ._version import __version__

FILTERS: tuple[str, ...] = tuple(f.name for f in _ALL)
"""The filters' names, in the order of their ordinals: ``("Brighten",
"Darken", ...)``. Brighten, Darken and Frost take an integer argument."""

ARGUMENTS: dict[str, str] = {f.name: f.argument for f in _ALL if f.argument}
"""The filters that take an argument, with the argument's name:
``{"Brighten": "amount", "Darken": "amount", "Frost": "copyCount"}``."""

__all__ = ["ARGUMENTS", "Bitmap", "FILTERS", "apply", "empty", "filter_image", "__version__"]
