// Pictures a few rows at a time: readers that give the rows top to bottom
// as the file holds them, and writers that take them so, for the formats
// and kinds of file that allow it. Rows are 4 bytes a pixel, blue, green,
// red, alpha, as in a Picture; `top` is the first row given or taken and
// each next row lies `stride` bytes further (negative: lower in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "picture.h"

namespace pixhost {

class RowReader {
public:
    virtual ~RowReader() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    // What the file says besides its pixels (alpha, profile, EXIF); it has
    // no pixels of its own.
    virtual const Picture& metadata() const { return metadata_; }
    // Every pixel is grey by the file's own kind (a grey PNG or JPEG).
    bool grey() const { return grey_; }
    // The next `count` rows. Throws a Failure naming the file.
    virtual void read(std::uint8_t* top, std::ptrdiff_t stride, int count) = 0;
    // After the last row: the rest of the file. True when it held metadata
    // that was not known before the rows (a PNG's EXIF after its pixels).
    virtual bool finish() = 0;

protected:
    int width_ = 0, height_ = 0;
    bool grey_ = false;
    Picture metadata_;
};

class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual void write(const std::uint8_t* top, std::ptrdiff_t stride, int count) = 0;
    // After the last row. Until then nothing of the file is complete.
    virtual void finish() = 0;
};

// Reads up to n bytes from `offset` on, fewer only at the end of the file.
using ReadAtFn = std::function<std::size_t(void* dst, std::size_t n, std::uint64_t offset)>;
// Writes n bytes at `offset`, the file growing to reach it.
using WriteAtFn = std::function<void(const void* src, std::size_t n, std::uint64_t offset)>;

// A reader of the file from its first byte, or none when the file cannot
// be read a row at a time (a progressive JPEG, an interlaced PNG, a format
// read whole; a bottom-up BMP without `readAt`, which reads the same file
// at offsets): decodePicture then reads it again from the start.
// `format` is set to the file's format either way.
std::unique_ptr<RowReader> openRowReader(const ReadFn& read, const std::string& name, std::uint64_t maxPixels,
                                         Format* format, const ReadAtFn& readAt = {});

// How a row writer writes, beside the picture's own metadata.
struct RowWriterOptions {
    int quality = 90;
    int pngLevel = kDefaultPngLevel;
    unsigned threads = 0;  // a PNG's strips coded side by side on this many threads
    bool tiffLzw = false;  // a TIFF's compression LZW rather than Deflate
    WriteAtFn writeAt;     // the same file at offsets: a BMP's rows, bottom-up
};

// A writer of a width x height picture that is written grey when `grey`
// (as pictureIsGrey would judge the finished picture), with `metadata`'s
// alpha, profile and EXIF; none for a format written whole (a BMP without
// options.writeAt).
std::unique_ptr<RowWriter> openRowWriter(const WriteFn& write, const Picture& metadata, int width, int height,
                                         bool grey, Format format, const RowWriterOptions& options,
                                         const std::string& name);
// Whether openRowWriter has a writer for the format.
bool rowWriterTakes(Format format);
// About the memory such a writer holds, beside the rows it is given.
std::size_t rowWriterMemory(Format format, int width, const RowWriterOptions& options);

}  // namespace pixhost
