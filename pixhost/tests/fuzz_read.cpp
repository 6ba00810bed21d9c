// libFuzzer target on the read path: any bytes, read as a picture file of
// any format, must give a picture or a Failure, never a fault; a picture
// read is also turned as its EXIF says and written back as PNG and JPEG,
// and (every frame of an animation) as WebP.
#include <cstring>

#include "metadata.h"
#include "picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    const pixhost::ReadFn read = [&](void* dst, std::size_t n) {
        const std::size_t k = std::min(n, size - at);
        if (k) std::memcpy(dst, data + at, k);
        at += k;
        return k;
    };
    try {
        // Small enough that a fuzzer's run stays fast, large enough for
        // every kind of header and layout.
        pixhost::Picture picture = pixhost::decodePicture(read, "fuzz", 1 << 20);
        if (std::size_t(picture.width()) * std::size_t(picture.height()) <= 1 << 16) {
            pixhost::autoOrient(picture);
            std::size_t written = 0;
            const pixhost::WriteFn count = [&](const void*, std::size_t n) { written += n; };
            pixhost::encodePicture(count, picture, pixhost::Format::Png, 90, "out");
            pixhost::encodePicture(count, picture, pixhost::Format::Jpeg, 90, "out");
            std::size_t pixels = picture.size() / 4;
            for (const pixhost::Picture& page : picture.pages) pixels += page.size() / 4;
            if (pixels <= 1 << 16) pixhost::encodePicture(count, picture, pixhost::Format::Webp, 50, "out");
        }
    } catch (const pixhost::Failure&) {
    }
    return 0;
}
