// The size rules every reader applies to a picture's header, and the
// allocation of its pixels: one place, so that PNG, JPEG and BMP refuse the
// same sizes with the same words, before anything large is allocated.
#include <limits>
#include <new>
#include <stdexcept>

#include "pixels.h"

namespace pixhost {

void checkPictureSize(std::int64_t width, std::int64_t height, const std::string& name, std::uint64_t maxPixels) {
    if (width <= 0 || height <= 0) throw Failure(1, name + ": the picture has no pixels");
    // The filters take 32-bit sizes and a 32-bit row length in bytes.
    if (width > std::numeric_limits<std::int32_t>::max() / 4 || height > std::numeric_limits<std::int32_t>::max())
        throw Failure(1, name + ": " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is larger than the filters take");
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (pixels > maxPixels)
        throw Failure(1, name + ": " + std::to_string(width) + " x " + std::to_string(height) + " is " +
                             std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(maxPixels) +
                             " (--max-pixels)");
    if (pixels > std::numeric_limits<std::size_t>::max() / 4)
        throw Failure(1, name + ": " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is more than this build can hold");
}

void allocatePicture(Picture& picture, std::int64_t width, std::int64_t height, const std::string& name,
                     std::uint64_t maxPixels) {
    checkPictureSize(width, height, name, maxPixels);
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    try {
        picture.rgba.clear();
        picture.rgba.shrink_to_fit();
        picture.rgba.resize(std::size_t(pixels) * 4);
    } catch (const std::bad_alloc&) {
        throw Failure(1, name + ": not enough memory for a picture of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels");
    } catch (const std::length_error&) {
        throw Failure(1, name + ": not enough memory for a picture of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels");
    }
    picture.width = int(width);
    picture.height = int(height);
}

}  // namespace pixhost
