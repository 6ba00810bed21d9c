// PNG output, timed: the writer at every level, on one thread and on
// several, against libpng at level 6 with its adaptive filters (how pixhost
// wrote PNG before), on pictures drawn here: a photograph (smooth shapes,
// texture and sensor noise), the same photograph after a trip through JPEG,
// and a drawing (flat areas, lines and text-like strokes); and on any picture
// files named. Every file written is read back and compared.
//
//   png_bench [--runs N] [--threads T] [--levels L,L,...] [--strip-bytes B]
//             [--filters] [--width W --height H] [--files-only] [FILE...]
//
// --files-only leaves out the pictures drawn here. Level 10 is the writer's
// own choice for each strip (the number of strips at each level is shown).
// --filters adds a table of each row filter at each level (one thread).
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "picture.h"
#include "png_writer.h"
#include "task_runner.h"

using namespace pixhost;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Pictures -----------------------------------------------------------

// Value noise: random values on a lattice of `cell` pixels (repeated beyond
// the picture), smoothly interpolated.
class Noise {
public:
    // The three spare columns and rows leave room for the right and lower neighbours that at()
    // reads: with width 4000 and cell 9 there are 444 + 3 = 447 columns, and x = 3999 reads
    // columns 444 and 445. The wrap in at() therefore only matters for positions beyond the
    // picture.
    Noise(int width, int height, double cell, std::uint32_t seed)
        : cell_(cell), cols_(int(width / cell) + 3), rows_(int(height / cell) + 3), v_(std::size_t(cols_) * rows_) {
        // A fixed seed for each lattice draws the same picture on each run, so results can be
        // compared. The standard leaves the distributions' algorithms open, so another standard
        // library may draw a different picture.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1, 1);
        for (float& x : v_) x = u(rng);
    }
    // Blends the four lattice values around the point, first along x, then along y, so the result
    // stays within -1 to 1. x and y must not be negative: int() truncates towards zero and % keeps
    // the sign, which would give an index before the lattice.
    double at(double x, double y) const {
        const double fx = x / cell_, fy = y / cell_;
        const int ix = int(fx), iy = int(fy);
        const double tx = smooth(fx - ix), ty = smooth(fy - iy);
        auto v = [&](int cx, int cy) { return double(v_[std::size_t(cy % rows_) * cols_ + cx % cols_]); };
        const double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * tx;
        const double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * tx;
        return top + (bottom - top) * ty;
    }

private:
    // The slope is 0 at both t = 0 and t = 1, so neighbouring cells join without a visible crease
    // at the lattice lines. For example, 0.25 gives 0.0625 * 2.5 = 0.156.
    static double smooth(double t) { return t * t * (3 - 2 * t); }
    double cell_;
    // Members are initialised in the order they are declared, and v_ is sized from cols_ and
    // rows_, so it has to stay after them.
    int cols_, rows_;
    std::vector<float> v_;
};

// Rounds first and limits before narrowing: 255.6 becomes 256 and then 255, and -3.2 becomes 0.
// Narrowing without the limit would wrap to the opposite end of the range.
std::uint8_t clamp8(double v) { return std::uint8_t(std::clamp(int(std::lround(v)), 0, 255)); }

// Sets every byte to 255, the fourth of each pixel too. The drawing code below writes only the
// three colour bytes, so the fourth keeps this value.
Picture blank(int width, int height) {
    Picture p;
    p.allocate(width, height);
    std::memset(p.data(), 255, p.size());
    return p;
}

