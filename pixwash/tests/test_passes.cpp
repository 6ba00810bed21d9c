// The passes on views over ordinary memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "../host/host_records.h"
#include "cases.h"
#include "pass_table.h"

using namespace pixwash;
using namespace pixwash::cases;
using pixwash::testing::IsaLevel;
using pixwash::testing::isaLevels;
using pixwash::testing::kFilterNames;
using pixwash::testing::runPass;
using pixwash::testing::ScriptedRandom;
using pixwash::testing::Variant;

namespace {

BitmapView viewOf(Storage& s) { return BitmapView{s.firstRow(), s.width, s.height}; }

const char* variantName(Variant variant) { return variant == Variant::Plain ? "plain" : "dispatched"; }

// The plain passes, and the dispatched ones held to each instruction set
// that this machine has in turn.
struct Run {
    Variant variant;
    IsaLevel isa;
};

std::vector<Run> runs() {
    std::vector<Run> out = {{Variant::Plain, {"plain", 0}}};
    for (const IsaLevel& isa : isaLevels()) out.push_back({Variant::Dispatched, isa});
    return out;
}

class Passes : public ::testing::TestWithParam<Run> {
protected:
    void SetUp() override { restrictCapabilities(GetParam().isa.mask); }
    void TearDown() override { forgetCapabilities(); }
    Variant variant() const { return GetParam().variant; }
};

}  // namespace

namespace pixwash {
void PrintTo(FrostDraws draws, std::ostream* out) {
    *out << (draws == FrostDraws::None ? "None" : draws == FrostDraws::Computed ? "Computed" : "Runtime");
}
}  // namespace pixwash

INSTANTIATE_TEST_SUITE_P(Each, Passes, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<Run>& info) { return std::string(info.param.isa.name); });

TEST_P(Passes, WorkedExamples) {
    ScriptedRandom unused;
    for (const FilterCase& fc : filterCases()) {
        Storage s(fc.width, fc.height, fc.input);
        runPass(fc.filter, variant(), viewOf(s), fc.argument, unused.source());
        EXPECT_EQ(describeDifference(fc, s.pixels()), "");
    }
}

TEST(PlainPasses, InvertTwiceRestores) {
    std::mt19937 rng(7);
    const auto input = randomPixels(rng, 35);
    Storage s(5, 7, input);
    plain::invert(viewOf(s));
    plain::invert(viewOf(s));
    EXPECT_EQ(s.pixels(), input);
}

// Zero or negative sizes: nothing is written; Frost still seeds, but draws nothing.
TEST_P(Passes, EmptyViewsWriteNothing) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{0, 3}, {3, 0}, {-1, 3}, {3, -1}, {0, 0}, {-5, -5},
                                                          {-2147483647 - 1, 2}};
    std::mt19937 rng(1);
    for (const char* name : kFilterNames) {
        for (auto [w, h] : sizes) {
            const auto before = randomPixels(rng, 16);
            Storage s(4, 4, before);
            ScriptedRandom random;
            runPass(name, variant(), BitmapView{s.at(1, 0), w, h}, 1, random.source());
            EXPECT_EQ(s.pixels(), before) << name << " " << w << "x" << h;
            if (std::string(name) == "Frost") {
                EXPECT_EQ(random.seedCalls, 1);
                EXPECT_EQ(random.drawCalls, 0u);
            }
        }
    }
}

// Every size from 1 x 1 up on storage of exactly the view's size, so that the
// sanitizers see any byte read or written outside it; colour-only filters
// never touch alpha, and plain and dispatched variants agree.
TEST_P(Passes, SmallViewsStayInside) {
    std::mt19937 rng(2);
    for (const char* name : kFilterNames) {
        const bool touchesAlpha = std::string(name) == "Frost";
        for (std::int32_t h = 1; h <= 6; ++h) {
            for (std::int32_t w = 1; w <= 6; ++w) {
                const auto input = randomPixels(rng, std::size_t(w * h));
                const std::int32_t argument = std::int32_t(rng()) % 300;
                Storage a(w, h, input), b(w, h, input);
                ScriptedRandom ra, rb;
                ra.draws = rb.draws = {5, 1, 2, 7, 3, 32767, 0, 4};
                runPass(name, Variant::Plain, viewOf(a), argument, ra.source());
                runPass(name, variant(), viewOf(b), argument, rb.source());
                ASSERT_EQ(a.bytes, b.bytes) << name << " " << w << "x" << h << " " << variantName(variant());
                if (!touchesAlpha) {
                    const auto out = a.pixels();
                    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].a, input[i].a) << name;
                }
            }
        }
    }
}

