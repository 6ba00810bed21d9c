// The picture codecs on the project's own fixtures: every valid one decodes
// to its pixels, every hostile one is refused with a message naming the file,
// and pictures survive a trip through each writer.
#include <gtest/gtest.h>

#include <cstring>

#include "metadata.h"
#include "picture.h"
#include "picture_fixtures.h"

using namespace pixhost;

namespace {

ReadFn reader(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
    return [&bytes, &at](void* dst, std::size_t n) {
        const std::size_t k = std::min(n, bytes.size() - at);
        if (k) std::memcpy(dst, bytes.data() + at, k);
        at += k;
        return k;
    };
}

using fixtures::RgbaPixels;

RgbaPixels decode(const std::vector<std::uint8_t>& bytes, const std::string& name,
                  std::uint64_t maxPixels = defaultMaxPixels()) {
    std::size_t at = 0;
    return fixtures::rgbaOf(decodePicture(reader(bytes, at), name, maxPixels));
}

void expectPixels(const fixtures::PictureFixture& f, const RgbaPixels& got) {
    ASSERT_EQ(got.width, f.expected.width) << f.name;
    ASSERT_EQ(got.height, f.expected.height) << f.name;
    EXPECT_EQ(got.hasAlpha, f.expected.hasAlpha) << f.name;
    ASSERT_EQ(got.rgba.size(), f.expected.rgba.size()) << f.name;
    for (std::size_t i = 0; i < got.rgba.size(); ++i)
        ASSERT_LE(std::abs(int(got.rgba[i]) - int(f.expected.rgba[i])), f.tolerance)
            << f.name << ": pixel " << i / 4 << " channel " << i % 4;
}

std::vector<fixtures::PictureFixture> all() { return fixtures::allFixtures(); }

}  // namespace

TEST(Pictures, EveryFixtureDecodesToItsPixelsOrIsRefused) {
    for (const auto& f : all()) {
        if (f.valid) {
            std::size_t at = 0;
            Picture got;
            ASSERT_NO_THROW(got = decodePicture(reader(f.bytes, at), f.name, defaultMaxPixels())) << f.name;
            expectPixels(f, fixtures::rgbaOf(got));
            EXPECT_TRUE(got.iccProfile == f.iccProfile) << f.name << ": ICC profile of " << got.iccProfile.size() << " bytes";
            EXPECT_TRUE(got.exif == f.exif) << f.name << ": EXIF of " << got.exif.size() << " bytes";
        } else {
            try {
                decode(f.bytes, f.name);
                ADD_FAILURE() << f.name << " was accepted";
            } catch (const Failure& e) {
                EXPECT_EQ(e.status, 1) << f.name;
                const std::string message = e.what();
                EXPECT_EQ(message.rfind(f.name + ": ", 0), 0u) << message;
                EXPECT_NE(message.find(f.refusal), std::string::npos) << message;
            }
        }
    }
}

// The limit is checked on the header, before the pixels are allocated or
// read; a picture at the limit is read.
TEST(Pictures, PixelLimit) {
    for (const auto& f : all()) {
        if (!f.valid) continue;
        const std::uint64_t pixels = std::uint64_t(f.expected.width) * std::uint64_t(f.expected.height);
        EXPECT_NO_THROW(decode(f.bytes, f.name, pixels)) << f.name;
        try {
            decode(f.bytes, f.name, pixels - 1);
            ADD_FAILURE() << f.name << " was read above the limit";
        } catch (const Failure& e) {
            EXPECT_NE(std::string(e.what()).find("more than the limit of " + std::to_string(pixels - 1)),
                      std::string::npos)
                << e.what();
        }
    }
}

