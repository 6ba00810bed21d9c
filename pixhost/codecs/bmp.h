// BMP pictures: a strict streaming reader and a writer.
//
// The reader takes uncompressed 1-, 4-, 8-, 16-, 24- and 32-bit pictures,
// BI_BITFIELDS and BI_ALPHABITFIELDS, RLE8 and RLE4, with 12-, 40-, 52-, 56-,
// 108- and 124-byte headers, in both orientations. Its rules:
// - A palette index past the palette's entries (a short palette, or an
//   index past biClrUsed) gives opaque black.
// - Pixels that RLE data never sets (a delta jump, an early end of line or
//   of bitmap) are transparent black, and the picture then has alpha.
// - An RLE run that reaches past the end of its row is cut there (writers
//   encode the row's padding as pixels); a delta that leaves the picture,
//   and RLE data past the last row, are refused. Top-down RLE is refused.
// - A colour mask of n bits widens to 8 by bit replication (5 bits:
//   (v << 3) | (v >> 2); 6 bits: (v << 2) | (v >> 4)); a mask of more than
//   8 bits keeps its top 8. Masks must be contiguous, must not overlap, must
//   fit in the pixel, and must not all be zero for red, green and blue.
// - 32-bit pixels carry alpha only when the header gives a non-zero alpha
//   mask with BI_BITFIELDS or BI_ALPHABITFIELDS; BI_RGB leaves the fourth
//   byte unused.
// - The pixels start at bfOffBits, which must not lie before the end of the
//   headers, the masks and the palette; whatever lies between is skipped.
//   bfSize, biSizeImage and the colour-space fields are not used.
// - A file that ends before its pixels do is refused, never completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pixels.h"
#include "rows.h"

namespace pixhost {

// The signature test, on the first bytes of a file.
bool looksLikeBmp(const std::uint8_t* head, std::size_t n);

// Reads a whole BMP from its first byte, the headers first and then the
// pixels row by row. Every message starts with `name`. Refuses (Failure,
// status 1) from the header, before allocating pixels, the sizes that
// checkPictureSize refuses.
Picture readBmp(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);

// 24-bit BI_RGB; 8-bit BI_RGB with a palette of the 256 greys for a grey
// picture (pictureIsGrey) without alpha; or 32-bit BI_BITFIELDS with an
// alpha mask in a 108-byte header when picture.hasAlpha; bottom-up always.
void writeBmp(const WriteFn& write, const Picture& picture);

// The row reader and writer of rows.h. Read: a top-down BMP through `read`;
// a bottom-up one through `readAt` as well, a band's rows at their offsets
// (none without it); none for RLE. Write: writeBmp's bytes, the headers
// through `write`, then each band's rows at their offsets.
std::unique_ptr<RowReader> readBmpRows(const ReadFn& read, const ReadAtFn& readAt, const std::string& name,
                                       std::uint64_t maxPixels);
std::unique_ptr<RowWriter> writeBmpRows(const WriteFn& write, const WriteAtFn& writeAt, const Picture& metadata,
                                        int width, int height, bool grey);

}  // namespace pixhost
