// Worked examples of every deterministic filter, shared by the native tests
// and the Windows test host, so that the passes, libpixwash.so and
// pixwash.dll are all held to the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace pixwash::cases {

// Members stand in the byte order of a bitmap pixel, blue first. Equality covers alpha too, so a
// filter that disturbs alpha fails its case.
struct Px {
    std::uint8_t b, g, r, a;
    bool operator==(const Px&) const = default;
};

// The default alpha of 9 is the one that black and white carry in filterCases(), so these lists
// can be mixed with them in one expected result.
inline std::vector<Px> greys(std::initializer_list<int> values, std::uint8_t alpha = 9) {
    std::vector<Px> out;
    for (int v : values) out.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), alpha});
    return out;
}

// Random pixels, alpha included.
inline std::vector<Px> randomPixels(std::mt19937& rng, std::size_t n) {
    // Takes one draw per pixel, in list order, so an equally seeded generator gives the same
    // pixels again. The low byte of the draw becomes blue and the high byte alpha.
    std::vector<Px> out(n);
    for (auto& p : out) {
        const std::uint32_t v = rng();
        p = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
    return out;
}

inline std::vector<Px> repeat(Px p, int n) { return std::vector<Px>(static_cast<std::size_t>(n), p); }

// Pixels are listed row 0 first, each row from column 0.
struct FilterCase {
    const char* title;
    const char* filter;     // export name
    std::int32_t argument;  // Brighten and Darken only
    std::int32_t width, height;
    // Both lists hold width * height pixels; the Storage constructor indexes its list by that
    // product without checking its length.
    std::vector<Px> input, expected;
};

inline std::vector<FilterCase> filterCases() {
    const Px p1{10, 250, 30, 77};
    const Px white{255, 255, 255, 9}, black{0, 0, 0, 9};
    // The tone cases pin down wrap-around and truncation as well as plain results. Brighten by
    // -300 turns 44 into -256, whose low byte is 0, and 212 into -88, stored as 168. The last
    // sepia pixel (blue 21, green 11, red 4) has a red sum of exactly 14 on paper, 1.572 + 8.459 +
    // 3.969, yet expects 13, because the sum in doubles lands just below 14 before truncation. A
    // regrouped or fused calculation could miss that byte.
    return {
        {"brighten 20", "Brighten", 20, 1, 1, {p1}, {{30, 255, 50, 77}}},
        {"brighten -20 wraps", "Brighten", -20, 1, 1, {p1}, {{246, 230, 10, 77}}},
        {"brighten 300", "Brighten", 300, 1, 1, {p1}, {{255, 255, 255, 77}}},
        {"brighten -300", "Brighten", -300, 2, 1, {{44, 100, 212, 9}, {0, 128, 255, 5}},
         {{0, 56, 168, 9}, {212, 84, 211, 5}}},
        {"brighten int max", "Brighten", 2147483647, 2, 1, {p1, {0, 0, 0, 1}}, {{9, 249, 29, 77}, {255, 255, 255, 1}}},
        {"brighten 0", "Brighten", 0, 2, 1, {p1, {0, 128, 255, 5}}, {p1, {0, 128, 255, 5}}},
        {"darken 20", "Darken", 20, 1, 1, {p1}, {{0, 230, 10, 77}}},
        {"darken -20 wraps", "Darken", -20, 1, 1, {p1}, {{30, 14, 50, 77}}},
        {"darken 300", "Darken", 300, 1, 1, {p1}, {{0, 0, 0, 77}}},
        {"darken -300", "Darken", -300, 1, 1, {{0, 128, 255, 5}}, {{44, 172, 43, 5}}},
        {"darken int min", "Darken", -2147483647 - 1, 2, 1, {p1, {255, 0, 128, 3}}, {{0, 0, 0, 77}, {0, 0, 0, 3}}},
        {"darken 0", "Darken", 0, 1, 2, {p1, {0, 128, 255, 5}}, {p1, {0, 128, 255, 5}}},
        {"invert", "Invert", 0, 1, 1, {{0, 128, 255, 9}}, {{255, 127, 0, 9}}},
        {"grayscale", "Grayscale", 0, 3, 1, {{10, 20, 31, 9}, {255, 255, 254, 3}, {0, 0, 2, 7}},
         {{20, 20, 20, 9}, {254, 254, 254, 3}, {0, 0, 0, 7}}},
        {"monochrome", "Monochrome", 0, 3, 3,
         {{0, 0, 255, 1}, {0, 255, 0, 2}, {255, 0, 0, 3}, white, black, {128, 128, 128, 4}, {64, 64, 64, 5},
          {100, 150, 200, 6}, {255, 0, 10, 7}},
         {{84, 84, 84, 1}, {172, 172, 172, 2}, {85, 85, 85, 3}, white, black, {128, 128, 128, 4}, {32, 32, 32, 5},
          {166, 166, 166, 6}, {82, 82, 82, 7}}},
        {"sepia", "Sepia", 0, 7, 1,
         {{100, 100, 100, 1}, white, black, {255, 0, 0, 2}, {0, 0, 255, 3}, {50, 100, 150, 4}, {21, 11, 4, 5}},
         {{93, 120, 135, 1}, {238, 255, 255, 9}, black, {33, 42, 48, 2}, {69, 88, 100, 3}, {100, 129, 145, 4},
          {9, 12, 13, 5}}},

        {"hcontrast 1x1 sum exactly 60", "Hcontrast", 0, 1, 1, {{10, 20, 30, 77}}, {{0, 0, 0, 77}}},
        {"hcontrast 1x1 sum 61", "Hcontrast", 0, 1, 1, {{10, 20, 31, 77}}, {{10, 20, 51, 77}}},
        {"hcontrast 1x1 three-way tie", "Hcontrast", 0, 1, 1, {{100, 100, 100, 1}}, {{100, 100, 120, 1}}},
        {"hcontrast 1x1 red green tie", "Hcontrast", 0, 1, 1, {{50, 100, 100, 1}}, {{50, 100, 120, 1}}},
        {"hcontrast 1x1 green blue tie", "Hcontrast", 0, 1, 1, {{100, 100, 50, 1}}, {{100, 120, 50, 1}}},
        {"hcontrast 1x1 red blue tie", "Hcontrast", 0, 1, 1, {{100, 50, 100, 1}}, {{100, 50, 120, 1}}},
        {"hcontrast 1x1 blue capped", "Hcontrast", 0, 1, 1, {{250, 0, 0, 1}}, {{255, 0, 0, 1}}},
        {"hcontrast one row", "Hcontrast", 0, 2, 1, {{0, 0, 50, 3}, {0, 0, 50, 4}}, {{0, 0, 90, 3}, {0, 0, 0, 4}}},
        {"hcontrast one column", "Hcontrast", 0, 1, 2, {{0, 0, 50, 3}, {0, 0, 50, 4}}, {{0, 0, 90, 3}, {0, 0, 0, 4}}},
        {"hcontrast 2x2", "Hcontrast", 0, 2, 2,
         {{5, 90, 200, 255}, {5, 30, 40, 255}, {5, 0, 10, 255}, {5, 200, 120, 255}},
         {{0, 134, 85, 255}, {7, 222, 126, 255}, {7, 220, 120, 255}, {5, 220, 120, 255}}},
        {"hcontrast uniform grey", "Hcontrast", 0, 3, 3, greys({200, 200, 200, 200, 200, 200, 200, 200, 200}),
         {black, black, white, black, black, white, white, white, {200, 200, 220, 9}}},
        {"hcontrast black keeps alpha", "Hcontrast", 0, 2, 2, {{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}, {0, 0, 0, 4}},
         {{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}, {0, 0, 0, 4}}},
        {"hcontrast white column", "Hcontrast", 0, 3, 3, {white, black, black, white, black, black, white, black, black},
         {white, black, black, white, black, black, white, black, black}},

        {"emboss 3x3", "Emboss", 0, 3, 3, greys({10, 20, 30, 40, 50, 60, 70, 80, 90}),
         greys({118, 118, 158, 88, 88, 188, 198, 208, 218})},
        {"emboss one column", "Emboss", 0, 1, 3, greys({10, 200, 30}), greys({138, 255, 158})},
        {"emboss one row", "Emboss", 0, 4, 1, greys({0, 100, 200, 255}), greys({128, 228, 255, 255})},
        {"emboss row 0 pairs with itself", "Emboss", 0, 3, 2, greys({77, 77, 77, 5, 250, 9}),
         greys({128, 128, 205, 133, 255, 137})},
        {"emboss channels apart", "Emboss", 0, 2, 2, {{10, 200, 128, 1}, {200, 10, 128, 2}, black, black},
         {{62, 255, 128, 1}, {255, 138, 255, 2}, {128, 128, 128, 9}, {128, 128, 128, 9}}},

        {"sharpen one row", "Sharpen", 0, 4, 1, greys({100, 100, 100, 100}), greys({180, 132, 144, 141})},
        {"sharpen one column", "Sharpen", 0, 1, 4, greys({100, 100, 100, 100}), greys({180, 132, 144, 141})},
        {"sharpen 3x3", "Sharpen", 0, 3, 3, greys({10, 20, 30, 40, 50, 60, 70, 80, 90}),
         greys({12, 24, 47, 38, 55, 93, 101, 117, 130})},
        {"sharpen carries across rows", "Sharpen", 0, 2, 2, greys({100, 100, 100, 100}), greys({153, 139, 142, 141})},
        {"sharpen black", "Sharpen", 0, 3, 3, repeat(black, 9), repeat(black, 9)},
        {"sharpen white", "Sharpen", 0, 3, 3, repeat(white, 9), repeat(white, 9)},

        {"soften 3x3", "Soften", 0, 3, 3, greys({90, 90, 90, 90, 90, 90, 90, 90, 90}, 200),
         greys({0, 0, 0, 20, 40, 34, 14, 28, 21}, 200)},
        {"soften 2x2", "Soften", 0, 2, 2, greys({11, 22, 33, 180}), greys({0, 0, 20, 20})},
        {"soften one row", "Soften", 0, 3, 1, greys({90, 100, 110}), greys({0, 0, 0})},
        {"soften one column", "Soften", 0, 1, 3, greys({90, 100, 110}), greys({0, 0, 0})},
    };
}

// A bitmap in ordinary memory laid out as the host lays it: row 0 at the
// highest address, each following row width * 4 bytes lower.
struct Storage {
    // Rows are packed without padding. The declaration order matters little to bytes, but width
    // and height must be set before the constructor's body runs, because set() reaches them
    // through at().
    std::vector<std::uint8_t> bytes;
    std::int32_t width, height;

    Storage(std::int32_t w, std::int32_t h, const std::vector<Px>& pixels)
        : bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4), width(w), height(h) {
        for (std::int32_t r = 0; r < h; ++r)
            for (std::int32_t c = 0; c < w; ++c) set(r, c, pixels[static_cast<std::size_t>(r * w + c)]);
    }
    // The last row starts at the lowest address, so row 0 starts height - 1 rows above it: in a 3
    // x 2 bitmap, at byte 12 of 24.
    std::uint8_t* firstRow() { return bytes.data() + static_cast<std::size_t>((height - 1) * width) * 4; }
    // Rows go down in memory while columns go up. In a 3 x 2 bitmap, row 1 column 2 is at 12 - 12
    // + 8 = byte 8. Coordinates are not checked.
    std::uint8_t* at(std::int32_t r, std::int32_t c) { return firstRow() - static_cast<std::size_t>(r * width) * 4 + 4 * c; }
    void set(std::int32_t r, std::int32_t c, Px p) {
        std::uint8_t* q = at(r, c);
        q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = p.a;
    }
    Px get(std::int32_t r, std::int32_t c) {
        const std::uint8_t* q = at(r, c);
        return {q[0], q[1], q[2], q[3]};
    }
    // Undoes the bottom-up layout: the result lists row 0 first, as FilterCase does, so it can be
    // compared with expected directly.
    std::vector<Px> pixels() {
        std::vector<Px> out;
        for (std::int32_t r = 0; r < height; ++r)
            for (std::int32_t c = 0; c < width; ++c) out.push_back(get(r, c));
        return out;
    }
};