// Each writer keeps the pixels (JPEG nearly) and whether there is alpha.
TEST(Pictures, WritersRoundTrip) {
    for (const auto& f : fixtures::pngFixtures()) {
        if (f.name != "rgba-8.png" && f.name != "grey-alpha-8.png" && f.name != "rgb-16.png") continue;
        const RgbaPixels source = decode(f.bytes, f.name);
        for (Format format : {Format::Png, Format::Bmp, Format::Jpeg, Format::Pnm, Format::Tiff}) {
            std::vector<std::uint8_t> bytes;
            encodePicture([&](const void* p, std::size_t n) {
                bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
            }, fixtures::pictureOf(source), format, 100, "out");
            const RgbaPixels back = decode(bytes, "out");
            ASSERT_EQ(back.width, source.width);
            ASSERT_EQ(back.height, source.height);
            EXPECT_EQ(back.hasAlpha, format != Format::Jpeg && source.hasAlpha) << f.name << " " << extensionOf(format);
            int worst = 0;
            double total = 0;
            for (std::size_t i = 0; i < back.rgba.size(); ++i)
                if (i % 4 != 3 || back.hasAlpha) {
                    const int d = std::abs(back.rgba[i] - source.rgba[i]);
                    worst = std::max(worst, d), total += d;
                }
            if (format == Format::Jpeg)  // random pixels: lossy coding's worst case
                EXPECT_LE(total / double(back.rgba.size()), 40) << f.name;
            else
                EXPECT_EQ(worst, 0) << f.name << " " << extensionOf(format);
        }
    }
}

// PNG sides past libpng's default limit of a million pixels are written and
// read back.
TEST(Pictures, PngSidesPastAMillion) {
    for (auto [w, h] : {std::pair{1000001, 1}, {1, 2000000}}) {
        RgbaPixels p;
        p.width = w, p.height = h;
        p.rgba.resize(std::size_t(w) * std::size_t(h) * 4);
        for (std::size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = i % 4 == 3 ? 255 : std::uint8_t(i * 7 / 5);
        std::vector<std::uint8_t> bytes;
        ASSERT_NO_THROW(encodePicture([&](const void* b, std::size_t n) {
            bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
        }, fixtures::pictureOf(p), Format::Png, 90, "out.png")) << w << " x " << h;
        const RgbaPixels back = decode(bytes, "out.png");
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_TRUE(back.rgba == p.rgba) << w << " x " << h;
    }
}

// A read error in the middle of the file is passed on as it is.
TEST(Pictures, ReadErrorsArePassedOn) {
    const auto f = fixtures::pngFixtures().front();
    std::size_t at = 0;
    const ReadFn failing = [&](void* dst, std::size_t n) -> std::size_t {
        if (at > 40) throw Failure(1, "in.png: cannot read: Input/output error");
        const std::size_t k = std::min(n, std::size_t(8));
        std::memcpy(dst, f.bytes.data() + at, k);
        at += k;
        return k;
    };
    try {
        decodePicture(failing, "in.png", defaultMaxPixels());
        ADD_FAILURE();
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "in.png: cannot read: Input/output error");
    }
}

namespace {

std::vector<std::uint8_t> encoded(const Picture& picture, Format format) {
    std::vector<std::uint8_t> bytes;
    encodePicture([&](const void* p, std::size_t n) {
        bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    }, picture, format, 90, "out");
    return bytes;
}

}  // namespace

// The profile and EXIF are written where the format holds them, as they
// were read, and found there by a reader of the segments and chunks
// themselves: PNG and JPEG both ways; a profile of more than one APP2
// segment in as many segments again. BMP holds neither.
TEST(Metadata, CarriedFromFormatToFormat) {
    const struct {
        const char* fixture;
        Format format;
        int segments;  // of the profile written
    } cases[] = {
        {"rgb-8-icc.png", Format::Png, 1},      {"icc-3-segments.jpg", Format::Jpeg, 3},
        {"rgb-8-icc.png", Format::Jpeg, 1},     {"icc-3-segments.jpg", Format::Png, 1},
        {"rgba-8-exif.png", Format::Jpeg, 0},   {"rgba-8-exif-after-pixels.png", Format::Png, 0},
        {"exif-orientation-6.jpg", Format::Jpeg, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " to " + extensionOf(c.format));
        const auto f = fixtures::fixtureNamed(c.fixture);
        ASSERT_FALSE(f.iccProfile.empty() && f.exif.empty());
        std::size_t at = 0;
        const Picture picture = decodePicture(reader(f.bytes, at), f.name, defaultMaxPixels());
        const std::vector<std::uint8_t> out = encoded(picture, c.format);
        int segments = 0;
        EXPECT_TRUE(fixtures::iccProfileOfFile(out, &segments) == f.iccProfile);
        EXPECT_EQ(segments, c.segments);
        EXPECT_TRUE(fixtures::exifOfFile(out) == f.exif);
        at = 0;
        const Picture back = decodePicture(reader(out, at), "out", defaultMaxPixels());
        EXPECT_TRUE(back.iccProfile == f.iccProfile);
        EXPECT_TRUE(back.exif == f.exif);
        const std::vector<std::uint8_t> bmp = encoded(picture, Format::Bmp);
        EXPECT_TRUE(decodePicture(reader(bmp, at = 0), "out.bmp", defaultMaxPixels()).iccProfile.empty());
    }
}

