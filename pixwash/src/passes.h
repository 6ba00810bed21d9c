// The eleven filter passes. Each is a function of a BitmapView (and, for
// three of them, one integer) and never looks at a host record.
//
// pixwash::plain holds the straightforward implementations: one pixel at a
// time, in the walk order, written to be read. They are the reference every
// faster variant is compared against byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap.h"

namespace pixwash {

// The platform runtime's clock and random-number generator, as Frost uses
// them. Tests put a scripted source in its place.
struct RandomSource {
    void* context;
    std::uint32_t (*clockSeconds)(void* context);  // low 32 bits of the time
    void (*seed)(void* context, unsigned seed);
    int (*draw)(void* context);
};

// time / _time64, srand and rand of the C runtime the library is linked with.
RandomSource runtimeRandom();

// The ten passes that take no random source, declared once for each set of
// variants below.
#define PIXWASH_COLOUR_PASSES                                          \
    void brighten(const BitmapView& view, std::int32_t amount);         \
    void darken(const BitmapView& view, std::int32_t amount);           \
    void invert(const BitmapView& view);                                \
    void grayscale(const BitmapView& view);                             \
    void monochrome(const BitmapView& view);                            \
    void sepia(const BitmapView& view);                                 \
    void hcontrast(const BitmapView& view);                             \
    void emboss(const BitmapView& view);                                \
    void sharpen(const BitmapView& view);                               \
    void soften(const BitmapView& view);

namespace plain {
PIXWASH_COLOUR_PASSES
void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random);

// Single pixels (and channels) exactly as the passes define them; the vector
// variants use them for the pixels their vectors leave over.
void brightenPixel(std::uint8_t* p, std::int32_t amount);
void darkenPixel(std::uint8_t* p, std::int32_t amount);
void invertPixel(std::uint8_t* p);
void grayscalePixel(std::uint8_t* p);
void monochromePixel(std::uint8_t* p);
void sepiaPixel(std::uint8_t* p);
// Row `next` is the following row, or null for the last row; w the width.
void hcontrastPixel(std::uint8_t* row, const std::uint8_t* next, std::size_t c, std::size_t w);
// The row whose column c + 1 is the partner of column c of row r (Emboss,
// Sharpen): row 0 itself for row 0, the following row for later rows, null
// for the last row.
const std::uint8_t* partnerRow(const BitmapView& view, std::size_t r);
// `partner` is the partner pixel, or null where there is none.
void embossPixel(std::uint8_t* p, const std::uint8_t* partner);
// In place: the row above and the pixel to the left must be final already.
void softenPixel(const BitmapView& view, std::size_t r, std::size_t c);
}  // namespace plain

// Vector variants: SSE2 always, AVX2 when cpuHasAvx2(). They give the bytes
// of the plain passes exactly.
namespace sse2 {
PIXWASH_COLOUR_PASSES
}
namespace avx2 {
PIXWASH_COLOUR_PASSES
}

// Frost's cost is its two draws per pixel; this variant only takes the
// position tests out of the inner loop.
namespace fast {
void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random);
}

// Asks the CPU (cpuid) and the system (xgetbv) on every call.
bool cpuHasAvx2();

// The passes the exports run: the fastest variant this CPU supports.
PIXWASH_COLOUR_PASSES
void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random);

#undef PIXWASH_COLOUR_PASSES

}  // namespace pixwash