// A landscape-like photograph: sky with soft clouds, hills with foliage
// texture, a few sharp-edged objects, and sensor noise on everything.
Picture photograph(int width, int height) {
    Picture p = blank(width, height);
    // Three cell sizes follow the width, so clouds, shading and skyline keep their proportions at
    // any picture size. The cells of 9 and 2.5 pixels are fixed, so the foliage is equally fine,
    // pixel for pixel, in small and large pictures.
    const Noise large(width, height, width / 6.0, 1), medium(width, height, width / 40.0, 2),
        small(width, height, 9, 3), fine(width, height, 2.5, 4), horizon(width, height, width / 10.0, 5);
    std::mt19937 rng(6);
    std::normal_distribution<float> sensor(0, 2.2f);
    struct Disc {
        double x, y, r, cr, cg, cb;
    };
    std::vector<Disc> discs;
    // Initialisers in braces are evaluated left to right, so the six draws for a disc come in a
    // fixed order. As arguments of an ordinary call their order would be open, and the scene could
    // change with the compiler.
    for (int i = 0; i < 40; ++i)
        discs.push_back({std::uniform_real_distribution<double>(0, width)(rng),
                         std::uniform_real_distribution<double>(height * 0.45, height)(rng),
                         std::uniform_real_distribution<double>(width / 80.0, width / 18.0)(rng),
                         std::uniform_real_distribution<double>(30, 230)(rng),
                         std::uniform_real_distribution<double>(30, 230)(rng),
                         std::uniform_real_distribution<double>(30, 230)(rng)});
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.row(y);  // blue, green, red, alpha
        for (int x = 0; x < width; ++x) {
            const double t = double(y) / height;
            // The skyline depends on x alone and lies between 0.34 and 0.50 of the height, which
            // is row 1020 to 1500 of 3000.
            const double line = height * (0.42 + 0.08 * horizon.at(x, 0));
            double r, g, b;
            if (y < line) {  // sky
                // Cutting negative noise off at 0 leaves stretches of clear sky between the
                // clouds. With large at 0.4 and medium at 0.2, cloud is 0.24 + 0.08 + 0.1 = 0.42,
                // which adds about 59 to red but only 8 to blue, turning the blue towards white.
                const double cloud = std::max(0.0, large.at(x, y) * 0.6 + medium.at(x, y) * 0.4 + 0.1);
                r = 90 + 100 * t + 140 * cloud, g = 140 + 70 * t + 110 * cloud, b = 225 + 20 * cloud;
            } else {  // hills with foliage
                const double shade = 0.6 + 0.25 * large.at(x, y) + 0.15 * medium.at(x, y);
                const double leaf = small.at(x, y) * 0.6 + fine.at(x, y) * 0.4;
                r = (70 + 40 * leaf) * shade, g = (120 + 60 * leaf) * shade, b = (50 + 25 * leaf) * shade;
            }
            // Discs are painted in list order without leaving the loop early, so where several
            // overlap the last one shows.
            for (const Disc& d : discs) {
                const double dx = x - d.x, dy = y - d.y, dd = std::sqrt(dx * dx + dy * dy);
                if (dd < d.r) {
                    // Darkens from the centre to about 0.65 of the colour at the rim, where the
                    // disc stops without blending and so leaves a sharp edge. Tripling the
                    // coordinates makes the noise three times finer and reaches beyond the
                    // picture, which relies on the wrap in Noise::at.
                    const double light = 1.0 - 0.35 * dd / d.r + 0.08 * medium.at(x * 3.0, y * 3.0);
                    r = d.cr * light, g = d.cg * light, b = d.cb * light;
                }
            }
            // One draw is shared by the three colours and each adds a weaker one of its own
            // (deviation 2.2 * 0.4 = 0.88). The noise is thus mostly in brightness, and the
            // channels stay correlated.
            const double luma = sensor(rng);
            row[x * 4 + 2] = clamp8(r + luma + sensor(rng) * 0.4);
            row[x * 4 + 1] = clamp8(g + luma + sensor(rng) * 0.4);
            row[x * 4] = clamp8(b + luma + sensor(rng) * 0.4);
        }
    }
    return p;
}

