// A Windows host for pixwash.dll, run under Wine: it keeps its bitmaps as a
// host does, loads the DLL with LoadLibrary, binds every export by name and by
// ordinal, and checks results, result codes and the shared C runtime state.
// Built for 32-bit Windows and for x64, each against its own DLL.
//
//   pixwash_wine_host PATH\TO\pixwash.dll
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#define PIXWASH_NO_PROTOTYPES
#include "../host/host_records.h"
#include "cases.h"
#include "harness.h"
#include "pixwash.h"
#include "pixwash_filters.h"

using namespace pixwash::cases;
using harness::check;

namespace {

// The exports of the list: name, ordinal, whether a second argument counts.
struct Export {
    const char* name;
    int ordinal;
    bool takesArgument;
    void* address;
};
#define PIXWASH_HOST_EXPORT(Name, pass, ordinal, ...) {#Name, ordinal, false, nullptr},
#define PIXWASH_HOST_EXPORT_WITH_ARGUMENT(Name, pass, ordinal, ...) {#Name, ordinal, true, nullptr},
Export exports[] = {PIXWASH_FILTERS(PIXWASH_HOST_EXPORT, PIXWASH_HOST_EXPORT_WITH_ARGUMENT)};

const Export* exportNamed(const std::string& name) {
    for (const Export& e : exports)
        if (name == e.name) return &e;
    return nullptr;
}

bool takesArgument(const std::string& name) { return exportNamed(name)->takesArgument; }

#if defined(__i386__)
// Calls fn(a, b) as a cdecl caller does, on a stack that is `skew` bytes off
// 16-byte alignment, and reports how far the callee moved the stack pointer.
std::int32_t callCdecl(void* fn, std::int32_t a, std::int32_t b, int skew, std::int32_t* stackMoved) {
    struct {
        void* fn;
        std::int32_t a, b, skew;
    } call = {fn, a, b, skew};
    std::int32_t result, moved;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl 12(%[p]), %%esp\n\t"
        "movl %%esp, %%edi\n\t"
        "pushl 8(%[p])\n\t"
        "pushl 4(%[p])\n\t"
        "call *(%[p])\n\t"
        "addl $8, %%esp\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%edi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=c"(moved)
        : [p] "r"(&call)
        : "esi", "edi", "edx", "memory", "cc");
    *stackMoved = moved;
    return result;
}

// 32-bit callers promise the stack only 4-byte alignment.
const int kStackSkews[] = {0, 4, 8, 12};
#else
// x64 has one calling convention, and every caller keeps the stack 16-byte
// aligned: the call is an ordinary one.
std::int32_t callCdecl(void* fn, std::int32_t a, std::int32_t b, int, std::int32_t* stackMoved) {
    *stackMoved = 0;
    return reinterpret_cast<PixwashFilterWithArgument>(fn)(a, b);
}

const int kStackSkews[] = {0};
#endif

std::int32_t callExport(const std::string& name, std::int32_t id, std::int32_t argument, int skew = 0) {
    std::int32_t moved = 0;
    // A one-argument export gets a second argument too: it must ignore it.
    const std::int32_t result = callCdecl(exportNamed(name)->address, id, takesArgument(name) ? argument : 0x5EED, skew, &moved);
    if (moved != 0) check(false, name + " moved the caller's stack pointer (not cdecl)");
    return result;
}

// Pixel storage with a no-access page right above or right below it.
struct GuardedBitmap {
    std::uint8_t* region = nullptr;
    std::uint8_t* start = nullptr;
    std::int32_t width, height;
    std::size_t dataPages;

    GuardedBitmap(std::int32_t w, std::int32_t h, const std::vector<Px>& pixels, bool guardAbove) : width(w), height(h) {
        const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
        dataPages = (bytes + 4095) / 4096 + (bytes == 0);
        region = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, (dataPages + 2) * 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(region, 4096, PAGE_NOACCESS, &old);
        VirtualProtect(region + (dataPages + 1) * 4096, 4096, PAGE_NOACCESS, &old);
        start = guardAbove ? region + (dataPages + 1) * 4096 - bytes : region + 4096;
        for (std::int32_t r = 0; r < h; ++r)
            for (std::int32_t c = 0; c < w; ++c) {
                std::uint8_t* q = at(r, c);
                const Px& p = pixels[std::size_t(r * w + c)];
                q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = p.a;
            }
    }
    ~GuardedBitmap() { VirtualFree(region, 0, MEM_RELEASE); }
    GuardedBitmap(const GuardedBitmap&) = delete;
    GuardedBitmap& operator=(const GuardedBitmap&) = delete;

