// The passes the exports run. Each call asks the CPU which variant it can
// run; nothing is remembered between calls.
#include "passes.h"

namespace pixwash {

#define PIXWASH_DISPATCH(name, ...) \
    if (cpuHasAvx2())               \
        avx2::name(__VA_ARGS__);    \
    else                            \
        sse2::name(__VA_ARGS__);

void brighten(const BitmapView& view, std::int32_t amount) { PIXWASH_DISPATCH(brighten, view, amount) }
void darken(const BitmapView& view, std::int32_t amount) { PIXWASH_DISPATCH(darken, view, amount) }
void invert(const BitmapView& view) { PIXWASH_DISPATCH(invert, view) }
void grayscale(const BitmapView& view) { PIXWASH_DISPATCH(grayscale, view) }
void monochrome(const BitmapView& view) { PIXWASH_DISPATCH(monochrome, view) }
void sepia(const BitmapView& view) { PIXWASH_DISPATCH(sepia, view) }
void hcontrast(const BitmapView& view) { PIXWASH_DISPATCH(hcontrast, view) }
void emboss(const BitmapView& view) { PIXWASH_DISPATCH(emboss, view) }
void sharpen(const BitmapView& view) { PIXWASH_DISPATCH(sharpen, view) }
void soften(const BitmapView& view) { PIXWASH_DISPATCH(soften, view) }

void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random) {
    fast::frost(view, copyCount, random);
}

}  // namespace pixwash
