// The BMP reader on the fixture table, the writer through the reader, and
// the pixel limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "bmp.h"
#include "bmp_fixtures.h"

using namespace pixhost;
using namespace pixhost::fixtures;

namespace {

// A ReadFn over bytes in memory.
ReadFn reader(const std::vector<std::uint8_t>& bytes) {
    // The position is on the heap so that copies of the returned function go on from the same
    // place.
    auto at = std::make_shared<std::size_t>(0);
    // The bytes are held by reference and must outlive the returned function. read() uses it up
    // within one call.
    return [&bytes, at](void* dst, std::size_t n) {
        // Gives fewer bytes than asked near the end and 0 at the end. `*at` never passes the size,
        // so the subtraction cannot wrap.
        const std::size_t take = std::min(n, bytes.size() - *at);
        // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
        if (take) std::memcpy(dst, bytes.data() + *at, take);
        *at += take;
        return take;
    };
}

// The name given here is the "in.bmp: " that the refusal tests look for at the start of a message.
Picture read(const std::vector<std::uint8_t>& bytes, std::uint64_t maxPixels = kFixtureMinPixels) {
    return readBmp(reader(bytes), "in.bmp", maxPixels);
}

// The refusal's message, or "" when the file is read.
std::string refusal(const std::vector<std::uint8_t>& bytes, std::uint64_t maxPixels = kFixtureMinPixels) {
    // Only Failure counts as a refusal; an exception of another type passes through and fails the
    // test.
    try {
        read(bytes, maxPixels);
    } catch (const Failure& e) {
        EXPECT_EQ(e.status, 1);
        return e.what();
    }
    return "";
}

// "" when the pictures are the same, else where they first differ.
std::string difference(const Picture& picture, const RgbaPixels& want) {
    // Brought to RGBA first, so the comparison does not depend on how Picture orders its bytes.
    const RgbaPixels got = rgbaOf(picture);
    char text[160];
    if (got.width != want.width || got.height != want.height || got.hasAlpha != want.hasAlpha) {
        std::snprintf(text, sizeof text, "%d x %d alpha %d, expected %d x %d alpha %d", got.width, got.height,
                      got.hasAlpha, want.width, want.height, want.hasAlpha);
        return text;
    }
    // Guards the loop below, which indexes both buffers by the size of one.
    if (got.rgba.size() != want.rgba.size()) return "wrong pixel buffer size";
    for (std::size_t i = 0; i < got.rgba.size(); i += 4) {
        if (std::memcmp(&got.rgba[i], &want.rgba[i], 4) != 0) {
            // Byte offset to pixel number to column and row: at width 3, offset 20 is pixel 5,
            // shown as (2, 1).
            const std::size_t p = i / 4;
            std::snprintf(text, sizeof text, "pixel (%zu, %zu): %02X%02X%02X%02X, expected %02X%02X%02X%02X",
                          p % std::size_t(got.width), p / std::size_t(got.width), got.rgba[i], got.rgba[i + 1],
                          got.rgba[i + 2], got.rgba[i + 3], want.rgba[i], want.rgba[i + 1], want.rgba[i + 2],
                          want.rgba[i + 3]);
            return text;
        }
    }
    return "";
}

// Appends each piece writeBmp hands over, in order, so the result is the whole file however the
// writer splits it.
std::vector<std::uint8_t> written(const RgbaPixels& p) {
    std::vector<std::uint8_t> out;
    writeBmp([&out](const void* src, std::size_t n) {
        out.insert(out.end(), static_cast<const std::uint8_t*>(src), static_cast<const std::uint8_t*>(src) + n);
    }, pictureOf(p));
    return out;
}

// Reads at any offset, aligned or not; b must hold at + 4 bytes. Each byte is widened before the
// shift, as a high byte shifted by 24 would not fit a signed int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The generator is taken by reference, so successive pictures differ.
RgbaPixels randomPicture(int width, int height, bool hasAlpha, std::mt19937& random) {
    RgbaPixels p;
    p.width = width;
    p.height = height;
    p.hasAlpha = hasAlpha;
    p.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    // An opaque picture gets alpha 255 throughout, because a file without alpha cannot give back
    // anything else and difference() compares all four bytes.
    for (std::size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = (i % 4 == 3 && !hasAlpha) ? 255 : std::uint8_t(random());
    return p;
}

}  // namespace

namespace pixhost::fixtures {
// GoogleTest finds this by argument-dependent lookup, so it has to be in BmpFixture's own
// namespace. Without it a failure would print the fixture's raw bytes.
void PrintTo(const BmpFixture& f, std::ostream* out) { *out << f.name; }
}  // namespace pixhost::fixtures

namespace {

class BmpFixtures : public ::testing::TestWithParam<BmpFixture> {};

}  // namespace

// A valid row must give exactly its pixels. A refused one must name the file first and hold the
// expected text; a file read by mistake gives "", which fails both checks.
TEST_P(BmpFixtures, ReadAsExpected) {
    const BmpFixture& f = GetParam();
    if (f.valid) {
        EXPECT_EQ(difference(read(f.bytes), f.expected), "");
    } else {
        const std::string message = refusal(f.bytes);
        EXPECT_EQ(message.rfind("in.bmp: ", 0), 0u) << message;
        EXPECT_NE(message.find(f.refusal), std::string::npos) << message;
    }
}

// The fixture names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, BmpFixtures, ::testing::ValuesIn(bmpFixtures()),
                         [](const ::testing::TestParamInfo<BmpFixture>& info) { return info.param.name; });