// A drawing: flat panels, a grid, lines at many angles (anti-aliased) and
// lines of text-like strokes.
Picture drawing(int width, int height) {
    Picture p = blank(width, height);
    // Moves a pixel towards colour c by the share `cover`. Positions outside the picture and
    // covers of 0 or less are ignored and larger covers count as 1, so callers need not clip. Grey
    // 120 over white at 0.35 gives 255 - 135 * 0.35 = 207.75, stored as 208.
    auto blend = [&](int x, int y, const std::uint8_t* c, double cover) {
        if (x < 0 || y < 0 || x >= width || y >= height || cover <= 0) return;
        std::uint8_t* px = p.at(x, y);  // c is red, green, blue; px blue, green, red
        for (int k = 0; k < 3; ++k) px[2 - k] = clamp8(px[2 - k] + (c[k] - px[2 - k]) * std::min(1.0, cover));
    };
    std::mt19937 rng(11);
    // Both ends are included and lo must not exceed hi. The ranges used below therefore need a
    // width of at least 160 (width / 4 against 40) and a height of at least 120 (height / 4
    // against 30).
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // The order matters, since colours are picked by index: 0 to 2 are the pale panels, 3 to 6 the
    // lines, 7 the grid, and 3 or 5 the text.
    const std::uint8_t palette[][3] = {{230, 240, 250}, {250, 235, 215}, {220, 245, 220}, {70, 110, 180},
                                       {200, 60, 50},   {40, 40, 40},    {250, 200, 60},  {120, 120, 120}};
    for (int i = 0; i < 60; ++i) {  // panels
        const int x0 = uni(0, width - 1), y0 = uni(0, height - 1), w = uni(40, width / 4), h = uni(30, height / 4);
        const std::uint8_t* c = palette[uni(0, 2)];
        for (int y = y0; y < std::min(height, y0 + h); ++y)
            for (int x = x0; x < std::min(width, x0 + w); ++x) blend(x, y, c, 1);
    }
    for (int x = 0; x < width; x += 50)  // a grid
        for (int y = 0; y < height; ++y) blend(x, y, palette[7], 0.35);
    for (int y = 0; y < height; y += 50)
        for (int x = 0; x < width; ++x) blend(x, y, palette[7], 0.35);
    for (int i = 0; i < 400; ++i) {  // lines
        const double x0 = uni(0, width), y0 = uni(0, height), a = std::uniform_real_distribution<double>(0, 6.3)(rng);
        const double len = uni(50, width / 3), half = uni(1, 3) * 0.5;
        const std::uint8_t* c = palette[uni(3, 6)];
        const double dx = std::cos(a), dy = std::sin(a);
        // Walks the line in half-pixel steps and blends a 5 x 5 block around each point. Steps
        // overlap, so a pixel at the edge is blended repeatedly and its partial covers build up
        // towards the full colour.
        for (double s = 0; s < len; s += 0.5) {
            const double cx = x0 + dx * s, cy = y0 + dy * s;
            for (int oy = -2; oy <= 2; ++oy)
                for (int ox = -2; ox <= 2; ++ox) {
                    const int px = int(cx) + ox, py = int(cy) + oy;
                    // (dx, dy) has length 1, so this cross product is the distance of the pixel's
                    // centre from the line, whatever the position along it.
                    const double d = std::abs((px + 0.5 - cx) * dy - (py + 0.5 - cy) * dx);
                    // Cover falls to 0 at half + 0.5, at most 2 pixels from the line, which the
                    // block of 2 pixels to each side contains. With half = 1.5, a distance of 0.5
                    // gives a cover of 0.75.
                    blend(px, py, c, (half + 0.5 - d) * 0.5);
                }
        }
    }
    std::vector<std::uint8_t> glyphs(64 * 7 * 5);  // text: 64 random 5 x 7 glyphs
    // Each cell holds 1 with a chance of 45 in 100. The text draws on just these 64 shapes, so the
    // same strokes recur over the picture, as letters do.
    for (auto& g : glyphs) g = uni(0, 99) < 45;
    for (int line = 0; line < 120; ++line) {
        const int y0 = uni(0, height - 12), x0 = uni(0, width - 10), chars = uni(10, 90);
        const std::uint8_t* c = palette[uni(0, 3) == 0 ? 3 : 5];
        // Seven pixels per character leave two blank columns after each glyph, and the line stops
        // before a glyph could cross the right edge. A space skips the drawing, but `continue`
        // still advances k and x.
        for (int k = 0, x = x0; k < chars && x + 6 < width; ++k, x += 7) {
            if (uni(0, 6) == 0) continue;  // a space
            const std::uint8_t* g = &glyphs[std::size_t(uni(0, 63)) * 35];
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if (g[gy * 5 + gx]) blend(x + gx, y0 + gy, c, 1);
        }
    }
    return p;
}

// ---- Writers ------------------------------------------------------------

struct Sink {
    Bytes bytes;
    // The function returned holds a pointer to this Sink, so the Sink must stay in place and
    // outlive it.
    WriteFn fn() {
        return [this](const void* p, std::size_t n) {
            bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
        };
    }
};

void onPngError(png_structp png, png_const_charp message) {
    std::fprintf(stderr, "libpng: %s\n", message);
    // libpng requires that an error handler does not return. The jump lands at the setjmp in
    // libpngWrite, which then cleans up and returns false.
    png_longjmp(png, 1);
}

