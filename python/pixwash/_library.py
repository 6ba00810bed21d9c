"""The filter library through ctypes, as a host calls it.

The library follows a host's records from a 32-bit ObjectId, half the
address of the first record, to the pixel rows. On 64-bit Linux the records
must therefore lie at an even address below 8 GiB; ordinary Python memory
lies far above that. The records are kept in pages mapped at low addresses,
the way pixwash_records.h takes them (low mmap hints first, then MAP_32BIT),
one slot of a page per call in progress.

ctypes releases the GIL for the length of every foreign call, so passes on
different bitmaps run in parallel in different threads. Frost draws from
the C runtime's one generator, which glibc shares between all the threads
of a process: its calls are made one at a time here (see run()).
"""
from __future__ import annotations

import ctypes
import mmap
import sys
import threading
from typing import Any, Optional

from . import _locate
from ._lookup import ALL, Filter


class _Records(ctypes.Structure):
    """HostObjectRecord, BitmapObject, BitmapInfo and BitmapHeader in one
    block, with the host's own bytes between the fields the library reads."""

    _fields_ = [
        ("hostObjectBytes", ctypes.c_ubyte * 16),
        ("bitmapObject", ctypes.c_void_p),
        ("bitmapObjectBytes", ctypes.c_ubyte * 8),
        ("bitmapInfo", ctypes.c_void_p),
        ("bitmapInfoBytes", ctypes.c_ubyte * 8),
        ("header", ctypes.c_void_p),
        ("firstRow", ctypes.c_void_p),
        ("headerWord", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
    ]


_BITMAP_OBJECT = _Records.bitmapObjectBytes.offset
_BITMAP_INFO = _Records.bitmapInfoBytes.offset
_HEADER = _Records.headerWord.offset
_SLOT = 128
assert ctypes.sizeof(_Records) <= _SLOT
# Every address the records hold must be reachable from a 32-bit ObjectId
# doubled without wrap-around.
_LIMIT = 1 << 33 if sys.maxsize > 2**32 else 1 << 32

_PROT = mmap.PROT_READ | mmap.PROT_WRITE
_FLAGS = mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS
_MAP_32BIT = 0x40  # Linux, x86-64
_MAP_FAILED = ctypes.c_void_p(-1).value


def _libc() -> ctypes.CDLL:
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
    libc.munmap.restype = ctypes.c_int
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    return libc


def _map_low_page(libc: ctypes.CDLL, size: int) -> int:
    """A zeroed page-aligned mapping that lies wholly below the limit."""
    for hint in range(0x10000000, 0xC0000000, 0x08000000):
        p = libc.mmap(hint, size, _PROT, _FLAGS, -1, 0)
        if p is None or p == _MAP_FAILED:
            continue
        if p + size <= _LIMIT:
            return p
        libc.munmap(p, size)
    if sys.platform.startswith("linux") and sys.maxsize > 2**32:
        p = libc.mmap(None, size, _PROT, _FLAGS | _MAP_32BIT, -1, 0)
        if p is not None and p != _MAP_FAILED and p + size <= _LIMIT:
            return p
    raise MemoryError("pixwash: cannot map memory for the bitmap records (a 64-bit host needs it below 8 GiB)")


class _RecordSlots:
    """Slots for records in low pages. A page once mapped is kept for the
    life of the process, so there are never more pages than calls that once
    ran at the same time need."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._free: list[int] = []
        self._libc: Optional[ctypes.CDLL] = None

    def take(self) -> int:
        with self._lock:
            if not self._free:
                if self._libc is None:
                    self._libc = _libc()
                page = _map_low_page(self._libc, mmap.PAGESIZE)
                self._free.extend(range(page + mmap.PAGESIZE - _SLOT, page - 1, -_SLOT))
            return self._free.pop()

    def give(self, slot: int) -> None:
        with self._lock:
            self._free.append(slot)


_slots = _RecordSlots()
_frost_lock = threading.Lock()
_load_lock = threading.Lock()
_exports: Optional[dict[str, Any]] = None
_path: Optional[str] = None


def exports() -> dict[str, Any]:
    """The library's exports by name, loading the library on first use."""
    global _exports, _path
    if _exports is not None:
        return _exports
    with _load_lock:
        if _exports is None:
            path = _locate.library()
            try:
                library = ctypes.CDLL(path)
            except OSError as e:
                raise OSError(f"pixwash: cannot load the filter library {path}: {e}") from None
            found = {}
            for f in ALL:
                try:
                    function = getattr(library, f.name)
                except AttributeError:
                    raise OSError(f"pixwash: {path}: the filter library has no export {f.name}") from None
                function.restype = ctypes.c_int32
                function.argtypes = [ctypes.c_int32, ctypes.c_int32] if f.argument else [ctypes.c_int32]
                found[f.name] = function
            _path = path
            _exports = found
    return _exports


def library_path() -> str:
    """The file (or soname) of the loaded library."""
    exports()
    assert _path is not None
    return _path


def run(f: Filter, first_row: int, width: int, height: int, argument: int) -> None:
    """Runs the filter over the bitmap whose row 0 starts at address
    ``first_row``, row r + 1 lying width x 4 bytes below row r, through a
    set of records. Frost calls wait for one another: each reseeds the
    runtime's generator and draws from it, and two at once would interleave
    their draws (neither would give the result of the clock's second)."""
    function = exports()[f.name]
    slot = _slots.take()
    try:
        records = _Records.from_address(slot)
        records.bitmapObject = slot + _BITMAP_OBJECT
        records.bitmapInfo = slot + _BITMAP_INFO
        records.header = slot + _HEADER
        records.firstRow = first_row
        records.width = width
        records.height = height
        object_id = ctypes.c_int32(slot // 2).value
        if f.name == "Frost":
            with _frost_lock:
                result = function(object_id, argument)
        elif f.argument:
            result = function(object_id, argument)
        else:
            result = function(object_id)
    finally:
        _slots.give(slot)
    if result != 1:
        raise RuntimeError(f"pixwash: {f.name} returned {result}")
