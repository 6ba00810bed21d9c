// Rows wider than 2^29 pixels, whose byte offsets do not fit 31 bits: every
// pass that reads neighbours, run over such rows, against the plain pass on
// a small copy of the rows' ends.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cctype>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "pass_table.h"

using namespace pixwash;

namespace {

// 2^29 pixels and a few more, so that the vectors leave a tail to the plain
// pixel code out there too.
constexpr std::size_t kWidth = (std::size_t(1) << 29) + 67;
constexpr std::size_t kRowBytes = kWidth * 4;
// Pixels at the end of each row that are random; all before them are 0.
constexpr std::size_t kTail = 96;
// The copy starts with two of those zero columns, so that its column 0
// (which Soften never samples) and column 1 stand for zero pixels as well.
constexpr std::size_t kCopy = kTail + 2;

// Two rows in memory that the system commits only as it is written, zeroed
// again between passes (cheaper than handing the pages back and faulting
// them in anew); null when it cannot be had.
struct LazyRows {
    std::uint8_t* bytes = nullptr;
    LazyRows() {
        void* p = mmap(nullptr, 2 * kRowBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        bytes = static_cast<std::uint8_t*>(p);
        madvise(bytes, 2 * kRowBytes, MADV_HUGEPAGE);  // fewer faults, where the system allows
    }
    ~LazyRows() {
        if (bytes) munmap(bytes, 2 * kRowBytes);
    }
    void clear() { std::memset(bytes, 0, 2 * kRowBytes); }
    // Row 0 lies above row 1, as a host lays them.
    std::uint8_t* row(std::size_t r) { return bytes + (1 - r) * kRowBytes; }
    std::uint8_t* copyStart(std::size_t r) { return row(r) + kRowBytes - 4 * kCopy; }
};

int countedDraw(void* context) { return static_cast<int>(++*static_cast<std::uint32_t*>(context) % 32768); }

struct WidePass {
    const char* name;
    std::int32_t rows;
    void (*run)(const BitmapView&);
    void (*plain)(const BitmapView&);
};

std::uint32_t draws;
RandomSource countingRandom() { return RandomSource{&draws, [](void*) { return 7u; }, [](void*, unsigned) {}, countedDraw}; }

}  // namespace

// The dispatched passes, held to each instruction set of the machine in
// turn. Two rows: a single row would never reach the vector code of
// Hcontrast or the rows of Soften below row 0. Frost clears both rows
// whatever it draws, so it takes one.
TEST(WideRows, NeighbourPassesAddressBeyondTwoGigabytes) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "rows of 2 GiB need a 64-bit address space";
    LazyRows rows;
    if (!rows.bytes) GTEST_SKIP() << "cannot map " << 2 * kRowBytes << " bytes for two rows";

    const WidePass passes[] = {
        {"Emboss", 2, emboss, plain::emboss},
        {"Hcontrast", 2, hcontrast, plain::hcontrast},
        {"Sharpen", 2, sharpen, plain::sharpen},
        {"Soften", 2, soften, plain::soften},
        {"Frost", 1, [](const BitmapView& v) { fast::frost(v, 1, countingRandom()); },
         [](const BitmapView& v) { plain::frost(v, 1, countingRandom()); }},
    };
    std::mt19937 rng(29);
    for (const pixwash::testing::IsaLevel& isa : pixwash::testing::isaLevels()) {
        for (const WidePass& pass : passes) {
            // Frost runs one scalar walk whatever the instruction set.
            if (std::strcmp(pass.name, "Frost") == 0 && isa.mask != capability::kSse2) continue;
            // FMA changes Sharpen alone, AVX-512 the passes that dispatch
            // gives to it.
            std::string name = pass.name;
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (isa.mask & capability::kAvx512) {
                if (!takesAvx512(name)) continue;
            } else if ((isa.mask & capability::kFma) && name != "sharpen") {
                continue;
            }
            restrictCapabilities(isa.mask);
            // The copy: the same pixels, rows kCopy wide, row 0 above row 1.
            std::vector<std::uint8_t> want(2 * 4 * kCopy, 0);
            for (std::size_t r = 0; r < std::size_t(pass.rows); ++r) {
                std::uint8_t* copyRow = want.data() + (std::size_t(pass.rows) - 1 - r) * 4 * kCopy;
                for (std::size_t i = 8; i < 4 * kCopy; ++i) copyRow[i] = static_cast<std::uint8_t>(rng());
                std::memcpy(rows.copyStart(r), copyRow, 4 * kCopy);
            }
            pass.run(BitmapView{rows.row(0), static_cast<std::int32_t>(kWidth), pass.rows});
            pass.plain(BitmapView{want.data() + (std::size_t(pass.rows) - 1) * 4 * kCopy, static_cast<std::int32_t>(kCopy), pass.rows});
            for (std::size_t r = 0; r < std::size_t(pass.rows); ++r)
                EXPECT_EQ(std::memcmp(rows.copyStart(r), want.data() + (std::size_t(pass.rows) - 1 - r) * 4 * kCopy, 4 * kCopy), 0)
                    << isa.name << " " << pass.name << ", row " << r;
            rows.clear();
        }
    }
    forgetCapabilities();
}
