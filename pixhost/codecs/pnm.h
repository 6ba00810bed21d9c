// PNM pictures (PBM, PGM, PPM and PAM): a strict streaming reader and a
// writer, parsed by pixhost itself.
//
// The reader takes P1 to P7: plain (ASCII) and raw bitmaps, grey maps and
// pixmaps, and PAM with the tuple types BLACKANDWHITE, GRAYSCALE, RGB and
// their _ALPHA forms (without TUPLTYPE, the depth says: 1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA). Its rules:
// - Every number is decimal digits, within its range: sides of 1 or more,
//   MAXVAL 1 to 65535; a sample above MAXVAL is refused, and so is a PAM
//   header with a field twice, a missing one or an unknown one.
// - Samples are scaled to 8 bits as v * 255 / MAXVAL rounded to nearest (for
//   16-bit samples, what PNG's 16-bit channels round to).
// - The header's sides are checked (checkPictureSize) before the pixels are
//   allocated; a file that ends before its pixels do is refused.
// - Only the first picture of a file is read; what follows it is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pixels.h"
#include "rows.h"

namespace pixhost {

// 'P', a digit 1 to 7, then white space: the signature test.
bool looksLikePnm(const std::uint8_t* head, std::size_t n);

// The sides that a PNM header declares, read from the file's first byte;
// false when the header is not one the reader takes.
bool readPnmSize(const ReadFn& read, std::uint64_t& width, std::uint64_t& height);

// Every message starts with `name`.
Picture readPnm(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);

// P5 (grey) when every pixel is grey and opaque, P6 when opaque, otherwise
// P7 with GRAYSCALE_ALPHA or RGB_ALPHA; 8-bit, MAXVAL 255.
void writePnm(const WriteFn& write, const Picture& picture);

// The row reader and writer of rows.h.
std::unique_ptr<RowReader> readPnmRows(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
std::unique_ptr<RowWriter> writePnmRows(const WriteFn& write, const Picture& metadata, int width, int height,
                                        bool grey);

}  // namespace pixhost
