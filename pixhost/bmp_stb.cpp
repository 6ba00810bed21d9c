/*
 * Decodes and encodes BMP through the stb libraries, bridging their callbacks to ReadFn and
 * WriteFn. Reading takes 26 header bytes first, checks the size they give, then replays them to
 * the decoder ahead of the remaining input. Exceptions thrown by either function are stored as
 * text inside the callbacks and raised as Failure once the library has returned, so they don't
 * unwind through its code.
 */
#include "bmp_stb.h"

#include <cstring>
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace pixhost {
namespace {

struct Stream {
    const ReadFn* read;
    bool ended = false;
    std::string failure;
};

int readSome(void* user, char* data, int size) {
    auto* s = static_cast<Stream*>(user);
    if (s->ended || !s->failure.empty()) return 0;
    try {
        const std::size_t got = (*s->read)(data, std::size_t(size));
        // A short read is taken as the end of the input, so a ReadFn may return less than asked
        // only there.
        if (got < std::size_t(size)) s->ended = true;
        return int(got);
    } catch (const std::exception& e) {
        s->failure = e.what();
        return 0;
    }
}

// Skips by reading and discarding: 600 bytes go as 256, 256 and 88.
void skip(void* user, int n) {
    char buffer[256];
    while (n > 0) {
        const int step = n < 256 ? n : 256;
        if (readSome(user, buffer, step) < step) return;
        n -= step;
    }
}

int atEnd(void* user) { return static_cast<Stream*>(user)->ended; }

// Little-endian, so the bytes 36 01 give 0x01 << 8 | 0x36 = 0x136.
std::uint32_t le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

bool looksLikeBmp(const std::uint8_t* head, std::size_t n) { return n >= 26 && head[0] == 'B' && head[1] == 'M'; }

Picture readBmp(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    // The size from the header, judged before anything is decoded.
    std::uint8_t head[26];
    std::size_t got = read(head, sizeof head);
    if (got < sizeof head) throw Failure(1, name + ": bad BMP: the file ends in its header");
    const std::uint32_t headerSize = le(head + 14, 4);
    std::int64_t w, h;
    // A 12-byte header stores unsigned 16-bit sizes; the others are read as signed 32-bit, where a
    // negative height marks rows stored top-down.
    if (headerSize == 12) {
        w = le(head + 18, 2), h = le(head + 20, 2);
    } else {
        w = std::int32_t(le(head + 18, 4)), h = std::int32_t(le(head + 22, 4));
        if (h < 0) h = -h;
    }
    checkPictureSize(w, h, name, maxPixels);

    std::size_t replayed = 0;
    // A first request for 128 bytes gets the 26 saved ones plus 102 from read. They are joined in
    // one call because readSome would take a bare 26 as the end.
    const ReadFn again = [&](void* dst, std::size_t n) {
        std::size_t done = 0;
        if (replayed < sizeof head) {
            done = std::min(n, sizeof head - replayed);
            std::memcpy(dst, head + replayed, done);
            replayed += done;
        }
        if (done < n) done += read(static_cast<char*>(dst) + done, n - done);
        return done;
    };
    Stream stream{&again, false, {}};
    const stbi_io_callbacks callbacks{readSome, skip, atEnd};
    int sw = 0, sh = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_callbacks(&callbacks, &stream, &sw, &sh, &channels, 4),
                                                     stbi_image_free);
    // Tested before the pixels, because a failed read looks like a truncated file to the decoder,
    // whose reason would hide the real one.
    if (!stream.failure.empty()) throw Failure(1, stream.failure);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        throw Failure(1, name + ": bad BMP: " + (reason ? reason : "cannot decode"));
    }
    // The copy below takes w * h * 4 bytes from the decoder's buffer, so both sizes must agree.
    if (sw != w || sh != h) throw Failure(1, name + ": bad BMP: inconsistent size");
    Picture picture;
    allocatePicture(picture, w, h, name, maxPixels);
    std::memcpy(picture.rgba.data(), pixels.get(), picture.rgba.size());
    // Four channels were requested, yet this count still tells what the file itself held.
    picture.hasAlpha = channels == 2 || channels == 4;
    return picture;
}

void writeBmp(const WriteFn& write, const Picture& picture) {
    const int channels = picture.hasAlpha ? 4 : 3;
    std::vector<std::uint8_t> rgb;
    if (channels == 3) {
        rgb.resize(std::size_t(picture.width) * std::size_t(picture.height) * 3);
        for (std::size_t i = 0, j = 0; i < picture.rgba.size(); i += 4, j += 3)
            std::memcpy(&rgb[j], &picture.rgba[i], 3);
    }
    struct Sink {
        const WriteFn* write;
        std::string failure;
    } sink{&write, {}};
    auto put = [](void* context, void* data, int size) {
        auto* s = static_cast<Sink*>(context);
        // Once a write has failed, later pieces are dropped, so nothing follows a gap in the
        // output.
        if (!s->failure.empty()) return;
        try {
            (*s->write)(data, std::size_t(size));
        } catch (const std::exception& e) {
            s->failure = e.what();
        }
    };
    const int ok = stbi_write_bmp_to_func(put, &sink, picture.width, picture.height, channels,
                                          channels == 3 ? rgb.data() : picture.rgba.data());
    if (!sink.failure.empty()) throw Failure(1, sink.failure);
    if (!ok) throw Failure(1, "cannot encode the picture as BMP");
}

}  // namespace pixhost
