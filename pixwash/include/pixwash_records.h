/* pixwash_records.h: the host's records that lead pixwash from a bitmap's
 * ObjectId to its pixel rows, as C structs. Plain C99 (also valid C++).
 *
 *   HostObjectRecord  at 2 x ObjectId    bitmapObject  offset 16
 *   BitmapObject      at bitmapObject    bitmapInfo    offset  8 (NULL: no pixel storage)
 *   BitmapInfo        at bitmapInfo      header        offset  8
 *                                        firstRow      offset 12 (16 on a 64-bit target)
 *   BitmapHeader      at header          width         offset  4
 *                                        height        offset  8
 *
 * The library reads exactly these six fields, once per call, and writes none
 * of them; every other byte of the records is the host's own.
 *
 * On 32-bit Windows the addresses are 32-bit and the HostObjectRecord lies at
 * 2 x ObjectId modulo 2^32: records at any even address will do. On 64-bit
 * Windows (x64) and 64-bit Linux the addresses are 8 bytes wide (same field
 * order) and the ObjectId is taken as an unsigned 32-bit value and doubled
 * without wrap-around, so the HostObjectRecord must lie at an even address
 * below 8 GiB. A static or stack variable of a position-independent program,
 * and what the system allocates for a 64-bit process, may lie far above
 * that: take the records' memory from pixwashAllocateRecords(). */
#ifndef PIXWASH_RECORDS_H
#define PIXWASH_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
/* Strict ISO modes (-std=c99) hide the names of the mapping flags; the
   values are those of Linux's ABI. */
#if defined(MAP_ANONYMOUS)
#define PIXWASH_MAP_ANONYMOUS MAP_ANONYMOUS
#elif defined(MAP_ANON)
#define PIXWASH_MAP_ANONYMOUS MAP_ANON
#elif defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__))
#define PIXWASH_MAP_ANONYMOUS 0x20
#else
#error "pixwash_records.h needs MAP_ANONYMOUS: define _DEFAULT_SOURCE before including it"
#endif
#if defined(MAP_32BIT)
#define PIXWASH_MAP_32BIT MAP_32BIT
#elif defined(__linux__) && defined(__x86_64__)
#define PIXWASH_MAP_32BIT 0x40
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ObjectId;

struct BitmapObject;
struct BitmapInfo;
struct BitmapHeader;

typedef struct HostObjectRecord {
    unsigned char hostBytes[16];
    struct BitmapObject* bitmapObject;
} HostObjectRecord;

typedef struct BitmapObject {
    unsigned char hostBytes[8];
    struct BitmapInfo* bitmapInfo; /* NULL: the object has no pixel storage */
} BitmapObject;

typedef struct BitmapInfo {
    unsigned char hostBytes[8];
    struct BitmapHeader* header;
    unsigned char* firstRow; /* byte 0 (blue) of column 0 of row 0 */
} BitmapInfo;

typedef struct BitmapHeader {
    int32_t hostWord;
    int32_t width;  /* pixels per row */
    int32_t height; /* rows; row r + 1 lies width x 4 bytes below row r */
} BitmapHeader;

/* One bitmap object's four records in one block. */
typedef struct PixwashRecords {
    HostObjectRecord hostObject;
    BitmapObject bitmapObject;
    BitmapInfo bitmapInfo;
    BitmapHeader header;
} PixwashRecords;

/* Compile-time checks of every offset the library reads. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define PIXWASH_RECORDS_CHECK(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PIXWASH_RECORDS_CHECK(name, condition) _Static_assert(condition, #name)
#else
#define PIXWASH_RECORDS_CHECK(name, condition) typedef char pixwashRecordsCheck_##name[(condition) ? 1 : -1]
#endif

PIXWASH_RECORDS_CHECK(addresses_are_4_or_8_bytes, sizeof(void*) == 4 || sizeof(void*) == 8);
PIXWASH_RECORDS_CHECK(bitmapObject_at_16, offsetof(HostObjectRecord, bitmapObject) == 16);
PIXWASH_RECORDS_CHECK(bitmapInfo_at_8, offsetof(BitmapObject, bitmapInfo) == 8);
PIXWASH_RECORDS_CHECK(header_at_8, offsetof(BitmapInfo, header) == 8);
PIXWASH_RECORDS_CHECK(firstRow_at_8_plus_address, offsetof(BitmapInfo, firstRow) == 8 + sizeof(void*));
PIXWASH_RECORDS_CHECK(width_at_4, offsetof(BitmapHeader, width) == 4);
PIXWASH_RECORDS_CHECK(height_at_8, offsetof(BitmapHeader, height) == 8);
#if defined(_WIN32) && !defined(_WIN64)
PIXWASH_RECORDS_CHECK(firstRow_at_12_on_win32, offsetof(BitmapInfo, firstRow) == 12);
#elif defined(_WIN64)
PIXWASH_RECORDS_CHECK(firstRow_at_16_on_win64, offsetof(BitmapInfo, firstRow) == 16);
#endif

/* The ObjectId that designates the HostObjectRecord at `record`: half its
 * address. Only meaningful where pixwashRecordsUsable(record) holds. */
