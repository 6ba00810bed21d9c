// EXIF's orientations applied to the pixels. Orientation n says how the
// stored rows are to be shown; turning the pixels that way makes the
// picture orientation 1. For a stored picture S of W x H pixels, the pixel
// shown at column x of row y is:
//   1: S(x, y)            2: S(W-1-x, y)         3: S(W-1-x, H-1-y)
//   4: S(x, H-1-y)        5: S(y, x)             6: S(y, H-1-x)
//   7: S(W-1-y, H-1-x)    8: S(W-1-y, x)
// 5 to 8 show H x W pixels.
#include <algorithm>
#include <cstring>
#include <utility>

#include "metadata.h"

namespace pixhost {
namespace {

using Pixel = std::uint32_t;  // 4 bytes, moved whole

Pixel load(const std::uint8_t* p) {
    Pixel v;
    std::memcpy(&v, p, 4);
    return v;
}

void store(std::uint8_t* p, Pixel v) { std::memcpy(p, &v, 4); }

void mirrorRows(Picture& p) {
    for (int y = 0; y < p.height(); ++y) {
        std::uint8_t* row = p.row(y);
        for (int l = 0, r = p.width() - 1; l < r; ++l, --r) {
            const Pixel a = load(row + 4 * l);
            store(row + 4 * l, load(row + 4 * r));
            store(row + 4 * r, a);
        }
    }
}

void flipRows(Picture& p) {
    for (int top = 0, bottom = p.height() - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(p.row(top), p.row(top) + p.stride(), p.row(bottom));
}

// 5 to 8: out has the swapped sides; its row y comes from column
// (5, 6: y; 7, 8: W-1-y) of the stored picture, read down (5, 8) or up
// (6, 7). In tiles, so that both pictures are walked a cache line at a time.
void transpose(const Picture& in, Picture& out, int orientation) {
    constexpr int kTile = 32;
    const int w = in.width(), h = in.height();
    const bool fromRight = orientation == 7 || orientation == 8, upwards = orientation == 6 || orientation == 7;
    for (int y0 = 0; y0 < w; y0 += kTile)
        for (int x0 = 0; x0 < h; x0 += kTile) {
            const int y1 = std::min(y0 + kTile, w), x1 = std::min(x0 + kTile, h);
            for (int y = y0; y < y1; ++y) {
                const int column = fromRight ? w - 1 - y : y;
                std::uint8_t* dst = out.at(x0, y);
                for (int x = x0; x < x1; ++x, dst += 4) store(dst, load(in.at(column, upwards ? h - 1 - x : x)));
            }
        }
}

}  // namespace

void orientPicture(Picture& picture, int orientation) {
    if (!picture.data()) return;
    switch (orientation) {
        case 2: return mirrorRows(picture);
        case 3:
            // Rows lie one after another: the whole picture reversed pixel
            // by pixel is the picture turned half way round.
            for (std::size_t l = 0, r = picture.size() / 4 - 1; l < r; ++l, --r) {
                const Pixel a = load(picture.data() + 4 * l);
                store(picture.data() + 4 * l, load(picture.data() + 4 * r));
                store(picture.data() + 4 * r, a);
            }
            return;
        case 4: return flipRows(picture);
        case 5: case 6: case 7: case 8: {
            Picture out;
            out.allocate(picture.height(), picture.width());
            transpose(picture, out, orientation);
            out.hasAlpha = picture.hasAlpha;
            out.iccProfile = std::move(picture.iccProfile);
            out.exif = std::move(picture.exif);
            picture = std::move(out);
            return;
        }
        default: return;
    }
}

void autoOrient(Picture& picture) {
    const int orientation = exifOrientation(picture.exif);
    if (orientation < 2) return;
    orientPicture(picture, orientation);
    resetExifOrientation(picture.exif);
}

}  // namespace pixhost
