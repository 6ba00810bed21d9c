// Animated PNG. An animation's chunks share one sequence of numbers from 0:
// acTL (the number of frames and of plays) before the image data; for each
// frame an fcTL (its size, place, delay, and how it is disposed of and
// blended), then its data: the IDAT image for a first frame given before
// the IDAT chunks, otherwise fdAT chunks after them. Every length, number,
// place and order is checked; a fault refuses the file.
//
// Frames are composed as a viewer shows them, on a canvas that starts
// transparent black: a frame's pixels replace (blend 0) or are laid over
// (blend 1, the alpha composite) its region; after it shows, the region is
// left as it is (dispose 0), cleared to transparent black (1) or given back
// as it was before the frame (2; for the first frame, as 1).
#include "apng.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "codecs.h"
#include "metadata.h"

namespace pixhost {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}

bool named(const png_unknown_chunkp chunk, const char* name) {
    return std::memcmp(chunk->name, name, 4) == 0;
}

// Reads one animation chunk into `c`, or notes its fault.
void takeChunk(ApngChunks& c, const png_unknown_chunkp chunk) {
    const std::uint8_t* d = chunk->data;
    const std::size_t n = chunk->size;
    auto fault = [&](const std::string& why) {
        if (c.fault.empty()) c.fault = why;
    };
    if (named(chunk, "acTL")) {
        if (c.afterImage) return fault("acTL after the image data");
        if (c.animated) return fault("a second acTL");
        if (n != 8) return fault("acTL of " + std::to_string(n) + " bytes");
        c.animated = true;
        c.frameCount = be32(d);
        c.plays = be32(d + 4);
        if (c.frameCount == 0) return fault("an animation of no frames");
        if (c.plays > 0x7fffffffu) return fault("a play count past 2^31 - 1");
        return;
    }
    const bool control = named(chunk, "fcTL");
    if (!control && !named(chunk, "fdAT")) return;
    // Without an acTL the chunks mean nothing: the file is a still PNG.
    if (!c.animated) return;
    if (n < 4) return fault(std::string(control ? "fcTL" : "fdAT") + " of " + std::to_string(n) + " bytes");
    const std::uint32_t sequence = be32(d);
    if (sequence != c.nextSequence)
        return fault("sequence number " + std::to_string(sequence) + " where " + std::to_string(c.nextSequence) +
                     " was due");
    ++c.nextSequence;
    if (control) {
        if (n != 26) return fault("fcTL of " + std::to_string(n) + " bytes");
        if (c.frames.size() >= c.frameCount)
            return fault("more frames than the " + std::to_string(c.frameCount) + " its acTL gives");
        if (!c.frames.empty() && !c.frames.back().isDefaultImage && c.frames.back().data.empty())
            return fault("a frame without data");
        ApngChunks::Frame f;
        f.width = be32(d + 4), f.height = be32(d + 8), f.x = be32(d + 12), f.y = be32(d + 16);
        f.delayNum = be16(d + 20), f.delayDen = be16(d + 22);
        f.dispose = d[24], f.blend = d[25];
        f.isDefaultImage = !c.afterImage;
        const std::string which = "frame " + std::to_string(c.frames.size() + 1);
        if (f.width == 0 || f.height == 0 || f.width > 0x7fffffffu || f.height > 0x7fffffffu)
            return fault(which + " has no pixels or too many");
        // One before the image data is the image, judged once the canvas is
        // known (checkApngHeader).
        if (f.isDefaultImage && !c.frames.empty()) return fault("two fcTL before the image data");
        if (!f.isDefaultImage &&
            (std::uint64_t(f.x) + f.width > c.canvasWidth || std::uint64_t(f.y) + f.height > c.canvasHeight))
            return fault(which + " (" + std::to_string(f.width) + " x " + std::to_string(f.height) + " at " +
                         std::to_string(f.x) + ", " + std::to_string(f.y) + ") lies outside the canvas");
        if (f.dispose > 2) return fault(which + " has dispose op " + std::to_string(f.dispose));
        if (f.blend > 1) return fault(which + " has blend op " + std::to_string(f.blend));
        c.frames.push_back(std::move(f));
        return;
    }
    if (!c.afterImage) return fault("fdAT before the image data");
    if (c.frames.empty() || c.frames.back().isDefaultImage) return fault("fdAT without its fcTL");
    c.frames.back().data.insert(c.frames.back().data.end(), d + 4, d + n);
}

int onChunk(png_structp png, png_unknown_chunkp chunk) {
    auto* c = static_cast<ApngChunks*>(png_get_user_chunk_ptr(png));
    std::string failure;
    if (!captured(failure, [&] { takeChunk(*c, chunk); }) && c->fault.empty()) c->fault = failure;
    // An ancillary chunk is handled either way (what is not the
    // animation's is dropped here); an unknown critical one is left to
    // libpng, which refuses it.
    return (chunk->name[0] & 0x20) ? 1 : 0;
}

