#include "picture_header.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "band_pipeline.h"
#include "bmp.h"
#include "codecs.h"
#include "files.h"
#include "pnm.h"

namespace pixhost {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p + 2) << 16 | le16(p); }

// Reads exactly n bytes; false at the end of the file.
bool readExactly(const ReadFn& read, std::uint8_t* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t got = read(dst + done, n - done);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

bool skip(const ReadFn& read, std::size_t n) {
    std::uint8_t scratch[4096];
    while (n > 0) {
        const std::size_t step = std::min(n, sizeof scratch);
        if (!readExactly(read, scratch, step)) return false;
        n -= step;
    }
    return true;
}

bool isFrameMarker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool isProgressive(std::uint8_t m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }

// The markers after SOI, up to the first scan: the frame's size from its
// SOF, and whether the first scan covers every component.
void readJpegFrame(const ReadFn& read, PictureHeader& h) {
    bool frame = false;
    unsigned frameComponents = 0;
    for (;;) {
        std::uint8_t b = 0;
        if (!readExactly(read, &b, 1) || b != 0xFF) break;
        while (b == 0xFF)
            if (!readExactly(read, &b, 1)) return;
        if (b == 0xD8 || b == 0x01 || (b >= 0xD0 && b <= 0xD7)) continue;  // markers without a length
        if (b == 0xD9) break;
        std::uint8_t length[2];
        if (!readExactly(read, length, 2) || be16(length) < 2) break;
        const std::size_t body = be16(length) - 2;
        if (isFrameMarker(b) && !frame) {
            std::uint8_t sof[6];
            if (body < 6 || !readExactly(read, sof, 6)) break;
            h.height = be16(sof + 1);
            h.width = be16(sof + 3);
            h.components = frameComponents = sof[5];
            h.allCoefficients = isProgressive(b);
            frame = true;
            if (!skip(read, body - 6)) break;
            continue;
        }
        if (b == 0xDA) {
            std::uint8_t scanComponents = 0;
            if (frame && body >= 1 && readExactly(read, &scanComponents, 1) && scanComponents >= frameComponents)
                return;  // one interleaved scan, or progressive as already known
            break;
        }
        if (!skip(read, body)) break;
    }
    // No first scan seen whole: the decoder may need every coefficient.
    if (frame) h.allCoefficients = true;
}

// A TIFF's first directory, when it starts within the first MiB: its
// ImageWidth and ImageLength. Files whose directory lies further on (as
// most writers put it after the pixels) keep their size unknown rather than
// being read through here.
void readTiffSize(const ReadFn& read, const std::uint8_t* head, std::size_t n, PictureHeader& h) {
    const bool little = head[0] == 'I';
    auto u16 = [&](const std::uint8_t* p) { return little ? le16(p) : be16(p); };
    auto u32 = [&](const std::uint8_t* p) { return little ? le32(p) : be32(p); };
    auto u64 = [&](const std::uint8_t* p) {
        return little ? std::uint64_t(le32(p + 4)) << 32 | le32(p) : std::uint64_t(be32(p)) << 32 | be32(p + 4);
    };
    const bool big = u16(head + 2) == 43;
    if (n < (big ? 16u : 8u)) return;
    const std::uint64_t ifd = big ? u64(head + 8) : u32(head + 4);
    if (ifd < n || ifd > (1u << 20) || !skip(read, std::size_t(ifd - n))) return;
    std::uint8_t count[8];
    if (!readExactly(read, count, big ? 8 : 2)) return;
    const std::uint64_t entries = big ? u64(count) : u16(count);
    const std::size_t entrySize = big ? 20 : 12;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(entries, 1000); ++i) {
        std::uint8_t e[20];
        if (!readExactly(read, e, entrySize)) return;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        const std::uint8_t* value = e + (big ? 12 : 8);
        const std::uint64_t v = type == 3 ? u16(value) : type == 4 ? u32(value) : type == 16 && big ? u64(value) : 0;
        if (tag == 256) h.width = v;
        if (tag == 257) h.height = v;
        if (tag > 257) break;  // entries are sorted by tag
    }
    if (h.width > 0xFFFFFFFFu || h.height > 0xFFFFFFFFu) h.width = h.height = 0;
}

// Beyond this many frames the count stops: more than any budget holds.
constexpr std::uint64_t kMaxFramesCounted = 1 << 20;

