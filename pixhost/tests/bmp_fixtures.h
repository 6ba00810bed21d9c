// BMP files written byte by byte, with the pixels each should give or the
// refusal each should meet.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "rgba_pixels.h"

namespace pixhost::fixtures {

struct BmpFixture {
    std::string name;  // letters, digits and '_'
    std::vector<std::uint8_t> bytes;
    bool valid = false;
    RgbaPixels expected;     // when valid
    std::string refusal;  // when not: a part of the message, after "NAME: "
};

// The table. Every refusal holds for any pixel limit from kFixtureMinPixels
// up to 4 294 836 224; the valid pictures are all within kFixtureMinPixels.
constexpr std::uint64_t kFixtureMinPixels = 1024;
std::vector<BmpFixture> bmpFixtures();

// A BMP file put together field by field.
struct BmpFile {
    std::uint32_t headerSize = 40;
    std::int32_t width = 1, height = 1;
    std::uint16_t planes = 1, bits = 24;
    std::uint32_t compression = 0, colorsUsed = 0;
    // Red, green, blue, alpha: inside the header as far as it holds masks
    // (3 in 52 bytes, 4 from 56 up), the rest right after it.
    std::vector<std::uint32_t> masks;
    std::vector<std::uint8_t> palette;  // entries as stored: 3 or 4 bytes each
    std::size_t gap = 0;                // filler bytes before the pixels
    std::vector<std::uint8_t> pixels;
    std::int64_t offBits = -1;  // -1: where the pixels start

    std::vector<std::uint8_t> bytes() const;
};

// Palette entries from 0xRRGGBB colours: 4 bytes (B, G, R, 0) or, for OS/2
// 1.x files, 3.
std::vector<std::uint8_t> palette4(std::initializer_list<std::uint32_t> rgb);
std::vector<std::uint8_t> palette3(std::initializer_list<std::uint32_t> rgb);

// Rows in file order, each padded to 4 bytes with a filler the reader must ignore.
std::vector<std::uint8_t> rows(std::initializer_list<std::vector<std::uint8_t>> fileRows);

// Little-endian 16- and 32-bit pixel values of one row.
std::vector<std::uint8_t> row16(std::initializer_list<std::uint16_t> values);
std::vector<std::uint8_t> row32(std::initializer_list<std::uint32_t> values);

// A picture from 0xRRGGBBAA pixels, top row first.
RgbaPixels picture(int width, int height, bool hasAlpha, std::initializer_list<std::uint32_t> rgba);

}  // namespace pixhost::fixtures
