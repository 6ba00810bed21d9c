// The PNG writer: 8-bit RGB, RGBA, grey or grey and alpha, not interlaced,
// compressed with zlib.
//
// The rows are cut into strips of about the same size, each filtered and
// deflated on its own (perhaps at the same time as the others, by the
// runner given), and joined into one zlib stream: every strip but the last
// ends on a byte boundary (a sync flush), the stream has one header, and its
// Adler-32 is combined from the strips' own. The strips depend on the
// picture's size alone, so the file is the same however many threads write
// it. A picture of one strip is written on the calling thread.
//
// Chunks: IHDR, iCCP (when a colour profile is given), eXIf (when EXIF is
// given), IDAT, IEND.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"
#include "task_runner.h"

namespace pixhost {

// Row filters: the filter types of PNG's filter method 0; Adaptive: for each
// row, the type whose bytes have the smallest sum of absolute values (as
// signed bytes); Trial: for each strip, the one of Adaptive, None and Up
// whose bands of rows, taken evenly over the strip, deflate smallest at
// level 1 (photographs take Adaptive or Up, drawings None).
enum class PngFilter { None, Sub, Up, Average, Paeth, Adaptive, Trial };

// The filter that compresses best for its time at a zlib level (0 to 9):
// None for level 0 (stored), Trial otherwise.
PngFilter defaultPngFilter(int level);

// The rows to write, 4 bytes a pixel.
struct PngRows {
    const std::uint8_t* top = nullptr;  // the first byte of the top row
    std::ptrdiff_t stride = 0;          // from a row to the one below it (negative: the top row last in memory)
    std::uint32_t width = 0, height = 0;
    bool alpha = false;  // RGBA; otherwise RGB, the fourth byte of each pixel unread
    bool bgr = false;    // pixels are blue, green, red, alpha (otherwise red, green, blue, alpha)
    // Every pixel's three colours are equal: written grey (colour type 0, or
    // 4 with alpha) from the second byte of each pixel.
    bool grey = false;
};

// The levels a strip chooses from at kChosenPngLevel: the first where
// noise leaves deflate little to find and the strip's trial deflates no
// larger there, otherwise the second.
constexpr int kPngStripLevels[] = {4, 6};

struct PngWriteOptions {
    // zlib's, 0 (stored) to 9, or kChosenPngLevel: each strip's own choice
    // of kPngStripLevels, tried on the strip's sample of rows.
    int level = kDefaultPngLevel;
    std::optional<PngFilter> filter;  // unset: defaultPngFilter(level)
    // Strips of about this many bytes of filtered rows (at least one row);
    // 0: the writer's own size.
    std::size_t stripBytes = 0;
    // Runs the strips; empty: one after another on the calling thread.
    TaskRunner runner;
    // The strips given to the runner at a time hold about this many bytes
    // of filtered rows, and their compressed output is kept until all of
    // them are done; 0: the writer's own bound.
    std::size_t groupBytes = 0;
    // An ICC profile, written compressed in an iCCP chunk under iccName
    // (1 to 79 printable Latin-1 characters, no leading, trailing or double
    // spaces).
    const std::vector<std::uint8_t>* iccProfile = nullptr;
    std::string iccName = "ICC profile";
    // EXIF (TIFF data from its byte-order mark on), written as it is in an
    // eXIf chunk.
    const std::vector<std::uint8_t>* exif = nullptr;
    // When given, receives the level each strip was written at.
    std::vector<int>* stripLevels = nullptr;
};

// The sizes the writer uses unless told otherwise.
constexpr std::size_t kPngStripBytes = std::size_t(1) << 20;
constexpr std::size_t kPngGroupBytes = std::size_t(64) << 20;

// Writes a whole PNG file. Throws std::invalid_argument for a level outside
// 0 to 9, a bad profile name, or a size PNG cannot hold (0 or more than
// 2^31 - 1 a side, or a row of more than 2^31 - 2 bytes); std::bad_alloc
// when memory runs out; and passes on whatever `write` throws.
void writePngRows(const WriteFn& write, const PngRows& rows, const PngWriteOptions& options = {});

// The same file from rows given a few at a time, top to bottom: the same
// strips, and so the same bytes, whatever the rows come in. `shape` gives
// the picture's size and layout (its top and stride are not used). Strips
// are coded on `threads` threads of the writer's own, at most two for each
// thread at a time (0 or 1: on the calling thread), and written in order as
// they are done, so that only a few strips are ever held. Throws as
// writePngRows does, from the constructor, addRows or finish; destroyed
// without finish(), it stops its threads and writes nothing more.
class PngRowWriter {
public:
    PngRowWriter(const WriteFn& write, const PngRows& shape, const PngWriteOptions& options, unsigned threads);
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // `count` rows from `top`, each `stride` bytes from the one before.
    void addRows(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t count);
    // After the last row: the rest of the strips and the file's end.
    void finish();

    // About the most memory the writer holds for a picture this wide.
    static std::size_t memoryFor(std::uint32_t width, unsigned threads);

private:
    struct Plan;
    struct Strip;
    struct State;
    void work();
    void code(Strip& strip, const WriteFn* stream);
    void finishOne(Strip& strip);
    void writeReady(bool all);
    void hand(std::unique_ptr<Strip> strip);
    void stop();

    WriteFn write_;
    std::unique_ptr<Plan> plan_;
    std::unique_ptr<State> state_;
    std::unique_ptr<Strip> current_;
    std::vector<std::uint8_t> last_;
    std::size_t next_ = 0, written_ = 0, maxInFlight_ = 0;
    unsigned long adler_ = 0;
};

}  // namespace pixhost
