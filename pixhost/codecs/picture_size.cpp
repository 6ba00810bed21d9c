// The size rules every reader applies to a picture's header, and the
// allocation of its pixels: one place, so that PNG, JPEG and BMP refuse the
// same sizes with the same words, before anything large is allocated.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "pixels.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pixhost {

Picture::Picture(const Picture& other)
    : hasAlpha(other.hasAlpha),
      iccProfile(other.iccProfile),
      exif(other.exif),
      pages(other.pages),
      animated(other.animated),
      delayMs(other.delayMs),
      loops(other.loops) {
    if (other.pixels_) {
        allocate(other.width_, other.height_);
        std::memcpy(pixels_.get(), other.pixels_.get(), size());
    }
}

Picture& Picture::operator=(const Picture& other) {
    if (this != &other) {
        Picture copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Picture::Picture(Picture&& other) noexcept
    : hasAlpha(other.hasAlpha),
      iccProfile(std::move(other.iccProfile)),
      exif(std::move(other.exif)),
      pages(std::move(other.pages)),
      animated(other.animated),
      delayMs(other.delayMs),
      loops(other.loops),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pixels_(std::move(other.pixels_)) {}

Picture& Picture::operator=(Picture&& other) noexcept {
    hasAlpha = other.hasAlpha;
    iccProfile = std::move(other.iccProfile);
    exif = std::move(other.exif);
    pages = std::move(other.pages);
    animated = other.animated;
    delayMs = other.delayMs;
    loops = other.loops;
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pixels_ = std::move(other.pixels_);
    return *this;
}

void Picture::Free::operator()(std::uint8_t* p) const { std::free(p); }

namespace {

// Memory for the pixels, not cleared: large blocks come straight from the
// system, whose pages are only touched when a reader writes them. On Linux
// a large picture asks for huge pages, so that writing it takes one page
// fault every 2 MiB rather than every 4 KiB.
std::uint8_t* pixelMemory(std::size_t bytes) {
#if defined(__linux__)
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (bytes >= 4 * kHuge) {
        const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (p) madvise(p, rounded, MADV_HUGEPAGE);
        return static_cast<std::uint8_t*>(p);
    }
#endif
    return static_cast<std::uint8_t*>(std::malloc(bytes));
}

}  // namespace

void Picture::allocate(int width, int height) {
    pixels_.reset();
    width_ = height_ = 0;
    if (width <= 0 || height <= 0) throw std::invalid_argument("a picture without pixels");
    if (std::uint64_t(width) * std::uint64_t(height) > std::numeric_limits<std::size_t>::max() / 4)
        throw std::bad_alloc();
    pixels_.reset(pixelMemory(std::size_t(width) * std::size_t(height) * 4));
    if (!pixels_) throw std::bad_alloc();
    width_ = width;
    height_ = height;
}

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
    try {
        picture.allocate(int(width), int(height));
    } catch (const std::bad_alloc&) {
        throw Failure(1, name + ": not enough memory for a picture of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels");
    }
}

}  // namespace pixhost
