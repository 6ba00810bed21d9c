/*
 * Shrinks pictures by averaging boxes of source pixels, and finds, maps and cuts out regions of a
 * picture. RowReduction takes rows in order from the first: the constructor fixes the box edges
 * and the type of the sums, add() may be called for one strip after another, and take() hands over
 * the result once all rows are in; reduce() runs that sequence on a whole picture. detailRegions()
 * scores a small preview but answers in the coordinates of the larger size it is given,
 * storedRegion() undoes an orientation, and crop() copies the pixels.
 */
#include "reduction.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace pixhost {
namespace {

// From 0 to 1020, so times an alpha of 255 it is at most 260100 and fits an int.
int brightness(const std::uint8_t* p) { return p[2] + 2 * p[1] + p[0]; }

}  // namespace

// The source rows of a box summed column by column into `Sum`s (a loop the
// compiler vectorises), then each box's columns added up once its last row
// is in. `Sum` is the narrowest type that holds a column of a box.
template <class Sum, bool Alpha>
void RowReduction::addRow(RowReduction& r, const std::uint8_t* row) {
    Sum* c = reinterpret_cast<Sum*>(r.columns_.data());
    const std::size_t values = std::size_t(r.sourceWidth_) * 4;
    // Colours are weighted by alpha, so that the hidden colour of transparent pixels does not tint
    // the average.
    if constexpr (Alpha) {
        for (std::size_t k = 0; k < values; k += 4) {
            const Sum a = row[k + 3];
            c[k] = Sum(c[k] + row[k] * a);
            c[k + 1] = Sum(c[k + 1] + row[k + 1] * a);
            c[k + 2] = Sum(c[k + 2] + row[k + 2] * a);
            c[k + 3] = Sum(c[k + 3] + a);
        }
    } else {
        for (std::size_t k = 0; k < values; ++k) c[k] = Sum(c[k] + row[k]);
    }
}

template <class Sum, bool Alpha>
void RowReduction::endBoxes(RowReduction& r, int oy, std::uint64_t rows) {
    const Sum* c = reinterpret_cast<const Sum*>(r.columns_.data());
    const std::vector<int>& xs = r.xs_;
    std::uint8_t* dst = r.out_.row(oy);
    for (int ox = 0; ox < r.out_.width(); ++ox, dst += 4) {
        std::uint64_t s[4] = {0, 0, 0, 0};
        for (int x = xs[std::size_t(ox)]; x < xs[std::size_t(ox) + 1]; ++x)
            for (int k = 0; k < 4; ++k) s[k] += c[std::size_t(x) * 4 + std::size_t(k)];
        // The number of source pixels in the box; never 0, as the constructor refuses a size
        // larger than the source.
        const std::uint64_t n = std::uint64_t(xs[std::size_t(ox) + 1] - xs[std::size_t(ox)]) * rows;
        if constexpr (Alpha) {
            const std::uint64_t a = s[3];
            // Dividing by the summed alpha undoes the weighting, and half the divisor rounds to
            // nearest. A pixel of 200 at alpha 255 beside one of 40 at alpha 0 gives s = 51000 and
            // a = 255, so 200, with an alpha of (255 + 1) / 2 = 128.
            for (int k = 0; k < 3; ++k) dst[k] = a ? std::uint8_t((s[k] + a / 2) / a) : 0;
            dst[3] = std::uint8_t((a + n / 2) / n);
        } else {
            for (int k = 0; k < 4; ++k) dst[k] = std::uint8_t((s[k] + n / 2) / n);
        }
    }
    // The next row of boxes adds onto these sums, so they must start from 0.
    std::memset(r.columns_.data(), 0, r.columns_.size() * sizeof r.columns_[0]);
}

template <class Sum>
void RowReduction::chooseSum(RowReduction& r, bool alpha) {
    r.add_ = alpha ? &addRow<Sum, true> : &addRow<Sum, false>;
    r.end_ = alpha ? &endBoxes<Sum, true> : &endBoxes<Sum, false>;
    r.columns_.assign((std::size_t(r.sourceWidth_) * 4 * sizeof(Sum) + 7) / 8, 0);
}


// Keeps the shape, never enlarges, and lets no side fall to 0: with longest 320, 4000 by 3000
// gives 320 by 240 and 4000 by 2 gives 320 by 1.
Size previewSize(int width, int height, int longest) {
    const double scale = std::min(1.0, double(longest) / std::max(width, height));
    return {std::max(1, int(width * scale + 0.5)), std::max(1, int(height * scale + 0.5))};
}