TEST(BmpReader, SignatureIsBM) {
    const std::uint8_t bm[] = {'B', 'M', 0}, ba[] = {'B', 'A', 0};
    EXPECT_TRUE(looksLikeBmp(bm, 3));
    EXPECT_FALSE(looksLikeBmp(ba, 3));
    // The array does hold "BM", but with a length of 1 the second byte may not be looked at.
    EXPECT_FALSE(looksLikeBmp(bm, 1));
}

// Every 5- and 6-bit value, in 5-6-5 pixels, widens by bit replication.
TEST(BmpReader, WidensFiveAndSixBitChannels) {
    BmpFile f;
    f.width = 64, f.bits = 16, f.compression = 3;
    f.masks = {0xF800, 0x07E0, 0x001F};
    RgbaPixels want = picture(64, 1, false, {});
    for (unsigned v = 0; v < 64; ++v) {
        // Red rises while blue falls, so swapped channels would show. For v = 33, red is 1 and
        // blue 30.
        const unsigned r = v % 32, b = 31 - v % 32;
        // The cast keeps the low byte: for v = 33 the pixel is 0x0C3E, stored as 3E 0C. It widens
        // to red 8, green 134 and blue 247.
        f.pixels.push_back(std::uint8_t(v << 5 | b));
        f.pixels.push_back(std::uint8_t(r << 3 | v >> 3));
        want.rgba.insert(want.rgba.end(), {std::uint8_t(r << 3 | r >> 2), std::uint8_t(v << 2 | v >> 4),
                                           std::uint8_t(b << 3 | b >> 2), 255});
    }
    EXPECT_EQ(difference(read(f.bytes()), want), "");
}

TEST(BmpReader, PixelLimitRefusesBeforeReadingPixels) {
    BmpFile f;
    f.width = 4, f.height = 4;
    // Four rows of 4 pixels at 3 bytes each; 12 is a multiple of 4, so no padding is needed.
    f.pixels = std::vector<std::uint8_t>(4 * 12, 0x40);
    const std::vector<std::uint8_t> whole = f.bytes();
    // 14 bytes of file header and 40 of info header, with no pixel after them.
    const std::vector<std::uint8_t> headersOnly(whole.begin(), whole.begin() + 54);
    const std::string limit = "in.bmp: 4 x 4 is 16 pixels, more than the limit of 15 (--max-pixels)";
    EXPECT_EQ(refusal(whole, 15), limit);
    // With no pixels in the file the answer is still the limit, which shows that the size is
    // checked first. At a limit of 16 the same bytes get past that check and are found truncated.
    EXPECT_EQ(refusal(headersOnly, 15), limit);
    EXPECT_EQ(refusal(whole, 16), "");
    EXPECT_EQ(refusal(headersOnly, 16), "in.bmp: truncated BMP file");
}

// Odd widths for the row padding, and pictures larger than one read buffer.
// Grey pictures too (written with 8 bits a pixel when opaque).
TEST(BmpWriter, ReadsBackTheSamePicture) {
    // A fixed seed gives the same pictures on every run, so a failure can be repeated.
    std::mt19937 random(8);
    for (bool alpha : {false, true}) {
        for (bool grey : {false, true}) {
            // At 24 bits, widths 1, 2, 3 and 5 need 1, 2, 3 and 1 bytes of padding, which covers
            // each possible amount.
            for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {3, 2}, {5, 1}, {1, 7}, {300, 80}}) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (grey ? " grey" : "") +
                             (alpha ? " with alpha" : ""));
                RgbaPixels p = randomPicture(w, h, alpha, random);
                if (grey)
                    for (std::size_t i = 0; i < p.rgba.size(); i += 4) p.rgba[i + 1] = p.rgba[i + 2] = p.rgba[i];
                const std::vector<std::uint8_t> file = written(p);
                // The bit count is the low half of these four bytes. Alpha decides before grey: a
                // grey picture with alpha still takes 32 bits.
                EXPECT_EQ(le32(file, 28) & 0xFFFF, alpha ? 32u : grey ? 8u : 24u);
                // The limit is raised to leave room for the 24000 pixels of the 300 x 80 picture.
                EXPECT_EQ(difference(read(file, 1u << 20), p), "");
            }
        }
    }
}

