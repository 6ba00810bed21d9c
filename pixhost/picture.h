// Picture files: PNG (libpng), JPEG (libjpeg-turbo) and BMP, read by their
// content and streamed, never read whole; written by the format asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "task_runner.h"

namespace pixhost {

// A failure with the exit status it calls for: 2 for usage, 1 for files.
struct Failure : std::runtime_error {
    int status;
    Failure(int s, const std::string& message) : std::runtime_error(message), status(s) {}
};

// Top row first, 4 bytes a pixel: red, green, blue, alpha.
struct Picture {
    int width = 0, height = 0;
    bool hasAlpha = false;  // the file carried alpha (RGBA, grey with alpha, or a transparent colour)
    std::vector<std::uint8_t> rgba;
};

// Reads bytes of a file: returns how many were read into dst, fewer than n
// only at the end of the file; throws on read errors.
using ReadFn = std::function<std::size_t(void* dst, std::size_t n)>;
using WriteFn = std::function<void(const void* src, std::size_t n)>;

enum class Format { Png, Bmp, Jpeg };

// The format a file name's ending names (.png, .bmp, .jpg, .jpeg), if any.
std::optional<Format> formatOfName(const std::string& path);
// The format a --format word names (png, bmp, jpeg, jpg), if any.
std::optional<Format> formatOfWord(const std::string& word);
const char* extensionOf(Format format);

// The largest picture the build reads unless told otherwise: one that this
// build can hold and filter.
std::uint64_t defaultMaxPixels();

// Refuses, with a Failure naming the file, sizes the filters cannot take
// and pictures of more than maxPixels.
void checkPictureSize(std::int64_t width, std::int64_t height, const std::string& name, std::uint64_t maxPixels);
// Sizes the picture's pixels for width x height, after refusing sizes the
// filters cannot take or above maxPixels, and running out of memory, with a
// Failure naming the file.
void allocatePicture(Picture& picture, std::int64_t width, std::int64_t height, const std::string& name,
                     std::uint64_t maxPixels);

// Reads a picture from its first byte; its format comes from its signature.
Picture decodePicture(const ReadFn& read, const std::string& name, std::uint64_t maxPixels,
                      Format* format = nullptr);
// The zlib level (0 to 9) of PNG output unless told otherwise: the best
// size for its speed, as measured in docs/performance.md ("PNG output").
constexpr int kDefaultPngLevel = 4;

// `quality` is JPEG's; `pngLevel` and `runner` (which compresses a large
// PNG's strips side by side; empty: on the calling thread) are PNG's.
void encodePicture(const WriteFn& write, const Picture& picture, Format format, int quality,
                   const std::string& name, int pngLevel = kDefaultPngLevel, const TaskRunner& runner = {});

// The same on files ("-": standard input or output). writePicture goes
// through a temporary file beside `path`, so a failure never leaves a
// partial picture or the temporary file behind.
Picture readPicture(const std::string& path, std::uint64_t maxPixels, Format* format = nullptr);
void writePicture(const std::string& path, const Picture& picture, Format format, int quality = 90,
                  int pngLevel = kDefaultPngLevel, const TaskRunner& runner = {});

}  // namespace pixhost
