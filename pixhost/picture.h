// Picture files: PNG and BMP read and written through stb_image.
#pragma once

#include <cstdint>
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
    bool hasAlpha = false;  // the file carried alpha (RGBA, or grey with alpha)
    std::vector<std::uint8_t> rgba;
};

enum class Format { Png, Bmp };

// The format a file name's ending names; a Failure for any other ending.
Format formatOf(const std::string& path);

Picture readPicture(const std::string& path);

// Writes to a temporary file beside `path` and renames it into place, so a
// failure never leaves a partial picture.
void writePicture(const std::string& path, const Picture& picture);

}  // namespace pixhost
