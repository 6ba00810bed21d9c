// Runs every export of a pixwash.dll over the same bitmaps and prints one
// digest of the resulting bytes per run, so that two builds of the DLL (the
// 32-bit one and the x64 one, each run by a program of its own kind) can be
// compared line by line: compare_dll_digests.sh.
//
//   pixwash_dll_digests PATH\TO\pixwash.dll
//
// The bitmaps: all 2^24 colours once, as 4096 x 4096 pixels, and random
// bitmaps of odd sizes. Frost runs with the clock fixed: the DLL's import of
// _time64 is pointed at this program's own clock, so that each run is seeded
// with a chosen second; the generator is the C runtime's own, and the draw
// this program takes after each Frost shows where Frost left it.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#define PIXWASH_NO_PROTOTYPES
#include "../host/host_records.h"
#include "pixwash.h"
#include "pixwash_filters.h"

namespace {

struct Export {
    const char* name;
    bool takesArgument;
    void* address;
};
#define PIXWASH_DIGEST_EXPORT(Name, ...) {#Name, false, nullptr},
#define PIXWASH_DIGEST_EXPORT_WITH_ARGUMENT(Name, ...) {#Name, true, nullptr},
Export exports[] = {PIXWASH_FILTERS(PIXWASH_DIGEST_EXPORT, PIXWASH_DIGEST_EXPORT_WITH_ARGUMENT)};

// The arguments each filter runs with.
std::vector<std::int32_t> argumentsOf(const Export& e) {
    const std::string name = e.name;
    if (name == "Brighten" || name == "Darken")
        return {0, 1, 20, -20, 255, 256, 300, -300, 2147483647, -2147483647 - 1};
    if (name == "Frost") return {1, 0};
    return {0};
}

// The seconds Frost is seeded with.
const std::uint32_t kFrostClocks[] = {0, 1, 0x12345678u, 0xFFFFFFFFu, 1700000000u};

__int64 fixedClock = 0;

extern "C" __int64 __cdecl clockForFrost(__int64* out) {
    if (out) *out = fixedClock;
    return fixedClock;
}

// Points `module`'s import of `function` from `dll` at `replacement`.
bool redirectImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return false;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

// A 64-bit digest of the bytes: any one word changed changes it.
std::uint64_t digestOf(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xCBF29CE484222325u;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, &bytes[i], 8);
        h = (h ^ word) * 0x100000001B3u;
    }
    for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001B3u;
    return h ^ bytes.size();
}

// Bytes half from the edge values, half at random.
std::vector<std::uint8_t> randomBytes(std::mt19937& rng, std::size_t n) {
    static const std::uint8_t edges[] = {0, 1, 127, 128, 254, 255};
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) {
        const std::uint32_t v = rng();
        b = (v & 1) ? edges[(v >> 1) % 6] : static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

void* arena;

// Runs one export over a copy of `input` (w x h, row 0 last in memory) and
// prints the digest of the result, with Frost's next draw.
void run(const Export& e, std::int32_t argument, const std::vector<std::uint8_t>& input, std::int32_t w, std::int32_t h,
         const std::string& bitmap, std::vector<std::uint8_t>& work) {
    const bool frost = std::string(e.name) == "Frost";
    for (std::size_t k = 0; k < (frost ? std::size(kFrostClocks) : 1); ++k) {
        work = input;
        fixedClock = kFrostClocks[k];
        const std::int32_t id = pixwash::host::layRecords(arena, work.data() + std::size_t(h - 1) * std::size_t(w) * 4, w, h);
        const std::int32_t result = e.takesArgument ? reinterpret_cast<PixwashFilterWithArgument>(e.address)(id, argument)
                                                    : reinterpret_cast<PixwashFilter>(e.address)(id);
        std::printf("%s %s argument %ld", e.name, bitmap.c_str(), static_cast<long>(argument));
        if (frost) std::printf(" clock %lu next draw %d", static_cast<unsigned long>(kFrostClocks[k]), std::rand());
        std::printf(" result %ld digest %016llx\n", static_cast<long>(result),
                    static_cast<unsigned long long>(digestOf(work)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pixwash_dll_digests PIXWASH.DLL\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    for (Export& e : exports)
        if (!(e.address = reinterpret_cast<void*>(GetProcAddress(dll, e.name)))) {
            std::fprintf(stderr, "no export %s\n", e.name);
            return 1;
        }
    if (!redirectImport(dll, "msvcrt.dll", "_time64", reinterpret_cast<void*>(&clockForFrost))) {
        std::fprintf(stderr, "pixwash.dll imports no _time64 from msvcrt.dll\n");
        return 1;
    }
    arena = pixwash::host::allocateRecordArena(4096);
    if (!arena) {
        std::fprintf(stderr, "no memory for the records\n");
        return 1;
    }
    std::vector<std::uint8_t> work;

    // Every colour once, with an alpha that varies.
    {
        std::vector<std::uint8_t> colours(std::size_t(4) << 24);
        for (std::uint32_t colour = 0; colour < (1u << 24); ++colour) {
            const std::uint32_t word = colour | ((colour * 2654435761u) & 0xFF000000u);
            std::memcpy(&colours[std::size_t(colour) * 4], &word, 4);
        }
        for (const Export& e : exports)
            for (std::int32_t argument : argumentsOf(e)) run(e, argument, colours, 4096, 4096, "all-colours 4096x4096", work);
    }

    // Random bitmaps of odd sizes, thin ones among them.
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1},   {1, 7},     {7, 1},     {3, 3},     {5, 5},
                                                          {17, 3},  {3, 17},    {31, 33},   {67, 45},   {257, 129},
                                                          {1021, 3}, {3, 1021}, {1031, 1031}, {4097, 5}};
    std::mt19937 rng(20240607);
    for (auto [w, h] : sizes) {
        const auto input = randomBytes(rng, std::size_t(w) * std::size_t(h) * 4);
        const std::string bitmap = "random " + std::to_string(w) + "x" + std::to_string(h);
        for (const Export& e : exports)
            for (std::int32_t argument : argumentsOf(e)) run(e, argument, input, w, h, bitmap, work);
    }
    pixwash::host::freeRecordArena(arena, 4096);
    std::fflush(stdout);
    return 0;
}