    std::uint8_t* firstRow() { return start + std::size_t((height - 1) * width) * 4; }
    std::uint8_t* at(std::int32_t r, std::int32_t c) { return firstRow() - std::size_t(r * width) * 4 + 4 * c; }
    std::vector<Px> pixels() {
        std::vector<Px> out;
        for (std::int32_t r = 0; r < height; ++r)
            for (std::int32_t c = 0; c < width; ++c) {
                const std::uint8_t* q = at(r, c);
                out.push_back({q[0], q[1], q[2], q[3]});
            }
        return out;
    }
};

constexpr std::size_t kArenaBytes = 4096;
std::uint8_t* recordArena;

#if defined(__i386__)
// The object's ObjectId, in the plain form or the negative form that
// designates the same records by wrapping at 2^32.
std::int32_t objectFor(GuardedBitmap& b, std::int32_t w, std::int32_t h, bool negativeId, bool hasStorage = true) {
    const std::int32_t id = pixwash::host::layRecords(recordArena, b.firstRow(), w, h, hasStorage);
    return negativeId ? std::int32_t(std::uint32_t(id) + 0x80000000u) : id;
}

bool setUpArenas() {
    recordArena = static_cast<std::uint8_t*>(pixwash::host::allocateRecordArena(kArenaBytes));
    return recordArena != nullptr;
}
#else
// x64 doubles the ObjectId without wrap-around: records below 4 GiB have a
// positive ObjectId, records from 4 to 8 GiB a negative one. The host keeps
// an arena of each kind.
std::uint8_t* highRecordArena;

// kArenaBytes of fresh memory at the lowest free address from `from` up
// that lies wholly below `to`, or null.
std::uint8_t* reserveBetween(std::uintptr_t from, std::uintptr_t to) {
    for (std::uintptr_t at = from; at < to;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0) return nullptr;
        const auto start = std::max(reinterpret_cast<std::uintptr_t>(region.BaseAddress), from);
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        const std::uintptr_t base = (start + 0xFFFF) & ~std::uintptr_t(0xFFFF);
        if (region.State == MEM_FREE && base + kArenaBytes <= std::min(end, to))
            if (void* p = VirtualAlloc(reinterpret_cast<void*>(base), kArenaBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
                return static_cast<std::uint8_t*>(p);
        at = end;
    }
    return nullptr;
}

std::int32_t objectFor(GuardedBitmap& b, std::int32_t w, std::int32_t h, bool negativeId, bool hasStorage = true) {
    return pixwash::host::layRecords(negativeId ? highRecordArena : recordArena, b.firstRow(), w, h, hasStorage);
}

bool setUpArenas() {
    const std::uintptr_t fourGiB = std::uintptr_t(1) << 32, eightGiB = std::uintptr_t(1) << 33;
    recordArena = reserveBetween(0x10000, fourGiB);
    highRecordArena = reserveBetween(fourGiB, eightGiB);
    check(recordArena != nullptr && highRecordArena != nullptr, "records below 4 GiB and from 4 to 8 GiB");
    if (!recordArena || !highRecordArena) return false;
    // The same ObjectIds the records header gives, one of each sign.
    GuardedBitmap b(1, 1, {{1, 2, 3, 4}}, true);
    check(objectFor(b, 1, 1, false) > 0 && objectFor(b, 1, 1, true) < 0, "ObjectIds of both signs");
    // What pixwashAllocateRecords gives lies wholly below 8 GiB, and is usable.
    void* allocated = pixwash::host::allocateRecordArena(kArenaBytes);
    check(allocated && reinterpret_cast<std::uintptr_t>(allocated) + kArenaBytes <= eightGiB &&
              pixwashRecordsUsable(allocated),
          "pixwashAllocateRecords below 8 GiB");
    pixwash::host::freeRecordArena(allocated, kArenaBytes);
    return true;
}
#endif

// Not from rand(): that generator is the one Frost shares with this host.
std::mt19937 noiseSource(1);

std::vector<Px> noise(std::size_t n) { return randomPixels(noiseSource, n); }

void checkBinding(HMODULE dll) {
    for (Export& e : exports) {
        e.address = reinterpret_cast<void*>(GetProcAddress(dll, e.name));
        void* byOrdinal = reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal)));
        check(e.address != nullptr, std::string("export by name ") + e.name);
        check(byOrdinal == e.address, std::string("ordinal ") + std::to_string(e.ordinal) + " is " + e.name);
    }
    check(GetProcAddress(dll, "_Brighten") == nullptr && GetProcAddress(dll, "Brighten@8") == nullptr,
          "names are undecorated");
}

