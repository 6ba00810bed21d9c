// pixwash_records.h against the library's own reading of the records: the
// offsets agree at compile time, and records laid by C code resolve to the
// view they describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitmap.h"
#include "pixwash_records.h"

extern "C" int layRecordsFromC(PixwashRecords* records, unsigned char* firstRow, int32_t width, int32_t height,
                               ObjectId* id);

namespace {

using namespace pixwash::records;
static_assert(offsetof(HostObjectRecord, bitmapObject) == kHostObjectBitmapObject);
static_assert(offsetof(BitmapObject, bitmapInfo) == kBitmapObjectBitmapInfo);
static_assert(offsetof(BitmapInfo, header) == kBitmapInfoHeader);
static_assert(offsetof(BitmapInfo, firstRow) == kBitmapInfoFirstRow);
static_assert(offsetof(BitmapHeader, width) == kHeaderWidth);
static_assert(offsetof(BitmapHeader, height) == kHeaderHeight);

class RecordsHeader : public ::testing::Test {
protected:
    void SetUp() override {
        const char* error = nullptr;
        memory_ = pixwashAllocateRecords(kBytes, &error);
        ASSERT_NE(memory_, nullptr) << error;
        ASSERT_TRUE(pixwashRecordsUsable(memory_));
    }
    void TearDown() override { pixwashFreeRecords(memory_, kBytes); }
    PixwashRecords* records(std::size_t i) { return static_cast<PixwashRecords*>(memory_) + i; }

    static constexpr std::size_t kBytes = 4096;
    void* memory_ = nullptr;
    unsigned char pixels_[64] = {};
};

TEST_F(RecordsHeader, LaidFromCResolveToTheirView) {
    const struct {
        int32_t width, height;
    } cases[] = {{3, 5}, {1, 1}, {0, 4}, {-2, 7}, {4, -1}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ObjectId id = -1;
        ASSERT_EQ(layRecordsFromC(records(i), pixels_ + 40, cases[i].width, cases[i].height, &id), 1);
        EXPECT_EQ(id, PIXWASH_OBJECT_ID(records(i)));
        const auto view = pixwash::resolveBitmap(id);
        ASSERT_TRUE(view.has_value()) << i;
        EXPECT_EQ(view->firstRow, pixels_ + 40);
        EXPECT_EQ(view->width, cases[i].width);
        EXPECT_EQ(view->height, cases[i].height);
    }
}

TEST_F(RecordsHeader, NoFirstRowIsAnObjectWithoutPixelStorage) {
    ObjectId id = 0;
    ASSERT_EQ(layRecordsFromC(records(0), nullptr, 2, 2, &id), 1);
    EXPECT_EQ(records(0)->bitmapObject.bitmapInfo, nullptr);
    EXPECT_FALSE(pixwash::resolveBitmap(id).has_value());
}

TEST_F(RecordsHeader, OnlyEvenAddressesAreUsable) {
    EXPECT_TRUE(pixwashRecordsUsable(static_cast<unsigned char*>(memory_) + 2));
    EXPECT_FALSE(pixwashRecordsUsable(static_cast<unsigned char*>(memory_) + 1));
}

#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr std::uintptr_t kFourGiB = std::uintptr_t(1) << 32, kEightGiB = std::uintptr_t(1) << 33;

// Records on the last even address below 8 GiB, and records at 8 GiB.
TEST(RecordsHeader64, UsableBelowEightGiBOnly) {
    EXPECT_TRUE(pixwashRecordsUsable(reinterpret_cast<void*>(kEightGiB - 2)));
    EXPECT_FALSE(pixwashRecordsUsable(reinterpret_cast<void*>(kEightGiB)));
    EXPECT_FALSE(pixwashRecordsUsable(reinterpret_cast<void*>(kEightGiB + 4096)));
}
#endif

#if defined(_WIN64)
// The address space of this process, with every free range between two
// addresses reserved (not committed) so that nothing else can be placed
// there, but for the range `spared`; released again when it goes.
class AddressSpaceTaken {
public:
    AddressSpaceTaken(std::uintptr_t from, std::uintptr_t to, std::uintptr_t sparedFrom = 0, std::uintptr_t sparedTo = 0) {
        for (std::uintptr_t at = from; at < to;) {
            MEMORY_BASIC_INFORMATION region;
            if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0) break;
            const std::uintptr_t start = std::max(reinterpret_cast<std::uintptr_t>(region.BaseAddress), from);
            const std::uintptr_t end = std::min(reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize, to);
            if (region.State == MEM_FREE) {
                if (sparedFrom < sparedTo && start < sparedTo && sparedFrom < end) {
                    take(start, sparedFrom);
                    take(sparedTo, end);
                } else {
                    take(start, end);
                }
            }
            at = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        }
    }
    ~AddressSpaceTaken() {
        for (void* p : taken_) VirtualFree(p, 0, MEM_RELEASE);
    }
    AddressSpaceTaken(const AddressSpaceTaken&) = delete;
    AddressSpaceTaken& operator=(const AddressSpaceTaken&) = delete;

