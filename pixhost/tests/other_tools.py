"""Pictures made and read by other programs, for pixhost's tests.

  other_tools.py sources DIR   writes DIR/rgb.png, rgba.png, grey.png and
                               grey-alpha.png: random pixels, 8 bits, through
                               Pillow (49 x 31, odd sides on purpose)
  other_tools.py dump FILE OUT [FRAME]  decodes FILE with Pillow (its frame
                               FRAME, by default the first) and
                               writes OUT: "RGBA", width and height (32-bit
                               little-endian), 1 if the picture has alpha,
                               then the pixels as R, G, B, A, top row first
  other_tools.py frames FILE   prints an animation's frame count, loop count
                               and each frame's duration in ms, as Pillow
                               reads them: "3 loop 0 durations 100 250 80"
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


def dump(path, out, frame=0):
    with Image.open(path) as picture:
        picture.seek(frame)
        alpha = "A" in picture.getbands() or "transparency" in picture.info
        rgba = picture.convert("RGBA")
        with open(out, "wb") as f:
            f.write(b"RGBA" + struct.pack("<II", *rgba.size) + bytes([1 if alpha else 0]) + rgba.tobytes())


def frames(path):
    with Image.open(path) as picture:
        durations = []
        for i in range(getattr(picture, "n_frames", 1)):
            picture.seek(i)
            picture.load()  # WebP's duration is known once the frame is decoded
            durations.append(str(picture.info.get("duration", 0)))
        loop = picture.info.get("loop", "none")
        print(len(durations), "loop", loop, "durations", " ".join(durations))


if __name__ == "__main__":
    if sys.argv[1] == "sources":
        sources(sys.argv[2])
    elif sys.argv[1] == "frames":
        frames(sys.argv[2])
    else:
        dump(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 0)
