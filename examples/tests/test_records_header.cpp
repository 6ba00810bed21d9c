// pixwash_records.h against the library's own reading of the records: the
// offsets agree at compile time, and records laid by C code resolve to the
// view they describe.
#include <gtest/gtest.h>

#include <cstdint>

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
    EXPECT_TRUE(pixwashRecordsUsable(reinterpret_cast<void*>((std::uintptr_t(1) << 33) - 2)));
    EXPECT_FALSE(pixwashRecordsUsable(reinterpret_cast<void*>(std::uintptr_t(1) << 33)));
}
#endif

}  // namespace
