/*
 * Turns PNG and BMP files into RGBA pixels and back, with stb decoding and encoding in memory.
 * Both directions pick the format from the file name's ending through formatOf() before touching
 * the file. Reading loads the whole file and checks its signature and, for BMP, its length before
 * stb sees the bytes. Writing encodes first, then goes through a temporary file that is renamed
 * onto the target. Failures found here are thrown as Failure with status 1 and a message that
 * starts with the path.
 */
#include "picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace pixhost {
namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can have in a non-ASCII name.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Does no bounds check, so at + 3 must lie inside b; the 54-byte test in checkBmpComplete() covers
// the offsets used there.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// stb fills a short uncompressed BMP with zeros; refuse it instead.
void checkBmpComplete(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 54) throw Failure(1, path + ": truncated BMP file");
    const std::uint32_t offset = le32(bytes, 10);
    const auto width = static_cast<std::int32_t>(le32(bytes, 18));
    const auto height = static_cast<std::int32_t>(le32(bytes, 22));
    const unsigned bits = bytes[28] | bytes[29] << 8;
    const std::uint32_t compression = le32(bytes, 30);
    if (compression != 0 && compression != 3) return;  // stb decides about the rest
    // Rows are padded to 4 bytes: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12.
    const std::uint64_t rowBytes = (std::uint64_t(std::max(width, 0)) * bits + 31) / 32 * 4;
    // A negative height marks a top-down picture. It is widened before negating, since the
    // smallest 32-bit value has no positive counterpart.
    const std::uint64_t rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    if (std::uint64_t(offset) + rowBytes * rows > bytes.size()) throw Failure(1, path + ": truncated BMP file");
}

}  // namespace

Format formatOf(const std::string& path) {
    const std::string name = lower(path);
    if (endsWith(name, ".png")) return Format::Png;
    if (endsWith(name, ".bmp")) return Format::Bmp;
    throw Failure(1, path + ": unsupported file type (use a name ending in .png or .bmp)");
}

Picture readPicture(const std::string& path) {
    const Format format = formatOf(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        if (!std::filesystem::exists(path, error)) throw Failure(1, path + ": no such file");
        throw Failure(1, path + ": not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(1, path + ": cannot open: " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure(1, path + ": cannot read");

    static const std::uint8_t pngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (format == Format::Png && (bytes.size() < 8 || std::memcmp(bytes.data(), pngMagic, 8) != 0))
        throw Failure(1, path + ": not a PNG file");
    if (format == Format::Bmp) {
        if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') throw Failure(1, path + ": not a BMP file");
        checkBmpComplete(path, bytes);
    }

    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds, while channels still receives the file's
    // own count; hasAlpha below depends on that.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) throw Failure(1, path + ": cannot decode: " + stbi_failure_reason());
    Picture picture;
    picture.width = w;
    picture.height = h;
    picture.hasAlpha = channels == 2 || channels == 4;
    picture.rgba.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(pixels);
    return picture;
}

void writePicture(const std::string& path, const Picture& picture) {
    const Format format = formatOf(path);
    // Drop alpha when the source had none.
    const int channels = picture.hasAlpha ? 4 : 3;
    std::vector<std::uint8_t> pixels;
    if (channels == 4) {
        pixels = picture.rgba;
    } else {
        pixels.reserve(std::size_t(picture.width) * picture.height * 3);
        for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
            pixels.insert(pixels.end(), picture.rgba.begin() + std::ptrdiff_t(i), picture.rgba.begin() + std::ptrdiff_t(i + 3));
    }
    std::vector<std::uint8_t> encoded;
    // stb may deliver the file in several pieces, so each is appended. The lambda captures nothing
    // so that it converts to the plain function pointer stb takes; the vector travels in context.
    auto collect = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    };
    const int ok = format == Format::Png
                       ? stbi_write_png_to_func(collect, &encoded, picture.width, picture.height, channels,
                                                pixels.data(), picture.width * channels)
                       : stbi_write_bmp_to_func(collect, &encoded, picture.width, picture.height, channels, pixels.data());
    if (!ok) throw Failure(1, path + ": cannot encode the picture");

    const std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    // A name beside the target keeps the rename within one directory, and the process id keeps two
    // processes writing the same picture apart.
    temporary += ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw Failure(1, path + ": cannot write: " + std::strerror(errno));
        out.write(reinterpret_cast<const char*>(encoded.data()), std::streamsize(encoded.size()));
        // Closed before the test, because buffered bytes may fail to be written only at this
        // point.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw Failure(1, path + ": cannot write");
        }
    }
    std::error_code error;
    // Replaces an existing target, which has stayed untouched until the new file was written
    // completely.
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw Failure(1, path + ": cannot write: " + error.message());
    }
}

}  // namespace pixhost
