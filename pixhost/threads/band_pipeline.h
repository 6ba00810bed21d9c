// A picture streamed through a filter in bands of rows: the reader decodes
// on a thread of its own into a few band buffers, handed on by a bounded
// queue; the calling thread gathers them in a window that slides down the
// picture (the row behind each band, the band, the rows ahead that it
// reads), runs the filter's band form over each band as soon as its rows
// are in, and gives the finished rows to the writer. Memory is a few bands
// and the writer's own, whatever the picture's height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "bands.h"
#include "rows.h"

namespace pixhost {

struct BandOptions {
    int bandRows = 0;       // rows a band; 0: about kBandBytes of rows
    int queuedBands = 4;    // bands decoded ahead of the filter, at most
    // Frost's clock and generator (tests); none: the runtime's, as the
    // export uses them.
    const pixwash::RandomSource* random = nullptr;
};

constexpr std::size_t kBandBytes = std::size_t(1) << 20;

// The band height the options give for a picture of this size.
int bandRowsFor(int width, int height, const BandOptions& options);
// The memory the pipeline holds for a picture of this size (the window and
// the queue), beside the reader's and the writer's own.
std::size_t bandMemory(int width, int height, pixwash::Filter filter, const BandOptions& options);

enum class Streamed {
    Done,   // the writer has the whole picture and is finished
    Whole,  // the picture must be done whole instead: what was written is to be thrown away
};

// Streams the reader's rows through the filter into a writer of the
// finished picture, made by `openWriter(grey)` before the first row, grey
// being the writer's guess of whether the finished picture will be grey.
// When the guess proves wrong (as pictureIsGrey would judge the rows, with
// `profileIsRgb` making any picture colour), or the reader finds metadata
// after the rows, nothing is finished and the answer is Whole. A failure of
// any stage stops the others and is thrown.
Streamed streamPicture(RowReader& reader, pixwash::Filter filter, std::int32_t argument, bool grey,
                       bool profileIsRgb, const std::function<std::unique_ptr<RowWriter>(bool grey)>& openWriter,
                       const BandOptions& options = {});

// Whether the filter's result is grey from every picture (Grayscale,
// Monochrome), and whether it keeps a grey picture grey (all but Sepia):
// guesses that streamPicture checks.
bool filterMakesGrey(pixwash::Filter filter);
bool filterKeepsGrey(pixwash::Filter filter);

}  // namespace pixhost
