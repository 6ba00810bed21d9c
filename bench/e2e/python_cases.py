#!/usr/bin/python3
"""pixwash for Python against itself and against Pillow, in one process.

    python_cases.py PHOTO.jpg RUNS

Prints one line per measurement, "NAME SECONDS" (the median of RUNS calls,
after one call to warm up):

  apply-empty-F    pixwash.apply(F) on an array from pixwash.empty
  apply-c-F        pixwash.apply(F) on an ordinary C-contiguous RGBA array
  image-F          pixwash.filter_image(F) on the photograph as Pillow has it
  pillow-soften    Pillow's own box blur of radius 1 (a 3 x 3 mean)
  pillow-sepia     Pillow's Image.convert with Sepia's 3 x 3 matrix
  pillow-invert    Pillow's ImageOps.invert

The package is the one on PYTHONPATH.
"""

import statistics
import sys
import time

import numpy as np
from PIL import Image, ImageFilter, ImageOps

import pixwash

SEPIA = (0.393, 0.769, 0.189, 0,
         0.349, 0.686, 0.168, 0,
         0.272, 0.534, 0.131, 0)


def timed(runs, work):
    work()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    photo, runs = sys.argv[1], int(sys.argv[2])
    image = Image.open(photo).convert("RGB")
    image.load()
    width, height = image.size
    rgba = np.array(image.convert("RGBA"))
    bitmap = pixwash.empty(height, width)
    bitmap[...] = rgba[..., [2, 1, 0, 3]]
    contiguous = np.ascontiguousarray(rgba)
    results = []
    for name in ("Invert", "Soften"):
        results.append((f"apply-empty-{name}", timed(runs, lambda: pixwash.apply(bitmap, name))))
        results.append((f"apply-c-{name}", timed(runs, lambda: pixwash.apply(contiguous, name))))
    for name in ("Soften", "Sepia", "Invert"):
        results.append((f"image-{name}", timed(runs, lambda: pixwash.filter_image(image, name))))
    results.append(("pillow-soften", timed(runs, lambda: image.filter(ImageFilter.BoxBlur(1)))))
    results.append(("pillow-sepia", timed(runs, lambda: image.convert("RGB", SEPIA))))
    results.append(("pillow-invert", timed(runs, lambda: ImageOps.invert(image))))
    for name, seconds in results:
        print(name, f"{seconds:.6f}")


if __name__ == "__main__":
    main()
