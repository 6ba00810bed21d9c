#!/usr/bin/python3
"""Draws the PNG level benchmark's pictures, once: four kinds of picture
that PNG writers meet, at a few sizes.

- photographs: the end-to-end benchmark's made-up photographs (smooth
  light, ragged regions, texture, sensor noise), as drawn and after a trip
  through JPEG (what a JPEG -> PNG conversion writes);
- screenshots: windows with title bars, panels, buttons, lists of
  anti-aliased text, an icon grid and a soft gradient;
- scans: a page of text on off-white paper, slightly blurred, with paper
  grain and sensor noise;
- drawings: flat colours, outlines and anti-aliased lines.

    make_set.py DIR

writes DIR/<kind>-<width>x<height>.png for what is missing (a file already
there is kept), at level 1 (the benchmark decodes them). The same names
always give the same pixels.
"""

import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import make_pictures  # noqa: E402

# Bump to draw every picture anew (the names carry it).
VERSION = 1

SET = [
    ("photo", 1600, 1200), ("photo", 4000, 3000),
    ("photo-jpeg", 1600, 1200), ("photo-jpeg", 4000, 3000),
    ("screenshot", 1920, 1080), ("screenshot", 3840, 2160),
    ("scan", 1275, 1650), ("scan", 2480, 3508),
    ("drawing", 1600, 1200), ("drawing", 4000, 3000),
]


def font(size, mono=False):
    names = ["DejaVuSansMono.ttf" if mono else "DejaVuSans.ttf", "LiberationSans-Regular.ttf"]
    for name in names:
        for root in ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation"):
            path = os.path.join(root, name)
            if os.path.exists(path):
                return ImageFont.truetype(path, size)
    return ImageFont.load_default()


WORDS = ("file edit view window help settings open save close export layer filter image colour size "
         "brightness contrast sharpen soften emboss invert sepia folder picture gallery batch output "
         "memory threads level quality format the of and to in is for on with as by at from").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def photo(seed, w, h):
    return Image.fromarray(make_pictures.draw(seed, w, h), "RGB")


def photo_jpeg(seed, w, h, path):
    tmp = path + ".jpg.tmp"
    photo(seed, w, h).save(tmp, format="JPEG", quality=90, subsampling=2)
    with Image.open(tmp) as im:
        out = im.convert("RGB")
    os.remove(tmp)
    return out


