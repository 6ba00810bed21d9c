// Neighbourhood filters: Emboss, Sharpen and Soften. Their results depend on
// other pixels, and Soften's on the order in which it rewrites them.
#include <cstdint>

#include "passes.h"

namespace pixwash::plain {
namespace {

// The row from which row r takes its partners (column c + 1 of it), or null
// when row r has none. Row 0 pairs with itself, later rows with the next.
const std::uint8_t* partnerRow(const BitmapView& view, std::int32_t r) {
    if (r + 1 >= view.height) return nullptr;
    return r == 0 ? rowAt(view, 0) : rowAt(view, r + 1);
}

}  // namespace

void embossPixel(std::uint8_t* p, const std::uint8_t* partner) {
    std::int32_t e[3];
    for (int ch = 0; ch < 3; ++ch) {
        const std::int32_t d = partner ? p[ch] - partner[ch] : p[ch];
        std::int32_t v = d + 128;
        if (v < 0) v = -v;
        e[ch] = v > 255 ? 255 : v;
    }
    for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(e[ch]);
}

void emboss(const BitmapView& view) {
    if (isEmpty(view)) return;
    for (std::int32_t r = 0; r < view.height; ++r) {
        std::uint8_t* row = rowAt(view, r);
        const std::uint8_t* partners = partnerRow(view, r);
        for (std::int32_t c = 0; c < view.width; ++c)
            embossPixel(row + 4 * c, partners && c + 1 < view.width ? partners + 4 * (c + 1) : nullptr);
    }
}

void sharpen(const BitmapView& view) {
    if (isEmpty(view)) return;
    double running[3] = {0.0, 0.0, 0.0};  // blue, green, red
    for (std::int32_t r = 0; r < view.height; ++r) {
        std::uint8_t* row = rowAt(view, r);
        const std::uint8_t* partners = partnerRow(view, r);
        for (std::int32_t c = 0; c < view.width; ++c) {
            std::uint8_t* p = row + 4 * c;
            const std::uint8_t* partner = partners && c + 1 < view.width ? partners + 4 * (c + 1) : nullptr;
            for (int ch = 0; ch < 3; ++ch) {
                double s = running[ch];
                if (partner) s += partner[ch];
                const double x = p[ch];
                double t = s / 3.0;
                t = x - t;
                t = t * 0.8;
                double v = x + t;
                if (v > 255.0) v = 255.0;
                if (v < 0.0) v = 0.0;
                running[ch] = v;
                p[ch] = static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
            }
        }
    }
}

void softenPixel(const BitmapView& view, std::int32_t r, std::int32_t c) {
    const std::int32_t w = view.width, h = view.height;
    std::int32_t sum[3] = {0, 0, 0};
    if (r != 0) {
        for (std::int32_t gamma = c - 1; gamma <= c + 1; ++gamma) {
            for (std::int32_t rho = r - 1; rho <= r + 1; ++rho) {
                if (!(0 < rho && rho < h && 0 < gamma && gamma < w)) continue;
                // Read in place: the row above and the pixel to the left
                // already hold their new values.
                const std::uint8_t* s = rowAt(view, rho) + 4 * gamma;
                for (int ch = 0; ch < 3; ++ch) sum[ch] += s[ch];
            }
        }
    }
    std::uint8_t* p = rowAt(view, r) + 4 * c;
    for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(sum[ch] / 9);
}

void soften(const BitmapView& view) {
    if (isEmpty(view)) return;
    for (std::int32_t r = 0; r < view.height; ++r)
        for (std::int32_t c = 0; c < view.width; ++c) softenPixel(view, r, c);
}

}  // namespace pixwash::plain