RowReduction::RowReduction(int sourceWidth, int sourceHeight, bool alpha, int width, int height)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight) {
    if (width < 1 || height < 1 || width > sourceWidth || height > sourceHeight)
        throw std::invalid_argument("reduce: a size from 1 to the picture's own");
    out_.allocate(width, height);
    out_.hasAlpha = alpha;
    xs_.resize(std::size_t(width) + 1);
    // Box i covers the columns from xs_[i] up to but not including xs_[i + 1]: 10 columns into 4
    // boxes gives the edges 0, 2, 5, 7, 10. The product is taken in 64 bits because it may pass an
    // int.
    for (int i = 0; i <= width; ++i) xs_[std::size_t(i)] = int(std::int64_t(i) * sourceWidth / width);
    // The most rows a box has, times the largest value a pixel adds.
    const std::uint64_t rows = (std::uint64_t(sourceHeight) + std::uint64_t(height) - 1) / std::uint64_t(height);
    // Opaque boxes of up to 257 rows fit 16 bits (257 * 255 = 65535); with alpha only a single row
    // does (65025).
    const std::uint64_t most = rows * (alpha ? 255u * 255u : 255u);
    if (most <= std::numeric_limits<std::uint16_t>::max())
        chooseSum<std::uint16_t>(*this, alpha);
    else if (most <= std::numeric_limits<std::uint32_t>::max())
        chooseSum<std::uint32_t>(*this, alpha);
    else
        chooseSum<std::uint64_t>(*this, alpha);
}

// Rows past the source height are ignored. The stride is signed, so the rows may run either way in
// memory.
void RowReduction::add(const std::uint8_t* top, std::ptrdiff_t stride, int count) {
    for (int i = 0; i < count && next_ < sourceHeight_; ++i, ++next_) {
        add_(*this, top + std::ptrdiff_t(i) * stride);
        // Box row oy ends before source row floor((oy + 1) * H / height).
        const int height = out_.height();
        const int y1 = int(std::int64_t(box_ + 1) * sourceHeight_ / height);
        // With 10 rows into 4, row 1 ends box 0 after two rows and row 4 ends box 1 after three.
        // No row ends two boxes, as the height is at most the source's.
        if (next_ + 1 == y1) {
            const int y0 = int(std::int64_t(box_) * sourceHeight_ / height);
            end_(*this, box_, std::uint64_t(y1 - y0));
            ++box_;
        }
    }
}

Picture RowReduction::take() {
    if (next_ != sourceHeight_) throw std::logic_error("reduce: rows missing");
    return std::move(out_);
}

Picture reduce(const Picture& picture, int width, int height) {
    RowReduction reduction(picture.width(), picture.height(), picture.hasAlpha, width, height);
    // The stride is negated because each further row of the picture lies at a lower address than
    // the one before.
    if (picture.height() > 0) reduction.add(picture.row(0), -std::ptrdiff_t(picture.stride()), picture.height());
    Picture out = reduction.take();
    out.iccProfile = picture.iccProfile;
    return out;
}

Picture preview(const Picture& picture, int longest) {
    const Size size = previewSize(picture.width(), picture.height(), longest);
    if (size.width != picture.width() || size.height != picture.height())
        return reduce(picture, size.width, size.height);
    // Already small enough: a copy, without the exif, which reduce() does not carry over either.
    Picture same = picture;
    same.exif.clear();
    return same;
}

