// Animated PNG beside the PNG codec, which libpng does not read or write
// itself: its animation chunks (acTL, fcTL, fdAT) are taken from libpng as
// unknown chunks while it reads the file, checked strictly, and each
// frame's data is decoded through libpng as a PNG of its own; the frames
// are composed into whole canvases. Written: every frame a whole canvas,
// through the PNG writer, its data rewrapped as the animation's.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pixels.h"
#include "png_writer.h"

namespace pixhost {

// What the animation chunks of one file said, gathered as libpng reads it.
struct ApngChunks {
    struct Frame {
        std::uint32_t width = 0, height = 0, x = 0, y = 0;
        std::uint16_t delayNum = 0, delayDen = 0;
        std::uint8_t dispose = 0, blend = 0;
        bool isDefaultImage = false;     // its pixels are the file's IDAT image
        std::vector<std::uint8_t> data;  // its fdAT chunks' data, joined
    };
    std::uint32_t canvasWidth = 0, canvasHeight = 0;
    bool animated = false;     // an acTL was read before the image data
    bool afterImage = false;   // libpng has reached the IDAT chunks
    std::uint32_t frameCount = 0, plays = 0;
    std::uint32_t nextSequence = 0;
    std::vector<Frame> frames;
    std::string fault;  // the first fault found in them ("" for none)
};

// Registers the chunk handler with libpng for `chunks` (a read struct,
// before png_read_info).
void watchApngChunks(png_structp png, ApngChunks* chunks);

// After png_read_info, before any transformation is set: refuses a fault
// found so far and an animation whose frames together pass maxPixels.
void checkApngHeader(png_structp png, png_infop info, ApngChunks& chunks, const std::string& name,
                     std::uint64_t maxPixels);

// What a frame's own PNG repeats of the file's header: IHDR's depth, colour
// type and interlace, and the PLTE and tRNS chunks, taken from libpng
// before transformations change them.
struct ApngBase {
    std::uint8_t bitDepth = 8, colourType = 0, interlace = 0;
    std::vector<std::uint8_t> palette, transparency;  // chunk data, empty if none
};
ApngBase apngBaseOf(png_structp png, png_infop info);

// The frames of the animation, each a whole canvas, the first of them
// returned with the others as its pages; `image` is the IDAT image decoded.
Picture composeApng(Picture image, const ApngChunks& chunks, const ApngBase& base, const std::string& name,
                    std::uint64_t maxPixels);

// Writes an animated picture (its pages the frames after the first, all of
// one size) as an animated PNG: each frame through the PNG writer with
// `rows` (the first frame's, whose layout all take, with alpha where any
// frame has it) and `options`, whose profile and EXIF go with the first.
void writeApng(const WriteFn& write, const Picture& picture, const PngRows& rows, const PngWriteOptions& options,
               const std::string& name);

}  // namespace pixhost