// The dispatched Frost with the runtime's own generator, under each
// instruction set: the pixels that the runtime's draws give, and the
// generator left two draws per pixel on.
TEST(Frost, DispatchedDrawsFromTheRuntime) {
    std::mt19937 rng(6);
    for (const IsaLevel& isa : isaLevels()) {
        restrictCapabilities(isa.mask);
        for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {5, 7}, {64, 64}, {67, 45}, {1000, 3}, {3, 300}}) {
            for (std::int32_t copyCount : {1, 0}) {
                bool checked = false;
                for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
                    const auto input = randomPixels(rng, std::size_t(w * h));
                    Storage s(w, h, input);
                    const std::time_t before = std::time(nullptr);
                    pixwash::frost(viewOf(s), copyCount);
                    const int next = std::rand();
                    if (std::time(nullptr) != before) continue;
                    std::srand(static_cast<unsigned>(before));
                    const auto want = frostModel(input, w, h, copyCount, [] { return std::rand(); });
                    const std::string what = std::string(isa.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                             " copyCount " + std::to_string(copyCount);
                    EXPECT_EQ(s.pixels(), want) << what;
                    EXPECT_EQ(next, std::rand()) << what << ": the generator two draws per pixel on";
                    checked = true;
                }
                EXPECT_TRUE(checked) << "no attempt within one second";
            }
        }
    }
    forgetCapabilities();
}

// With the seed given: against the Windows runtime (msvcrt.dll) the vector
// passes compute its generator inline and call rand() for no pixel; against
// any other runtime they draw. The bytes are those of the runtime's own
// draws either way, and its generator is left two draws per pixel on.
TEST(Frost, ComputesTheWindowsRuntimesGenerator) {
#ifdef _WIN32
    const FrostDraws expected = FrostDraws::Computed;
#else
    const FrostDraws expected = FrostDraws::Runtime;
#endif
    using Seeded = FrostDraws (*)(const BitmapView&, std::int32_t, unsigned);
    std::vector<std::pair<const char*, Seeded>> kernels = {{"sse2", sse2::frostSeeded}};
    if (queryCapabilities() & capability::kAvx2) kernels.push_back({"avx2", avx2::frostSeeded});
    if (queryCapabilities() & capability::kAvx512) kernels.push_back({"avx512", avx512::frostSeeded});
    std::mt19937 rng(9);
    std::vector<unsigned> seeds = {0, 1, 0x7FFF, 0x8000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 1700000000};
    for (int i = 0; i < 40; ++i) seeds.push_back(rng());
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {3, 2}, {5, 7}, {67, 45}};
    for (auto [name, seeded] : kernels)
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const unsigned seed = seeds[i];
            const auto [w, h] = sizes[i % std::size(sizes)];
            const std::int32_t copyCount = i % 2 ? 0 : 1;
            const auto input = randomPixels(rng, std::size_t(w * h));
            Storage s(w, h, input);
            const FrostDraws took = seeded(viewOf(s), copyCount, seed);
            const int next = std::rand();
            std::srand(seed);
            const auto want = frostModel(input, w, h, copyCount, [] { return std::rand(); });
            const std::string what = std::string(name) + " seed " + std::to_string(seed) + " " + std::to_string(w) +
                                     "x" + std::to_string(h);
            EXPECT_EQ(took, expected) << what;
            EXPECT_EQ(s.pixels(), want) << what;
            EXPECT_EQ(next, std::rand()) << what << ": the generator two draws per pixel on";
        }
    // An empty view: seeded, nothing drawn.
    for (auto [name, seeded] : kernels) {
        std::srand(99);
        const int first = std::rand();
        std::srand(5);
        EXPECT_EQ(seeded(BitmapView{nullptr, 0, 3}, 1, 99), FrostDraws::None) << name;
        EXPECT_EQ(std::rand(), first) << name;
    }
}

TEST(Frost, SeedsOnceFromTheClockAndDrawsTwicePerPixel) {
    std::mt19937 rng(3);
    Storage s(7, 5, randomPixels(rng, 35));
    ScriptedRandom random;
    random.clock = 0xDEADBEEF;
    plain::frost(viewOf(s), 1, random.source());
    EXPECT_EQ(random.seedCalls, 1);
    EXPECT_EQ(random.seededWith, 0xDEADBEEFu);
    EXPECT_EQ(random.drawCalls, 70u);
}

// With scripted offsets the result is fully known: first draw column, second row.
TEST(Frost, CopiesTheDrawnSourceOrClears) {
    struct Script {
        std::vector<int> draws;
        std::int32_t dx, dy;
    };
    const Script scripts[] = {{{0, 0}, 1, 1}, {{2, 1}, 3, 2}, {{32767, 5}, 2, 3}, {{4, 2147483647}, 2, 2}};
    std::mt19937 rng(4);
    for (const Script& script : scripts) {
        for (std::int32_t copyCount : {1, 2, 1000, 2147483647, 0, -1, -2147483647 - 1}) {
            const std::int32_t w = 7, h = 6;
            const auto input = randomPixels(rng, std::size_t(w * h));
            Storage s(w, h, input);
            ScriptedRandom random;
            random.draws = script.draws;
            plain::frost(viewOf(s), copyCount, random.source());
            std::size_t next = 0;
            const auto want = frostModel(input, w, h, copyCount, [&] { return script.draws[next++ % script.draws.size()]; });
            ASSERT_EQ(s.pixels(), want) << "copyCount " << copyCount;
        }
    }
}