    // Whether [from, to) was free when the ranges were taken.
    static bool isFree(std::uintptr_t from, std::uintptr_t to) {
        MEMORY_BASIC_INFORMATION region;
        return VirtualQuery(reinterpret_cast<void*>(from), &region, sizeof region) != 0 && region.State == MEM_FREE &&
               reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize >= to;
    }

private:
    // Reservations start on 64 KiB; what lies before the first such
    // address cannot be allocated by anyone, nor can the rest of a 64 KiB
    // granule once its first page is taken. A range that the system will
    // not reserve in one piece (Wine refuses some, though they show as
    // free) is taken in halves, down to single granules and their first
    // pages.
    void take(std::uintptr_t start, std::uintptr_t end) {
        const std::uintptr_t base = (start + 0xFFFF) & ~std::uintptr_t(0xFFFF);
        if (base >= end) return;
        if (void* p = VirtualAlloc(reinterpret_cast<void*>(base), end - base, MEM_RESERVE, PAGE_NOACCESS)) {
            taken_.push_back(p);
        } else if (end - base > 0x10000) {
            const std::uintptr_t middle = std::max((base + (end - base) / 2) & ~std::uintptr_t(0xFFFF), base + 0x10000);
            take(base, middle);
            take(middle, end);
        } else if (void* page = VirtualAlloc(reinterpret_cast<void*>(base), 4096, MEM_RESERVE, PAGE_NOACCESS)) {
            taken_.push_back(page);
        }
    }
    std::vector<void*> taken_;
};

// With the only free memory below 8 GiB a range that runs across 8 GiB, a
// block that would start below 8 GiB and end above it is refused; one that
// fits below is placed there.
TEST(RecordsHeaderWin64, TheWholeBlockLiesBelowEightGiB) {
    const std::uintptr_t spared = kEightGiB - 0x10000;
    if (!AddressSpaceTaken::isFree(spared, kEightGiB + 0x100000)) GTEST_SKIP() << "8 GiB is not free in this process";
    void* block = nullptr;
    void* small = nullptr;
    const char* error = nullptr;
    {
        AddressSpaceTaken taken(0x10000, kEightGiB + 0x100000, spared, kEightGiB + 0x100000);
        block = pixwashAllocateRecords(0x40000, &error);
        small = pixwashAllocateRecords(0x10000, nullptr);
    }
    EXPECT_EQ(block, nullptr) << "a block at " << block << " ends above 8 GiB";
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, PIXWASH_RECORDS_NO_MEMORY);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small), spared);
    pixwashFreeRecords(block, 0x40000);
    pixwashFreeRecords(small, 0x10000);
}

// Below 4 GiB taken: the records lie between 4 and 8 GiB, where an
// ObjectId, negative as a signed value, doubled without wrap-around, still
// designates them.
TEST(RecordsHeaderWin64, AboveFourGiBWhenBelowIsTaken) {
    void* memory = nullptr;
    {
        AddressSpaceTaken taken(0x10000, kFourGiB);
        memory = pixwashAllocateRecords(4096, nullptr);
    }
    ASSERT_NE(memory, nullptr);
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    EXPECT_GE(address, kFourGiB);
    EXPECT_LE(address + 4096, kEightGiB);
    unsigned char pixels[16] = {};
    ObjectId id = 0;
    ASSERT_EQ(layRecordsFromC(static_cast<PixwashRecords*>(memory), pixels + 8, 2, 2, &id), 1);
    EXPECT_LT(id, 0);
    const auto view = pixwash::resolveBitmap(id);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->firstRow, pixels + 8);
    pixwashFreeRecords(memory, 4096);
}

// Memory from 8 GiB up, as the system gives a 64-bit process, is named by
// no ObjectId: pixwashLayRecords refuses it and stores nothing.
TEST(RecordsHeaderWin64, RecordsFromEightGiBUpAreRefused) {
    void* high = nullptr;
    for (std::uintptr_t at = kEightGiB; !high && at < kEightGiB * 64; at += 0x10000000)
        high = VirtualAlloc(reinterpret_cast<void*>(at), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(high, nullptr);
    auto* records = static_cast<PixwashRecords*>(high);
    ObjectId id = 77;
    unsigned char pixels[4] = {};
    EXPECT_EQ(pixwashLayRecords(records, pixels, 1, 1, &id), 0);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(records->hostObject.bitmapObject, nullptr);
    VirtualFree(high, 0, MEM_RELEASE);
}
#endif

#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(_WIN32)
// A block larger than the room between the low hints and 8 GiB would start
// below 8 GiB and end above it: it is refused rather than handed out.
TEST(RecordsHeader64, TheWholeBlockLiesBelowEightGiB) {
    const std::size_t bytes = std::size_t(kEightGiB);
    void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) GTEST_SKIP() << "this system does not map 8 GiB at once";
    munmap(probe, bytes);
    const char* error = nullptr;
    void* block = pixwashAllocateRecords(bytes, &error);
    EXPECT_EQ(block, nullptr) << "a block at " << block << " ends above 8 GiB";
    if (block) pixwashFreeRecords(block, bytes);
    else EXPECT_STREQ(error, PIXWASH_RECORDS_NO_MEMORY);
}

// A static in a position-independent program lies above 8 GiB, where no
// ObjectId reaches.
PixwashRecords staticRecords;
TEST(RecordsHeader64, StaticRecordsOfAPieProgramAreRefused) {
    ObjectId id = 0;
    if (reinterpret_cast<std::uintptr_t>(&staticRecords) < (std::uintptr_t(1) << 33))
        GTEST_SKIP() << "this program's data lies below 8 GiB";
    EXPECT_EQ(pixwashLayRecords(&staticRecords, nullptr, 1, 1, &id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(staticRecords.hostObject.bitmapObject, nullptr);
}
#endif

}  // namespace