#define PIXWASH_OBJECT_ID(record) ((ObjectId)(uint32_t)((uintptr_t)(const void*)(record) / 2u))

/* 1 when an ObjectId can designate a HostObjectRecord at `record`: an even
 * address, and on a 64-bit target one below 8 GiB. */
static inline int pixwashRecordsUsable(const void* record) {
    const uintptr_t address = (uintptr_t)record;
    if (address % 2u != 0) return 0;
#if UINTPTR_MAX > 0xFFFFFFFFu
    if (address / 2u > 0xFFFFFFFFu) return 0;
#endif
    return 1;
}

/* Fills in the six fields the library reads (the host's other bytes are left
 * as they are) so that the object's pixel rows start at firstRow, and stores
 * the object's ObjectId in *id. A null firstRow gives an object without pixel
 * storage. Returns 0, storing nothing, when no ObjectId can designate these
 * records (see pixwashRecordsUsable). */
static inline int pixwashLayRecords(PixwashRecords* records, unsigned char* firstRow, int32_t width,
                                    int32_t height, ObjectId* id) {
    if (!pixwashRecordsUsable(records)) return 0;
    records->hostObject.bitmapObject = &records->bitmapObject;
    records->bitmapObject.bitmapInfo = firstRow ? &records->bitmapInfo : NULL;
    records->bitmapInfo.header = &records->header;
    records->bitmapInfo.firstRow = firstRow;
    records->header.width = width;
    records->header.height = height;
    *id = PIXWASH_OBJECT_ID(&records->hostObject);
    return 1;
}

#define PIXWASH_RECORDS_NO_MEMORY \
    "pixwash: cannot map memory for the bitmap records (a 64-bit host needs it below 8 GiB)"

/* Zeroed, page-aligned memory for records, at an address that an ObjectId
 * can designate: anywhere on a 32-bit target; on a 64-bit one a block that
 * lies wholly below 8 GiB (VirtualAlloc at the lowest free addresses on
 * Windows; mmap at low hints, then MAP_32BIT, on Linux).
 * Returns NULL when none can be had; *error (when error is not NULL) then
 * points to a message saying so. Release it with pixwashFreeRecords. */
static inline void* pixwashAllocateRecords(size_t bytes, const char** error) {
    void* memory = NULL;
#if defined(_WIN32) && UINTPTR_MAX <= 0xFFFFFFFFu
    memory = VirtualAlloc(NULL, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#elif defined(_WIN32)
    /* The lowest free range that holds the whole block below 8 GiB, from a
       walk over the address space upwards; a range that another thread
       takes in the meantime is passed over. */
    const uintptr_t limit = (uintptr_t)1 << 33;
    SYSTEM_INFO system;
    uintptr_t at;
    GetSystemInfo(&system);
    at = (uintptr_t)system.lpMinimumApplicationAddress;
    while (memory == NULL && at < limit) {
        MEMORY_BASIC_INFORMATION region;
        uintptr_t start, end;
        if (VirtualQuery((const void*)at, &region, sizeof region) == 0) break;
        start = (uintptr_t)region.BaseAddress;
        end = start + region.RegionSize;
        if (region.State == MEM_FREE) {
            const uintptr_t granule = system.dwAllocationGranularity;
            const uintptr_t base = (start + granule - 1) / granule * granule;
            if (base < end && base < limit && bytes <= end - base && bytes <= limit - base)
                memory = VirtualAlloc((void*)base, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        }
        at = end;
    }
#elif UINTPTR_MAX <= 0xFFFFFFFFu
    memory = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | PIXWASH_MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) memory = NULL;
#else
    /* Low hints first (the kernel keeps a hint that is free), then the
       kernel's own range below 2 GiB. A mapping that lands too high goes. */
    const uintptr_t limit = (uintptr_t)1 << 33;
    uintptr_t hint;
    for (hint = 0x10000000u; memory == NULL && hint < 0xC0000000u; hint += 0x08000000u) {
        void* p = mmap((void*)hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | PIXWASH_MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) continue;
        if ((uintptr_t)p + bytes <= limit) memory = p;
        else munmap(p, bytes);
    }
#ifdef PIXWASH_MAP_32BIT
    if (memory == NULL) {
        void* p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | PIXWASH_MAP_ANONYMOUS | PIXWASH_MAP_32BIT, -1, 0);
        if (p != MAP_FAILED) memory = p;
    }
#endif
#endif
    if (memory == NULL && error != NULL) *error = PIXWASH_RECORDS_NO_MEMORY;
    return memory;
}

static inline void pixwashFreeRecords(void* memory, size_t bytes) {
    if (memory == NULL) return;
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(memory, 0, MEM_RELEASE);
#else
    munmap(memory, bytes);
#endif
}

#ifdef __cplusplus
}
#endif

#endif