TEST(Frost, OneOrTwoRowsOrOneColumnClearEverything) {
    std::mt19937 rng(5);
    for (auto [w, h] : {std::pair{9, 1}, {9, 2}, {1, 9}, {1, 1}}) {
        Storage s(w, h, randomPixels(rng, std::size_t(w * h)));
        ScriptedRandom random;
        plain::frost(viewOf(s), 1, random.source());
        for (const Px& p : s.pixels()) EXPECT_EQ(p, (Px{0, 0, 0, 0}));
        EXPECT_EQ(random.drawCalls, std::size_t(2 * w * h));
    }
}

// resolveBitmap follows the records, reads nothing but its fields, and
// stops at a null bitmapInfo.
TEST(ResolveBitmap, FollowsTheRecords) {
    const std::size_t arenaSize = 4096;
    void* arena = host::allocateRecordArena(arenaSize);
    ASSERT_NE(arena, nullptr);
    std::uint8_t pixels[8];
    const std::int32_t id = host::layRecords(arena, pixels + 4, 3, -7);
    ASSERT_EQ(hostObjectAddress(id), reinterpret_cast<std::uintptr_t>(arena));
    auto view = resolveBitmap(id);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->firstRow, pixels + 4);
    EXPECT_EQ(view->width, 3);
    EXPECT_EQ(view->height, -7);

    auto* second = static_cast<std::uint8_t*>(arena) + host::kRecordsSize;
    const std::int32_t noStorage = host::layRecords(second, pixels, 1, 1, false);
    EXPECT_FALSE(resolveBitmap(noStorage).has_value());
    host::freeRecordArena(arena, arenaSize);
}

// The first dispatched call fills the kept word with what the CPU says;
// later calls use it as it stands and ask nothing.
TEST(Capabilities, AskedOnceAndKept) {
    forgetCapabilities();
    std::uint8_t pixel[4] = {1, 2, 3, 4};
    invert(BitmapView{pixel, 1, 1});
    EXPECT_EQ(keptCapabilities.load(), queryCapabilities());
    restrictCapabilities(capability::kSse2);
    const std::uint32_t held = keptCapabilities.load();
    EXPECT_EQ(held, capability::kKnown | capability::kSse2);
    invert(BitmapView{pixel, 1, 1});
    EXPECT_EQ(keptCapabilities.load(), held);
    EXPECT_EQ(pixel[0], 1);
    forgetCapabilities();
}