// A PNG file assembled from parts in memory, read as a stream.
class Parts {
public:
    void add(std::vector<std::uint8_t> bytes) {
        owned_.push_back(std::move(bytes));
        parts_.push_back({owned_.back().data(), owned_.back().size()});
    }
    void addView(const std::uint8_t* p, std::size_t n) { parts_.push_back({p, n}); }
    void chunk(const char* type, const std::uint8_t* data, std::size_t n) {
        std::vector<std::uint8_t> head;
        put32(head, std::uint32_t(n));
        head.insert(head.end(), type, type + 4);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        // zlib's crc32 takes a 32-bit length: larger data in steps.
        for (std::size_t at = 0; at < n;) {
            const std::size_t step = std::min<std::size_t>(n - at, 1u << 30);
            crc = crc32(crc, data + at, uInt(step));
            at += step;
        }
        std::vector<std::uint8_t> tail;
        put32(tail, std::uint32_t(crc));
        add(std::move(head));
        if (n) addView(data, n);
        add(std::move(tail));
    }
    std::size_t read(void* dst, std::size_t n) {
        std::size_t done = 0;
        while (done < n && part_ < parts_.size()) {
            const auto& [p, size] = parts_[part_];
            const std::size_t k = std::min(n - done, size - at_);
            std::memcpy(static_cast<std::uint8_t*>(dst) + done, p + at_, k);
            done += k, at_ += k;
            if (at_ == size) ++part_, at_ = 0;
        }
        return done;
    }

private:
    std::vector<std::vector<std::uint8_t>> owned_;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> parts_;
    std::size_t part_ = 0, at_ = 0;
};

// A frame's data decoded as a PNG of the frame's size with the file's header.
Picture decodeFrame(const ApngChunks::Frame& f, const ApngBase& base, const std::string& name,
                    std::uint64_t maxPixels) {
    Parts png;
    png.add({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, f.width);
    put32(ihdr, f.height);
    ihdr.insert(ihdr.end(), {base.bitDepth, base.colourType, 0, 0, base.interlace});
    png.chunk("IHDR", ihdr.data(), ihdr.size());
    if (!base.palette.empty()) png.chunk("PLTE", base.palette.data(), base.palette.size());
    if (!base.transparency.empty()) png.chunk("tRNS", base.transparency.data(), base.transparency.size());
    // IDAT chunks of at most 2^31 - 1 bytes.
    constexpr std::size_t kMaxChunk = std::size_t(1) << 30;
    for (std::size_t at = 0; at < f.data.size(); at += kMaxChunk)
        png.chunk("IDAT", f.data.data() + at, std::min(kMaxChunk, f.data.size() - at));
    png.chunk("IEND", nullptr, 0);
    const ReadFn read = [&png](void* dst, std::size_t n) { return png.read(dst, n); };
    return readPng(read, name, maxPixels);
}

// The alpha composite of `src` over `dst` (neither premultiplied), rounded.
void over(const std::uint8_t* src, std::uint8_t* dst) {
    const std::uint32_t sa = src[3], da = dst[3];
    // A transparent pixel leaves the canvas as it is, colour and all.
    if (sa == 0) return;
    if (sa == 255 || da == 0) {
        std::memcpy(dst, src, 4);
        return;
    }
    // Both in 255ths of 255ths: the covered share of each.
    const std::uint32_t fromSrc = sa * 255, fromDst = da * (255 - sa), total = fromSrc + fromDst;
    for (int k = 0; k < 3; ++k) dst[k] = std::uint8_t((src[k] * fromSrc + dst[k] * fromDst + total / 2) / total);
    dst[3] = std::uint8_t((total + 127) / 255);
}

int delayOf(const ApngChunks::Frame& f) {
    const std::uint32_t den = f.delayDen == 0 ? 100 : f.delayDen;
    return int((std::uint32_t(f.delayNum) * 1000 + den / 2) / den);
}

}  // namespace

void watchApngChunks(png_structp png, ApngChunks* chunks) { png_set_read_user_chunk_fn(png, chunks, onChunk); }