def screenshot(seed, w, h):
    rng = np.random.default_rng(seed)
    # The desktop: a soft diagonal gradient.
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    t = (xx / w + yy / h) / 2
    desk = np.stack([40 + 60 * t, 70 + 50 * t, 120 + 60 * (1 - t)], axis=-1)
    im = Image.fromarray(desk.astype(np.uint8), "RGB")
    d = ImageDraw.Draw(im)
    s = max(1, w // 1920)
    ui, small, mono = font(13 * s), font(11 * s), font(12 * s, mono=True)
    for k in range(4):  # windows
        x0, y0 = int(rng.integers(0, w // 2)), int(rng.integers(0, h // 2))
        x1, y1 = min(w - 1, x0 + int(rng.integers(w // 3, w // 2))), min(h - 1, y0 + int(rng.integers(h // 3, h // 2)))
        d.rectangle([x0 + 4 * s, y0 + 4 * s, x1 + 4 * s, y1 + 4 * s], fill=(30, 30, 30))  # shadow
        d.rectangle([x0, y0, x1, y1], fill=(246, 246, 246), outline=(160, 160, 160))
        d.rectangle([x0, y0, x1, y0 + 28 * s], fill=(225, 228, 235))
        d.text((x0 + 10 * s, y0 + 7 * s), sentence(rng, 3).title(), font=ui, fill=(20, 20, 20))
        for i, c in enumerate([(237, 106, 94), (245, 191, 79), (98, 197, 84)]):
            cx = x1 - (20 + 22 * i) * s
            d.ellipse([cx - 6 * s, y0 + 8 * s, cx + 6 * s, y0 + 20 * s], fill=c)
        side = x0 + 180 * s  # a sidebar with a list
        d.rectangle([x0 + 1, y0 + 29 * s, side, y1 - 1], fill=(236, 238, 242))
        y = y0 + 40 * s
        while y < y1 - 24 * s:
            d.text((x0 + 16 * s, y), sentence(rng, 2), font=ui, fill=(50, 50, 60))
            y += 22 * s
        y = y0 + 44 * s  # the content: text, buttons, a code pane
        while y < y1 - 40 * s:
            kind = rng.integers(0, 5)
            if kind == 0:
                bx = side + 20 * s
                for _ in range(int(rng.integers(1, 4))):
                    label = sentence(rng, 1).title()
                    d.rounded_rectangle([bx, y, bx + 90 * s, y + 26 * s], radius=5 * s, fill=(0, 110, 230))
                    d.text((bx + 12 * s, y + 6 * s), label, font=ui, fill=(255, 255, 255))
                    bx += 100 * s
                y += 36 * s
            elif kind == 1:
                d.rectangle([side + 20 * s, y, x1 - 20 * s, y + 90 * s], fill=(40, 42, 54))
                for j in range(5):
                    d.text((side + 30 * s, y + (6 + 16 * j) * s), sentence(rng, 5), font=mono,
                           fill=[(248, 248, 242), (139, 233, 253), (80, 250, 123), (255, 121, 198)][j % 4])
                y += 100 * s
            else:
                d.text((side + 20 * s, y), sentence(rng, int(rng.integers(6, 14))), font=small, fill=(30, 30, 30))
                y += 18 * s
    for i in range(0, w, 64 * s):  # a task bar with icons
        d.rectangle([0, h - 40 * s, w, h], fill=(32, 34, 40))
    for i in range(12):
        c = tuple(int(v) for v in rng.integers(60, 250, 3))
        d.rounded_rectangle([20 * s + i * 44 * s, h - 34 * s, 48 * s + i * 44 * s, h - 6 * s], radius=6 * s, fill=c)
    return im


def scan(seed, w, h):
    rng = np.random.default_rng(seed)
    page = Image.new("L", (w, h), 255)
    d = ImageDraw.Draw(page)
    size = max(10, w // 60)
    body, head = font(size), font(size * 2)
    margin = w // 10
    y = margin
    d.text((margin, y), sentence(rng, 4).title(), font=head, fill=20)
    y += size * 4
    while y < h - margin:
        if rng.random() < 0.08:
            y += size
            continue
        line = sentence(rng, int(rng.integers(8, 14)))
        d.text((margin, y), line, font=body, fill=25)
        y += int(size * 1.5)
    page = page.filter(ImageFilter.GaussianBlur(0.7))
    ink = np.asarray(page, dtype=np.float32) / 255.0
    # Paper: off-white, a slow shading across the page, grain and noise.
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    shade = 1.0 - 0.06 * (xx / w) - 0.04 * (yy / h)
    paper = np.stack([242 * shade, 238 * shade, 226 * shade], axis=-1)
    grain = rng.normal(0, 2.5, size=(h, w, 1)).astype(np.float32)
    rgb = paper * ink[..., None] + (1 - ink[..., None]) * np.array([30, 30, 38], np.float32) + grain
    rgb += rng.normal(0, 1.5, size=rgb.shape).astype(np.float32)
    return Image.fromarray(np.clip(rgb + 0.5, 0, 255).astype(np.uint8), "RGB")


def drawing(seed, w, h):
    rng = np.random.default_rng(seed)
    k = 2  # drawn at twice the size and halved: anti-aliased edges
    im = Image.new("RGB", (w * k, h * k), (252, 252, 248))
    d = ImageDraw.Draw(im)
    palette = [(230, 57, 70), (241, 250, 238), (168, 218, 220), (69, 123, 157), (29, 53, 87), (255, 183, 3),
               (42, 157, 143), (38, 70, 83)]
    for _ in range(80):
        x0, y0 = int(rng.integers(0, w * k)), int(rng.integers(0, h * k))
        x1, y1 = x0 + int(rng.integers(40, w * k // 4)), y0 + int(rng.integers(40, h * k // 4))
        c = palette[int(rng.integers(0, len(palette)))]
        shape = rng.integers(0, 3)
        if shape == 0:
            d.rectangle([x0, y0, x1, y1], fill=c, outline=(20, 20, 20), width=3 * k)
        elif shape == 1:
            d.ellipse([x0, y0, x1, y1], fill=c, outline=(20, 20, 20), width=3 * k)
        else:
            pts = [(int(rng.integers(0, w * k)), int(rng.integers(0, h * k))) for _ in range(3)]
            d.polygon(pts, fill=c, outline=(20, 20, 20))
    for _ in range(200):
        pts = [(int(rng.integers(0, w * k)), int(rng.integers(0, h * k))) for _ in range(2)]
        d.line(pts, fill=palette[int(rng.integers(0, len(palette)))], width=int(rng.integers(1, 5)) * k)
    return im.resize((w, h), Image.LANCZOS)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for i, (kind, w, h) in enumerate(SET):
        path = os.path.join(out, f"{kind}-{w}x{h}-v{VERSION}.png")
        if os.path.exists(path):
            continue
        print(f"drawing {os.path.basename(path)}", file=sys.stderr, flush=True)
        seed = 5000 + i
        if kind == "photo":
            im = photo(seed, w, h)
        elif kind == "photo-jpeg":
            im = photo_jpeg(seed, w, h, path)
        else:
            im = {"screenshot": screenshot, "scan": scan, "drawing": drawing}[kind](seed, w, h)
        tmp = path + ".tmp"
        im.save(tmp, format="PNG", compress_level=1)
        os.replace(tmp, path)


if __name__ == "__main__":
    main()