// An APNG's frame count, from its acTL among the chunks before the image
// data; `read` is at the last byte of IHDR's CRC, one past the head.
void readApngFrames(const ReadFn& read, PictureHeader& h) {
    if (!skip(read, 1)) return;
    for (int chunks = 0; chunks < 64; ++chunks) {
        std::uint8_t c[8];
        if (!readExactly(read, c, 8) || std::memcmp(c + 4, "IDAT", 4) == 0) return;
        const std::uint32_t length = be32(c);
        if (std::memcmp(c + 4, "acTL", 4) == 0) {
            std::uint8_t count[4];
            if (length == 8 && readExactly(read, count, 4))
                h.frames = std::clamp<std::uint64_t>(be32(count), 1, kMaxFramesCounted);
            return;
        }
        if (length > (1u << 20) || !skip(read, std::size_t(length) + 4)) return;
    }
}

// A HEIF's largest image size (ispe) among the item properties of its meta
// box, when that box lies within the first 256 KiB, as writers put it: the
// primary image or larger. Every box is bounded by its parent.
void readHeifSize(const ReadFn& read, const std::uint8_t* head, std::size_t n, PictureHeader& h) {
    std::vector<std::uint8_t> bytes(head, head + n);
    bytes.resize(std::size_t(256) << 10);
    std::size_t got = n;
    while (got < bytes.size()) {
        const std::size_t k = read(bytes.data() + got, bytes.size() - got);
        if (k == 0) break;
        got += k;
    }
    bytes.resize(got);
    // Calls f(type, start, end) for each box in [from, to).
    auto boxes = [&](std::size_t from, std::size_t to, auto&& f) {
        while (from + 8 <= to) {
            std::uint64_t size = be32(bytes.data() + from);
            std::size_t body = from + 8;
            if (size == 1) {
                if (from + 16 > to) return;
                size = std::uint64_t(be32(bytes.data() + from + 8)) << 32 | be32(bytes.data() + from + 12);
                body = from + 16;
            } else if (size == 0) {
                size = to - from;
            }
            if (size < body - from || size > to - from) return;
            f(bytes.data() + from + 4, body, std::size_t(from + size));
            from += std::size_t(size);
        }
    };
    std::uint64_t best = 0;
    boxes(0, bytes.size(), [&](const std::uint8_t* type, std::size_t body, std::size_t end) {
        if (std::memcmp(type, "meta", 4) != 0 || body + 4 > end) return;
        boxes(body + 4, end, [&](const std::uint8_t* type, std::size_t body, std::size_t end) {
            if (std::memcmp(type, "iprp", 4) != 0) return;
            boxes(body, end, [&](const std::uint8_t* type, std::size_t body, std::size_t end) {
                if (std::memcmp(type, "ipco", 4) != 0) return;
                boxes(body, end, [&](const std::uint8_t* type, std::size_t body, std::size_t end) {
                    if (std::memcmp(type, "ispe", 4) != 0 || body + 12 > end) return;
                    const std::uint64_t w = be32(bytes.data() + body + 4), hh = be32(bytes.data() + body + 8);
                    if (w * hh > best) best = w * hh, h.width = w, h.height = hh;
                });
            });
        });
    });
}

// The bytes of the head from `at` on, then the rest of the file.
ReadFn headThenFile(const std::uint8_t* head, std::size_t n, std::size_t& at, const ReadFn& read) {
    return [head, n, &at, &read](void* dst, std::size_t want) -> std::size_t {
        std::size_t done = 0;
        if (at < n) {
            done = std::min(want, n - at);
            std::memcpy(dst, head + at, done);
            at += done;
        }
        if (done < want) done += read(static_cast<std::uint8_t*>(dst) + done, want - done);
        return done;
    };
}

