// The passes in bands against the whole passes: the same bytes for every
// filter, every instruction set this machine has, and any cut into bands.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bands.h"
#include "pass_table.h"

using namespace pixwash;
using pixwash::testing::IsaLevel;
using pixwash::testing::isaLevels;
using pixwash::testing::kFilterNames;
using pixwash::testing::Pass;
using pixwash::testing::ScriptedRandom;

namespace {

// A picture stored as the library sees one: row 0 at the highest address.
struct Picture {
    std::int32_t width, height;
    std::vector<std::uint8_t> bytes;

    std::size_t stride() const { return std::size_t(width) * 4; }
    std::uint8_t* row(std::int32_t r) { return bytes.data() + std::size_t(height - 1 - r) * stride(); }
    BitmapView view() { return BitmapView{row(0), width, height}; }
};

Picture randomPicture(std::mt19937& rng, std::int32_t w, std::int32_t h) {
    static const std::uint8_t edges[] = {0, 1, 127, 128, 254, 255};
    Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4)};
    for (auto& b : p.bytes) {
        const std::uint32_t v = rng();
        b = (v & 1) ? edges[(v >> 1) % 6] : static_cast<std::uint8_t>(v >> 8);
    }
    return p;
}

Filter filterNamed(const std::string& name) {
    for (std::size_t i = 0; i < std::size(kFilterNames); ++i)
        if (name == kFilterNames[i]) return static_cast<Filter>(i);
    ADD_FAILURE() << "no filter " << name;
    return Filter::Invert;
}

// The heights of the bands of one walk, repeated until the picture ends
// (the last band as many rows as are left).
struct Cut {
    const char* name;
    std::vector<std::int32_t> heights;
};
const Cut kCuts[] = {{"1", {1}},     {"2", {2}},   {"3", {3}},          {"7", {7}},
                     {"64", {64}},   {"1000", {1000}}, {"uneven", {5, 1, 2, 9, 4, 3, 16}}};

std::int32_t bandHeight(const Cut& cut, std::size_t band, std::int32_t left) {
    return std::min(cut.heights[band % cut.heights.size()], left);
}

// Runs the walk in place over the whole picture, band after band.
using Runner = void (*)(std::function<void()>);
void walkInPlace(Picture& p, BandWalk walk, const Cut& cut, Runner onThread) {
    for (std::size_t band = 0; walk.next < p.height; ++band) {
        const std::int32_t count = bandHeight(cut, band, p.height - walk.next);
        onThread([&] { runBand(walk, p.row(walk.next), count); });
    }
    endBands(walk);
}

void here(std::function<void()> f) { f(); }

// A host that streams: a reader gives the input rows from row 0 on, a
// writer takes the finished rows, and the filter sees only a window of
// kBandRowsBehind + band + bandRowsAhead rows at the picture's stride,
// slid down the picture by copying the rows the next band still reads.
Picture streamThroughWindow(const Picture& input, BandWalk walk, const Cut& cut) {
    const std::int32_t w = input.width, h = input.height;
    const std::size_t stride = input.stride();
    const std::int32_t ahead = bandRowsAhead(walk.filter);
    const std::int32_t tallest = *std::max_element(cut.heights.begin(), cut.heights.end());
    const std::int32_t capacity = kBandRowsBehind + tallest + ahead;
    // Row top + i of the window lies at slot i: slot 0 highest.
    std::vector<std::uint8_t> window(std::size_t(capacity) * stride);
    auto slot = [&](std::int32_t i) { return window.data() + std::size_t(capacity - 1 - i) * stride; };
    Picture output{w, h, std::vector<std::uint8_t>(input.bytes.size())};
    std::int32_t top = 0, held = 0;  // rows top .. top + held - 1 are in the window
    for (std::size_t band = 0; walk.next < h; ++band) {
        const std::int32_t next = walk.next;
        const std::int32_t count = bandHeight(cut, band, h - next);
        // Rows above the one behind are final: out to the writer, and the
        // rest of the window moves up to slot 0.
        const std::int32_t keepFrom = std::max(0, next - kBandRowsBehind);
        for (std::int32_t r = top; r < keepFrom; ++r) std::memcpy(output.row(r), slot(r - top), stride);
        const std::int32_t dropped = keepFrom - top;
        if (dropped > 0 && held > dropped)
            std::memmove(slot(held - dropped - 1), slot(held - 1), std::size_t(held - dropped) * stride);
        held = std::max(0, held - dropped);
        top = keepFrom;
        // In from the reader: every row the band reads.
        const std::int32_t needEnd = std::min(h, next + count + ahead);
        EXPECT_LE(needEnd - top, capacity);
        for (; top + held < needEnd; ++held)
            std::memcpy(slot(held), const_cast<Picture&>(input).row(top + held), stride);
        runBand(walk, slot(next - top), count);
    }
    for (std::int32_t r = top; r < top + held; ++r) std::memcpy(output.row(r), slot(r - top), stride);
    endBands(walk);
    return output;
}

