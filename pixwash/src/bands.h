// The passes in bands of rows, for hosts that stream a picture: rows arrive
// top to bottom (row 0 first), each band is run once the rows it reads are
// in, and the rows it has finished can go on. The bytes are exactly those of
// the whole pass, the filters that carry values along the walk included:
// a walk keeps them from one band to the next.
//
// Not exported by the library: a host links the static library
// pixwash_bands, which holds the passes' own code.
#pragma once

#include <cstdint>

#include "passes.h"

namespace pixwash {

// The filters by their place in the list (PIXWASH_FILTERS order), for hosts
// that pick one at run time.
#define PIXWASH_BAND_FILTER(Name, ...) Name,
enum class Filter : std::uint8_t { PIXWASH_FILTERS(PIXWASH_BAND_FILTER, PIXWASH_BAND_FILTER) };
#undef PIXWASH_BAND_FILTER

// Rows a band reads beyond its own: the last row of the band before it
// (kBandRowsBehind; Soften reads it rewritten), and bandRowsAhead(filter)
// rows after its last one, still holding their input values (Frost 3;
// Emboss, Hcontrast, Sharpen, Soften 1; the others 0).
constexpr int kBandRowsBehind = 1;
int bandRowsAhead(Filter filter);

// The state a walk carries from band to band.
struct BandWalk {
    // Where Frost's draws come from.
    enum class Draws : std::uint8_t {
        Computed,  // the runtime's generator computed here, from `state`
        Runtime,   // rand() itself, as it comes (its state is the runtime's)
        Source,    // `random`, a generator that is not the runtime's
    };

    Filter filter;
    std::int32_t argument;
    std::int32_t width, height;
    std::int32_t next;       // the first row of the next band
    SharpenRunning running;  // Sharpen's running values after the rows done
    Draws draws;
    std::uint32_t state;  // Computed: the generator's state before the next draw
    RandomSource random;  // where Frost was seeded, and draws from unless Computed
};

// Starts the walk of one pass over a width x height picture (both >= 1).
// Frost reads the clock and seeds exactly as the export does, from the
// runtime or from `random` (tests give one with a fixed clock).
BandWalk beginBands(Filter filter, std::int32_t argument, std::int32_t width, std::int32_t height);
BandWalk beginBands(Filter filter, std::int32_t argument, std::int32_t width, std::int32_t height,
                    const RandomSource& random);

// Runs rows walk.next .. walk.next + count - 1 (count >= 1; a count past the
// last row runs to the last row, and one below 1 runs nothing). `band` is
// the address of row walk.next; row r lies at band - (r - walk.next) x
// width x 4 for every r from walk.next - kBandRowsBehind to
// walk.next + count - 1 + bandRowsAhead(filter) that is inside the picture,
// and those rows must be present: the one behind as the band before left
// it, the ones ahead with their input values. Bands run one after the other,
// each on any thread; where Frost draws from rand() itself (Draws::Runtime),
// that is the generator of the thread that runs the band.
void runBand(BandWalk& walk, std::uint8_t* band, std::int32_t count);

// After the last band: Frost leaves the runtime's generator (of the calling
// thread) where the export's call would have left it.
void endBands(BandWalk& walk);

}  // namespace pixwash