// An opaque grey picture: BI_RGB of 8 bits a pixel, the palette of the 256
// greys in order, rows padded to 4 bytes.
TEST(BmpWriter, WritesGreyAsIndicesIntoAGreyPalette) {
    const RgbaPixels p = picture(3, 2, false, {0x000000FF, 0x7F7F7FFF, 0xFFFFFFFF, 0x010101FF, 0x020202FF, 0x030303FF});
    const std::vector<std::uint8_t> grey = written(p);
    // File header, info header, 256 palette entries of 4 bytes, and two rows of 3 indices padded
    // to 4.
    ASSERT_EQ(grey.size(), 14u + 40 + 1024 + 8);
    EXPECT_EQ(le32(grey, 2), grey.size());
    EXPECT_EQ(le32(grey, 10), 14u + 40 + 1024);
    EXPECT_EQ(le32(grey, 14), 40u);
    EXPECT_EQ(le32(grey, 30), 0u);  // BI_RGB
    EXPECT_EQ(le32(grey, 34), 8u);  // the pixels' bytes
    EXPECT_EQ(le32(grey, 46), 256u);
    // An entry is blue, green, red and a zero byte, so grey v reads as v * 0x010101: 255 gives
    // 0x00FFFFFF.
    for (std::uint32_t v = 0; v < 256; ++v) ASSERT_EQ(le32(grey, 54 + 4 * v), v * 0x010101u) << v;
    EXPECT_EQ(std::vector<std::uint8_t>(grey.begin() + 1078, grey.end()),
              (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 0x7F, 0xFF, 0}));  // bottom row first
}

TEST(BmpWriter, WritesBottomUpBgrWithTheStatedHeaders) {
    // Top row red, bottom row blue with alpha 0x80.
    const RgbaPixels p = picture(1, 2, true, {0xFF0000FF, 0x0000FF80});
    const std::vector<std::uint8_t> rgba = written(p);
    // The info header is 108 bytes here, which has room for the channel masks checked below. Rows
    // of one 4-byte pixel need no padding.
    ASSERT_EQ(rgba.size(), 14u + 108 + 8);
    EXPECT_EQ(le32(rgba, 2), rgba.size());
    EXPECT_EQ(le32(rgba, 10), 122u);
    EXPECT_EQ(le32(rgba, 14), 108u);
    EXPECT_EQ(le32(rgba, 22), 2u);                        // positive: bottom-up
    EXPECT_EQ(le32(rgba, 28) & 0xFFFF, 32u);              // bits
    EXPECT_EQ(le32(rgba, 30), 3u);                        // BI_BITFIELDS
    // The red, green, blue and alpha masks follow in that order, starting 40 bytes into the info
    // header.
    EXPECT_EQ(le32(rgba, 54), 0x00FF0000u);
    EXPECT_EQ(le32(rgba, 58), 0x0000FF00u);
    EXPECT_EQ(le32(rgba, 62), 0x000000FFu);
    EXPECT_EQ(le32(rgba, 66), 0xFF000000u);
    EXPECT_EQ(le32(rgba, 122), 0x800000FFu);              // blue first: B G R A
    EXPECT_EQ(le32(rgba, 126), 0xFFFF0000u);

    // The same pixels, with 0x80 still in the buffer. hasAlpha alone picks the format, so that
    // byte is not written, and red and blue rule out the grey form.
    RgbaPixels opaque = p;
    opaque.hasAlpha = false;
    const std::vector<std::uint8_t> rgb = written(opaque);
    ASSERT_EQ(rgb.size(), 14u + 40 + 8);
    EXPECT_EQ(le32(rgb, 10), 54u);
    EXPECT_EQ(le32(rgb, 14), 40u);
    EXPECT_EQ(le32(rgb, 22), 2u);
    EXPECT_EQ(le32(rgb, 28) & 0xFFFF, 24u);
    EXPECT_EQ(le32(rgb, 30), 0u);                         // BI_RGB
    // Blue, the bottom row, comes first as FF 00 00, then red as 00 00 FF, each with one byte of
    // padding.
    EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin() + 54, rgb.end()),
              (std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 0, 0xFF, 0}));
}
