// What a picture's first bytes declare, read without decoding it: its format
// by its signature and its size, from which the memory its decoding takes
// follows. The batch runner admits pictures by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "picture.h"

namespace pixhost {

struct PictureHeader {
    std::optional<Format> format;  // none: no format pixhost reads by its first bytes
    std::uint64_t width = 0, height = 0;  // 0 when the header does not say
    unsigned components = 0;       // JPEG: colour components of the frame
    bool allCoefficients = false;  // JPEG: progressive or in several scans, so decoded whole
    bool interlaced = false;       // PNG: interlaced, so decoded whole
    bool rle = false;              // BMP: RLE, so decoded whole
    std::uint64_t frames = 1;      // an animation's (APNG, GIF, WebP): each decoded as a whole canvas
    std::uint64_t fileSize = 0;    // the file's, where read from a file by name; 0: not known
};

// Reads the header from the file's first byte. A PNG is told by its
// signature, a JPEG by FF D8 FF, a BMP by "BM" and a header size that BMPs
// have (12, 40, 52, 56, 108 or 124 bytes), with an APNG's frames counted from
// its acTL; a GIF's frames are counted through its blocks, an animated
// WebP's through its chunks; a HEIF or AVIF is told by its ftyp box (its
// size from the image sizes of its meta box). Read errors pass as Failures.
PictureHeader readPictureHeader(const ReadFn& read);
PictureHeader readPictureHeader(const std::string& path);

// The memory that decoding and filtering the picture takes: 4 bytes a pixel,
// for a JPEG decoded whole 2 more a pixel for each component, and for a TIFF
// (held whole while decoded) 8 more, for a WebP (held whole) 4 more, for a
// HEIF or AVIF 14 more; an animation's frames each as much again as its
// canvas. The
// largest value when the header does not give a size.
std::uint64_t memoryNeeded(const PictureHeader& header);

// The memory the picture takes when it streams through bands of rows into
// a file of `out` (band_pipeline.h: the window, the queue and the writer's
// strips, whatever its height), and for a TIFF the file held while its rows
// are read or written (written: 6 bytes a pixel, what LZW makes of noise at
// worst); 0 when it does not stream: a format or a kind of file read or
// written whole, or a size the header does not give.
std::uint64_t streamingMemoryNeeded(const PictureHeader& header, Format out);

// The same when the picture is turned as its EXIF says (--auto-orient): the
// turn holds a second copy of the pixels, 8 bytes a pixel in all.
std::uint64_t turnedMemoryNeeded(const PictureHeader& header);

}  // namespace pixhost
