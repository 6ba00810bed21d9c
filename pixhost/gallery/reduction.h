// Small pictures for the gallery's page: previews made by an integer box
// reduction, and 1:1 crops of the region where a preview shows the most
// detail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels.h"

namespace pixhost {

struct Size {
    int width, height;
};

// A preview's size: the longest side `longest` pixels, the other scaled by
// the same factor and rounded to the nearest (at least 1); a picture no
// larger than that keeps its size.
Size previewSize(int width, int height, int longest);

// A reduction as `reduce` makes it, from the source's rows as they come,
// top to bottom, a few at a time: it holds one row of sums and the result.
class RowReduction {
public:
    RowReduction(int sourceWidth, int sourceHeight, bool alpha, int width, int height);
    // The next `count` source rows: the first at `top`, each next `stride`
    // bytes further. Rows past the source's last are ignored.
    void add(const std::uint8_t* top, std::ptrdiff_t stride, int count);
    // The reduced picture, once every row is in (without a profile).
    Picture take();

private:
    template <class Sum, bool Alpha>
    static void addRow(RowReduction& r, const std::uint8_t* row);
    template <class Sum, bool Alpha>
    static void endBoxes(RowReduction& r, int oy, std::uint64_t rows);
    template <class Sum>
    static void chooseSum(RowReduction& r, bool alpha);

    int sourceWidth_, sourceHeight_;
    int next_ = 0;  // the next source row
    int box_ = 0;   // the output row being summed
    std::vector<int> xs_;  // the first source column of each output column, and the end
    std::vector<std::uint64_t> columns_;  // a box row's sums, Sums side by side
    void (*add_)(RowReduction&, const std::uint8_t*) = nullptr;
    void (*end_)(RowReduction&, int, std::uint64_t) = nullptr;
    Picture out_;
};

// The picture reduced to width x height (each from 1 to the picture's own)
// by averaging boxes. Output column i covers the source columns from
// floor(i * W / width) up to floor((i + 1) * W / width), the last one not
// included, and the rows likewise, so the boxes of a row differ by at most
// one column. Each channel is its box's mean rounded to the nearest, halves
// up: (sum + n / 2) / n in integers over the box's n pixels. A picture with
// alpha has its colours weighted by alpha, so that transparent pixels lend
// none of theirs: (sum of c * a + A / 2) / A over the box, A the sum of its
// alpha (the colour 0 where A is 0), and its alpha the plain mean. The
// colour profile is kept; EXIF, which describes the whole picture, is not
// (so too for preview and crop).
Picture reduce(const Picture& picture, int width, int height);

// The picture's preview: reduced to previewSize(..., longest), or a copy
// when that is its own size.
Picture preview(const Picture& picture, int longest);

// A rectangle of a picture; (x, y) its top left pixel, row 0 the top row.
struct Region {
    int x, y, width, height;
};

// Up to `count` side x side regions (clamped to the picture) of the
// picture of width x height whose preview is `small`, where the preview
// shows the most detail, apart from one another, the most detailed first.
// Each is the window of the preview, of the region's size scaled as the
// preview is, with the largest sum of local contrast (the absolute
// differences of each pixel's brightness, (r + 2g + b) times its alpha, to
// its right and lower neighbours) among the windows that do not overlap
// those already chosen; among equal windows, the one nearest the centre.
// Only windows that are opaque count (at least 98 % of full alpha, or as
// opaque as the most opaque window when none is). A flat picture gives the
// one region at its centre; windows without any contrast are never chosen
// after the first.
std::vector<Region> detailRegions(const Picture& small, int width, int height, int side, int count);

// The first of them.
Region detailRegion(const Picture& small, int width, int height, int side);

// EXIF orientation (1 to 8): the size of a picture of width x height as it
// is shown, and the region of the stored picture whose pixels, turned as
// orientPicture turns them, are the region `shown` of the picture shown.
Size shownSize(int width, int height, int orientation);
Region storedRegion(const Region& shown, int width, int height, int orientation);

// The region's pixels, 1:1.
Picture crop(const Picture& picture, const Region& region);

}  // namespace pixhost
