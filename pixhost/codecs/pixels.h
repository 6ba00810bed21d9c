// What every reader and writer shares: the picture in memory, the byte
// streams, the failures, and the size rules a header must pass before any
// pixel is allocated. The dispatcher (picture.h) and each codec include it;
// it includes none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

// Refuses, with a Failure naming the file, sizes the filters cannot take
// and pictures of more than maxPixels.
void checkPictureSize(std::int64_t width, std::int64_t height, const std::string& name, std::uint64_t maxPixels);
// Sizes the picture's pixels for width x height, after refusing sizes the
// filters cannot take or above maxPixels, and running out of memory, with a
// Failure naming the file.
void allocatePicture(Picture& picture, std::int64_t width, std::int64_t height, const std::string& name,
                     std::uint64_t maxPixels);

}  // namespace pixhost