// The first difference, for the failure message.
std::string firstDifference(const Picture& got, const Picture& want) {
    for (std::size_t i = 0; i < want.bytes.size(); ++i)
        if (got.bytes[i] != want.bytes[i]) {
            const std::size_t pixel = i / 4;
            const std::size_t row = std::size_t(want.height) - 1 - pixel / std::size_t(want.width);
            return "row " + std::to_string(row) + " col " + std::to_string(pixel % std::size_t(want.width)) + " byte " +
                   std::to_string(i % 4) + ": got " + std::to_string(got.bytes[i]) + " want " +
                   std::to_string(want.bytes[i]);
        }
    return "none";
}

struct Size {
    std::int32_t w, h;
};
// One row, one column, vector tails of every set, Soften's pairs of rows
// (three vectors a row and more), heights about and above the bands.
const Size kSizes[] = {{1, 1},  {1, 9},  {9, 1},   {2, 2},   {3, 5},   {5, 7},  {17, 3},
                       {31, 2}, {64, 4}, {67, 45}, {130, 66}, {200, 13}, {1, 130}};

std::vector<const char*> filtersBut(const char* left) {
    std::vector<const char*> out;
    for (const char* name : kFilterNames)
        if (std::string(name) != left) out.push_back(name);
    return out;
}

std::int32_t argumentFor(const std::string& filter, std::mt19937& rng) {
    static const std::int32_t amounts[] = {0, 60, 255, 300, -20, 2147483647, -2147483647 - 1};
    return filter == "Brighten" || filter == "Darken" ? amounts[rng() % std::size(amounts)] : 0;
}

class Bands : public ::testing::TestWithParam<IsaLevel> {
protected:
    void SetUp() override { restrictCapabilities(GetParam().mask); }
    void TearDown() override { forgetCapabilities(); }
};

INSTANTIATE_TEST_SUITE_P(Each, Bands, ::testing::ValuesIn(isaLevels()),
                         [](const ::testing::TestParamInfo<IsaLevel>& info) { return std::string(info.param.name); });

// The whole pass of the dispatched variant, as the export runs it.
void wholePass(const char* filter, Picture& p, std::int32_t argument) {
    PIXWASH_PASS_TABLE(pixwash)(filter)(p.view(), argument);
}

// The scripted draws of Frost: every source reachable, and misses.
ScriptedRandom frostScript(std::mt19937& rng) {
    ScriptedRandom random;
    random.clock = rng();
    for (int i = 0; i < 97; ++i) random.draws.push_back(static_cast<int>(rng() & 0x7FFF));
    return random;
}

}  // namespace

namespace pixwash::testing {
void PrintTo(const IsaLevel& level, std::ostream* out) { *out << level.name; }
}  // namespace pixwash::testing

TEST_P(Bands, InPlaceAsTheWholePass) {
    std::mt19937 rng(23);
    for (const char* filter : filtersBut("Frost"))
        for (const Size& size : kSizes)
            for (const Cut& cut : kCuts) {
                const std::int32_t argument = argumentFor(filter, rng);
                Picture want = randomPicture(rng, size.w, size.h), got = want;
                wholePass(filter, want, argument);
                walkInPlace(got, beginBands(filterNamed(filter), argument, size.w, size.h), cut, here);
                ASSERT_TRUE(got.bytes == want.bytes) << filter << " " << size.w << "x" << size.h << " bands of "
                                                     << cut.name << ": " << firstDifference(got, want);
            }
}

// Only the window's rows exist: a read outside them would read another
// row's bytes (or, under the sanitizers, outside the buffer).
TEST_P(Bands, ThroughASlidingWindow) {
    std::mt19937 rng(29);
    for (const char* filter : kFilterNames)
        for (const Size& size : kSizes)
            for (const Cut& cut : kCuts) {
                const std::int32_t argument = std::string(filter) == "Frost" ? 1 : argumentFor(filter, rng);
                const Picture input = randomPicture(rng, size.w, size.h);
                Picture want = input;
                Picture got;
                if (std::string(filter) == "Frost") {
                    ScriptedRandom forWhole = frostScript(rng), forBands = forWhole;
                    plain::frost(want.view(), argument, forWhole.source());
                    got = streamThroughWindow(input, beginBands(Filter::Frost, argument, size.w, size.h, forBands.source()), cut);
                    EXPECT_EQ(forBands.drawCalls, forWhole.drawCalls);
                } else {
                    wholePass(filter, want, argument);
                    got = streamThroughWindow(input, beginBands(filterNamed(filter), argument, size.w, size.h), cut);
                }
                ASSERT_TRUE(got.bytes == want.bytes) << filter << " " << size.w << "x" << size.h << " bands of "
                                                     << cut.name << ": " << firstDifference(got, want);
            }
}