// Frost as defined, given its generator: draw() is asked twice per pixel in
// walk order, for the column offset and then the row offset. `input` lists
// row 0 first; a width or height of 0 or less leaves it as it is.
template <typename Draw>
std::vector<Px> frostModel(const std::vector<Px>& input, std::int32_t w, std::int32_t h, std::int32_t copyCount,
                           Draw draw) {
    // Starting from a copy leaves a pixel as it was wherever the loop assigns nothing.
    std::vector<Px> out = input;
    if (w <= 0 || h <= 0) return out;
    for (std::int32_t r = 0; r < h; ++r)
        for (std::int32_t c = 0; c < w; ++c) {
            // Each offset is 1 to 3 for a draw that is not negative. Both draws happen before any
            // test, even for pixels that end up cleared, so pixel number i in walk order always
            // uses draws 2i and 2i + 1. Skipping or swapping them would shift every later pixel.
            const int dx = draw() % 3 + 1;
            const int dy = draw() % 3 + 1;
            Px& p = out[std::size_t(r * w + c)];
            // Since both offsets are at least 1, row 0, the last row and the last column are
            // always cleared. With a height of 1 or 2 that is the whole bitmap; with 3, just row 1
            // can survive, and only where dy is 1.
            if (r >= 1 && r + dy < h && c + dx < w) {
                // A copyCount below 1 keeps the pixel's own value, though the draws are still used
                // and the borders still cleared. The source lies at least one row further on, so
                // the walk has not yet reached it, and a filter working in place would read the
                // same value.
                if (copyCount >= 1) p = input[std::size_t((r + dy) * w + c + dx)];
            } else {
                // Alpha is cleared along with the colour.
                p = {0, 0, 0, 0};
            }
        }
    return out;
}

