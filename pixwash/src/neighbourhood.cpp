// Neighbourhood filters: Emboss, Sharpen and Soften. Their results depend on
// other pixels, and Soften's on the order in which it rewrites them.
#include <cstddef>
#include <cstdint>

#include "passes.h"

namespace pixwash::plain {

const std::uint8_t* partnerRow(const BitmapView& view, std::size_t r) {
    // Tested before row 0 is singled out, so the only row of a one-row view gets null, not itself.
    if (r + 1 >= heightOf(view)) return nullptr;
    return r == 0 ? rowAt(view, 0) : rowAt(view, r + 1);
}

void embossPixel(std::uint8_t* p, const std::uint8_t* partner) {
    std::int32_t e[3];
    for (int ch = 0; ch < 3; ++ch) {
        const std::int32_t d = partner ? p[ch] - partner[ch] : p[ch];
        std::int32_t v = d + 128;
        // A negative sum is folded back, not cut to 0: byte 0 with partner 200 gives -72 and is
        // stored as 72.
        if (v < 0) v = -v;
        e[ch] = v > 255 ? 255 : v;
    }
    for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(e[ch]);
}

// Partners lie further along the walk, to the right in row 0 and in the row below otherwise, so
// each is read before it is rewritten. A range of rows therefore needs the row after it still
// unchanged.
void embossRows(const BitmapView& view, RowRange rows) {
    const std::size_t w = widthOf(view);
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* row = rowAt(view, r);
        const std::uint8_t* partners = partnerRow(view, r);
        for (std::size_t c = 0; c < w; ++c)
            embossPixel(pixelAt(row, c), partners && c + 1 < w ? pixelAt(partners, c + 1) : nullptr);
    }
}

// The running values pass from pixel to pixel and across row ends, so ranges must run in ascending
// order with the same `kept`.
void sharpenRows(const BitmapView& view, RowRange rows, SharpenRunning& kept) {
    const std::size_t w = widthOf(view);
    double* running = kept.values;  // blue, green, red
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* row = rowAt(view, r);
        const std::uint8_t* partners = partnerRow(view, r);
        for (std::size_t c = 0; c < w; ++c) {
            std::uint8_t* p = pixelAt(row, c);
            const std::uint8_t* partner = partners && c + 1 < w ? pixelAt(partners, c + 1) : nullptr;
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
                // The clamped value is carried on with its fraction, while the pixel gets it
                // truncated. With running 0, partner 50 and x 100, v is about 166.67: the byte
                // becomes 166 and 166.67 goes to the next pixel.
                running[ch] = v;
                p[ch] = static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
            }
        }
    }
}

void softenPixel(const BitmapView& view, std::size_t r, std::size_t c) {
    // Signed, so that column - 1 is -1 at column 0 and fails the range test below instead of
    // wrapping.
    const auto w = static_cast<std::ptrdiff_t>(widthOf(view)), h = static_cast<std::ptrdiff_t>(heightOf(view));
    const auto row = static_cast<std::ptrdiff_t>(r), column = static_cast<std::ptrdiff_t>(c);
    std::int32_t sum[3] = {0, 0, 0};
    if (r != 0) {
        for (std::ptrdiff_t gamma = column - 1; gamma <= column + 1; ++gamma) {
            for (std::ptrdiff_t rho = row - 1; rho <= row + 1; ++rho) {
                // Row 0 and column 0 are left out as well as positions outside the view.
                if (!(0 < rho && rho < h && 0 < gamma && gamma < w)) continue;
                // Read in place: the row above and the pixel to the left
                // already hold their new values.
                const std::uint8_t* s = pixelAt(rowAt(view, static_cast<std::size_t>(rho)), static_cast<std::size_t>(gamma));
                for (int ch = 0; ch < 3; ++ch) sum[ch] += s[ch];
            }
        }
    }
    std::uint8_t* p = pixelAt(rowAt(view, r), c);
    // The divisor is 9 however many neighbours were summed: at row 1, column 1 at most four count,
    // so four of 90 give 360 / 9 = 40. Row 0 sums nothing and becomes 0.
    for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(sum[ch] / 9);
}

void softenRows(const BitmapView& view, RowRange rows) {
    const std::size_t w = widthOf(view);
    for (std::size_t r = rows.begin; r < rows.end; ++r)
        for (std::size_t c = 0; c < w; ++c) softenPixel(view, r, c);
}

// The whole plain passes, the tone and edge filters' among them: each the
// walk over every row.
PIXWASH_WHOLE_PASSES_FROM_ROWS

}  // namespace pixwash::plain