// A WebP's canvas from its first chunk (VP8X, VP8 or VP8L), and for an
// animation its frames (ANMF chunks) counted; `rest` reads on from the end
// of a VP8X chunk (byte 30).
void readWebpSize(const ReadFn& rest, const std::uint8_t* head, std::size_t n, PictureHeader& h) {
    if (n < 30) return;
    const std::uint8_t* c = head + 12;  // the first chunk
    if (std::memcmp(c, "VP8X", 4) == 0) {
        h.width = 1 + (le32(c + 12) & 0xFFFFFF);
        h.height = 1 + (le32(c + 15) & 0xFFFFFF);
        if (!(c[8] & 0x02)) return;  // no animation
        // Each chunk a fourcc, a size and that many bytes, padded to even.
        h.frames = 0;
        for (;;) {
            std::uint8_t header[8];
            if (!readExactly(rest, header, 8)) break;
            if (std::memcmp(header, "ANMF", 4) == 0 && ++h.frames >= kMaxFramesCounted) break;
            const std::uint32_t size = le32(header + 4);
            if (!skip(rest, std::size_t(size) + (size & 1))) break;
        }
        h.frames = std::max<std::uint64_t>(h.frames, 1);
    } else if (std::memcmp(c, "VP8 ", 4) == 0) {
        h.width = le16(c + 14) & 0x3FFF;
        h.height = le16(c + 16) & 0x3FFF;
    } else if (std::memcmp(c, "VP8L", 4) == 0 && c[8] == 0x2F) {
        const std::uint32_t bits = le32(c + 9);
        h.width = 1 + (bits & 0x3FFF);
        h.height = 1 + (bits >> 14 & 0x3FFF);
    }
}

// A GIF's logical screen, and its frames counted through its blocks;
// `rest` reads on from the end of the screen descriptor (byte 13).
void readGifSize(const ReadFn& rest, const std::uint8_t* head, std::size_t n, PictureHeader& h) {
    if (n < 13) return;
    h.width = le16(head + 6);
    h.height = le16(head + 8);
    auto table = [](std::uint8_t flags) { return flags & 0x80 ? std::size_t(3) << ((flags & 7) + 1) : 0; };
    auto byte = [&](std::uint8_t& b) { return readExactly(rest, &b, 1); };
    auto subBlocks = [&] {
        for (std::uint8_t size = 0;;) {
            if (!byte(size)) return false;
            if (size == 0) return true;
            if (!skip(rest, size)) return false;
        }
    };
    if (!skip(rest, table(head[10]))) return;
    std::uint64_t frames = 0;
    for (std::uint8_t b = 0; byte(b) && b != 0x3B && frames < kMaxFramesCounted;) {
        std::uint8_t label = 0, desc[9], codeSize = 0;
        if (b == 0x21) {
            if (!byte(label) || !subBlocks()) break;
        } else if (b == 0x2C) {
            if (!readExactly(rest, desc, 9) || !skip(rest, table(desc[8])) || !byte(codeSize) || !subBlocks()) break;
            ++frames;
        } else {
            break;
        }
    }
    h.frames = std::max<std::uint64_t>(frames, 1);
}

}  // namespace

PictureHeader readPictureHeader(const ReadFn& read) {
    PictureHeader h;
    std::uint8_t head[32] = {};
    std::size_t n = 0;
    while (n < sizeof head) {
        const std::size_t got = read(head + n, sizeof head - n);
        if (got == 0) break;
        n += got;
    }
    if (looksLikePng(head, n)) {
        h.format = Format::Png;
        if (n >= 24 && std::memcmp(head + 12, "IHDR", 4) == 0) {
            h.width = be32(head + 16);
            h.height = be32(head + 20);
            h.interlaced = n >= 29 && head[28] != 0;
            if (n == sizeof head && be32(head + 8) == 13) readApngFrames(read, h);
        }
    } else if (looksLikeJpeg(head, n)) {
        h.format = Format::Jpeg;
        std::size_t at = 2;  // after SOI
        readJpegFrame(headThenFile(head, n, at, read), h);
    } else if (looksLikeTiff(head, n)) {
        h.format = Format::Tiff;
        readTiffSize(read, head, n, h);
    } else if (looksLikeWebp(head, n)) {
        h.format = Format::Webp;
        std::size_t at = 30;
        readWebpSize(headThenFile(head, n, at, read), head, n, h);
    } else if (looksLikeGif(head, n)) {
        h.format = Format::Gif;
        std::size_t at = 13;
        readGifSize(headThenFile(head, n, at, read), head, n, h);
    } else if (looksLikeHeif(head, n)) {
        h.format = looksLikeAvif(head, n) ? Format::Avif : Format::Heif;
        readHeifSize(read, head, n, h);
    } else if (looksLikePnm(head, n)) {
        h.format = Format::Pnm;
        std::size_t at = 0;
        // Sides past 32 bits are as good as unknown: no memory holds them.
        if (!readPnmSize(headThenFile(head, n, at, read), h.width, h.height) || h.width > 0xFFFFFFFFu ||
            h.height > 0xFFFFFFFFu)
            h.width = h.height = 0;
    } else if (looksLikeBmp(head, n) && n >= 26) {
        const std::uint32_t headerSize = le32(head + 14);
        if (headerSize == 12) {
            h.format = Format::Bmp;
            h.width = le16(head + 18);
            h.height = le16(head + 20);
        } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
                   headerSize == 124) {
            h.format = Format::Bmp;
            const std::int64_t width = std::int32_t(le32(head + 18)), height = std::int32_t(le32(head + 22));
            h.rle = n >= 32 && (le16(head + 30) == 1 || le16(head + 30) == 2);
            h.width = std::uint64_t(width < 0 ? -width : width);
            h.height = std::uint64_t(height < 0 ? -height : height);
        }
    }
    return h;
}

