// What every reader and writer shares: the picture in memory, the byte
// streams, the failures, and the size rules a header must pass before any
// pixel is allocated. The dispatcher (picture.h) and each codec include it;
// it includes none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pixhost {

// A failure with the exit status it calls for: 2 for usage, 1 for files.
struct Failure : std::runtime_error {
    int status;
    Failure(int s, const std::string& message) : std::runtime_error(message), status(s) {}
};

// A picture in memory, laid out as the filter library takes a bitmap: 4
// bytes a pixel, blue, green, red, alpha; the top row (row 0) lies highest
// in memory and row r at row(0) - r * stride(), so that from the lowest
// address up the rows run bottom-up, as in a bottom-up DIB. Readers decode
// straight into the rows and writers encode straight from them; nothing
// else depends on the order. New pixels are not cleared: whoever allocates
// them sets every one.
class Picture {
public:
    Picture() = default;
    Picture(const Picture& other);
    Picture& operator=(const Picture& other);
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;

    // Room for width x height pixels (both above 0), their values unset;
    // the old pixels are freed first. Throws std::bad_alloc (and
    // std::invalid_argument for a side of 0 or less). Alpha and metadata
    // stay as they were.
    void allocate(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes from the start of a row to the start of the next: width() * 4.
    std::size_t stride() const { return std::size_t(width_) * 4; }
    // Row r, 0 <= r < height(), row 0 the top one: width() pixels.
    std::uint8_t* row(int r) { return pixels_.get() + std::size_t(height_ - 1 - r) * stride(); }
    const std::uint8_t* row(int r) const { return pixels_.get() + std::size_t(height_ - 1 - r) * stride(); }
    // Pixel x of row y.
    std::uint8_t* at(int x, int y) { return row(y) + std::size_t(x) * 4; }
    const std::uint8_t* at(int x, int y) const { return row(y) + std::size_t(x) * 4; }
    // Every pixel, size() bytes from the lowest address, which is where the
    // last row, row(height() - 1), starts.
    std::uint8_t* data() { return pixels_.get(); }
    const std::uint8_t* data() const { return pixels_.get(); }
    std::size_t size() const { return std::size_t(height_) * stride(); }

    bool hasAlpha = false;  // the file carried alpha (RGBA, grey with alpha, or a transparent colour)
    // What the file says of the pixels, carried to the output where its
    // format can hold it (empty: none).
    std::vector<std::uint8_t> iccProfile;  // the ICC colour profile (RGB, or grey for grey pixels), as stored
    std::vector<std::uint8_t> exif;        // EXIF: its TIFF structure, from the byte-order mark on
    // The file's pages after this one (a multi-page TIFF) or the frames of
    // an animation after the first (an animated GIF, WebP or PNG), each a
    // picture of its own with its own metadata; empty for a file of one
    // picture.
    std::vector<Picture> pages;
    // An animation's timing. Each frame is the whole canvas as it shows,
    // for delayMs milliseconds; `loops` (of the first frame) is how many
    // times the animation plays, 0 for ever. `animated` tells frames from
    // pages.
    bool animated = false;
    int delayMs = 0;
    int loops = 0;

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    int width_ = 0, height_ = 0;
    std::unique_ptr<std::uint8_t[], Free> pixels_;
};

// Reads bytes of a file: returns how many were read into dst, fewer than n
// only at the end of the file; throws on read errors.
using ReadFn = std::function<std::size_t(void* dst, std::size_t n)>;
using WriteFn = std::function<void(const void* src, std::size_t n)>;

// Refuses, with a Failure naming the file, sizes the filters cannot take
// and pictures of more than maxPixels.
void checkPictureSize(std::int64_t width, std::int64_t height, const std::string& name, std::uint64_t maxPixels);
// Allocates the picture's pixels for width x height (unset), after
// refusing sizes the filters cannot take or above maxPixels, and running out
// of memory, with a Failure naming the file.
void allocatePicture(Picture& picture, std::int64_t width, std::int64_t height, const std::string& name,
                     std::uint64_t maxPixels);

}  // namespace pixhost