// The capability word from the registers that cpuid and xgetbv give: AVX2
// and FMA only with AVX, OSXSAVE and both SSE and YMM state saved by the
// system; AVX-512 only with its five subsets, AVX2, FMA and the opmask and
// ZMM state as well; a leaf the CPU does not have is not read.
TEST(Capabilities, FromTheRegisters) {
    constexpr std::uint32_t kFmaBit = 1u << 12, kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2Bit = 1u << 5;
    constexpr std::uint32_t kF = 1u << 16, kDq = 1u << 17, kBw = 1u << 30, kVl = 1u << 31, kVnni = 1u << 11;
    constexpr std::uint32_t kAll = kFmaBit | kOsxsave | kAvx, k512 = kAvx2Bit | kF | kDq | kBw | kVl;
    constexpr std::uint64_t kZmm = 0xE7;  // x87, SSE, YMM, opmask, ZMM0-15 upper halves, ZMM16-31
    constexpr std::uint32_t base = capability::kKnown | capability::kSse2;
    constexpr std::uint32_t avx2 = capability::kAvx2, fma = capability::kFma, avx512 = capability::kAvx512;
    const struct {
        const char* what;
        CpuRegisters registers;
        std::uint32_t want;
    } cases[] = {
        {"everything", {13, kAll, kAvx2Bit, 0, 0x7}, base | avx2 | fma},
        {"more state than needed", {13, kAll | 0x1, kAvx2Bit | 0x100, 0, 0x2E7}, base | avx2 | fma},
        {"no leaf 1", {0, kAll, kAvx2Bit, 0, 0x7}, base},
        {"no OSXSAVE", {13, kFmaBit | kAvx, kAvx2Bit, 0, 0x7}, base},
        {"XCR0 without YMM state (bit 2)", {13, kAll, kAvx2Bit, 0, 0x3}, base},
        {"XCR0 without SSE state (bit 1)", {13, kAll, kAvx2Bit, 0, 0x5}, base},
        {"XCR0 with YMM state in its high word only", {13, kAll, kAvx2Bit, 0, 0x300000003ull}, base},
        {"AVX2 and FMA without AVX", {13, kFmaBit | kOsxsave, kAvx2Bit, 0, 0x7}, base},
        {"AVX without AVX2", {13, kAll, 0, 0, 0x7}, base | fma},
        {"AVX2 without FMA", {13, kOsxsave | kAvx, kAvx2Bit, 0, 0x7}, base | avx2},
        {"AVX alone", {13, kOsxsave | kAvx, 0, 0, 0x7}, base},
        {"leaf 7 absent", {6, kAll, kAvx2Bit, 0, 0x7}, base | fma},
        {"leaf 7 the highest", {7, kAll, kAvx2Bit, 0, 0x7}, base | avx2 | fma},
        {"nothing at all", {0, 0, 0, 0, 0}, base},
        {"AVX-512 and its state", {13, kAll, k512, kVnni, kZmm}, base | avx2 | fma | avx512},
        {"AVX-512 with more subsets (CD, VBMI, ...)", {13, kAll, k512 | (1u << 28) | (1u << 21), kVnni, 0x2E7}, base | avx2 | fma | avx512},
        {"AVX-512 with its state in XCR0's high word only", {13, kAll, k512, kVnni, 0xE700000007ull}, base | avx2 | fma},
        {"AVX-512 without opmask state (bit 5)", {13, kAll, k512, kVnni, 0xC7}, base | avx2 | fma},
        {"AVX-512 without ZMM0-15 upper halves (bit 6)", {13, kAll, k512, kVnni, 0xA7}, base | avx2 | fma},
        {"AVX-512 without ZMM16-31 (bit 7)", {13, kAll, k512, kVnni, 0x67}, base | avx2 | fma},
        {"AVX-512 state without YMM state", {13, kAll, k512, kVnni, 0xE3}, base},
        {"AVX-512 state without SSE state", {13, kAll, k512, kVnni, 0xE5}, base},
        {"AVX-512 without F", {13, kAll, k512 & ~kF, kVnni, kZmm}, base | avx2 | fma},
        {"AVX-512 without DQ", {13, kAll, k512 & ~kDq, kVnni, kZmm}, base | avx2 | fma},
        {"AVX-512 without BW", {13, kAll, k512 & ~kBw, kVnni, kZmm}, base | avx2 | fma},
        {"AVX-512 without VL", {13, kAll, k512 & ~kVl, kVnni, kZmm}, base | avx2 | fma},
        {"AVX-512 F alone", {13, kAll, kAvx2Bit | kF, 0, kZmm}, base | avx2 | fma},
        {"AVX-512 without AVX2", {13, kAll, k512 & ~kAvx2Bit, kVnni, kZmm}, base | fma},
        {"AVX-512 without FMA", {13, kOsxsave | kAvx, k512, kVnni, kZmm}, base | avx2},
        {"AVX-512 without AVX", {13, kFmaBit | kOsxsave, k512, kVnni, kZmm}, base},
        {"AVX-512 without OSXSAVE", {13, kFmaBit | kAvx, k512, kVnni, kZmm}, base},
        {"AVX-512 without VNNI", {13, kAll, k512, 0, kZmm}, base | avx2 | fma},
        {"AVX-512 with leaf 7 absent", {6, kAll, k512, kVnni, kZmm}, base | fma},
    };
    for (const auto& c : cases) EXPECT_EQ(capabilitiesOf(c.registers), c.want) << c.what;
}

#ifdef __linux__
// The kernel lists avx2, fma and the avx512 subsets among a CPU's flags only
// where it saves the YMM (and opmask and ZMM) state as well: the registers as
// read here must say the same.
TEST(Capabilities, TheRegistersAsTheKernelSeesThem) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && !line.starts_with("flags")) {
    }
    if (!line.starts_with("flags")) GTEST_SKIP() << "no flags in /proc/cpuinfo";
    std::istringstream words(line.substr(line.find(':') + 1));
    bool avx2 = false, fma = false;
    int avx512Subsets = 0;
    for (std::string w; words >> w;) {
        avx2 = avx2 || w == "avx2";
        fma = fma || w == "fma";
        avx512Subsets += w == "avx512f" || w == "avx512dq" || w == "avx512bw" || w == "avx512vl" || w == "avx512_vnni";
    }
    const std::uint32_t found = capabilitiesOf(readCpuRegisters());
    EXPECT_EQ((found & capability::kAvx2) != 0, avx2);
    EXPECT_EQ((found & capability::kFma) != 0, fma);
    EXPECT_EQ((found & capability::kAvx512) != 0, avx2 && fma && avx512Subsets == 5);
}
#endif
