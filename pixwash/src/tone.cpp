// Tone filters: every pixel's new colour from its own old colour alone.
#include <cstdint>

#include "passes.h"

namespace pixwash::plain {
namespace {

// Visits every pixel of the rows in walk order and hands f the pixel's bytes.
template <typename F>
void forEachPixel(const BitmapView& view, RowRange rows, F f) {
    // Rows run from begin up to but not including end, so an empty range does nothing. f gets a
    // pointer into the bitmap itself and changes the pixel in place.
    const std::size_t w = widthOf(view);
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* row = rowAt(view, r);
        for (std::size_t c = 0; c < w; ++c) f(pixelAt(row, c));
    }
}

// 32-bit sum with wrap-around; bounded above only.
std::uint8_t brightenChannel(std::uint8_t v, std::int32_t amount) {
    // Added as unsigned so that overflow is defined: 10 + 2147483647 turns negative on conversion,
    // misses the cap and leaves its low byte, 9.
    const auto s = static_cast<std::int32_t>(std::uint32_t{v} + static_cast<std::uint32_t>(amount));
    return s > 255 ? 255 : static_cast<std::uint8_t>(s);
}

// 32-bit difference with wrap-around; bounded below only.
std::uint8_t darkenChannel(std::uint8_t v, std::int32_t amount) {
    const auto d = static_cast<std::int32_t>(std::uint32_t{v} - static_cast<std::uint32_t>(amount));
    // A negative amount can carry the result past 255, where just the low byte is kept: 250 less
    // -20 is 270, stored as 14.
    return d < 0 ? 0 : static_cast<std::uint8_t>(d);
}

}  // namespace

void brightenPixel(std::uint8_t* p, std::int32_t amount) {
    // Stops before the fourth byte, so alpha keeps its value.
    for (int ch = 0; ch < 3; ++ch) p[ch] = brightenChannel(p[ch], amount);
}

void darkenPixel(std::uint8_t* p, std::int32_t amount) {
    for (int ch = 0; ch < 3; ++ch) p[ch] = darkenChannel(p[ch], amount);
}

void invertPixel(std::uint8_t* p) {
    for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(255 - p[ch]);
}

void grayscalePixel(std::uint8_t* p) {
    // The sum is at most 765, so the truncated mean fits a byte: 10 + 20 + 31 = 61 gives 20.
    const std::int32_t m = (p[0] + p[1] + p[2]) / 3;
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(m);
}

void monochromePixel(std::uint8_t* p) {
    const std::int32_t b = p[0], g = p[1], r = p[2];
    std::int32_t redTerm = r * (r + 2 * g - b) / 256;
    if (redTerm > 255) redTerm = 255;
    const std::int32_t k = r + 2 * b - g;
    std::int32_t greenTerm = g * k / 256;
    if (greenTerm > 255) greenTerm = 255;
    std::int32_t blueTerm = b * k / 256;
    if (blueTerm > 255) blueTerm = 255;
    // The terms are capped above but not below, so m can be negative and wraps in the cast: pure
    // green 255 has k = -255, a green term of -254 and m = -84, stored as 172.
    const std::int32_t m = (redTerm + greenTerm + blueTerm) / 3;
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(m);
}

void sepiaPixel(std::uint8_t* p) {
    const double b = p[0], g = p[1], r = p[2];
    // Keep the grouping: double addition is not associative, and a sum next to a whole number can
    // truncate to a different byte if its last bit changes.
    double newRed = (r * 0.393 + g * 0.769) + b * 0.189;
    double newGreen = (r * 0.349 + g * 0.686) + b * 0.168;
    double newBlue = (r * 0.272 + g * 0.534) + b * 0.131;
    if (newRed > 255.0) newRed = 255.0;
    if (newGreen > 255.0) newGreen = 255.0;
    if (newBlue > 255.0) newBlue = 255.0;
    p[0] = static_cast<std::uint8_t>(static_cast<std::int32_t>(newBlue));
    p[1] = static_cast<std::uint8_t>(static_cast<std::int32_t>(newGreen));
    p[2] = static_cast<std::uint8_t>(static_cast<std::int32_t>(newRed));
}

void brightenRows(const BitmapView& view, RowRange rows, std::int32_t amount) {
    forEachPixel(view, rows, [amount](std::uint8_t* p) { brightenPixel(p, amount); });
}

void darkenRows(const BitmapView& view, RowRange rows, std::int32_t amount) {
    forEachPixel(view, rows, [amount](std::uint8_t* p) { darkenPixel(p, amount); });
}

void invertRows(const BitmapView& view, RowRange rows) { forEachPixel(view, rows, invertPixel); }

void grayscaleRows(const BitmapView& view, RowRange rows) { forEachPixel(view, rows, grayscalePixel); }

void monochromeRows(const BitmapView& view, RowRange rows) { forEachPixel(view, rows, monochromePixel); }

void sepiaRows(const BitmapView& view, RowRange rows) { forEachPixel(view, rows, sepiaPixel); }

}  // namespace pixwash::plain
