// Host side of the library's contract for C++ hosts and the tests: lays out
// the records that lead from a bitmap object's ObjectId to its pixel rows,
// the way a host keeps them. A thin layer over the C header pixwash_records.h.
//
// On a 32-bit target the records use 32-bit addresses; on a 64-bit target the
// same field order with 8-byte addresses. The HostObjectRecord lies at twice
// the ObjectId, so it must sit at an even address below 2^33 (see
// allocateRecordArena).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixwash_records.h"

namespace pixwash::host {

inline constexpr std::size_t kAddress = sizeof(void*);
inline constexpr std::size_t kHostObjectSize = sizeof(HostObjectRecord);
inline constexpr std::size_t kBitmapObjectSize = sizeof(BitmapObject);
inline constexpr std::size_t kBitmapInfoSize = sizeof(BitmapInfo);
inline constexpr std::size_t kHeaderSize = sizeof(BitmapHeader);
// Bytes one bitmap object's records take in an arena, padded to 16.
inline constexpr std::size_t kRecordsSize = (sizeof(PixwashRecords) + 15) / 16 * 16;
static_assert(offsetof(PixwashRecords, bitmapObject) == kHostObjectSize);

// Lays the records of one bitmap object at `records` (kRecordsSize bytes at
// an even address, below 8 GiB on a 64-bit target) and returns its ObjectId.
// The host's own bytes are filled with a pattern that the library must not
// care about. hasStorage false gives an object without pixel storage.
inline std::int32_t layRecords(void* records, std::uint8_t* firstRow, std::int32_t width, std::int32_t height,
                               bool hasStorage = true) {
    std::memset(records, 0xA5, kRecordsSize);
    auto* laid = static_cast<PixwashRecords*>(records);
    ObjectId id = 0;
    pixwashLayRecords(laid, firstRow, width, height, &id);
    laid->bitmapInfo.firstRow = firstRow;
    if (!hasStorage) laid->bitmapObject.bitmapInfo = nullptr;
    else laid->bitmapObject.bitmapInfo = &laid->bitmapInfo;
    return id;
}

// Memory for records: any memory on a 32-bit target, memory below 8 GiB on a
// 64-bit one. Null when none can be had.
inline void* allocateRecordArena(std::size_t bytes) { return pixwashAllocateRecords(bytes, nullptr); }

inline void freeRecordArena(void* arena, std::size_t bytes) { pixwashFreeRecords(arena, bytes); }

}  // namespace pixwash::host
