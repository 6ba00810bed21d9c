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

Picture decodeAll(const fixtures::PictureFixture& f) {
    std::size_t at = 0;
    return decodePicture(reader(f.bytes, at), f.name, defaultMaxPixels());
}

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
        // An animation's frames count together.
        const std::uint64_t pixels =
            std::uint64_t(f.expected.width) * std::uint64_t(f.expected.height) * (decodeAll(f).pages.size() + 1);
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

// Each writer keeps the pixels (JPEG nearly; WebP lossless here) and whether
// there is alpha.
TEST(Pictures, WritersRoundTrip) {
    for (const auto& f : fixtures::pngFixtures()) {
        if (f.name != "rgba-8.png" && f.name != "grey-alpha-8.png" && f.name != "rgb-16.png") continue;
        const RgbaPixels source = decode(f.bytes, f.name);
        for (Format format : {Format::Png, Format::Bmp, Format::Jpeg, Format::Pnm, Format::Tiff, Format::Webp}) {
            std::vector<std::uint8_t> bytes;
            encodePicture([&](const void* p, std::size_t n) {
                bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
            }, fixtures::pictureOf(source), format, 100, "out", kDefaultPngLevel, {}, false, format == Format::Webp);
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

namespace {
std::vector<std::uint8_t> encodedAt(const Picture& picture, Format format, int quality = 90);
}  // namespace

// An animated PNG shows each frame as a whole canvas, composed as its
// chunks say, with its delay and the loop count; written back as PNG it is
// the same animation.
TEST(Pictures, ApngFramesAreComposedAndWrittenBack) {
    for (const char* name : {"apng-rgba.png", "apng-palette.png"}) {
        const fixtures::ApngExpected expected = fixtures::apngExpected(name);
        const auto check = [&](const std::vector<std::uint8_t>& bytes, const std::string& what, Picture& got) {
            std::size_t at = 0;
            got = decodePicture(reader(bytes, at), name, defaultMaxPixels());
            EXPECT_TRUE(got.animated) << what;
            EXPECT_EQ(got.loops, expected.loops) << what;
            ASSERT_EQ(got.pages.size() + 1, expected.frames.size()) << what;
            for (std::size_t i = 0; i < expected.frames.size(); ++i) {
                const Picture& frame = i == 0 ? got : got.pages[i - 1];
                EXPECT_EQ(frame.delayMs, expected.delaysMs[i]) << what << " frame " << i;
                const RgbaPixels pixels = fixtures::rgbaOf(frame);
                EXPECT_TRUE(pixels.rgba == expected.frames[i].rgba) << what << " frame " << i;
                EXPECT_TRUE(pixels.hasAlpha) << what << " frame " << i;
            }
        };
        Picture picture, back;
        check(fixtures::fixtureNamed(name).bytes, name, picture);
        check(encodedAt(picture, Format::Png), std::string(name) + " written back", back);
        // Without `animated`, pages are no frames: a PNG of the first alone,
        // byte for byte the PNG of that picture.
        Picture still = picture;
        still.animated = false;
        Picture first = picture;
        first.pages.clear();
        EXPECT_TRUE(encodedAt(still, Format::Png) == encodedAt(first, Format::Png)) << name;
    }
}

namespace {

std::vector<std::uint8_t> encodedAt(const Picture& picture, Format format, int quality) {
    std::vector<std::uint8_t> bytes;
    encodePicture([&](const void* p, std::size_t n) {
        bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    }, picture, format, quality, "out");
    return bytes;
}

// What the file says of its colour: PNG's colour type, BMP's bits a pixel,
// JPEG's count of components (from its first start-of-frame segment).
int colourOfFile(const std::vector<std::uint8_t>& b, Format format) {
    if (format == Format::Png) return b.at(25);
    if (format == Format::Bmp) return b.at(28) | b.at(29) << 8;
    for (std::size_t i = 2; i + 9 < b.size();) {
        if (b[i] != 0xFF) return -1;
        if (b[i + 1] == 0xC0 || b[i + 1] == 0xC2) return b[i + 9];
        i += 2 + std::size_t(b[i + 2] << 8 | b[i + 3]);
    }
    return -1;
}

RgbaPixels randomGrey(int w, int h, bool alpha, std::uint32_t seed) {
    RgbaPixels p{w, h, alpha, {}};
    std::uint32_t x = seed;
    for (int i = 0; i < w * h; ++i) {
        x = x * 1103515245u + 12345u;
        const std::uint8_t v = std::uint8_t(x >> 16), a = alpha ? std::uint8_t(x >> 24) : 255;
        p.rgba.insert(p.rgba.end(), {v, v, v, a});
    }
    return p;
}

}  // namespace

// A picture whose every pixel has equal blue, green and red is written
// grey: PNG colour type 0 (4 with alpha), an 8-bit BMP of a grey palette
// (32-bit with alpha, as before), a JPEG of one component; and reads back as
// it did in colour: PNG and BMP to the same pixels, a grey JPEG to the same
// values as the colour JPEG of the same picture. One pixel of colour
// anywhere, blue against green or green against red, keeps it colour.
TEST(Pictures, GreyIsWrittenGrey) {
    const int w = 37, h = 29;  // 4 292 bytes: blocks of 64 and a pixel after them
    for (bool alpha : {false, true}) {
        const RgbaPixels grey = randomGrey(w, h, alpha, alpha ? 7 : 8);
        std::vector<std::pair<std::string, RgbaPixels>> colour;
        for (auto [x, y] : {std::pair{w - 1, 0}, {0, h - 1}, {w / 2, h / 2}})
            for (int channel : {0, 2}) {  // red against green, blue against green
                RgbaPixels c = grey;
                std::uint8_t& v = c.rgba[(std::size_t(y) * w + std::size_t(x)) * 4 + std::size_t(channel)];
                v = std::uint8_t(v ^ 1);
                colour.emplace_back(std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(channel),
                                    c);
            }
        for (Format format : {Format::Png, Format::Bmp, Format::Jpeg}) {
            SCOPED_TRACE(std::string(extensionOf(format)) + (alpha ? " with alpha" : ""));
            const std::vector<std::uint8_t> file = encodedAt(fixtures::pictureOf(grey), format, 90);
            const int greyColour = format == Format::Png ? (alpha ? 4 : 0)
                                   : format == Format::Bmp ? (alpha ? 32 : 8)
                                                           : 1;
            EXPECT_EQ(colourOfFile(file, format), greyColour);
            const RgbaPixels back = decode(file, "out");
            EXPECT_EQ(back.hasAlpha, alpha && format != Format::Jpeg);
            if (format != Format::Jpeg) {
                EXPECT_TRUE(back.rgba == grey.rgba);
            } else {
                RgbaPixels opaque = grey;
                for (std::size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
                EXPECT_TRUE(back.rgba == decode(fixtures::colourJpegOf(opaque, 90), "colour.jpg").rgba);
            }
            for (const auto& [where, c] : colour) {
                const std::vector<std::uint8_t> f = encodedAt(fixtures::pictureOf(c), format, 90);
                const int colourType = format == Format::Png ? (alpha ? 6 : 2)
                                       : format == Format::Bmp ? (alpha ? 32 : 24)
                                                               : 3;
                EXPECT_EQ(colourOfFile(f, format), colourType) << where;
                if (format != Format::Jpeg) {
                    EXPECT_TRUE(decode(f, "out").rgba == c.rgba) << where;
                }
            }
        }
    }
}

// A grey profile goes with a picture written grey; a picture of colour
// cannot use it and drops it. A grey picture with an RGB profile is written
// in colour, so that the profile still describes it.
TEST(Metadata, AGreyProfileGoesWithGrey) {
    const std::vector<std::uint8_t> greyProfile = fixtures::iccProfile(600, "GRAY", 5);
    const std::vector<std::uint8_t> rgbProfile = fixtures::iccProfile(700, "RGB ", 6);
    RgbaPixels colour = randomGrey(9, 7, false, 3);
    colour.rgba[0] ^= 1;
    const struct {
        const char* what;
        RgbaPixels pixels;
        const std::vector<std::uint8_t>& profile;
        bool grey;
        bool kept;
    } cases[] = {
        {"grey, grey profile", randomGrey(9, 7, false, 1), greyProfile, true, true},
        {"grey, RGB profile", randomGrey(9, 7, false, 2), rgbProfile, false, true},
        {"colour, grey profile", colour, greyProfile, false, false},
    };
    for (const auto& c : cases)
        for (Format format : {Format::Png, Format::Jpeg}) {
            SCOPED_TRACE(std::string(c.what) + " to " + extensionOf(format));
            Picture picture = fixtures::pictureOf(c.pixels);
            picture.iccProfile = c.profile;
            const std::vector<std::uint8_t> file = encodedAt(picture, format, 90);
            EXPECT_EQ(colourOfFile(file, format), format == Format::Png ? (c.grey ? 0 : 2) : (c.grey ? 1 : 3));
            EXPECT_TRUE(fixtures::iccProfileOfFile(file) == (c.kept ? c.profile : std::vector<std::uint8_t>()));
            std::size_t at = 0;
            EXPECT_TRUE(decodePicture(reader(file, at), "out", defaultMaxPixels()).iccProfile ==
                        (c.kept ? c.profile : std::vector<std::uint8_t>()));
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
        {"grey-8-icc-gray.png", Format::Jpeg, 1}, {"greyscale-icc-gray.jpg", Format::Png, 1},
        {"exif-orientation-6.jpg", Format::Jpeg, 0}, {"icc-exif.webp", Format::Png, 1},
        {"rgb-8-icc.png", Format::Webp, 1},     {"exif-orientation-6.jpg", Format::Webp, 0},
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