PictureHeader readPictureHeader(const std::string& path) {
    InputFile in(path);
    PictureHeader h = readPictureHeader([&in](void* dst, std::size_t n) { return in.read(dst, n); });
    if (path != "-")
        if (const auto stamp = fileStamp(path)) h.fileSize = stamp->size;
    return h;
}

std::uint64_t memoryNeeded(const PictureHeader& h) {
    if (!h.format || h.width == 0 || h.height == 0) return kUnknown;
    // Both sides are below 2^32, so the count of pixels fits.
    const std::uint64_t pixels = h.width * h.height;
    // A TIFF is held whole while it is decoded: as much again as the
    // pixels of an uncompressed 16-bit RGBA file.
    const std::uint64_t perPixel =
        4 + (h.allCoefficients ? 2 * std::uint64_t(h.components) : 0) + (h.format == Format::Tiff ? 8 : 0) +
        (h.format == Format::Webp ? 4 : 0) +
        // HEIF: the decoder's planes and its interleaved RGBA, 16 bits a sample for deeper ones.
        (h.format == Format::Heif || h.format == Format::Avif ? 14 : 0);
    // An animation: every frame decoded, beside the decoder's own canvas.
    const std::uint64_t frames = h.frames > 1 ? h.frames + 1 : 1;
    if (pixels > kUnknown / perPixel / frames) return kUnknown;
    return pixels * perPixel * frames;
}

std::uint64_t streamingMemoryNeeded(const PictureHeader& h, Format out) {
    if (!h.format || h.width == 0 || h.height == 0 || h.width > 0x7fffffff || !rowWriterTakes(out)) return 0;
    // The formats with row readers; the others (TIFF, WebP, GIF, HEIF, AVIF,
    // BMP) and an animation are decoded whole.
    const bool streams = *h.format == Format::Png    ? !h.interlaced && h.frames <= 1
                         : *h.format == Format::Jpeg ? !h.allCoefficients
                         : *h.format == Format::Bmp  ? !h.rle
                                                     : *h.format == Format::Pnm || *h.format == Format::Tiff;
    if (!streams) return 0;
    // The filter that reads furthest ahead (Frost), so that any fits.
    const int width = int(h.width);
    const std::uint64_t bands = bandMemory(width, int(std::min<std::uint64_t>(h.height, 0x7fffffff)),
                                           pixwash::Filter::Frost, {});
    // The decoder's rows beside them, and a core's worth of the writer.
    RowWriterOptions writer;
    writer.threads = 1;
    std::uint64_t files = 0;
    const std::uint64_t pixels = h.width * h.height;
    if (*h.format == Format::Tiff) files += h.fileSize ? h.fileSize : 8 * pixels;
    if (out == Format::Tiff) files += 6 * pixels;
    if (*h.format == Format::Bmp) files += std::uint64_t(1) << 20;  // its rows read at offsets, a chunk at a time
    return bands + 2 * h.width * 4 + rowWriterMemory(out, width, writer) + files;
}

std::uint64_t turnedMemoryNeeded(const PictureHeader& h) {
    const std::uint64_t need = memoryNeeded(h);
    if (need == kUnknown) return kUnknown;
    // The decoder's memory is freed before the turn, which holds two copies.
    const std::uint64_t turned = h.width * h.height * 8;
    return turned / 8 != h.width * h.height ? kUnknown : std::max(need, turned);
}

}  // namespace pixhost
