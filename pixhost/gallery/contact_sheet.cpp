/*
 * Lays pictures out in a grid of equal cells on a light grey sheet, four to a row, with a centred
 * label under each. The largest width and height among the entries set the cell size, so nothing
 * is scaled. The background goes down first, then each entry's pixels and its label.
 */
#include "contact_sheet.h"

#include <algorithm>

#include <stb_easy_font.h>

namespace pixhost {
namespace {

constexpr int kColumns = 4;
constexpr int kMargin = 10;
constexpr int kLabel = 30;
constexpr int kTextScale = 2;

// The far edges x1 and y1 are exclusive, and clipping to the picture lets a label run past the
// sheet's edge without writing outside it.
void fill(Picture& p, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = std::max(y0, 0); y < std::min(y1, p.height()); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, p.width()); ++x) {
            std::uint8_t* q = p.at(x, y);
            q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
        }
}

// stb_easy_font gives axis-aligned quads; each is filled as a rectangle.
void text(Picture& p, int x, int y, const std::string& s) {
    // Static, so calls share it and must not overlap across threads.
    static char buffer[60000];
    const int quads = stb_easy_font_print(0, 0, const_cast<char*>(s.c_str()), nullptr, buffer, sizeof buffer);
    const int width = stb_easy_font_width(const_cast<char*>(s.c_str())) * kTextScale;
    x -= width / 2;
    for (int q = 0; q < quads; ++q) {
        // A quad is four vertices of 16 bytes, x and y being the first two floats of each.
        const float* v = reinterpret_cast<const float*>(buffer + q * 4 * 16);
        float minX = v[0], maxX = v[0], minY = v[1], maxY = v[1];
        for (int k = 1; k < 4; ++k) {
            minX = std::min(minX, v[k * 4]), maxX = std::max(maxX, v[k * 4]);
            minY = std::min(minY, v[k * 4 + 1]), maxY = std::max(maxY, v[k * 4 + 1]);
        }
        fill(p, x + int(minX * kTextScale), y + int(minY * kTextScale), x + int(maxX * kTextScale),
             y + int(maxY * kTextScale), 20, 20, 20);
    }
}

}  // namespace

Picture contactSheet(const std::vector<SheetEntry>& entries) {
    int tw = 1, th = 1;
    for (const SheetEntry& e : entries) tw = std::max(tw, e.picture.width()), th = std::max(th, e.picture.height());
    // Rounds up: 5 entries give (5 + 3) / 4 = 2 rows; none give 0, leaving a blank strip.
    const int rows = (int(entries.size()) + kColumns - 1) / kColumns;
    Picture sheet;
    sheet.allocate(kColumns * (tw + kMargin) + kMargin, rows * (th + kLabel + kMargin) + kMargin);
    fill(sheet, 0, 0, sheet.width(), sheet.height(), 236, 236, 236);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Picture& p = entries[i].picture;
        // With tw 360, entry 5 of width 240 starts at 10 + 1 * 370 + 60 = 440.
        const int x0 = kMargin + int(i % kColumns) * (tw + kMargin) + (tw - p.width()) / 2;
        const int y0 = kMargin + int(i / kColumns) * (th + kLabel + kMargin);
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x) {
                const std::uint8_t* s = p.at(x, y);
                std::uint8_t* d = sheet.at(x0 + x, y0 + y);
                // Shown over a checkerboard where alpha is below 255.
                const int check = ((x / 8 + y / 8) % 2) ? 200 : 255;
                // Alpha 255 keeps the colour exactly; alpha 0 leaves only the checkerboard.
                for (int k = 0; k < 3; ++k) d[k] = std::uint8_t((s[k] * s[3] + check * (255 - s[3])) / 255);
                d[3] = 255;
            }
        // Placed from th, not the picture's own height, so labels in a row line up.
        text(sheet, x0 + p.width() / 2, y0 + th + 6, entries[i].label);
    }
    return sheet;
}

}  // namespace pixhost