// Greedy: each round takes the window with the most contrast among those clear of the ones already
// chosen, so fewer than `count` regions may come back.
std::vector<Region> detailRegions(const Picture& small, int width, int height, int side, int count) {
    const int cw = std::min(side, width), ch = std::min(side, height);
    const int pw = small.width(), ph = small.height();
    // The window: the region as large as it is on the preview.
    const int ww = std::clamp(int(double(cw) * pw / width + 0.5), 1, pw);
    const int wh = std::clamp(int(double(ch) * ph / height + 0.5), 1, ph);

    // Summed tables of contrast and of alpha: table[(y * (pw + 1)) + x]
    // sums the rows above y and the columns left of x.
    const std::size_t across = std::size_t(pw) + 1;
    // One more row and column of zeros, so that windows at the top and left edges need no special
    // case.
    std::vector<std::uint64_t> contrasts(across * (std::size_t(ph) + 1), 0), alphas(contrasts.size(), 0);
    const auto weighted = [&](int x, int y) {
        const std::uint8_t* p = small.at(x, y);
        return small.hasAlpha ? brightness(p) * p[3] : brightness(p) * 255;
    };
    for (int y = 0; y < ph; ++y) {
        std::uint64_t line = 0, opacity = 0;
        for (int x = 0; x < pw; ++x) {
            const int here = weighted(x, y);
            int contrast = 0;
            if (x + 1 < pw) contrast += std::abs(weighted(x + 1, y) - here);
            if (y + 1 < ph) contrast += std::abs(weighted(x, y + 1) - here);
            line += std::uint64_t(contrast);
            opacity += small.hasAlpha ? small.at(x, y)[3] : 255u;
            const std::size_t below = std::size_t(y + 1) * across + std::size_t(x + 1);
            contrasts[below] = contrasts[below - across] + line;
            alphas[below] = alphas[below - across] + opacity;
        }
    }
    const auto sum = [&](const std::vector<std::uint64_t>& table, int x, int y) {
        const auto at = [&](int tx, int ty) { return table[std::size_t(ty) * across + std::size_t(tx)]; };
        // Unsigned, so a difference that dips below 0 midway wraps, and the last term brings it
        // back.
        return at(x + ww, y + wh) - at(x, y + wh) - at(x + ww, y) + at(x, y);
    };
    // Opaque enough: 98 % of full alpha, or the most any window has.
    std::uint64_t mostAlpha = 0;
    for (int y = 0; y + wh <= ph; ++y)
        for (int x = 0; x + ww <= pw; ++x) mostAlpha = std::max(mostAlpha, sum(alphas, x, y));
    // A window with mostAlpha always passes, so a picture that is translucent throughout still
    // yields candidates.
    const std::uint64_t opaque = std::min(mostAlpha, std::uint64_t(ww) * std::uint64_t(wh) * 255u * 98u / 100u);

    std::vector<Region> regions;
    std::vector<std::pair<int, int>> chosen;  // the windows, on the preview
    while (int(regions.size()) < count) {
        std::uint64_t best = 0;
        std::int64_t bestDistance = 0;
        int bx = -1, by = -1;
        for (int y = 0; y + wh <= ph; ++y)
            for (int x = 0; x + ww <= pw; ++x) {
                bool apart = true;
                for (const auto& [ox, oy] : chosen) apart = apart && (std::abs(x - ox) >= ww || std::abs(y - oy) >= wh);
                if (!apart || sum(alphas, x, y) < opaque) continue;
                const std::uint64_t s = sum(contrasts, x, y);
                // Twice the offset of the window's centre from the preview's.
                const std::int64_t dx = 2 * x + ww - pw, dy = 2 * y + wh - ph, distance = dx * dx + dy * dy;
                if (s > best || (s == best && s > 0 && distance < bestDistance))
                    best = s, bestDistance = distance, bx = x, by = y;
            }
        // No window with contrast is left. In the first round the centre stands in, so a count of
        // 1 or more gets at least one region, on which detailRegion() relies.
        if (bx < 0) {
            if (regions.empty()) regions.push_back({(width - cw) / 2, (height - ch) / 2, cw, ch});
            break;
        }
        chosen.emplace_back(bx, by);
        // The window's centre, scaled up: for a width of 4000, a preview of 400, cw 500 and ww 50,
        // bx = 100 gives cx = 1250 and a left edge of 1000. The clamp keeps the region inside the
        // picture.
        const double cx = (bx + ww / 2.0) * width / pw, cy = (by + wh / 2.0) * height / ph;
        regions.push_back({std::clamp(int(cx - cw / 2.0 + 0.5), 0, width - cw),
                           std::clamp(int(cy - ch / 2.0 + 0.5), 0, height - ch), cw, ch});
    }
    return regions;
}

Region detailRegion(const Picture& small, int width, int height, int side) {
    return detailRegions(small, width, height, side, 1).front();
}

Size shownSize(int width, int height, int orientation) {
    return orientation >= 5 && orientation <= 8 ? Size{height, width} : Size{width, height};
}

Region storedRegion(const Region& shown, int width, int height, int orientation) {
    // The stored pixel that is shown at (u, v).
    const auto stored = [&](int u, int v) -> std::pair<int, int> {
        switch (orientation) {
            case 2: return {width - 1 - u, v};
            case 3: return {width - 1 - u, height - 1 - v};
            case 4: return {u, height - 1 - v};
            case 5: return {v, u};
            case 6: return {v, height - 1 - u};
            case 7: return {width - 1 - v, height - 1 - u};
            case 8: return {width - 1 - v, u};
            default: return {u, v};
        }
    };
    const auto [x0, y0] = stored(shown.x, shown.y);
    // The opposite corner is inclusive, hence the - 1. Turning or mirroring may swap the corners,
    // so minimum and distance rebuild the rectangle: with orientation 6 and 400 by 300 stored, 10
    // by 20 shown at (0, 0) has the corners (0, 299) and (19, 290), which makes 20 by 10 at (0,
    // 290).
    const auto [x1, y1] = stored(shown.x + shown.width - 1, shown.y + shown.height - 1);
    return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0) + 1, std::abs(y1 - y0) + 1};
}

// The region is not clamped here, so it must lie within the picture and be in stored coordinates.
Picture crop(const Picture& picture, const Region& region) {
    Picture out;
    out.allocate(region.width, region.height);
    out.hasAlpha = picture.hasAlpha;
    out.iccProfile = picture.iccProfile;
    for (int y = 0; y < region.height; ++y)
        std::memcpy(out.row(y), picture.at(region.x, region.y + y), out.stride());
    return out;
}

}  // namespace pixhost