// EXIF's orientation is read only from a well-formed first IFD, in either
// byte order; anything that reaches outside the bytes, or an Orientation
// entry of the wrong kind or value, gives none, and the reset then changes
// nothing. The reset of a good one changes its two bytes alone.
TEST(Metadata, ExifOrientationIsReadStrictly) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes le = fixtures::exifWithOrientation(6, false), be = fixtures::exifWithOrientation(7, true);
    EXPECT_EQ(exifOrientation(le), 6);
    EXPECT_EQ(exifOrientation(be), 7);
    for (Bytes good : {le, be}) {
        const Bytes before = good;
        ASSERT_TRUE(resetExifOrientation(good));
        EXPECT_EQ(exifOrientation(good), 1);
        std::size_t changed = 0;
        for (std::size_t i = 0; i < good.size(); ++i) changed += good[i] != before[i];
        EXPECT_EQ(changed, 1u);  // the value's low byte: 6 or 7 became 1
    }
    // Entry 1 (Orientation) starts at 8 + 2 + 12 = 22: tag, type, count, value.
    auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = le;
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    auto cut = [&](std::size_t size) { return Bytes(le.begin(), le.begin() + std::ptrdiff_t(size)); };
    const struct {
        const char* what;
        Bytes exif;
    } bad[] = {
        {"nothing", {}},
        {"a header cut short", cut(7)},
        {"no byte order", with(0, {'I', 'M'})},
        {"not 42", with(2, {43, 0})},
        {"the IFD inside the header", with(4, {4, 0, 0, 0})},
        {"the IFD past the end", with(4, {0xF0, 0xFF, 0xFF, 0xFF})},
        {"the IFD's offset wrapping in 32 bits", with(4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"the IFD's count past the end", with(8, {0xFF, 0x0F})},
        {"an IFD cut in its last entry", cut(8 + 2 + 12 * 2 + 5)},
        {"an IFD without the next IFD's offset", cut(8 + 2 + 12 * 3)},
        {"Orientation as a LONG", with(24, {4, 0})},
        {"Orientation of two SHORTs", with(24, {3, 0, 2, 0, 0, 0})},
        {"Orientation 0", with(30, {0, 0})},
        {"Orientation 9", with(30, {9, 0})},
        {"two Orientation entries", with(10, {0x12, 0x01, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0})},
    };
    for (const auto& c : bad) {
        Bytes exif = c.exif;
        EXPECT_EQ(exifOrientation(exif), 0) << c.what;
        EXPECT_FALSE(resetExifOrientation(exif)) << c.what;
        EXPECT_TRUE(exif == c.exif) << c.what;
    }
}

// Each of the eight orientations on a 3 x 2 picture whose pixels are all
// different, against the way each is to be shown.
TEST(Metadata, EachOrientationTurnsThePixels) {
    Picture stored;
    stored.allocate(3, 2);
    stored.hasAlpha = true;
    stored.exif = {1, 2, 3};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) std::memset(stored.at(x, y), 'a' + 3 * y + x, 4);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        Picture p = stored;
        orientPicture(p, orientation);
        std::string got;
        for (int y = 0; y < p.height(); ++y) {
            if (y) got += '/';
            for (int x = 0; x < p.width(); ++x) got += char(*p.at(x, y));
        }
        EXPECT_EQ(got, fixtures::kOrientationShown[orientation]) << "orientation " << orientation;
        EXPECT_TRUE(p.hasAlpha);
        EXPECT_EQ(p.exif.size(), 3u);
    }
}
