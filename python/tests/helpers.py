"""What the package's tests share: the C library called the way a C host
calls it, pixhost, and the clock's second for Frost."""
from __future__ import annotations

import ctypes
import mmap
import struct
import subprocess
import time
from typing import Callable, Optional, TypeVar

import numpy as np

T = TypeVar("T")


class CLibrary:
    """libpixwash.so through its exports, with the records laid by hand at
    the 64-bit offsets of the README's table, in a page mapped below 2 GiB,
    and the pixels bottom-up as a C host keeps them."""

    def __init__(self, path: str) -> None:
        self.library = ctypes.CDLL(path)
        libc = ctypes.CDLL(None)
        libc.mmap.restype = ctypes.c_void_p
        libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                              ctypes.c_long]
        self.page = libc.mmap(None, mmap.PAGESIZE, mmap.PROT_READ | mmap.PROT_WRITE,
                              mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | 0x40, -1, 0)  # MAP_32BIT
        assert self.page not in (None, ctypes.c_void_p(-1).value) and self.page < 1 << 31

    def run(self, name: str, picture: np.ndarray, argument: Optional[int] = None) -> np.ndarray:
        """The filter over a copy of ``picture`` (height, width, 4; BGRA, top
        row first), which it returns."""
        height, width = picture.shape[:2]
        bottom_up = np.array(picture[::-1], order="C")  # a copy, also of one row
        first_row = bottom_up.ctypes.data + (height - 1) * width * 4
        p = self.page
        records = (ctypes.c_ubyte * 80).from_address(p)
        struct.pack_into("<Q", records, 16, p + 24)  # HostObjectRecord.bitmapObject
        struct.pack_into("<Q", records, 32, p + 40)  # BitmapObject.bitmapInfo
        struct.pack_into("<Q", records, 48, p + 64)  # BitmapInfo.header
        struct.pack_into("<Q", records, 56, first_row)  # BitmapInfo.firstRow
        struct.pack_into("<ii", records, 68, width, height)  # BitmapHeader.width, height
        function = getattr(self.library, name)
        function.restype = ctypes.c_int32
        if argument is None:
            result = function(ctypes.c_int32(p // 2))
        else:
            result = function(ctypes.c_int32(p // 2), ctypes.c_int32(argument))
        assert result == 1
        return bottom_up[::-1].copy()


def run_pixhost(pixhost: str, *arguments: object) -> subprocess.CompletedProcess:
    done = subprocess.run([pixhost, *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def within_one_second(work: Callable[[], T]) -> T:
    """work()'s result from a run that began and ended in the same second of
    the clock, so that every Frost call in it drew from the same seed."""
    for _ in range(10):
        start = int(time.time())
        result = work()
        if int(time.time()) == start:
            return result
    raise AssertionError("never within one second")


# An argument for each filter that takes one.
ARGUMENTS = {"Brighten": 20, "Darken": 45, "Frost": 1}
# The same picture's channels in each order that pixwash.apply takes, from
# and to the library's BGRA.
FROM_BGRA = {"BGRA": [0, 1, 2, 3], "RGBA": [2, 1, 0, 3], "BGR": [0, 1, 2], "RGB": [2, 1, 0]}

