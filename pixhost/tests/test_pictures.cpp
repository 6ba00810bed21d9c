// The picture codecs on the project's own fixtures: every valid one decodes
// to its pixels, every hostile one is refused with a message naming the file,
// and pictures survive a trip through each writer.
#include <gtest/gtest.h>

#include <cstring>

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
            RgbaPixels got;
            ASSERT_NO_THROW(got = decode(f.bytes, f.name)) << f.name;
            expectPixels(f, got);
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
        for (Format format : {Format::Png, Format::Bmp, Format::Jpeg}) {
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
