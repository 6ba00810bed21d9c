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
};

std::vector<PictureFixture> pngFixtures();
std::vector<PictureFixture> jpegFixtures();
// Every fixture: PNG, JPEG and, where its fixtures are present, BMP.
std::vector<PictureFixture> allFixtures();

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