void onPngWrite(png_structp png, png_bytep data, std::size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// How pixhost wrote PNG before: libpng's defaults (level 6, adaptive
// filters), the fourth byte of each pixel skipped for RGB.
bool libpngWrite(const Picture& p, Bytes& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    // Built before setjmp, so that a jump out of libpng passes over no destructor and the vector
    // is released normally on return.
    std::vector<png_bytep> rows(std::size_t(p.height()));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(p.row(int(y)));
    // Set to true only after the last call that can jump, so after an error it still holds false.
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_write_fn(png, &out, onPngWrite, nullptr);
        png_set_IHDR(png, info, png_uint_32(p.width()), png_uint_32(p.height()), 8,
                     p.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // When writing, this transformation drops the fourth byte instead of adding one. It comes
        // after png_write_info, once the header has described the file as plain RGB; png_set_bgr
        // then accounts for blue coming first in memory.
        if (!p.hasAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
        png_set_bgr(png);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

// Copies no pixels: the result points into p, which must outlive its use. The stride is passed as
// the negative of p's, counted from row 0.
PngRows rowsOf(const Picture& p) {
    PngRows r;
    r.top = p.row(0);
    r.stride = -std::ptrdiff_t(p.stride());
    r.width = std::uint32_t(p.width()), r.height = std::uint32_t(p.height());
    r.alpha = p.hasAlpha;
    r.bgr = true;
    return r;
}

struct Result {
    double seconds = 0;
    std::size_t bytes = 0;
};

// The median time of `runs` runs of f, which writes into the sink given.
template <class F>
Result timed(int runs, const Picture& source, F f) {
    std::vector<double> times;
    Sink sink;
    // Room for the raw pixels, one filter byte per row and 1 MiB to spare, so that growing the
    // buffer does not count in the times. clear() below keeps the capacity for the next run.
    sink.bytes.reserve(source.size() + std::size_t(source.height()) + (std::size_t(1) << 20));
    for (int i = 0; i < runs; ++i) {
        sink.bytes.clear();
        const auto t0 = std::chrono::steady_clock::now();
        f(sink);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    // Read back by the project's reader: the same pixels or the bench stops.
    std::size_t at = 0;
    // Hands out the written bytes piece by piece and returns 0 once they are used up. The buffer
    // holds the last run's output, so that is the one checked.
    const ReadFn read = [&](void* dst, std::size_t n) {
        const std::size_t k = std::min(n, sink.bytes.size() - at);
        std::memcpy(dst, sink.bytes.data() + at, k);
        at += k;
        return k;
    };
    const Picture back = decodePicture(read, "written", std::uint64_t(1) << 32);
    // For a picture without alpha the fourth byte of each pixel is not compared, since an RGB file
    // does not store it.
    for (std::size_t i = 0; i < back.size(); ++i)
        if ((source.hasAlpha || i % 4 != 3) && back.data()[i] != source.data()[i]) {
            std::fprintf(stderr, "png_bench: the file written does not give the pixels back\n");
            std::exit(1);
        }
    // With 3 runs this is the middle time; with 4 it is the slower of the two in the middle. There
    // must be at least one run.
    return {times[times.size() / 2], sink.bytes.size()};
}

const char* filterName(PngFilter f) {
    // Indexed by the enumerator's value, so the names must stay in the order of PngFilter.
    static const char* names[] = {"none", "sub", "up", "average", "paeth", "adaptive", "trial"};
    return names[int(f)];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3, width = 4000, height = 3000;
    unsigned threads = 4;
    bool filters = false, filesOnly = false;
    std::size_t stripBytes = 0;
    // Level 10, the writer's own choice, is not among the defaults and has to be asked for with
    // --levels.
    std::vector<int> levels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) threads = unsigned(std::atoi(argv[++i]));
        else if (a == "--width" && i + 1 < argc) width = std::atoi(argv[++i]);
        else if (a == "--height" && i + 1 < argc) height = std::atoi(argv[++i]);
        else if (a == "--filters") filters = true;
        else if (a == "--files-only") filesOnly = true;
        else if (a == "--strip-bytes" && i + 1 < argc) stripBytes = std::size_t(std::atoll(argv[++i]));
        else if (a == "--levels" && i + 1 < argc) {
            levels.clear();
            // strtol stops at the first character after a number; the loop steps over that one
            // character, or ends at the end of the string. "1,6,10" gives 1, 6 and 10.
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                levels.push_back(int(std::strtol(p, &end, 10)));
                p = *end ? end + 1 : end;
            }
        }
        else files.push_back(a);
    }
    struct Named {
        std::string name;
        Picture picture;
    };
    std::vector<Named> pictures;
    if (!filesOnly) {
        pictures.push_back({"photograph", photograph(width, height)});
        // The photograph as a JPEG (quality 90) decodes it.
        Sink jpeg;
        encodePicture(jpeg.fn(), pictures[0].picture, Format::Jpeg, 90, "photograph.jpg");
        std::size_t at = 0;
        const ReadFn read = [&](void* dst, std::size_t n) {
            const std::size_t k = std::min(n, jpeg.bytes.size() - at);
            std::memcpy(dst, jpeg.bytes.data() + at, k);
            at += k;
            return k;
        };
        pictures.push_back({"photograph from JPEG", decodePicture(read, "photograph.jpg", std::uint64_t(1) << 32)});
        pictures.push_back({"drawing", drawing(width, height)});
    }
    for (const std::string& f : files) pictures.push_back({f, readPicture(f, std::uint64_t(1) << 32)});

    const TaskRunner parallel = threadRunner(threads);
    std::printf("PNG output: median of %d runs; time on 1 thread and on %u; size against libpng's\n\n", runs, threads);
    for (const Named& n : pictures) {
        const Picture& p = n.picture;
        std::printf("%s, %d x %d %s:\n\n", n.name.c_str(), p.width(), p.height(), p.hasAlpha ? "RGBA" : "RGB");
        std::printf("| writer | level | size | vs libpng | 1 thread | vs libpng | %u threads | vs libpng |\n", threads);
        std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
        // Measured once per picture; every ratio in both tables divides by this size or time, so
        // values below 1 mean smaller or faster than libpng.
        const Result base = timed(runs, p, [&](Sink& s) { libpngWrite(p, s.bytes); });
        std::printf("| libpng, adaptive filters | 6 | %zu | 1.000 | %.3f s | 1.00 | | |\n", base.bytes, base.seconds);
        for (int level : levels) {
            PngWriteOptions o;
            o.level = level;
            o.stripBytes = stripBytes;
            std::vector<int> stripLevels;
            o.stripLevels = &stripLevels;
            const Result one = timed(runs, p, [&](Sink& s) { writePngRows(s.fn(), rowsOf(p), o); });
            o.runner = parallel;
            // The threaded runs record no strip levels, so the counts shown below come from the
            // one-thread runs.
            o.stripLevels = nullptr;
            const Result many = timed(runs, p, [&](Sink& s) { writePngRows(s.fn(), rowsOf(p), o); });
            // The chosen level: how many strips took each level.
            std::string name = std::to_string(level);
            if (level == kChosenPngLevel) {
                name = "chosen:";
                for (int l = 0; l <= 9; ++l) {
                    const auto k = std::count(stripLevels.begin(), stripLevels.end(), l);
                    // The count comes first, then the level: five strips at level 1 and seven at
                    // level 6 read "chosen: 5×1 7×6".
                    if (k) name += " " + std::to_string(k) + "×" + std::to_string(l);
                }
            }
            // The size is that of the one-thread output; the threaded runs contribute only their
            // time.
            std::printf("| pixhost, %s | %s | %zu | %.3f | %.3f s | %.2f | %.3f s | %.2f |\n",
                        filterName(defaultPngFilter(level)), name.c_str(), one.bytes, double(one.bytes) / base.bytes,
                        one.seconds, one.seconds / base.seconds, many.seconds, many.seconds / base.seconds);
        }
        std::printf("\n");
        if (!filters) continue;
        std::printf("| filter | level | size | vs libpng | 1 thread | vs libpng |\n|---|---:|---:|---:|---:|---:|\n");
        for (int level : levels)
            for (int f = 0; f <= int(PngFilter::Trial); ++f) {
                PngWriteOptions o;
                o.level = level;
                o.stripBytes = stripBytes;
                o.filter = PngFilter(f);
                const Result r = timed(runs, p, [&](Sink& s) { writePngRows(s.fn(), rowsOf(p), o); });
                std::printf("| %s | %d | %zu | %.3f | %.3f s | %.2f |\n", filterName(PngFilter(f)), level, r.bytes,
                            double(r.bytes) / base.bytes, r.seconds, r.seconds / base.seconds);
            }
        std::printf("\n");
    }
    return 0;
}