void checkApngHeader(png_structp png, png_infop info, ApngChunks& c, const std::string& name,
                     std::uint64_t maxPixels) {
    c.afterImage = true;
    c.canvasWidth = png_get_image_width(png, info);
    c.canvasHeight = png_get_image_height(png, info);
    if (!c.fault.empty()) throw Failure(1, name + ": bad APNG: " + c.fault);
    if (!c.animated) return;
    // The fcTL of a first frame that is the image came before the canvas
    // was known: its size is judged now.
    if (!c.frames.empty() && (c.frames[0].x || c.frames[0].y || c.frames[0].width != c.canvasWidth ||
                              c.frames[0].height != c.canvasHeight))
        throw Failure(1, name + ": bad APNG: the first frame, the image itself, is not of the canvas's size");
    const std::uint64_t pixels = std::uint64_t(c.canvasWidth) * c.canvasHeight;
    if (pixels * c.frameCount > maxPixels)
        throw Failure(1, name + ": its " + std::to_string(c.frameCount) + " frames of " +
                             std::to_string(c.canvasWidth) + " x " + std::to_string(c.canvasHeight) +
                             " together are more than the limit of " + std::to_string(maxPixels) +
                             " pixels (--max-pixels)");
}

ApngBase apngBaseOf(png_structp png, png_infop info) {
    ApngBase b;
    b.bitDepth = png_get_bit_depth(png, info);
    b.colourType = png_get_color_type(png, info);
    b.interlace = std::uint8_t(png_get_interlace_type(png, info));
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) && entries > 0)
        for (int i = 0; i < entries; ++i) b.palette.insert(b.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
    png_bytep alphas = nullptr;
    int count = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, &alphas, &count, &colour)) {
        if (b.colourType == PNG_COLOR_TYPE_PALETTE && alphas)
            b.transparency.assign(alphas, alphas + count);
        else if (b.colourType == PNG_COLOR_TYPE_GRAY && colour)
            put16(b.transparency, colour->gray);
        else if (b.colourType == PNG_COLOR_TYPE_RGB && colour)
            put16(b.transparency, colour->red), put16(b.transparency, colour->green), put16(b.transparency, colour->blue);
    }
    return b;
}

Picture composeApng(Picture image, const ApngChunks& c, const ApngBase& base, const std::string& name,
                    std::uint64_t maxPixels) {
    auto bad = [&](const std::string& why) { throw Failure(1, name + ": bad APNG: " + why); };
    if (!c.fault.empty()) bad(c.fault);
    if (c.frames.size() != c.frameCount)
        bad("its acTL gives " + std::to_string(c.frameCount) + " frames, the file holds " +
            std::to_string(c.frames.size()));
    if (!c.frames.back().isDefaultImage && c.frames.back().data.empty()) bad("a frame without data");

    const int width = image.width(), height = image.height();
    Picture canvas;
    allocatePicture(canvas, width, height, name, maxPixels);
    std::memset(canvas.data(), 0, canvas.size());
    std::vector<Picture> shown;
    shown.reserve(c.frames.size());
    std::vector<std::uint8_t> saved;  // a region to give back (dispose 2)
    bool alpha = image.hasAlpha;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        const ApngChunks::Frame& f = c.frames[i];
        Picture decoded;
        const Picture* pixels = &image;
        if (!f.isDefaultImage) {
            decoded = decodeFrame(f, base, name, maxPixels);
            pixels = &decoded;
        }
        if (std::uint32_t(pixels->width()) != f.width || std::uint32_t(pixels->height()) != f.height)
            bad("frame " + std::to_string(i + 1) + " decodes to another size than its fcTL gives");
        const int x0 = int(f.x), y0 = int(f.y), w = int(f.width), h = int(f.height);
        const int dispose = i == 0 && f.dispose == 2 ? 1 : f.dispose;
        const std::size_t regionRow = std::size_t(w) * 4;
        if (dispose == 2) {
            saved.resize(regionRow * std::size_t(h));
            for (int y = 0; y < h; ++y) std::memcpy(saved.data() + std::size_t(y) * regionRow, canvas.at(x0, y0 + y), regionRow);
        }
        for (int y = 0; y < h; ++y) {
            std::uint8_t* dst = canvas.at(x0, y0 + y);
            const std::uint8_t* src = pixels->row(y);
            if (f.blend == 0)
                std::memcpy(dst, src, regionRow);
            else
                for (int x = 0; x < w; ++x) over(src + 4 * x, dst + 4 * x);
        }
        Picture frame = canvas;
        frame.delayMs = delayOf(f);
        frame.animated = true;
        frame.iccProfile = image.iccProfile;
        frame.exif = image.exif;
        shown.push_back(std::move(frame));
        for (int y = 0; y < h && dispose != 0; ++y) {
            std::uint8_t* dst = canvas.at(x0, y0 + y);
            if (dispose == 1)
                std::memset(dst, 0, regionRow);
            else
                std::memcpy(dst, saved.data() + std::size_t(y) * regionRow, regionRow);
        }
    }
    // Parts of the canvas that no frame covers, or that a frame cleared,
    // are transparent.
    for (std::size_t i = 0; i < shown.size() && !alpha; ++i)
        for (std::size_t k = 3; k < shown[i].size() && !alpha; k += 4) alpha = shown[i].data()[k] != 255;
    Picture first = std::move(shown[0]);
    first.loops = int(c.plays);
    first.hasAlpha = alpha;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        shown[i].hasAlpha = alpha;
        first.pages.push_back(std::move(shown[i]));
    }
    return first;
}

