/*
 * Moves picture rows from a reader on its own thread to a filter and a writer on the calling
 * thread, reusing a fixed set of band buffers. Each buffer goes from `free` to `full` and back
 * under one mutex, so a slow filter holds the reader up and a slow reader makes the filter wait.
 * Pulled rows are copied into a sliding window, filtered there in place and written from there.
 * The writer is finished only after the reader has reported its end and the grey guess has held
 * for the whole picture.
 */
#include "band_pipeline.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <vector>

#include "metadata.h"
#include "threads.h"

namespace pixhost {
namespace {

using pixwash::Filter;

// Band buffers between the reader's thread and the filter's: `free` ones
// for the reader to fill, `full` ones for the filter, in order.
struct Queue {
    struct Band {
        std::vector<std::uint8_t> rows;  // top to bottom
        int count = 0;
    };
    Mutex mutex;
    // Both sides wait on this one condition for different things, so every change wakes all
    // waiters and each of them tests its own state again in a loop.
    Condition changed;
    std::deque<std::unique_ptr<Band>> free, full;
    bool stopped = false;      // the filter's side gave up: the reader stops
    bool ended = false;        // the reader has given its last band
    bool lateMetadata = false;  // the reader found metadata after the rows
    // Set under the mutex together with `ended`, so a filter waiting for a band wakes and finds
    // it; null means no failure.
    std::exception_ptr failure;
};

// Decodes every row into the queue's bands, then the rest of the file.
void readInto(RowReader& reader, Queue& q, int bandRows) {
    try {
        const std::size_t stride = std::size_t(reader.width()) * 4;
        for (int row = 0; row < reader.height();) {
            std::unique_ptr<Queue::Band> band;
            {
                // The lock covers only the taking of a buffer: decoding runs without it, so the
                // filter can go on with the bands already queued.
                Lock held(q.mutex);
                while (!q.stopped && q.free.empty()) q.changed.wait(q.mutex);
                if (q.stopped) return;
                band = std::move(q.free.front());
                q.free.pop_front();
            }
            // The last band may be short: 10 rows in bands of 4 come as 4, 4 and 2.
            band->count = std::min(bandRows, reader.height() - row);
            reader.read(band->rows.data(), std::ptrdiff_t(stride), band->count);
            row += band->count;
            Lock held(q.mutex);
            q.full.push_back(std::move(band));
            q.changed.notifyAll();
        }
        const bool late = reader.finish();
        Lock held(q.mutex);
        q.lateMetadata = late;
        q.ended = true;
        q.changed.notifyAll();
    } catch (...) {
        Lock held(q.mutex);
        q.failure = std::current_exception();
        q.ended = true;
        q.changed.notifyAll();
    }
}

// The rows present, at falling addresses from the top of the buffer down:
// rows [lo, hi), row r at top - (r - lo) * stride.
class Window {
public:
    Window(int width, int rows) : stride_(std::size_t(width) * 4), rows_(rows), buffer_(std::size_t(rows) * stride_) {}
    std::uint8_t* row(int r) { return top() - std::size_t(r - lo_) * stride_; }
    int end() const { return hi_; }
    // Room for row hi, keeping rows from `keep` on.
    std::uint8_t* add(int keep) {
        if (hi_ - lo_ == rows_) {
            const int kept = hi_ - keep;
            // The kept rows lie in one block whose lowest address is row hi - 1, and the block
            // moves up until row `keep` is at the top. With 5 slots holding rows 0 to 4 and `keep`
            // 3, rows 3 and 4 move to the top two slots and row 5 goes just below. Old and new
            // places may overlap, hence memmove; `lo_` changes afterwards because row() still
            // needs the old value. Pointers from row() are stale after this.
            if (kept > 0) std::memmove(top() - std::size_t(kept - 1) * stride_, row(hi_ - 1), std::size_t(kept) * stride_);
            lo_ = keep;
        }
        return row(hi_++);
    }

private:
    std::uint8_t* top() { return buffer_.data() + std::size_t(rows_ - 1) * stride_; }
    std::size_t stride_;
    int rows_, lo_ = 0, hi_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// A band needs only the rows behind, itself and the rows ahead; the second band's worth is slack,
// so the window slides less often than once a row.
int windowRows(int bandRows, Filter filter) {
    return pixwash::kBandRowsBehind + 2 * bandRows + pixwash::bandRowsAhead(filter);
}

}  // namespace

int bandRowsFor(int width, int height, const BandOptions& options) {
    if (options.bandRows > 0) return options.bandRows;
    // A width of 4000 takes 16000 bytes a row, so 1048576 / 16000 gives 65 rows; a width of 320
    // would give 819 and is held to 256.
    const std::size_t rows = std::clamp<std::size_t>(kBandBytes / (std::size_t(width) * 4), 1, 256);
    return int(std::min<std::size_t>(rows, std::size_t(height)));
}

std::size_t bandMemory(int width, int height, Filter filter, const BandOptions& options) {
    const int band = bandRowsFor(width, height, options);
    const std::size_t rows = std::size_t(windowRows(band, filter)) + std::size_t(options.queuedBands) * std::size_t(band);
    return rows * std::size_t(width) * 4;
}

bool filterMakesGrey(Filter filter) { return filter == Filter::Grayscale || filter == Filter::Monochrome; }
bool filterKeepsGrey(Filter filter) { return filter != Filter::Sepia; }

Streamed streamPicture(RowReader& reader, Filter filter, std::int32_t argument, bool grey, bool profileIsRgb,
                       const std::function<std::unique_ptr<RowWriter>(bool grey)>& openWriter,
                       const BandOptions& options) {
    const int width = reader.width(), height = reader.height();
    const std::size_t stride = std::size_t(width) * 4;
    const int bandRows = bandRowsFor(width, height, options);
    const int ahead = pixwash::bandRowsAhead(filter);
    if (profileIsRgb) grey = false;

    Queue q;
    for (int i = 0; i < std::max(1, options.queuedBands); ++i) {
        q.free.push_back(std::make_unique<Queue::Band>());
        q.free.back()->rows.resize(std::size_t(bandRows) * stride);
    }
    Window window(width, windowRows(bandRows, filter));
    std::unique_ptr<RowWriter> writer = openWriter(grey);

    // The reader's thread stops, and is joined, however this ends.
    struct Stop {
        Queue& q;
        std::unique_ptr<Thread> thread;
        ~Stop() {
            {
                Lock held(q.mutex);
                q.stopped = true;
                q.changed.notifyAll();
            }
            // Joined after the lock is released: the reader needs the mutex to see `stopped`, so
            // joining inside the block above could wait for ever.
            thread.reset();
        }
    } stop{q, nullptr};
    stop.thread = std::make_unique<Thread>([&] { readInto(reader, q, bandRows); });

    // Takes the next band from the queue into the window, keeping rows from `keep` on.
    std::unique_ptr<Queue::Band> pending;
    int pendingUsed = 0;
    const auto pull = [&](int keep) {
        if (!pending || pendingUsed == pending->count) {
            Lock held(q.mutex);
            // The used buffer goes back before the wait; with a single buffer the reader could
            // otherwise never fill the next one.
            if (pending) {
                q.free.push_back(std::move(pending));
                q.changed.notifyAll();
            }
            while (q.full.empty() && !q.ended) q.changed.wait(q.mutex);
            // Bands queued before a failure are still used; the failure is thrown once the queue
            // runs dry.
            if (q.full.empty()) {
                if (q.failure) std::rethrow_exception(q.failure);
                throw std::logic_error("the reader ended before the picture did");
            }
            pending = std::move(q.full.front());
            q.full.pop_front();
            pendingUsed = 0;
        }
        std::memcpy(window.add(keep), pending->rows.data() + std::size_t(pendingUsed++) * stride, stride);
    };

    pixwash::BandWalk walk = options.random ? pixwash::beginBands(filter, argument, width, height, *options.random)
                                            : pixwash::beginBands(filter, argument, width, height);
    bool allGrey = true;
    for (int next = 0; next < height;) {
        const int count = std::min(bandRows, height - next);
        const int need = std::min(height, next + count + ahead);
        const int keep = std::max(0, next - pixwash::kBandRowsBehind);
        while (window.end() < need) pull(keep);
        pixwash::runBand(walk, window.row(next), count);
        std::uint8_t* last = window.row(next + count - 1);
        // `last` is the band's lowest address, so count * stride bytes from it cover the whole
        // band.
        if (allGrey && !profileIsRgb) allGrey = pixelsAreGrey(last, std::size_t(count) * stride);
        // A picture written grey that is not: no use going on.
        if (grey && !allGrey) {
            pixwash::endBands(walk);
            return Streamed::Whole;
        }
        writer->write(window.row(next), -std::ptrdiff_t(stride), count);
        next += count;
    }
    pixwash::endBands(walk);
    {
        Lock held(q.mutex);
        if (pending) q.free.push_back(std::move(pending));
        q.changed.notifyAll();
        while (!q.ended) q.changed.wait(q.mutex);
        if (q.failure) std::rethrow_exception(q.failure);
        if (q.lateMetadata) return Streamed::Whole;
    }
    // A wrong grey guess has already returned in the loop; this catches the opposite case, a
    // colour writer for a picture that proved grey throughout.
    if (grey != (allGrey && !profileIsRgb)) return Streamed::Whole;
    writer->finish();
    return Streamed::Done;
}

}  // namespace pixhost
