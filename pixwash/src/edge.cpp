// Edge contrast: the Roberts cross magnitude of every colour channel over
// the 2 x 2 block that a pixel opens, thresholded and boosted.
#include <cstdint>

#include "passes.h"
#include "sqrt.h"

namespace pixwash::plain {

void hcontrastPixel(std::uint8_t* row, const std::uint8_t* next, std::size_t c, std::size_t w) {
    const bool hasRight = c + 1 < w;
    const std::uint8_t* self = pixelAt(row, c);
    const std::uint8_t* right = pixelAt(row, c + 1);
    double magnitude[3];  // blue, green, red
    for (int ch = 0; ch < 3; ++ch) {
        // Positions just past the bitmap read as 0. Everything read lies
        // ahead of this pixel, so it still holds its input value.
        const std::int32_t x = self[ch];
        const std::int32_t xRight = hasRight ? right[ch] : 0;
        const std::int32_t xBelow = next ? pixelAt(next, c)[ch] : 0;
        const std::int32_t xBelowRight = next && hasRight ? pixelAt(next, c + 1)[ch] : 0;
        const std::int32_t d1 = x - xBelowRight;
        const std::int32_t d2 = xBelow - xRight;
        magnitude[ch] = squareRoot(static_cast<double>(d1 * d1 + d2 * d2));
    }
    double& red = magnitude[2];
    double& green = magnitude[1];
    double& blue = magnitude[0];
    std::uint8_t* p = pixelAt(row, c);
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

void hcontrastRows(const BitmapView& view, RowRange rows) {
    const std::size_t w = widthOf(view), h = heightOf(view);
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* row = rowAt(view, r);
        const std::uint8_t* next = r + 1 < h ? rowAt(view, r + 1) : nullptr;
        for (std::size_t c = 0; c < w; ++c) hcontrastPixel(row, next, c, w);
    }
}

}  // namespace pixwash::plain
