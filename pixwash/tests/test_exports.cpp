// libpixwash.so through its exports, the way a host calls it: loaded with
// dlopen, bound by name, handed ObjectIds of records in low memory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <random>

#define PIXWASH_NO_PROTOTYPES
#include "../host/host_records.h"
#include "cases.h"
#include "pass_table.h"
#include "pixwash.h"

using namespace pixwash::cases;
using pixwash::testing::kFilterNames;
using pixwash::testing::takesArgument;

namespace {

// Loads the library afresh for each test, binds the filters named in kFilterNames and keeps one
// arena for host records. A test wraps pixels in a Storage, has objectFor describe them in the
// arena, passes the resulting id to call, then checks the return value and the pixels. The Frost
// test also compares the C generator's state, so its seeding, drawing and reading must stay in
// order.
class Library : public ::testing::Test {
protected:
    static constexpr std::size_t kArenaSize = 1 << 16;

    void SetUp() override {
        handle_ = dlopen(PIXWASH_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        for (const char* name : kFilterNames) {
            void* symbol = dlsym(handle_, name);
            ASSERT_NE(symbol, nullptr) << name;
            symbols_[name] = symbol;
        }
        arena_ = pixwash::host::allocateRecordArena(kArenaSize);
        ASSERT_NE(arena_, nullptr);
    }
    // Runs even when an assertion in SetUp has failed, hence the null checks. The pointers in
    // symbols_ are dead once the handle is closed.
    void TearDown() override {
        if (arena_) pixwash::host::freeRecordArena(arena_, kArenaSize);
        if (handle_) dlclose(handle_);
    }

    // The cast must match the export's real signature, so takesArgument picks it; filters without
    // an argument ignore the one given. A name that SetUp did not bind makes at() throw.
    std::int32_t call(const std::string& name, std::int32_t id, std::int32_t argument) {
        void* symbol = symbols_.at(name);
        if (takesArgument(name)) return reinterpret_cast<PixwashFilterWithArgument>(symbol)(id, argument);
        return reinterpret_cast<PixwashFilter>(symbol)(id);
    }

    // The records go to the start of the arena each time, so use an id before asking for the next
    // one.
    std::int32_t objectFor(Storage& s, std::int32_t w, std::int32_t h, bool hasStorage = true) {
        return pixwash::host::layRecords(arena_, s.firstRow(), w, h, hasStorage);
    }

    void* handle_ = nullptr;
    void* arena_ = nullptr;
    std::map<std::string, void*> symbols_;
};

std::vector<Px> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    return randomPixels(rng, n);
}

}  // namespace

TEST_F(Library, WorkedExamples) {
    for (const FilterCase& fc : filterCases()) {
        Storage s(fc.width, fc.height, fc.input);
        EXPECT_EQ(call(fc.filter, objectFor(s, fc.width, fc.height), fc.argument), 1) << fc.title;
        EXPECT_EQ(describeDifference(fc, s.pixels()), "");
    }
}

TEST_F(Library, NoPixelStorageGivesZeroAndTouchesNothing) {
    const auto before = noise(12, 1);
    for (const char* name : kFilterNames) {
        Storage s(4, 3, before);
        EXPECT_EQ(call(name, objectFor(s, 4, 3, false), 5), 0) << name;
        EXPECT_EQ(s.pixels(), before) << name;
    }
}

TEST_F(Library, EmptySizesGiveOneAndTouchNothing) {
    const auto before = noise(12, 2);
    // Only the recorded size is empty: the storage stays 4 x 3, so a stray write shows up in its
    // pixels.
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{0, 3}, {4, 0}, {-1, 3}, {4, -1}};
    for (const char* name : kFilterNames) {
        for (auto [w, h] : sizes) {
            Storage s(4, 3, before);
            EXPECT_EQ(call(name, objectFor(s, w, h), 5), 1) << name;
            EXPECT_EQ(s.pixels(), before) << name;
        }
    }
}

// Frost reseeds the C library's generator from the clock and leaves it two
// draws per pixel further on; without pixel storage it leaves it alone.
TEST_F(Library, FrostSharesTheRuntimeGenerator) {
    std::srand(4242);
    const int untouched = std::rand();
    // Seeding again rewinds the generator, so the rand() after the call repeats `untouched` unless
    // Frost seeded or drew.
    std::srand(4242);
    Storage none(2, 2, noise(4, 3));
    EXPECT_EQ(call("Frost", objectFor(none, 2, 2, false), 1), 0);
    EXPECT_EQ(std::rand(), untouched);

    // 5 x 4 takes 40 draws, making `next` the 41st; 0 x 4 takes none, making it the first after
    // the seed.
    for (auto [w, h] : {std::pair{5, 4}, {0, 4}}) {
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            const auto input = noise(20, 4);
            Storage s(5, 4, input);
            const std::time_t before = std::time(nullptr);
            EXPECT_EQ(call("Frost", objectFor(s, w, h), 1), 1);
            const int next = std::rand();
            if (std::time(nullptr) != before) continue;  // the second turned over: try again
            // The same draws, first the column offset, then the row offset.
            std::srand(static_cast<unsigned>(before));
            const std::vector<Px> want = frostModel(input, w, h, 1, [] { return std::rand(); });
            // The model has just used up Frost's draws, so this rand() must come after it to line
            // up with `next`.
            EXPECT_EQ(next, std::rand()) << w << "x" << h;
            EXPECT_EQ(s.pixels(), want) << w << "x" << h;
            checked = true;
        }
        EXPECT_TRUE(checked);
    }
}