// Frost drawing from a scripted source: seeded once from its clock, two
// draws a pixel in the walk's order, whatever the cut.
TEST_P(Bands, FrostFromAScriptedSource) {
    std::mt19937 rng(31);
    for (const Size& size : kSizes)
        for (const Cut& cut : kCuts)
            for (std::int32_t copyCount : {1, 0}) {
                Picture want = randomPicture(rng, size.w, size.h), got = want;
                ScriptedRandom forWhole = frostScript(rng), forBands = forWhole;
                plain::frost(want.view(), copyCount, forWhole.source());
                walkInPlace(got, beginBands(Filter::Frost, copyCount, size.w, size.h, forBands.source()), cut, here);
                ASSERT_TRUE(got.bytes == want.bytes) << size.w << "x" << size.h << " bands of " << cut.name << ": "
                                                     << firstDifference(got, want);
                EXPECT_EQ(forBands.seedCalls, 1);
                EXPECT_EQ(forBands.seededWith, forWhole.clock);
                EXPECT_EQ(forBands.drawCalls, forWhole.drawCalls);
            }
}

namespace {

#ifdef _WIN32
DWORD WINAPI runFunction(void* f) {
    (*static_cast<std::function<void()>*>(f))();
    return 0;
}
#endif

// Runs f on a thread of its own and waits for it.
void onAnotherThread(std::function<void()> f) {
#ifdef _WIN32
    HANDLE thread = CreateThread(nullptr, 0, runFunction, &f, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    std::thread(f).join();
#endif
}

// The runtime's generator with a clock that says `seconds`.
RandomSource runtimeAt(std::uint32_t& seconds) {
    RandomSource random = runtimeRandom();
    random.context = &seconds;
    random.clockSeconds = [](void* self) { return *static_cast<std::uint32_t*>(self); };
    return random;
}

}  // namespace

// Frost on the runtime's own generator with a fixed clock: the bytes of the
// whole pass seeded the same, and the generator left where the whole pass
// leaves it. On Windows the generator is computed and carried by the walk,
// so the bands may run on other threads (each has a generator of its own);
// elsewhere the runtime's draws are the process's, whichever thread takes them.
TEST_P(Bands, FrostOnTheRuntimesGenerator) {
    const bool avx2 = (GetParam().mask & capability::kAvx2) && (queryCapabilities() & capability::kAvx2);
    auto seeded = avx2 ? avx2::frostSeeded : sse2::frostSeeded;
    std::mt19937 rng(37);
    for (const Size& size : kSizes)
        for (const Cut& cut : kCuts)
            for (bool threads : {false, true}) {
                std::uint32_t seconds = rng();
                Picture want = randomPicture(rng, size.w, size.h), got = want;
                seeded(want.view(), 1, seconds);
                const int nextAfterWhole = std::rand();
                const BandWalk walk = beginBands(Filter::Frost, 1, size.w, size.h, runtimeAt(seconds));
#ifdef _WIN32
                EXPECT_EQ(walk.draws, BandWalk::Draws::Computed);
#else
                EXPECT_EQ(walk.draws, BandWalk::Draws::Runtime);
#endif
                walkInPlace(got, walk, cut, threads ? onAnotherThread : here);
                const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) + " bands of " +
                                         cut.name + (threads ? " on other threads" : "");
                ASSERT_TRUE(got.bytes == want.bytes) << what << ": " << firstDifference(got, want);
                EXPECT_EQ(std::rand(), nextAfterWhole) << what << ": the generator two draws per pixel on";
            }
}

TEST(BandWalks, RowsAheadAndCounts) {
    const std::pair<Filter, int> ahead[] = {{Filter::Brighten, 0}, {Filter::Darken, 0},     {Filter::Emboss, 1},
                                            {Filter::Frost, 3},    {Filter::Grayscale, 0},  {Filter::Hcontrast, 1},
                                            {Filter::Invert, 0},   {Filter::Monochrome, 0}, {Filter::Sepia, 0},
                                            {Filter::Sharpen, 1},  {Filter::Soften, 1}};
    for (auto [filter, rows] : ahead) EXPECT_EQ(bandRowsAhead(filter), rows) << int(filter);
    // A count of none runs nothing; one past the last row stops at it.
    std::mt19937 rng(41);
    Picture want = randomPicture(rng, 5, 4), got = want;
    plain::invert(want.view());
    BandWalk walk = beginBands(Filter::Invert, 0, 5, 4);
    runBand(walk, got.row(0), 0);
    EXPECT_EQ(walk.next, 0);
    runBand(walk, got.row(0), 3);
    runBand(walk, got.row(3), 100);
    EXPECT_EQ(walk.next, 4);
    runBand(walk, got.row(3), 1);
    endBands(walk);
    EXPECT_TRUE(got.bytes == want.bytes) << firstDifference(got, want);
    // Rows without pixels go by without a pass or a draw.
    for (const char* name : kFilterNames) {
        ScriptedRandom random;
        BandWalk empty = beginBands(filterNamed(name), 1, 0, 3, random.source());
        runBand(empty, nullptr, 2);
        runBand(empty, nullptr, 2);
        endBands(empty);
        EXPECT_EQ(empty.next, 3) << name;
        EXPECT_EQ(random.drawCalls, 0u) << name;
    }
}
