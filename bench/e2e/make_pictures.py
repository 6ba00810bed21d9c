#!/usr/bin/python3
"""Draws the end-to-end benchmark's pictures, once: made-up photographs.

Each picture is a scene of two regions with a ragged edge between them,
lit by smooth gradients, each region with texture of its own strength (a
smooth sky beside foliage, say), and sensor noise over everything. So
JPEG and PNG files come out about as large as a camera's, and the edge
filters find edges at every scale. Every picture has a seed of its own;
the same seed always gives the same pixels.

    make_pictures.py DIR [--only NAME...]

writes into DIR what is missing (a file already there is kept): the
pictures of every case of run.py. Large pictures are drawn in strips, so
drawing a 16000 x 16000 picture needs about one copy of its bytes.
"""

import argparse
import os
import sys

import numpy as np
from PIL import Image

# Bump to draw every picture anew (the names carry it).
VERSION = 1

STRIP = 512


class Field:
    """Smooth noise of one channel: a coarse random grid, upsampled with a
    bicubic filter. Strips of it join without seams (the resampling reads the
    grid around each strip)."""

    def __init__(self, rng, width, height, cell):
        self.cell = float(cell)
        gw = int(width / cell) + 6
        gh = int(height / cell) + 6
        self.grid = Image.fromarray(rng.standard_normal((gh, gw)).astype(np.float32), "F")
        self.width = width

    def strip(self, y0, y1):
        c = self.cell
        box = (3.0, 3.0 + y0 / c, 3.0 + self.width / c, 3.0 + y1 / c)
        out = self.grid.resize((self.width, y1 - y0), Image.BICUBIC, box=box)
        # A bicubic upsample of unit noise has a smaller spread; bring it back
        # near one so amplitudes below mean what they say.
        return np.asarray(out, dtype=np.float32) * 1.6


def fractal(rng, width, height, cells, weights):
    return [(Field(rng, width, height, c), w) for c, w in zip(cells, weights)]


def fractal_strip(parts, y0, y1):
    acc = None
    for field, w in parts:
        v = field.strip(y0, y1) * w
        acc = v if acc is None else acc + v
    return acc


def draw(seed, width, height):
    """The picture as an H x W x 3 uint8 array."""
    rng = np.random.default_rng(seed)
    side = max(width, height)

    # Overall light: a broad luminance gradient and slow shifts of hue.
    light = fractal(rng, width, height, [side / 2.5, side / 7], [1.0, 0.4])
    hue = [fractal(rng, width, height, [side / 3, side / 10], [1.0, 0.5]) for _ in range(3)]
    # Where one region ends and the other begins: a ragged, fractal edge.
    edge_cells = [side / 5, side / 16, side / 50, max(side / 160, 6.0)]
    edge = fractal(rng, width, height, edge_cells, [1.0, 0.45, 0.2, 0.08])
    edge_gain = edge_cells[-1] / 2.5
    # How strong each region's texture is, place by place.
    texture_amount = [fractal(rng, width, height, [side / 8], [1.0]) for _ in range(2)]
    # Texture: a few octaves at the scale of pixels (foliage, gravel, cloth).
    texture = fractal(rng, width, height, [40.0, 13.0, 4.0, 1.7], [0.5, 0.5, 0.45, 0.35])
    tint = fractal(rng, width, height, [9.0], [1.0])

    colours = rng.uniform(50, 200, size=(2, 3)).astype(np.float32)
    strength = rng.uniform([4.0, 14.0], [12.0, 32.0]).astype(np.float32)

    out = np.empty((height, width, 3), dtype=np.uint8)
    for y0 in range(0, height, STRIP):
        y1 = min(height, y0 + STRIP)
        lum = 38.0 * fractal_strip(light, y0, y1)
        region = np.clip(fractal_strip(edge, y0, y1) * edge_gain, -1.0, 1.0)[..., None]
        mix_b = 0.5 + 0.5 * region  # 0 in region A, 1 in region B, soft across a pixel or two
        tex = fractal_strip(texture, y0, y1)
        amount = [s * (1.0 / (1.0 + np.exp(-2.0 * fractal_strip(t, y0, y1))))
                  for s, t in zip(strength, texture_amount)]
        tex_lum = tex * (amount[0] * (1.0 - mix_b[..., 0]) + amount[1] * mix_b[..., 0])
        tinted = fractal_strip(tint, y0, y1)
        rgb = np.empty((y1 - y0, width, 3), dtype=np.float32)
        for c in range(3):
            base = colours[0, c] * (1.0 - mix_b[..., 0]) + colours[1, c] * mix_b[..., 0]
            rgb[..., c] = (base + lum + 10.0 * fractal_strip(hue[c], y0, y1)
                           + tex_lum + (c - 1) * 0.15 * tex_lum * tinted)
        rgb += rng.normal(0.0, 3.0, size=rgb.shape).astype(np.float32)
        np.clip(rgb, 0.0, 255.0, out=rgb)
        out[y0:y1] = (rgb + 0.5).astype(np.uint8)
    return out


def save(array, path):
    """Writes atomically, so that a drawing cut short leaves no picture."""
    tmp = path + ".tmp"
    img = Image.fromarray(array, "RGB")
    if path.endswith(".png"):
        img.save(tmp, format="PNG", compress_level=6)
    else:
        # A camera's JPEG: quality 92, 4:2:0.
        img.save(tmp, format="JPEG", quality=92, subsampling=2)
    os.replace(tmp, path)


SMALL_SIZES = [(640, 480), (800, 600), (1024, 768), (1200, 800), (768, 1024), (960, 640)]


def pictures():
    """name -> (seed, width, height, file); a name stands for a set of files."""
    v = VERSION
    sets = {
        "photo12": [(1201, 4000, 3000, f"photo12-v{v}.jpg")],
        "png8k": [(1301, 8000, 8000, f"photo8000-v{v}.png")],
        "png16k": [(1401, 16000, 16000, f"photo16000-v{v}.png")],
        "png4k": [(1601, 4000, 4000, f"photo4000-v{v}.png")],
        "photo48": [(1501, 8000, 6000, f"photo48-v{v}.jpg")],
        "small100": [(2000 + i, *SMALL_SIZES[i % len(SMALL_SIZES)], f"small-v{v}/small-{i:03d}.jpg")
                     for i in range(100)],
        "photos20": [(3000 + i, 4000, 3000, f"photos20-v{v}/photo-{i:02d}.jpg") for i in range(20)],
    }
    return sets


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir")
    ap.add_argument("--only", nargs="*", help="names of the sets to draw (default: all)")
    args = ap.parse_args()
    sets = pictures()
    for name, files in sets.items():
        if args.only and name not in args.only:
            continue
        todo = [f for f in files if not os.path.exists(os.path.join(args.dir, f[3]))]
        if todo:
            print(f"drawing {name}: {len(todo)} picture(s)", file=sys.stderr, flush=True)
        for seed, w, h, rel in todo:
            path = os.path.join(args.dir, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            save(draw(seed, w, h), path)


if __name__ == "__main__":
    main()