// Empty when the pixels match, otherwise where and how they differ.
inline std::string describeDifference(const FilterCase& fc, const std::vector<Px>& got) {
    std::string out;
    // Stops at the shorter list so that neither is read past its end; a difference in length is
    // reported after the loop.
    for (std::size_t i = 0; i < fc.expected.size() && i < got.size(); ++i) {
        if (got[i] == fc.expected[i]) continue;
        const Px& e = fc.expected[i];
        const Px& g = got[i];
        char line[160];
        // The index is turned back into a position by the width: with width 3, index 7 is row 2,
        // column 1. Values print as blue, green, red, alpha. snprintf cuts an overlong line to fit
        // and still terminates it, so a very long title costs the end of the message.
        std::snprintf(line, sizeof line, "%s: pixel row %d col %d: got (%d,%d,%d,%d) want (%d,%d,%d,%d)\n", fc.title,
                      int(i) / fc.width, int(i) % fc.width, g.b, g.g, g.r, g.a, e.b, e.g, e.r, e.a);
        out += line;
    }
    // Needed even when the compared pixels all match: an empty result from a filter would
    // otherwise pass as equal.
    if (got.size() != fc.expected.size()) out += std::string(fc.title) + ": wrong pixel count\n";
    return out;
}

}  // namespace pixwash::cases