void checkWorkedExamples() {
    for (const FilterCase& fc : filterCases()) {
        for (bool guardAbove : {true, false}) {
            for (bool negativeId : {false, true}) {
                for (int skew : kStackSkews) {
                    GuardedBitmap b(fc.width, fc.height, fc.input, guardAbove);
                    const std::int32_t result =
                        callExport(fc.filter, objectFor(b, fc.width, fc.height, negativeId), fc.argument, skew);
                    check(result == 1, std::string(fc.title) + ": result 1");
                    const std::string diff = describeDifference(fc, b.pixels());
                    check(diff.empty(), diff);
                }
            }
        }
    }
}

void checkResultCodes() {
    for (const Export& e : exports) {
        const std::string name = e.name;
        const auto before = noise(12);
        {
            GuardedBitmap b(4, 3, before, true);
            check(callExport(name, objectFor(b, 4, 3, false, false), 7) == 0, name + ": no storage gives 0");
            check(b.pixels() == before, name + ": no storage writes nothing");
        }
        const std::pair<std::int32_t, std::int32_t> sizes[] = {{0, 3}, {4, 0}, {-1, 3}, {4, -1}, {-1, -1}};
        for (auto [w, h] : sizes) {
            GuardedBitmap b(4, 3, before, true);
            check(callExport(name, objectFor(b, w, h, true), 7) == 1, name + ": empty size gives 1");
            check(b.pixels() == before, name + ": empty size writes nothing");
        }
    }
}

// Larger bitmaps against the guard pages, one pixel wide or high included.
void checkBoundaries() {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {1, 37}, {37, 1}, {2, 2}, {33, 17}, {1024, 3}};
    for (const Export& e : exports)
        for (auto [w, h] : sizes)
            for (bool guardAbove : {true, false}) {
                GuardedBitmap b(w, h, noise(std::size_t(w * h)), guardAbove);
                check(callExport(e.name, objectFor(b, w, h, false), 1) == 1, std::string(e.name) + " on a guarded bitmap");
            }
}

// Frost uses the msvcrt.dll generator that this host shares: reseeded from
// _time64, then two draws per pixel, the first for the column offset.
void checkFrostGenerator() {
    const auto pixels = noise(9);
    std::srand(4242);
    const int untouched = std::rand();
    std::srand(4242);
    {
        GuardedBitmap b(3, 3, pixels, true);
        check(callExport("Frost", objectFor(b, 3, 3, false, false), 1) == 0, "Frost without storage gives 0");
    }
    check(std::rand() == untouched, "Frost without storage leaves the generator alone");

    for (auto [w, h] : {std::pair{9, 8}, {0, 5}, {1, 1}, {2, 7}, {4, 4}, {67, 45}, {1000, 3}, {3, 500}, {257, 129}}) {
        for (std::int32_t copyCount : {1, 2147483647, 0, -3}) {
            bool checked = false;
            for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
                const std::int32_t cw = w > 0 ? w : 1, ch = h;
                const auto input = noise(std::size_t(cw * ch));
                GuardedBitmap b(cw, ch, input, attempt % 2 == 0);
                const __int64 before = _time64(nullptr);
                check(callExport("Frost", objectFor(b, w, h, true), copyCount) == 1, "Frost gives 1");
                const int next = std::rand();
                if (_time64(nullptr) != before) continue;

                std::srand(static_cast<unsigned>(before));
                const std::vector<Px> want = frostModel(input, w, h, copyCount, [] { return std::rand(); });
                const std::string what = "Frost " + std::to_string(w) + "x" + std::to_string(h) + " copyCount " +
                                         std::to_string(copyCount);
                check(next == std::rand(), what + ": generator two draws per pixel further on");
                check(b.pixels() == want, what + ": pixels as the draws say");
                checked = true;
            }
            check(checked, "Frost checked within one second");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: pixwash_wine_host PIXWASH.DLL\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    const bool arenas = setUpArenas();
    checkBinding(dll);
    if (arenas && harness::failed == 0) {
        checkWorkedExamples();
        checkResultCodes();
        checkBoundaries();
        checkFrostGenerator();
    }
    check(FreeLibrary(dll) != 0, "FreeLibrary");
    return harness::finish();
}
