// Host side of the library's contract: lays out the records that lead from a
// bitmap object's ObjectId to its pixel rows, the way a host keeps them.
//
// On a 32-bit target the records use 32-bit addresses; on a 64-bit target the
// same field order with 8-byte addresses. The HostObjectRecord lies at twice
// the ObjectId, so it must sit at an even address below 2^33 (see
// allocateRecordArena).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace pixwash::host {

inline constexpr std::size_t kAddress = sizeof(void*);
inline constexpr std::size_t kHostObjectSize = 16 + kAddress;
inline constexpr std::size_t kBitmapObjectSize = 8 + kAddress;
inline constexpr std::size_t kBitmapInfoSize = 8 + 2 * kAddress;
inline constexpr std::size_t kHeaderSize = 12;
// Bytes one bitmap object's records take in an arena, padded to 16.
inline constexpr std::size_t kRecordsSize =
    (kHostObjectSize + kBitmapObjectSize + kBitmapInfoSize + kHeaderSize + 15) / 16 * 16;

inline void putAddress(std::uint8_t* at, const void* address) {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    std::memcpy(at, &value, sizeof value);
}

inline void putInt32(std::uint8_t* at, std::int32_t value) { std::memcpy(at, &value, sizeof value); }

// Lays the records of one bitmap object at `records` (kRecordsSize bytes at
// an even address) and returns its ObjectId. A null firstRow with
// hasStorage false gives an object without pixel storage.
inline std::int32_t layRecords(void* records, std::uint8_t* firstRow, std::int32_t width, std::int32_t height,
                               bool hasStorage = true) {
    auto* hostObject = static_cast<std::uint8_t*>(records);
    std::memset(hostObject, 0xA5, kRecordsSize);  // bytes the library must not care about
    std::uint8_t* bitmapObject = hostObject + kHostObjectSize;
    std::uint8_t* bitmapInfo = bitmapObject + kBitmapObjectSize;
    std::uint8_t* header = bitmapInfo + kBitmapInfoSize;
    putAddress(hostObject + 16, bitmapObject);
    putAddress(bitmapObject + 8, hasStorage ? bitmapInfo : nullptr);
    putAddress(bitmapInfo + 8, header);
    putAddress(bitmapInfo + 8 + kAddress, firstRow);
    putInt32(header + 4, width);
    putInt32(header + 8, height);
    const auto address = reinterpret_cast<std::uintptr_t>(records);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(address / 2));
}

// Memory for records: any memory on a 32-bit target, memory below 4 GiB on a
// 64-bit one (so that every ObjectId it yields is well inside 2^32). Null when
// none can be had.
inline void* allocateRecordArena(std::size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    if constexpr (sizeof(void*) == 4) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    } else {
        // Try a few low addresses, then the kernel's own low range.
        for (std::uintptr_t hint = 0x10000000; hint < 0xC0000000u; hint += 0x08000000) {
            void* p = mmap(reinterpret_cast<void*>(hint), bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p != MAP_FAILED) return p;
        }
#ifdef MAP_32BIT
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p != MAP_FAILED) return p;
#endif
        return nullptr;
    }
#endif
}

inline void freeRecordArena(void* arena, std::size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(arena, 0, MEM_RELEASE);
#else
    munmap(arena, bytes);
#endif
}

}  // namespace pixwash::host
