// The passes in bands: each band is the walk over a range of rows, with the
// variant that dispatch picks for the whole pass.
#include "bands.h"

#include <cstddef>

namespace pixwash {

int bandRowsAhead(Filter filter) {
    switch (filter) {
        case Filter::Frost: return 3;
        case Filter::Emboss:
        case Filter::Hcontrast:
        case Filter::Sharpen:
        case Filter::Soften: return 1;
        default: return 0;
    }
}

BandWalk beginBands(Filter filter, std::int32_t argument, std::int32_t width, std::int32_t height) {
    return beginBands(filter, argument, width, height, runtimeRandom());
}

BandWalk beginBands(Filter filter, std::int32_t argument, std::int32_t width, std::int32_t height,
                    const RandomSource& random) {
    BandWalk walk{filter, argument, width, height, 0, {}, BandWalk::Draws::Source, 0, random};
    if (filter != Filter::Frost) return walk;
    // As the export: seeded from the clock, and the runtime's generator
    // computed here once its first draw is the computed one.
    const unsigned seed = random.clockSeconds(random.context);
    random.seed(random.context, seed);
    if (fast::drawsFromRuntime(random)) {
        walk.draws = fast::runtimeDrawsLinearly(seed) ? BandWalk::Draws::Computed : BandWalk::Draws::Runtime;
        walk.state = seed;
    }
    return walk;
}

void runBand(BandWalk& walk, std::uint8_t* band, std::int32_t count) {
    const std::int32_t left = walk.height - walk.next;
    if (count < 1 || left < 1) return;
    if (count > left) count = left;
    if (walk.width < 1) {  // rows without pixels: nothing to change, nothing drawn
        walk.next += count;
        return;
    }
    const auto next = static_cast<std::size_t>(walk.next);
    const std::size_t stride = static_cast<std::size_t>(walk.width) * 4u;
    // The view of the whole picture that has `band` at row `next`: only the
    // rows the band may read are ever addressed. The address of row 0 is
    // computed in integers, modulo the address space.
    auto* firstRow = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(band) + next * stride);
    const BitmapView view{firstRow, walk.width, walk.height};
    const RowRange rows{next, next + static_cast<std::size_t>(count)};
    const std::int32_t a = walk.argument;
    switch (walk.filter) {
        case Filter::Brighten: brightenRows(view, rows, a); break;
        case Filter::Darken: darkenRows(view, rows, a); break;
        case Filter::Emboss: embossRows(view, rows); break;
        case Filter::Frost:
            if (walk.draws == BandWalk::Draws::Computed)
                walk.state = frostRowsFromState(view, rows, a, walk.state);
            else
                fast::frostDrawingRows(view, rows, a, walk.random);
            break;
        case Filter::Grayscale: grayscaleRows(view, rows); break;
        case Filter::Hcontrast: hcontrastRows(view, rows); break;
        case Filter::Invert: invertRows(view, rows); break;
        case Filter::Monochrome: monochromeRows(view, rows); break;
        case Filter::Sepia: sepiaRows(view, rows); break;
        case Filter::Sharpen: sharpenRows(view, rows, walk.running); break;
        case Filter::Soften: softenRows(view, rows); break;
    }
    walk.next += count;
}

void endBands(BandWalk& walk) {
    // The runtime's own draws have left its generator where they would
    // have anyway; the computed ones leave it to be seeded there.
    if (walk.filter == Filter::Frost && walk.draws == BandWalk::Draws::Computed)
        walk.random.seed(walk.random.context, walk.state);
}

}  // namespace pixwash