namespace {

// The chunks of a PNG the writer made: their types and data, in order.
struct Chunk {
    char type[4];
    const std::uint8_t* data;
    std::size_t size;
};

std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t n = be32(png.data() + at);
        Chunk c;
        std::memcpy(c.type, png.data() + at + 4, 4);
        c.data = png.data() + at + 8;
        c.size = n;
        chunks.push_back(c);
        at += 12 + n;
    }
    return chunks;
}

class ChunkWriter {
public:
    explicit ChunkWriter(const WriteFn& write) : write_(write) {}
    void operator()(const char* type, const std::uint8_t* prefix, std::size_t prefixSize, const std::uint8_t* data,
                    std::size_t n) {
        std::vector<std::uint8_t> head;
        put32(head, std::uint32_t(prefixSize + n));
        head.insert(head.end(), type, type + 4);
        uLong crc = crc32(0, head.data() + 4, 4);
        if (prefixSize) crc = crc32(crc, prefix, uInt(prefixSize));
        if (n) crc = crc32(crc, data, uInt(n));
        std::vector<std::uint8_t> tail;
        put32(tail, std::uint32_t(crc));
        write_(head.data(), head.size());
        if (prefixSize) write_(prefix, prefixSize);
        if (n) write_(data, n);
        write_(tail.data(), tail.size());
    }

private:
    const WriteFn& write_;
};

}  // namespace

void writeApng(const WriteFn& write, const Picture& picture, const PngRows& firstRows,
               const PngWriteOptions& options, const std::string& name) {
    std::vector<const Picture*> frames = {&picture};
    for (const Picture& page : picture.pages) frames.push_back(&page);
    if (frames.size() > 0x7fffffffu) throw Failure(1, name + ": too many frames for an APNG");
    bool alpha = false;
    for (const Picture* f : frames) {
        if (f->width() != picture.width() || f->height() != picture.height())
            throw Failure(1, name + ": cannot write APNG: its frames are not all of one size");
        alpha = alpha || f->hasAlpha;
    }
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    write(kSignature, 8);
    ChunkWriter chunk(write);
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Picture& f = *frames[i];
        PngRows rows = firstRows;
        rows.top = f.row(0);
        rows.alpha = alpha;
        PngWriteOptions own = options;
        if (i > 0) own.iccProfile = nullptr, own.exif = nullptr;
        std::vector<std::uint8_t> png;
        const WriteFn keep = [&png](const void* src, std::size_t n) {
            const auto* p = static_cast<const std::uint8_t*>(src);
            png.insert(png.end(), p, p + n);
        };
        writePngRows(keep, rows, own);
        // fcTL: the whole canvas, shown for delayMs, left as it is, replacing
        // what was there.
        std::vector<std::uint8_t> control;
        put32(control, sequence++);
        put32(control, std::uint32_t(f.width()));
        put32(control, std::uint32_t(f.height()));
        put32(control, 0);
        put32(control, 0);
        const int delay = std::max(0, f.delayMs);
        if (delay <= 65535)
            put16(control, std::uint16_t(delay)), put16(control, 1000);
        else
            put16(control, std::uint16_t(std::min(65535, (delay + 5) / 10))), put16(control, 100);
        control.insert(control.end(), {0, 0});
        for (const Chunk& c : chunksOf(png)) {
            const bool data = std::memcmp(c.type, "IDAT", 4) == 0;
            if (std::memcmp(c.type, "IEND", 4) == 0) continue;
            if (i == 0 && std::memcmp(c.type, "IHDR", 4) == 0) {
                chunk("IHDR", nullptr, 0, c.data, c.size);
                std::vector<std::uint8_t> actl;
                put32(actl, std::uint32_t(frames.size()));
                put32(actl, std::uint32_t(std::max(0, picture.loops)));
                chunk("acTL", nullptr, 0, actl.data(), actl.size());
                continue;
            }
            if (!data) {
                // The profile and EXIF, of the first frame only.
                if (i == 0) chunk(std::string(c.type, 4).c_str(), nullptr, 0, c.data, c.size);
                continue;
            }
            if (!control.empty()) {
                chunk("fcTL", nullptr, 0, control.data(), control.size());
                control.clear();
            }
            if (i == 0) {
                chunk("IDAT", nullptr, 0, c.data, c.size);
            } else {
                std::vector<std::uint8_t> number;
                put32(number, sequence++);
                chunk("fdAT", number.data(), number.size(), c.data, c.size);
            }
        }
    }
    chunk("IEND", nullptr, 0, nullptr, 0);
}

}  // namespace pixhost
