"""Times pixwash.apply on ordinary arrays against the library's own layout,
and pixwash.filter_image against Pillow's own filters, on a 12 MP picture:
part of `make bench-python`.

    python3 bench/python_apply.py [WIDTH HEIGHT]

Each figure is the best of seven calls (after one not timed). The goals:
apply on a C-contiguous RGBA array at most 1.5 x apply on an array from
pixwash.empty; filter_image at most 0.5 x Pillow's Soften (BoxBlur(1)) and
Sepia (a colour matrix), and at most 1.0 x Pillow's ImageOps.invert.
"""
from __future__ import annotations

import sys
import time

import numpy as np
from PIL import Image, ImageFilter, ImageOps

import pixwash

RUNS = 7
ARGUMENTS = {"Brighten": 20, "Darken": 20, "Frost": 1}
SEPIA = (0.393, 0.769, 0.189, 0, 0.349, 0.686, 0.168, 0, 0.272, 0.534, 0.131, 0)


def best(work) -> float:
    work()
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    width, height = (int(sys.argv[1]), int(sys.argv[2])) if len(sys.argv) == 3 else (4000, 3000)
    rng = np.random.default_rng(1)
    library = pixwash.empty(height, width)
    library[...] = rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    rgba = np.ascontiguousarray(library[..., [2, 1, 0, 3]])
    rgb = np.ascontiguousarray(rgba[..., :3])
    print(f"pixwash.apply, {width} x {height}, best of {RUNS}; ratios against pixwash.empty's layout\n")
    print("| filter | pixwash.empty | C-contiguous RGBA | × | C-contiguous RGB | × |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in pixwash.FILTERS:
        argument = ARGUMENTS.get(name)
        own = best(lambda: pixwash.apply(library, name, argument))
        four = best(lambda: pixwash.apply(rgba, name, argument))
        three = best(lambda: pixwash.apply(rgb, name, argument))
        print(f"| {name} | {own * 1e3:.1f} ms | {four * 1e3:.1f} ms | {four / own:.2f} "
              f"| {three * 1e3:.1f} ms | {three / own:.2f} |")

    photo = Image.fromarray(rgb, "RGB")
    print(f"\npixwash.filter_image against Pillow's own, {width} x {height} RGB, best of {RUNS}\n")
    print("| filter | filter_image | Pillow | Pillow's | × | goal |")
    print("|---|---:|---|---:|---:|---:|")
    for name, peer, work, goal in [
        ("Invert", "ImageOps.invert", lambda: ImageOps.invert(photo), 1.0),
        ("Soften", "filter(BoxBlur(1))", lambda: photo.filter(ImageFilter.BoxBlur(1)), 0.5),
        ("Sepia", "convert with a matrix", lambda: photo.convert("RGB", SEPIA), 0.5),
    ]:
        ours = best(lambda: pixwash.filter_image(photo, name))
        theirs = best(work)
        print(f"| {name} | {ours * 1e3:.1f} ms | {peer} | {theirs * 1e3:.1f} ms | {ours / theirs:.2f} | ≤ {goal} |")


if __name__ == "__main__":
    main()
