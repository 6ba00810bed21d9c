// Test pictures made by the project itself: PNG files of every colour type,
// bit depth and interlace, with transparency, and hostile ones (bad
// checksums, truncated and corrupt data, lying lengths and sizes), each with
// the pixels it must decode to or the refusal it must meet; JPEG files made
// through libjpeg from known pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"
#include "rgba_pixels.h"

namespace pixhost::fixtures {

struct PictureFixture {
    std::string name;  // also the file name to write it under
    std::vector<std::uint8_t> bytes;
    bool valid = true;
    RgbaPixels expected;       // valid: the pixels; for lossy files the source pixels
    int tolerance = 0;      // the largest difference per channel allowed (lossy files)
    std::string refusal;    // hostile: a part of the message
    // valid: the ICC profile and EXIF the picture must carry (empty: none)
    std::vector<std::uint8_t> iccProfile, exif;
};

std::vector<PictureFixture> pngFixtures();
std::vector<PictureFixture> jpegFixtures();
std::vector<PictureFixture> pnmFixtures();
std::vector<PictureFixture> tiffFixtures();
// Animated PNGs: their `expected` is the first frame as shown.
std::vector<PictureFixture> apngFixtures();
// What a valid animated PNG fixture shows: every frame as a whole canvas,
// each frame's delay, and the loop count.
struct ApngExpected {
    std::vector<RgbaPixels> frames;
    std::vector<int> delaysMs;
    int loops = 0;
};
ApngExpected apngExpected(const std::string& name);
std::vector<PictureFixture> webpFixtures();
std::vector<PictureFixture> gifFixtures();
// Every fixture: PNG, APNG, JPEG, PNM, TIFF, WebP, GIF and, where its
// fixtures are present, BMP.
std::vector<PictureFixture> allFixtures();
// A file to be refused with a message that holds `refusal`.
PictureFixture hostile(const std::string& name, std::vector<std::uint8_t> bytes, const std::string& refusal);
// The fixture of that name.
PictureFixture fixtureNamed(const std::string& name);

// An ICC profile of `size` bytes (at least 144) for the data colour space
// `space` ("RGB ", "GRAY"): a monitor profile's header with one private tag
// of pseudo-random bytes filling the rest, as libpng checks a profile.
std::vector<std::uint8_t> iccProfile(std::size_t size, const char* space, std::uint32_t seed);
// EXIF (its TIFF structure) whose first IFD holds an ImageDescription, the
// Orientation and an XResolution, in either byte order; the exif-*.jpg
// fixtures carry it.
std::vector<std::uint8_t> exifWithOrientation(int orientation, bool bigEndian);

// How a 3 x 2 picture whose pixels are all different,
//   a b c
//   d e f
// is to be shown in each of EXIF's orientations 1 to 8: rows of letters,
// top row first, divided by '/'. The exif-orientation-N.jpg fixtures are
// 3 x 2.
inline constexpr const char* kOrientationShown[9] = {
    nullptr, "abc/def", "cba/fed", "fed/cba", "def/abc", "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};

// A 3-component JPEG of the picture (quality, 4:2:0, the accurate DCT),
// as pixhost writes a picture in colour.
std::vector<std::uint8_t> colourJpegOf(const RgbaPixels& p, int quality);

// Independent readers of what a file carries, by its segments or chunks:
// the ICC profile of a JPEG's APP2 segments put together in order of their
// sequence numbers (and how many there were), of a PNG's iCCP chunk
// inflated, or a WebP's ICCP chunk; the EXIF of a JPEG's first APP1 "Exif"
// segment, a PNG's eXIf chunk or a WebP's EXIF chunk. Empty when there is
// none.
std::vector<std::uint8_t> iccProfileOfFile(const std::vector<std::uint8_t>& file, int* segments = nullptr);
std::vector<std::uint8_t> exifOfFile(const std::vector<std::uint8_t>& file);

// A PNG of one flat colour, written row by row at maximum compression
// without holding the picture: rgb (colour type 2) or grey+alpha (type 4).
void writeFlatPng(const std::string& path, std::uint32_t width, std::uint32_t height, bool greyAlpha);
// A black PNG of 1-bit grey, written the same way: a small file whose rows
// the codec widens to 4 bytes a pixel.
void writeBlackPng(const std::string& path, std::uint32_t width, std::uint32_t height);
// A JPEG with photograph-like content (gradients, edges and noise), written
// row by row.
void writePhotoJpeg(const std::string& path, std::uint32_t width, std::uint32_t height, bool progressive,
                    bool grey);

}  // namespace pixhost::fixtures
