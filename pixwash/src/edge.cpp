// Edge contrast: the Roberts cross magnitude of every colour channel over
// the 2 x 2 block that a pixel opens, thresholded and boosted.
#include <cstdint>

#include "passes.h"
#include "sqrt.h"

namespace pixwash::plain {

void hcontrastPixel(std::uint8_t* row, const std::uint8_t* next, std::int32_t c, std::int32_t w) {
    const bool hasRight = c + 1 < w;
    double magnitude[3];  // blue, green, red
    for (int ch = 0; ch < 3; ++ch) {
        // Positions just past the bitmap read as 0. Everything read lies
        // ahead of this pixel, so it still holds its input value.
        const std::int32_t self = row[4 * c + ch];
        const std::int32_t right = hasRight ? row[4 * (c + 1) + ch] : 0;
        const std::int32_t below = next ? next[4 * c + ch] : 0;
        const std::int32_t belowRight = next && hasRight ? next[4 * (c + 1) + ch] : 0;
        const std::int32_t d1 = self - belowRight;
        const std::int32_t d2 = below - right;
        magnitude[ch] = squareRoot(static_cast<double>(d1 * d1 + d2 * d2));
    }
    double& red = magnitude[2];
    double& green = magnitude[1];
    double& blue = magnitude[0];
    std::uint8_t* p = row + 4 * c;
    if ((red + green) + blue <= 60.0) {
        p[0] = p[1] = p[2] = 0;
        return;
    }
    if (red >= green && red >= blue)
        red += 20.0;
    else if (green >= blue)
        green += 20.0;
    else
        blue += 20.0;
    for (int ch = 0; ch < 3; ++ch) {
        const double m = magnitude[ch] > 255.0 ? 255.0 : magnitude[ch];
        p[ch] = static_cast<std::uint8_t>(static_cast<std::int32_t>(m));
    }
}

void hcontrast(const BitmapView& view) {
    if (isEmpty(view)) return;
    const std::int32_t w = view.width, h = view.height;
    for (std::int32_t r = 0; r < h; ++r) {
        std::uint8_t* row = rowAt(view, r);
        const std::uint8_t* next = r + 1 < h ? rowAt(view, r + 1) : nullptr;
        for (std::int32_t c = 0; c < w; ++c) hcontrastPixel(row, next, c, w);
    }
}

}  // namespace pixwash::plain
