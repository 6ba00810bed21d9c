// The filter passes. Each is a function of a BitmapView (and, for the
// filters with an argument, one integer) and never looks at a host record.
//
// pixwash::plain holds the straightforward implementations: one pixel at a
// time, in the walk order, written to be read. They are the reference every
// faster variant is compared against byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bitmap.h"
#include "../include/pixwash_filters.h"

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

// One pass of every filter in the list, declared once for each set of
// variants below.
#define PIXWASH_DECLARE_PASS(Name, pass, ...) void pass(const BitmapView& view);
#define PIXWASH_DECLARE_PASS_WITH_ARGUMENT(Name, pass, ordinal, argument, ...) \
    void pass(const BitmapView& view, std::int32_t argument);
#define PIXWASH_PASSES PIXWASH_FILTERS(PIXWASH_DECLARE_PASS, PIXWASH_DECLARE_PASS_WITH_ARGUMENT)

// Sharpen's running values (blue, green, red, and a lane the vector forms
// carry along idle) between one range of rows and the next: all 0 at row 0.
struct SharpenRunning {
    double values[4];
};

// The whole passes of every filter but Frost as the walk over all rows,
// defined once in each set of variants. The walks are named in parentheses,
// so that they are the ones of the set itself and never the dispatched ones
// that argument-dependent lookup would add.
#define PIXWASH_WHOLE_PASSES_FROM_ROWS                                                                 \
    void brighten(const BitmapView& view, std::int32_t amount) {                                       \
        if (!isEmpty(view)) (brightenRows)(view, allRows(view), amount);                                 \
    }                                                                                                  \
    void darken(const BitmapView& view, std::int32_t amount) {                                         \
        if (!isEmpty(view)) (darkenRows)(view, allRows(view), amount);                                   \
    }                                                                                                  \
    void emboss(const BitmapView& view) {                                                              \
        if (!isEmpty(view)) (embossRows)(view, allRows(view));                                           \
    }                                                                                                  \
    void grayscale(const BitmapView& view) {                                                           \
        if (!isEmpty(view)) (grayscaleRows)(view, allRows(view));                                        \
    }                                                                                                  \
    void hcontrast(const BitmapView& view) {                                                           \
        if (!isEmpty(view)) (hcontrastRows)(view, allRows(view));                                        \
    }                                                                                                  \
    void invert(const BitmapView& view) {                                                              \
        if (!isEmpty(view)) (invertRows)(view, allRows(view));                                           \
    }                                                                                                  \
    void monochrome(const BitmapView& view) {                                                          \
        if (!isEmpty(view)) (monochromeRows)(view, allRows(view));                                       \
    }                                                                                                  \
    void sepia(const BitmapView& view) {                                                               \
        if (!isEmpty(view)) (sepiaRows)(view, allRows(view));                                            \
    }                                                                                                  \
    void sharpen(const BitmapView& view) {                                                             \
        SharpenRunning running{};                                                                      \
        if (!isEmpty(view)) (sharpenRows)(view, allRows(view), running);                                 \
    }                                                                                                  \
    void soften(const BitmapView& view) {                                                              \
        if (!isEmpty(view)) (softenRows)(view, allRows(view));                                           \
    }

// The walk of every filter but Frost over a range of rows, declared once
// for each set of variants below.
#define PIXWASH_ROW_FORMS                                                              \
    void brightenRows(const BitmapView& view, RowRange rows, std::int32_t amount);     \
    void darkenRows(const BitmapView& view, RowRange rows, std::int32_t amount);       \
    void embossRows(const BitmapView& view, RowRange rows);                            \
    void grayscaleRows(const BitmapView& view, RowRange rows);                         \
    void hcontrastRows(const BitmapView& view, RowRange rows);                         \
    void invertRows(const BitmapView& view, RowRange rows);                            \
    void monochromeRows(const BitmapView& view, RowRange rows);                        \
    void sepiaRows(const BitmapView& view, RowRange rows);                             \
    void sharpenRows(const BitmapView& view, RowRange rows, SharpenRunning& running);  \
    void softenRows(const BitmapView& view, RowRange rows);

namespace plain {
PIXWASH_PASSES
PIXWASH_ROW_FORMS
// Frost with the runtime's generator, as above, or with another source.
void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random);
// The walk alone over a range of rows, from a source that is already seeded.
void frostRows(const BitmapView& view, RowRange rows, std::int32_t copyCount, const RandomSource& random);

// Single pixels exactly as the passes define them; the vector variants use
// them for the pixels their vectors leave over.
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

