// Frost: every pixel takes the whole value of a random pixel one to three
// rows ahead and one to three columns to the right, or is cleared.
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "linear_random.h"
#include "passes.h"

namespace pixwash {
namespace {

std::uint32_t runtimeClock(void*) {
#ifdef _WIN32
    return static_cast<std::uint32_t>(_time64(nullptr));
#else
    return static_cast<std::uint32_t>(std::time(nullptr));
#endif
}

void runtimeSeed(void*, unsigned seed) { std::srand(seed); }

int runtimeDraw(void*) { return std::rand(); }

}  // namespace

RandomSource runtimeRandom() {
    return RandomSource{nullptr, &runtimeClock, &runtimeSeed, &runtimeDraw};
}

namespace plain {

void frost(const BitmapView& view, std::int32_t copyCount) { frost(view, copyCount, runtimeRandom()); }

void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random) {
    random.seed(random.context, random.clockSeconds(random.context));
    if (!isEmpty(view)) frostRows(view, allRows(view), copyCount, random);
}

void frostRows(const BitmapView& view, RowRange rows, std::int32_t copyCount, const RandomSource& random) {
    const std::size_t w = widthOf(view), h = heightOf(view);
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* row = rowAt(view, r);
        for (std::size_t c = 0; c < w; ++c) {
            const auto dx = static_cast<std::size_t>(random.draw(random.context) % 3 + 1);
            const auto dy = static_cast<std::size_t>(random.draw(random.context) % 3 + 1);
            std::uint8_t* p = pixelAt(row, c);
            const bool hasSource = r >= 1 && r + dy < h && c + dx < w;
            if (!hasSource) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else if (copyCount >= 1) {
                // Copying the same source again changes nothing, so one copy
                // stands for any positive copy count.
                const std::uint8_t* s = pixelAt(rowAt(view, r + dy), c + dx);
                for (int i = 0; i < 4; ++i) p[i] = s[i];
            }
        }
    }
}

}  // namespace plain
}  // namespace pixwash

namespace pixwash::fast {
namespace {

template <typename Draw>
void frostWith(const BitmapView& view, RowRange rows, std::int32_t copyCount, Draw draw) {
    const std::size_t w = widthOf(view), h = heightOf(view);
    const std::size_t stride = rowStride(view);
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* p = rowAt(view, r);
        // Row 0 and the last row never have a source: the draws are still made.
        if (r == 0 || r == h - 1) {
            for (std::size_t c = 0; c < w; ++c, p += 4) {
                draw();
                draw();
                __builtin_memset(p, 0, 4);
            }
            continue;
        }
        const std::size_t rowsAhead = h - 1 - r;  // 1 .. h - 2
        for (std::size_t c = 0; c < w; ++c, p += 4) {
            const auto dx = static_cast<std::size_t>(draw() % 3 + 1);
            const auto dy = static_cast<std::size_t>(draw() % 3 + 1);
            if (dy > rowsAhead || dx >= w - c) {
                __builtin_memset(p, 0, 4);
            } else if (copyCount >= 1) {
                __builtin_memcpy(p, p - dy * stride + 4 * dx, 4);
            }
        }
    }
}

}  // namespace

void frostDrawingRows(const BitmapView& view, RowRange rows, std::int32_t copyCount, const RandomSource& random) {
    // The runtime's own generator is called directly; any other through
    // its source.
    if (random.draw == &runtimeDraw) return frostWith(view, rows, copyCount, [] { return std::rand(); });
    frostWith(view, rows, copyCount, [&random] { return random.draw(random.context); });
}

void frostDrawing(const BitmapView& view, std::int32_t copyCount, const RandomSource& random) {
    if (!isEmpty(view)) frostDrawingRows(view, allRows(view), copyCount, random);
}

bool drawsFromRuntime(const RandomSource& random) { return random.seed == &runtimeSeed && random.draw == &runtimeDraw; }

void frost(const BitmapView& view, std::int32_t copyCount, const RandomSource& random) {
    random.seed(random.context, random.clockSeconds(random.context));
    frostDrawing(view, copyCount, random);
}

bool runtimeDrawsLinearly(unsigned seed) {
#ifdef _WIN32
    if (std::rand() == linear::drawOf(linear::advance(linear::kOneStep, seed))) return true;
    std::srand(seed);
#else
    (void)seed;  // glibc's generator is another one: its draws are taken as they come
#endif
    return false;
}

}  // namespace pixwash::fast
