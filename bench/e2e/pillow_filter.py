#!/usr/bin/python3
"""The benchmark's Pillow peer: what a user of Pillow would write.

    pillow_filter.py OP IN OUT
    pillow_filter.py OP --out-dir DIR [--jobs N] IN...

OP is invert (ImageOps.invert) or sepia (the 3 x 3 colour matrix of
pixhost's Sepia through Image.convert). JPEG is written at quality 90,
4:2:0, without optimised Huffman tables; WebP at quality 90; TIFF with
Deflate; PNG at Pillow's default level.
The batch form runs N worker processes (default: the usable cores).
"""

import argparse
import os
import sys
from multiprocessing import Pool

from PIL import Image, ImageOps

# Large pictures are what is measured, not an attack.
Image.MAX_IMAGE_PIXELS = None
try:  # HEIC, where the plugin is installed
    from pillow_heif import register_heif_opener
    register_heif_opener()
except ImportError:
    pass

SEPIA = (0.393, 0.769, 0.189, 0,
         0.349, 0.686, 0.168, 0,
         0.272, 0.534, 0.131, 0)


def run(op, src, dst):
    im = Image.open(src)
    if im.mode != "RGB":
        im = im.convert("RGB")
    im = ImageOps.invert(im) if op == "invert" else im.convert("RGB", SEPIA)
    if dst.lower().endswith((".jpg", ".jpeg")):
        im.save(dst, quality=90, subsampling=2, optimize=False)
    elif dst.lower().endswith(".webp"):
        im.save(dst, quality=90)
    elif dst.lower().endswith((".tif", ".tiff")):
        im.save(dst, compression="tiff_adobe_deflate")
    else:
        im.save(dst)


def run_one(job):
    run(*job)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("op", choices=["invert", "sepia"])
    ap.add_argument("files", nargs="+")
    ap.add_argument("--out-dir")
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    args = ap.parse_args()
    if args.out_dir is None:
        if len(args.files) != 2:
            ap.error("give IN and OUT, or --out-dir DIR and the inputs")
        run(args.op, *args.files)
        return
    jobs = [(args.op, f, os.path.join(args.out_dir, os.path.basename(f))) for f in args.files]
    with Pool(args.jobs) as pool:
        for _ in pool.imap_unordered(run_one, jobs, chunksize=1):
            pass


if __name__ == "__main__":
    sys.exit(main())