// Vector variants: SSE2 always, AVX2 and AVX-512 when the CPU has them (cpu.h). They give
// the bytes of the plain passes exactly.
//
// frostFromState is Frost's walk with the Windows runtime's generator
// computed inline (linear_random.h), started from `state` as srand leaves
// it; it returns the state that 2 x width x height draws leave.
// frostRowsFromState is the same walk over a range of rows: 2 x width draws
// a row.
//
// frostSeeded is the pass after the clock has been read: it seeds the
// runtime's generator with `seed`, walks the view and tells which way the
// draws were made. frost(view, copyCount) is frostSeeded with the clock.
enum class FrostDraws {
    None,      // an empty view: seeded, nothing drawn
    Computed,  // the runtime's generator computed inline, then the runtime seeded where its draws would have left it
    Runtime,   // rand() called twice per pixel
};
namespace sse2 {
PIXWASH_PASSES
PIXWASH_ROW_FORMS
std::uint32_t frostFromState(const BitmapView& view, std::int32_t copyCount, std::uint32_t state);
std::uint32_t frostRowsFromState(const BitmapView& view, RowRange rows, std::int32_t copyCount, std::uint32_t state);
FrostDraws frostSeeded(const BitmapView& view, std::int32_t copyCount, unsigned seed);
}
namespace avx2 {
PIXWASH_PASSES
PIXWASH_ROW_FORMS
std::uint32_t frostFromState(const BitmapView& view, std::int32_t copyCount, std::uint32_t state);
std::uint32_t frostRowsFromState(const BitmapView& view, RowRange rows, std::int32_t copyCount, std::uint32_t state);
FrostDraws frostSeeded(const BitmapView& view, std::int32_t copyCount, unsigned seed);
// Sharpen with the division by 3 done by FMA, bit for bit the same; only
// where the CPU has FMA (cpu.h). avx2::sharpen hands over to it there.
void sharpenWithFma(const BitmapView& view, RowRange rows, SharpenRunning& running);
}
// The same kernels 16 pixels a vector, where the CPU and the system have
// AVX-512 (cpu.h). Their Sharpen hands over to the AVX2 one with FMA.
namespace avx512 {
PIXWASH_PASSES
PIXWASH_ROW_FORMS
std::uint32_t frostFromState(const BitmapView& view, std::int32_t copyCount, std::uint32_t state);
std::uint32_t frostRowsFromState(const BitmapView& view, RowRange rows, std::int32_t copyCount, std::uint32_t state);
FrostDraws frostSeeded(const BitmapView& view, std::int32_t copyCount, unsigned seed);
}

// Frost with draws from a source: the plain walk with the position tests
// taken out of the inner loop. Both instruction sets run it for any source
// other than the Windows runtime's generator.
namespace fast {
void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random);
// The walk alone, from a source that is already seeded, over the whole view
// or a range of its rows.
void frostDrawing(const BitmapView& view, std::int32_t copyCount, const RandomSource& random);
void frostDrawingRows(const BitmapView& view, RowRange rows, std::int32_t copyCount, const RandomSource& random);
// Whether `random` is the runtime's own generator (runtimeRandom()'s seed
// and draws, whatever its clock).
bool drawsFromRuntime(const RandomSource& random);
// Whether the runtime's generator, just seeded with `seed`, is the one of
// linear_random.h: on Windows one draw is taken and compared with the
// computed one, and the generator seeded again with `seed` when they differ;
// elsewhere false, without a call.
bool runtimeDrawsLinearly(unsigned seed);
}

// Whether dispatch runs a pass's AVX-512 variant where the CPU has it: only
// where it was measured faster than the AVX2 one (docs/performance.md).
// Elsewhere the 512-bit forms were no faster or slower on the CPU measured,
// whose 512-bit instructions cost about as much as two 256-bit ones: the
// gain comes from fewer instructions (byte dot products in Sepia and
// Grayscale, Hcontrast's masked row ends, masks and selects), and Sharpen
// (one dependency chain per pixel) and Frost (one copy per pair of draws)
// have none to gain.
constexpr bool takesAvx512(std::string_view pass) {
    return pass == "hcontrast" || pass == "grayscale" || pass == "monochrome" || pass == "sepia";
}

// The passes the exports run: the fastest variant that the CPU allows, and
// their walks over ranges of rows, dispatched the same way.
PIXWASH_PASSES
PIXWASH_ROW_FORMS
std::uint32_t frostRowsFromState(const BitmapView& view, RowRange rows, std::int32_t copyCount, std::uint32_t state);

#undef PIXWASH_PASSES
#undef PIXWASH_ROW_FORMS
#undef PIXWASH_DECLARE_PASS
#undef PIXWASH_DECLARE_PASS_WITH_ARGUMENT

}  // namespace pixwash
