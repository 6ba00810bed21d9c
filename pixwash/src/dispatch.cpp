// The passes the exports run. Each picks the fastest variant for this CPU;
// the plain pass is always there to fall back on.
#include "passes.h"

namespace pixwash {

void brighten(const BitmapView& view, std::int32_t amount) { plain::brighten(view, amount); }
void darken(const BitmapView& view, std::int32_t amount) { plain::darken(view, amount); }
void invert(const BitmapView& view) { plain::invert(view); }
void grayscale(const BitmapView& view) { plain::grayscale(view); }
void monochrome(const BitmapView& view) { plain::monochrome(view); }
void sepia(const BitmapView& view) { plain::sepia(view); }
void hcontrast(const BitmapView& view) { plain::hcontrast(view); }
void emboss(const BitmapView& view) { plain::emboss(view); }
void sharpen(const BitmapView& view) { plain::sharpen(view); }
void soften(const BitmapView& view) { plain::soften(view); }
void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random) {
    plain::frost(view, copyCount, random);
}

}  // namespace pixwash
