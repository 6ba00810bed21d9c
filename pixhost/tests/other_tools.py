"""Pictures made and read by other programs, for pixhost's tests.

  other_tools.py sources DIR   writes DIR/rgb.png, rgba.png, grey.png and
                               grey-alpha.png: random pixels, 8 bits, through
                               Pillow (49 x 31, odd sides on purpose)
  other_tools.py dump FILE OUT [FRAME]  decodes FILE with Pillow (its frame
                               FRAME, by default the first) and
                               writes OUT: "RGBA", width and height (32-bit
                               little-endian), 1 if the picture has alpha,
                               then the pixels as R, G, B, A, top row first
  other_tools.py animations DIR writes DIR/frame-N.png (4 frames of random
                               pixels, alpha 0 or 255, the top rows and left
                               columns alike from frame to frame) and animated PNGs of them
                               through Pillow: pillow-dD-bB.png for each
                               dispose op D and blend op B, pillow-rgb.png
  other_tools.py timing FILE [OUT]  prints the frames' count as Pillow
                               counts them, the loop count, whether the image
                               is apart from the frames, and each frame's
                               duration; with OUT, also dumps frame N as
                               OUT.N (as dump does)
"""
import struct
import sys

import numpy
from PIL import Image


def sources(folder):
    rng = numpy.random.default_rng(24)
    shape = (31, 49)
    for name, mode, channels in (("rgb", "RGB", 3), ("rgba", "RGBA", 4), ("grey", "L", 1), ("grey-alpha", "LA", 2)):
        pixels = rng.integers(0, 256, size=shape + (channels,), dtype=numpy.uint8)
        if channels == 1:
            pixels = pixels[:, :, 0]
        Image.fromarray(pixels, mode).save(f"{folder}/{name}.png")


def write_dump(picture, out):
    alpha = "A" in picture.getbands() or "transparency" in picture.info
    rgba = picture.convert("RGBA")
    with open(out, "wb") as f:
        f.write(b"RGBA" + struct.pack("<II", *rgba.size) + bytes([1 if alpha else 0]) + rgba.tobytes())


def dump(path, out, frame=0):
    with Image.open(path) as picture:
        picture.seek(frame)
        write_dump(picture, out)


def animations(folder):
    rng = numpy.random.default_rng(25)
    frames = []
    for i in range(4):
        a = rng.integers(0, 256, size=(31, 49, 4), dtype=numpy.uint8)
        a[:, :, 3] = numpy.where(rng.integers(0, 2, size=(31, 49)) == 1, 255, 0)
        if i > 0:
            # Unchanged top rows and left columns: later frames are cropped to the rest.
            a[:10] = frames[-1][:10]
            a[:, :7] = frames[-1][:, :7]
        frames.append(a)
    pictures = [Image.fromarray(f, "RGBA") for f in frames]
    for i, p in enumerate(pictures):
        p.save(f"{folder}/frame-{i}.png")
    for d in (0, 1, 2):
        for b in (0, 1):
            pictures[0].save(f"{folder}/pillow-d{d}-b{b}.png", save_all=True, append_images=pictures[1:],
                             duration=[40, 70, 100, 1000], loop=3, disposal=d, blend=b)
    rgb = [p.convert("RGB") for p in pictures]
    rgb[0].save(f"{folder}/pillow-rgb.png", save_all=True, append_images=rgb[1:], duration=50, loop=0)


def timing(path, out=None):
    with Image.open(path) as picture:
        durations = []
        for i in range(getattr(picture, "n_frames", 1)):
            picture.seek(i)
            picture.load()  # WebP's duration is known once the frame is decoded
            durations.append(str(int(picture.info.get("duration", 0))))
            if out:
                write_dump(picture, f"{out}.{i}")
        print(picture.n_frames, picture.info.get("loop", 0), 1 if picture.info.get("default_image") else 0,
              " ".join(durations))


if __name__ == "__main__":
    if sys.argv[1] == "sources":
        sources(sys.argv[2])
    elif sys.argv[1] == "animations":
        animations(sys.argv[2])
    elif sys.argv[1] == "timing":
        timing(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        dump(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 0)
