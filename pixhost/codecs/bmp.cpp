/*
 * Reads and writes BMP files, either as a whole Picture or as runs of rows. Reading starts with
 * readLayout, which pulls the headers, masks and palette through a buffering Source, refuses what
 * the decoders cannot take, and leaves the source at the first pixel byte. The Layout it returns
 * then drives the row decoders, while RLE data goes through decodeRle instead. Writing starts with
 * BmpLayout, which builds the header bytes and packs BGRA rows into the file's form. Files are
 * mostly bottom-up, so the row reader and writer flip chunks of rows and place them by file
 * offset; they carry their row position from call to call, so rows must be asked for and given
 * from the top down.
 */
#include "bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "metadata.h"

namespace pixhost {
namespace {

// biCompression values.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5, kAlphaBitfields = 6,
                        kCmyk = 11, kCmykRle8 = 12, kCmykRle4 = 13;

constexpr std::uint32_t kFileHeaderSize = 14;
// The oldest header form: 16-bit unsigned sizes, no compression field and 3-byte palette entries,
// so the code below treats it apart as `core`.
constexpr std::uint32_t kCoreHeaderSize = 12;

// The largest uncompressed pixel array a BMP's 32-bit size fields describe.
constexpr std::uint64_t kMaxPixelBytes = 0xFFFFFFFFu;

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Each byte is widened to 32 bits before it is shifted; shifted as a plain int, a top byte of 0x80
// or more would land in the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Takes 32 bits and keeps the low 16, which lets put32 pass its value whole for the first half.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(v));
    return text;
}

// Throws, so the checks below can simply call it and go on as if the condition held.
[[noreturn]] void refuse(const std::string& name, const std::string& why) { throw Failure(1, name + ": " + why); }

// Buffered reading through the caller's ReadFn. Running out of bytes is
// always a truncated file.
class Source {
public:
    // Keeps references to both arguments, so the read function and the name must outlive the
    // source.
    Source(const ReadFn& read, const std::string& name) : read_(read), name_(name), buffer_(64 * 1024) {}

    // Copies as much as is buffered, refilling as often as needed, so n may be larger than the
    // buffer. It gives all n bytes or throws; there is no short read for a caller to handle.
    void read(void* dst, std::size_t n) {
        auto* out = static_cast<std::uint8_t*>(dst);
        while (n > 0) {
            const std::size_t take = std::min(n, available());
            std::memcpy(out, buffer_.data() + pos_, take);
            consume(take);
            out += take;
            n -= take;
        }
    }

    std::uint8_t byte() {
        // Called for its effect: it refills an empty buffer or refuses, after which buffer_[pos_]
        // is valid.
        available();
        const std::uint8_t b = buffer_[pos_];
        consume(1);
        return b;
    }

    // Reads and drops the bytes, as the source can only go forward. The 64-bit count is cut to
    // what is buffered before it is narrowed to size_t.
    void skip(std::uint64_t n) {
        while (n > 0) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(n, available()));
            consume(take);
            n -= take;
        }
    }

    // Bytes of the file consumed so far.
    std::uint64_t offset() const { return offset_; }

private:
    // How many buffered bytes are ready, at least one; refuses at the end.
    std::size_t available() {
        if (pos_ == end_) {
            // An earlier read came back short, which is taken as the end of the file; the read
            // function is not called again.
            if (atEnd_) refuse(name_, "truncated BMP file");
            // A read function that fills less than the buffer therefore says that the file is
            // over, so it must not return early for other reasons. The min keeps end_ inside the
            // buffer whatever count comes back.
            const std::size_t got = std::min(read_(buffer_.data(), buffer_.size()), buffer_.size());
            atEnd_ = got < buffer_.size();
            pos_ = 0;
            end_ = got;
            if (got == 0) refuse(name_, "truncated BMP file");
        }
        return end_ - pos_;
    }

    // The one place where the position moves, so that offset_ counts the bytes handed out and not
    // those fetched ahead into the buffer. readLayout relies on that to find the pixels.
    void consume(std::size_t n) {
        pos_ += n;
        offset_ += n;
    }

    const ReadFn& read_;
    const std::string& name_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t offset_ = 0;
    bool atEnd_ = false;
};

// One colour channel of a 16-, 24- or 32-bit pixel.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;
    // Indexed by the channel's raw value; the entries from 2^bits up stay unused.
    std::array<std::uint8_t, 256> widened{};  // for bits <= 8

    // Expects a mask whose set bits are one run, as checkMasks ensures, since the bit count is
    // used as the run's length. A zero mask leaves early: it would give a shift of 32, which is
    // undefined for a 32-bit value.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        bits = std::popcount(mask);
        if (bits > 8) return;
        // Bit replication: the n bits, then their top bits again, until 8 are filled.
        for (std::uint32_t v = 0; v < (1u << bits); ++v) {
            std::uint32_t out = 0;
            // For 5 bits and v = 22 (10110), the first pass has at = 3 and gives 176, the second
            // has at = -2 and adds 22 >> 2 = 5, so the result is 181. The largest value becomes
            // 255 and zero stays 0, whatever the bit count. The loop ends once a copy reaches bit
            // 0.
            for (int at = 8 - bits;; at -= bits) {
                out |= at >= 0 ? v << at : v >> -at;
                if (at <= 0) break;
            }
            widened[v] = std::uint8_t(out);
        }
    }

    std::uint8_t operator()(std::uint32_t pixel) const {
        if (mask == 0) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        // Channels wider than 8 bits keep their top 8: a 10-bit value of 1023 becomes 1023 >> 2 =
        // 255.
        return bits <= 8 ? widened[v] : std::uint8_t(v >> (bits - 8));
    }
};

// Whether the set bits form one run. Shifted down, a run is 2^n - 1, which shares no bit with its
// successor: 0x07E0 gives 0x3F & 0x40 = 0, while 0x05 gives 5 & 6 = 4. Zero passes as an absent
// channel and must be caught before the shift.
bool contiguous(std::uint32_t mask) {
    if (mask == 0) return true;
    const std::uint64_t run = std::uint64_t(mask >> std::countr_zero(mask));
    return (run & (run + 1)) == 0;
}

std::string compressionKind(std::uint32_t compression, unsigned bits) {
    switch (compression) {
        case kJpeg: return "JPEG inside a BMP (BI_JPEG)";
        case kPng: return "PNG inside a BMP (BI_PNG)";
        case kCmyk: return "CMYK BMP (BI_CMYK)";
        case kCmykRle8: return "CMYK BMP (BI_CMYKRLE8)";
        case kCmykRle4: return "CMYK BMP (BI_CMYKRLE4)";
        default: return "BMP compression " + std::to_string(compression) + " (" + std::to_string(bits) + "-bit)";
    }
}

// The header fields as stored, widened so that they can be checked and negated without overflow.
// Nothing here has been judged yet; that is for checkKind and readLayout.
struct Header {
    std::uint32_t offBits = 0, headerSize = 0;
    std::int64_t width = 0, height = 0;  // height as stored: negative for top-down
    unsigned planes = 0, bits = 0;
    std::uint32_t compression = kRgb, colorsUsed = 0;
    std::uint32_t masks[4] = {};  // red, green, blue, alpha, as far as the header holds them
    unsigned masksInHeader = 0;
};

// Reads the file header and the info header of whichever size, and leaves the source just after
// them. Offsets into `info` count from the start of the info header, whose first 4 bytes, its
// size, were read along with the file header; hence the reads into info + 4.
Header readHeader(Source& in, const std::string& name) {
    std::uint8_t file[kFileHeaderSize + 4];
    std::uint8_t info[124] = {};
    // The signature is read and checked alone, so that a very short file of another kind is called
    // not a BMP rather than a truncated one.
    in.read(file, 2);
    if (file[0] != 'B' || file[1] != 'M') refuse(name, "not a BMP file");
    in.read(file + 2, sizeof file - 2);
    Header h;
    h.offBits = le32(file + 10);
    h.headerSize = le32(file + 14);
    const std::uint32_t size = h.headerSize;
    // Sizes 16 to 64 count as OS/2 2.x, except the three that the Windows headers use. They are
    // recognised only to be refused by name further down.
    const bool os2v2 = size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
    if (size != kCoreHeaderSize && size != 40 && size != 52 && size != 56 && size != 108 && size != 124 && !os2v2)
        refuse(name, "unknown BMP header size " + std::to_string(size));
    // The sizes let through are at most 124, so this stays within `info`.
    in.read(info + 4, size - 4);

    // Sizes are unsigned 16-bit here, so such a file cannot be top-down; compression, colour count
    // and masks keep their defaults.
    if (size == kCoreHeaderSize) {
        h.width = le16(info + 4);
        h.height = le16(info + 6);
        h.planes = le16(info + 8);
        h.bits = le16(info + 10);
        return h;
    }
    // The cast to a signed 32-bit value is what makes a top-down file's height negative.
    h.width = std::int32_t(le32(info + 4));
    h.height = std::int32_t(le32(info + 8));
    h.planes = le16(info + 12);
    h.bits = le16(info + 14);
    // A header shorter than 20 bytes ends before this field.
    h.compression = size >= 20 ? le32(info + 16) : kRgb;
    if (os2v2) {
        // Compared as plain numbers, because in this header 3 and 4 do not mean bit fields and
        // JPEG.
        if (h.compression == 3) refuse(name, "OS/2 2.x Huffman 1D compression is not supported");
        if (h.compression == 4) refuse(name, "OS/2 2.x RLE24 compression is not supported");
        refuse(name, "OS/2 2.x BMP header (" + std::to_string(size) + " bytes) is not supported");
    }
    h.colorsUsed = le32(info + 32);
    // The masks begin at offset 40, so a 52-byte header holds three of them and a 56-byte or
    // longer one also holds alpha. With a 40-byte header they follow it in the file, and
    // readLayout reads them.
    h.masksInHeader = size >= 56 ? 4 : size >= 52 ? 3 : 0;
    for (unsigned i = 0; i < h.masksInHeader; ++i) h.masks[i] = le32(info + 40 + 4 * i);
    return h;
}

// The kind of picture the header describes, or a refusal.
void checkKind(const Header& h, const std::string& name) {
    // The order of the checks matters: the OS/2 meanings of codes 3 and 4 must be tried before the
    // general compression test, which would let 3 through and call 4 a JPEG.
    const bool core = h.headerSize == kCoreHeaderSize;
    const std::uint32_t c = h.compression;
    const unsigned bits = h.bits;
    if (h.planes != 1) refuse(name, "BMP has " + std::to_string(h.planes) + " planes, not 1");
    // The same codes mean other things in OS/2 2.x files.
    if (c == kBitfields && bits == 1) refuse(name, "OS/2 2.x Huffman 1D compression is not supported");
    if (c == kJpeg && bits == 24) refuse(name, "OS/2 2.x RLE24 compression is not supported");
    if (c != kRgb && c != kRle8 && c != kRle4 && c != kBitfields && c != kAlphaBitfields)
        refuse(name, compressionKind(c, bits) + " is not supported");
    if (bits == 64) refuse(name, "64-bit BMP is not supported");
    const bool known = core ? bits == 1 || bits == 4 || bits == 8 || bits == 24
                            : bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!known) refuse(name, std::to_string(bits) + "-bit BMP" + (core ? " (OS/2 1.x header)" : "") + " is not supported");
    if (c == kRle8 && bits != 8) refuse(name, "RLE8 compression with " + std::to_string(bits) + "-bit pixels");
    if (c == kRle4 && bits != 4) refuse(name, "RLE4 compression with " + std::to_string(bits) + "-bit pixels");
    // Past this point bit-field pixels have 16, 24 or 32 bits, which checkMasks and
    // decodeMaskedRow count on.
    if ((c == kBitfields || c == kAlphaBitfields) && bits <= 8)
        refuse(name, "bit-field masks with " + std::to_string(bits) + "-bit pixels");
    if (h.width <= 0) refuse(name, "BMP width " + std::to_string(h.width) + " is not positive");
    if (h.height == 0) refuse(name, "BMP height is 0");
    // Its magnitude, 2147483648, is one more than a 32-bit int can hold, and rows are numbered in
    // int.
    if (h.height == std::numeric_limits<std::int32_t>::min()) refuse(name, "BMP height out of range");
    // decodeRle counts its rows from the bottom only.
    if (h.height < 0 && (c == kRle8 || c == kRle4)) refuse(name, "top-down BMP with RLE compression");
}

void checkMasks(const std::uint32_t masks[4], unsigned bits, const std::string& name) {
    // 32 bits need a case of their own, as shifting a 32-bit value by 32 is undefined. For 16 bits
    // this gives 0xFFFF.
    const std::uint32_t fits = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    for (int i = 0; i < 4; ++i) {
        if (masks[i] & ~fits)
            refuse(name, "BMP colour mask " + hex32(masks[i]) + " does not fit in " + std::to_string(bits) + "-bit pixels");
        if (!contiguous(masks[i])) refuse(name, "BMP colour mask " + hex32(masks[i]) + " is not contiguous");
    }
    // One or two colours may lack a mask and then read as 0, but not all three. A zero alpha mask
    // means an opaque picture.
    if ((masks[0] | masks[1] | masks[2]) == 0) refuse(name, "BMP colour masks are all zero");
    const std::uint32_t overlap = (masks[0] & masks[1]) | (masks[0] & masks[2]) | (masks[1] & masks[2]) |
                                  (masks[3] & (masks[0] | masks[1] | masks[2]));
    if (overlap) refuse(name, "BMP colour masks overlap");
}

// Entries as the picture holds its pixels: blue, green, red, alpha.
using Palette = std::array<std::array<std::uint8_t, 4>, 256>;

// The leftmost pixel sits in the highest bits of its byte. At 4 bits, pixel 3 is the low half of
// src[1]; at 1 bit, pixel 5 is src[0] >> 2. An index is at most 255 and the palette has 256
// entries, so no index needs a check.
void decodePaletteRow(const std::uint8_t* src, unsigned bits, const Palette& palette, std::uint8_t* dst,
                      std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        unsigned index;
        if (bits == 8)
            index = src[x];
        else if (bits == 4)
            index = (src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
        else
            index = (src[x / 8] >> (7 - x % 8)) & 1;
        std::memcpy(dst + 4 * x, palette[index].data(), 4);
    }
}

// channels: red, green, blue, alpha.
void decodeMaskedRow(const std::uint8_t* src, unsigned bits, const Channel* channels, bool alpha, std::uint8_t* dst,
                     std::size_t width) {
    const std::size_t step = bits / 8;
    for (std::size_t x = 0; x < width; ++x, src += step, dst += 4) {
        // Only the bytes of the pixel itself are read, so the last pixel of a row without padding
        // does not reach past the row's end.
        std::uint32_t v = std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8;
        if (step >= 3) v |= std::uint32_t(src[2]) << 16;
        if (step == 4) v |= std::uint32_t(src[3]) << 24;
        // The picture holds blue first while the channels start with red, hence the reversed
        // indices.
        dst[0] = channels[2](v);
        dst[1] = channels[1](v);
        dst[2] = channels[0](v);
        dst[3] = alpha ? channels[3](v) : 255;
    }
}

// The common 24-bit and opaque 32-bit pixels, already blue, green, red.
void decodeBgrRow(const std::uint8_t* src, std::size_t step, std::uint8_t* dst, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x, src += step, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

// RLE8 or RLE4 data into a picture that starts all transparent black (set
// here, as the data may leave any pixel unset). Rows
// go bottom-up and only forward, so each pixel is set at most once; the
// result is how many were set. Pixels past the end of a row (common writers
// encode the row's padding as pixels) are dropped: a run is cut at the
// row's end, and the position stays there until the end of the line. A
// delta that leaves the picture, and data past its last row, are refused.
std::uint64_t decodeRle(Source& in, bool rle4, const Palette& palette, Picture& picture, const std::string& name) {
    // The caller must have allocated the picture already; its size is what bounds everything the
    // data does.
    const std::size_t width = std::size_t(picture.width()), height = std::size_t(picture.height());
    std::memset(picture.data(), 0, picture.size());
    std::size_t x = 0, row = 0;  // row counted from the bottom
    std::uint64_t set = 0;
    // Sets one pixel and steps right. The row is checked before the column, so data past the last
    // row is refused even where the pixel would have been dropped.
    auto put = [&](unsigned index) {
        if (row >= height) refuse(name, "RLE data past the last row");
        if (x >= width) return;
        std::memcpy(picture.at(int(x), int(height - 1 - row)), palette[index].data(), 4);
        ++x;
        ++set;
    };
    for (;;) {
        // Each pair is a count and a value; the two reads happen in this order because declarators
        // are evaluated one after another.
        const unsigned count = in.byte(), value = in.byte();
        if (count > 0) {
            // In RLE4 the value holds two indices that alternate, high half first: count 3 with
            // value 0x12 gives 1, 2, 1.
            for (unsigned i = 0; i < count; ++i) put(rle4 ? (i % 2 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        switch (value) {
            case 0:  // end of line
                // After the last row one end of line is accepted and leaves row equal to height; a
                // second one is refused.
                if (row >= height) refuse(name, "RLE data past the last row");
                ++row;
                x = 0;
                break;
            case 1:  // end of bitmap
                return set;
            case 2: {  // delta: right and up
                x += in.byte();
                row += in.byte();
                // Checked after each delta, so the position cannot run away over many of them.
                // Resting at the start of the row past the last is allowed, as after an ordinary
                // end of line.
                if (x > width || row > height || (row == height && x > 0))
                    refuse(name, "RLE delta moves outside the picture");
                break;
            }
            default: {  // absolute run of `value` pixels, padded to 2 bytes
                const unsigned bytes = rle4 ? (value + 1) / 2 : value;
                for (unsigned i = 0; i < bytes; ++i) {
                    const unsigned b = in.byte();
                    if (!rle4) {
                        put(b);
                    } else {
                        put(b >> 4);
                        // An odd run leaves the last low half unused. For 5 pixels there are 3
                        // bytes, and at i = 2 the test 5 < 5 fails, so only the high half counts.
                        if (2 * i + 1 < value) put(b & 0x0F);
                    }
                }
                // Without dropping this byte, each pair after an odd-length run would be read one
                // byte off.
                if (bytes % 2) in.byte();
                break;
            }
        }
    }
}

}  // namespace

// Looks at the signature alone, and at the length first, so `head` may hold fewer than two bytes.
bool looksLikeBmp(const std::uint8_t* head, std::size_t n) { return n >= 2 && head[0] == 'B' && head[1] == 'M'; }

namespace {

// What the headers say of the pixels, checked; the source is left at the
// first byte of the pixels.
struct Layout {
    // rowBytes is a row with its padding to 4 bytes, usedBytes the part that holds pixels. They
    // differ so that the final row in the file may end without its padding.
    std::uint64_t width = 0, height = 0, rowBytes = 0, usedBytes = 0, offBits = 0;
    bool topDown = false, rle = false, rle4 = false, alpha = false, bgr = false;
    unsigned bits = 0;
    std::uint32_t masks[4] = {};
    Palette palette;

    // One row of the file into BGRA.
    void decode(const std::uint8_t* src, std::uint8_t* dst, const Channel* channels) const {
        // Paletted pixels never look at the channels. The bgr case gives the same bytes as the
        // masked one without the mask work.
        if (bits <= 8)
            decodePaletteRow(src, bits, palette, dst, std::size_t(width));
        else if (bgr)
            decodeBgrRow(src, bits / 8, dst, std::size_t(width));
        else
            decodeMaskedRow(src, bits, channels, alpha, dst, std::size_t(width));
    }
};

// Works in the order of the file, since the source cannot go back: headers, then any masks, then
// the palette, then a skip to the pixels. The offsets and sizes are checked before the masks and
// palette are read.
Layout readLayout(Source& in, const std::string& name, std::uint64_t maxPixels) {
    Layout l;
    Header h = readHeader(in, name);
    checkKind(h, name);
    const bool core = h.headerSize == kCoreHeaderSize;
    const unsigned bits = h.bits;
    const std::uint32_t c = h.compression;
    const std::uint64_t width = std::uint64_t(h.width);
    const std::uint64_t height = std::uint64_t(h.height < 0 ? -h.height : h.height);
    const bool topDown = h.height < 0;

    // Masks that follow a header too short to hold them.
    const unsigned masksNeeded = c == kBitfields ? 3 : c == kAlphaBitfields ? 4 : 0;
    // A 40-byte header with bit fields needs 3 masks and holds none, so 12 more bytes follow it.
    // Headers of 56 bytes or more hold all four.
    const unsigned masksAfter = masksNeeded > h.masksInHeader ? masksNeeded - h.masksInHeader : 0;
    const std::uint64_t headersEnd = kFileHeaderSize + std::uint64_t(h.headerSize) + 4u * masksAfter;

    // The palette: biClrUsed entries (all 2^bits when 0) of 4 bytes; in
    // OS/2 1.x files, the 3-byte entries that fit before the pixels.
    std::uint64_t paletteEntries = 0, entryBytes = core ? 3 : 4;
    // Above 8 bits a palette is not read; whatever lies between the headers and the pixels is
    // skipped.
    if (bits <= 8) {
        if (core) {
            if (h.offBits < headersEnd)
                refuse(name, "BMP pixel offset " + std::to_string(h.offBits) + " lies inside the headers");
            // The pixel offset must be checked before this subtraction, which is unsigned and
            // would wrap to a huge count.
            paletteEntries = std::min<std::uint64_t>(1u << bits, (h.offBits - headersEnd) / 3);
        } else {
            paletteEntries = h.colorsUsed ? h.colorsUsed : 1u << bits;
        }
    }
    const std::uint64_t paletteEnd = headersEnd + paletteEntries * entryBytes;
    if (h.offBits < headersEnd)
        refuse(name, "BMP pixel offset " + std::to_string(h.offBits) + " lies inside the headers");
    // Also bounds a large stored colour count, as the whole palette has to fit before a 32-bit
    // offset.
    if (h.offBits < paletteEnd)
        refuse(name, "BMP pixel offset " + std::to_string(h.offBits) + " lies inside the palette");

    // Rounds up to whole 32-bit units. Five pixels of 24 bits are 120 bits, so (120 + 31) / 32 * 4
    // = 16 bytes, of which 15 are used. With both sides below 2^31 and at most 32 bits, neither
    // this nor the product below can overflow 64 bits.
    const std::uint64_t rowBytes = (width * bits + 31) / 32 * 4;
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (rowBytes * height > kMaxPixelBytes)
        refuse(name, "BMP of " + size + " at " + std::to_string(bits) + " bits is larger than a BMP file can hold");
    // The limits every reader applies, before anything large is allocated.
    checkPictureSize(std::int64_t(width), std::int64_t(height), name, maxPixels);

    for (unsigned i = 0; i < masksAfter; ++i) {
        std::uint8_t m[4];
        in.read(m, 4);
        h.masks[h.masksInHeader + i] = le32(m);
    }
    std::uint32_t masks[4] = {};
    bool alpha = false;
    if (masksNeeded) {
        // Takes all four, so an alpha mask found in a longer header counts even where the
        // compression code asks for three only. Without bit fields the header's masks are ignored
        // and the pixels are opaque.
        std::copy(h.masks, h.masks + 4, masks);
        checkMasks(masks, bits, name);
        alpha = masks[3] != 0;
    } else if (bits == 16) {
        // Five bits each for red, green and blue; the top bit is ignored.
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }

    // Missing entries and indices past the palette are opaque black.
    Palette palette;
    palette.fill({0, 0, 0, 255});
    for (std::uint64_t i = 0; i < paletteEntries; ++i) {
        std::uint8_t e[4];
        in.read(e, std::size_t(entryBytes));
        // Entries past 256 are still read, to keep the source in step, but dropped. The fourth
        // byte of an entry is not used as alpha.
        if (i < palette.size()) palette[i] = {e[0], e[1], e[2], 255};
    }
    // The source now stands exactly at paletteEnd, which was checked to be no later than offBits,
    // so the difference cannot wrap.
    in.skip(h.offBits - in.offset());
    l.width = width, l.height = height, l.rowBytes = rowBytes, l.usedBytes = std::size_t((width * bits + 7) / 8);
    l.offBits = h.offBits, l.topDown = topDown, l.bits = bits, l.alpha = alpha;
    l.rle = c == kRle8 || c == kRle4, l.rle4 = c == kRle4;
    std::copy(masks, masks + 4, l.masks);
    l.bgr = (bits == 24 || bits == 32) && !alpha && masks[0] == 0xFF0000 && masks[1] == 0x00FF00 &&
            masks[2] == 0x0000FF;
    l.palette = palette;
    return l;
}

}  // namespace


// Decodes the whole picture in one forward pass, so it needs no reading at offsets. Any fault is
// thrown, and no partly decoded picture is returned.
Picture readBmp(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    Source in(read, name);
    const Layout l = readLayout(in, name, maxPixels);
    Picture picture;
    allocatePicture(picture, std::int64_t(l.width), std::int64_t(l.height), name, maxPixels);
    picture.hasAlpha = l.alpha;

    if (l.rle) {
        // Pixels the data never sets stay transparent black.
        if (decodeRle(in, l.rle4, l.palette, picture, name) < l.width * l.height) picture.hasAlpha = true;
        return picture;
    }

    const Channel channels[4] = {Channel(l.masks[0]), Channel(l.masks[1]), Channel(l.masks[2]), Channel(l.masks[3])};
    // One row buffer serves for all rows; the decoders touch only the first usedBytes of it.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(l.rowBytes));
    for (std::uint64_t i = 0; i < l.height; ++i) {
        // The last row's padding may be missing.
        in.read(row.data(), i + 1 < l.height ? row.size() : std::size_t(l.usedBytes));
        const std::uint64_t y = l.topDown ? i : l.height - 1 - i;
        l.decode(row.data(), picture.row(int(y)), channels);
    }
    return picture;
}

namespace {

// How writeBmp lays a picture out: its headers (and palette), then rows of
// rowBytes bottom-up from offBits.
class BmpLayout {
public:
    // Chooses one of three forms: 32-bit with masks where there is alpha, 8-bit with a grey
    // palette, or plain 24-bit. Alpha wins over grey. The sizes are checked before they are cast
    // to unsigned.
    BmpLayout(int width, int height, bool alpha, bool grey) : alpha_(alpha), grey_(!alpha && grey), width_(width) {
        const std::string size = std::to_string(width) + " x " + std::to_string(height);
        if (width <= 0 || height <= 0) throw Failure(1, "picture of " + size + " cannot be written as a BMP");
        const std::uint32_t headerSize = alpha ? 108 : 40;
        const std::uint32_t paletteSize = grey_ ? 256 * 4 : 0;
        const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
        // For a width of 5, a grey row takes 8 bytes and a 24-bit one 16; a 32-bit row is a
        // multiple of 4 already.
        rowBytes_ = alpha ? w * 4 : (w * (grey_ ? 1 : 3) + 3) / 4 * 4;
        offBits_ = kFileHeaderSize + headerSize + paletteSize;
        // The headers are counted in, because the file's total size must fit the 32-bit field at
        // offset 2.
        if (offBits_ + rowBytes_ * h > kMaxPixelBytes)
            throw Failure(1, "picture of " + size + " is too large for a BMP file");
        // Zero-filled, so the fields not set below are 0.
        head_.assign(std::size_t(offBits_), 0);
        std::uint8_t* head = head_.data();
        head[0] = 'B';
        head[1] = 'M';
        put32(head + 2, std::uint32_t(offBits_ + rowBytes_ * h));
        put32(head + 10, std::uint32_t(offBits_));
        std::uint8_t* info = head + kFileHeaderSize;
        put32(info, headerSize);
        put32(info + 4, std::uint32_t(w));
        put32(info + 8, std::uint32_t(h));  // bottom-up
        put16(info + 12, 1);
        put16(info + 14, alpha ? 32 : grey_ ? 8 : 24);
        put32(info + 16, alpha ? kBitfields : kRgb);
        put32(info + 20, std::uint32_t(rowBytes_ * h));
        put32(info + 24, 2835);  // 72 dots per inch
        put32(info + 28, 2835);
        if (alpha) {
            put32(info + 40, 0x00FF0000);
            put32(info + 44, 0x0000FF00);
            put32(info + 48, 0x000000FF);
            put32(info + 52, 0xFF000000);
            put32(info + 56, 0x73524742);  // LCS_sRGB
        }
        if (grey_) {
            put32(info + 32, 256);  // colours used
            // Entry v is the grey v, so a pixel's level is its index: v = 16 gives 0x101010, with
            // the fourth byte 0.
            for (unsigned v = 0; v < 256; ++v) put32(info + headerSize + 4 * v, v * 0x010101u);
        }
    }

    const std::vector<std::uint8_t>& head() const { return head_; }
    std::uint64_t offBits() const { return offBits_; }
    std::size_t rowBytes() const { return std::size_t(rowBytes_); }

    // One BGRA row as the file holds it (the padding left as it is).
    void pack(const std::uint8_t* src, std::uint8_t* dst) const {
        if (alpha_) {
            std::memcpy(dst, src, std::size_t(width_) * 4);
        } else if (grey_) {
            // Takes the green byte for the grey level, which loses nothing only where blue, green
            // and red are equal.
            for (int x = 0; x < width_; ++x, src += 4) *dst++ = src[1];
        } else {
            for (int x = 0; x < width_; ++x, src += 4) {
                *dst++ = src[0];
                *dst++ = src[1];
                *dst++ = src[2];
            }
        }
    }

private:
    bool alpha_, grey_;
    int width_;
    std::uint64_t rowBytes_ = 0, offBits_ = 0;
    std::vector<std::uint8_t> head_;
};

// Rows at their offsets in a chunk of about this many bytes at once.
constexpr std::size_t kChunk = std::size_t(1) << 20;

// Gives rows from the top down. A top-down file is read straight on through the source; a
// bottom-up one through readAt, a chunk at a time.
class BmpRowReader : public RowReader {
public:
    // The members are initialised in the order they are declared, and each needs the one before:
    // the source refers to name_, the layout is read through the source, and the channels come
    // from the layout. `read` is held by reference, so it must outlive this reader.
    BmpRowReader(const ReadFn& read, const ReadAtFn& readAt, const std::string& name, std::uint64_t maxPixels)
        : name_(name), in_(read, name_), readAt_(readAt), l_(readLayout(in_, name_, maxPixels)),
          channels_{Channel(l_.masks[0]), Channel(l_.masks[1]), Channel(l_.masks[2]), Channel(l_.masks[3])} {
        width_ = int(l_.width), height_ = int(l_.height);
        metadata_.hasAlpha = l_.alpha;
        // A palette of greys (missing entries are black).
        grey_ = l_.bits <= 8 && std::all_of(l_.palette.begin(), l_.palette.end(),
                                            [](const auto& e) { return e[0] == e[1] && e[1] == e[2]; });
        // A row of 3000 bytes gives 1048576 / 3000 = 349 rows a chunk. The clamp allows at least
        // one row, however long, and no more than the picture has.
        chunkRows_ = std::size_t(std::clamp<std::uint64_t>(kChunk / l_.rowBytes, 1, l_.height));
        chunk_.resize(std::size_t(l_.rowBytes) * (l_.topDown ? 1 : chunkRows_));
    }
    // Read by the whole reader: RLE, and bottom-up where the file cannot
    // be read at offsets.
    bool streams() const { return !l_.rle && (l_.topDown || readAt_); }

    void read(std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        // Asking for too many rows is a caller's mistake, not a fault of the file, hence the
        // different exception.
        if (std::uint64_t(y_) + std::uint64_t(count) > l_.height) throw std::logic_error("more rows than the BMP's");
        if (l_.topDown) {
            for (int r = 0; r < count; ++r, ++y_) {
                // The last row's padding may be missing.
                in_.read(chunk_.data(), std::uint64_t(y_) + 1 < l_.height ? chunk_.size() : std::size_t(l_.usedBytes));
                l_.decode(chunk_.data(), top + std::ptrdiff_t(r) * stride, channels_);
            }
            return;
        }
        for (int r = 0; r < count;) {
            // Rows y_ to y_ + n - 1 lie in the file the other way up, the
            // last of them first.
            const std::size_t n = std::min<std::size_t>(chunkRows_, std::size_t(count - r));
            // With a height of 10, y_ = 0 and n = 4, first is 6: file rows 6 to 9 are read, and
            // picture row 0 is file row 9.
            const std::uint64_t first = l_.height - 1 - (std::uint64_t(y_) + n - 1);
            // Only the last row in the file may lack its padding, so only a chunk that reaches it
            // asks for less. Asking for the full row there would refuse files that are complete
            // but for the padding.
            const std::size_t want = (n - 1) * std::size_t(l_.rowBytes) +
                                     (first + n == l_.height ? std::size_t(l_.usedBytes) : std::size_t(l_.rowBytes));
            if (readAt_(chunk_.data(), want, l_.offBits + first * l_.rowBytes) < want)
                refuse(name_, "truncated BMP file");
            for (std::size_t k = 0; k < n; ++k)
                l_.decode(chunk_.data() + (n - 1 - k) * std::size_t(l_.rowBytes),
                          top + std::ptrdiff_t(r + int(k)) * stride, channels_);
            r += int(n);
            y_ += int(n);
        }
    }
    bool finish() override { return false; }

private:
    // A copy, declared ahead of in_, which keeps a reference to it. Moving or copying the reader
    // would leave that reference pointing at the old object.
    std::string name_;
    Source in_;
    ReadAtFn readAt_;
    Layout l_;
    Channel channels_[4];
    std::size_t chunkRows_ = 1;
    std::vector<std::uint8_t> chunk_;
    int y_ = 0;
};

// Takes rows from the top down and puts them at their bottom-up offsets. Nothing is held back
// between calls: each one writes out all the rows it was given.
class BmpRowWriter : public RowWriter {
public:
    BmpRowWriter(const WriteFn& write, const WriteAtFn& writeAt, bool alpha, int width, int height, bool grey)
        : writeAt_(writeAt), layout_(width, height, alpha, grey), height_(height) {
        // This is the parameter, not the method of the same name. The headers go out first, and
        // layout_ has by then refused a height below 1, which the clamp below relies on.
        write(layout_.head().data(), layout_.head().size());
        chunkRows_ = std::clamp<std::size_t>(kChunk / layout_.rowBytes(), 1, std::size_t(height));
        chunk_.assign(layout_.rowBytes() * chunkRows_, 0);
    }
    void write(const std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        if (y_ + count > height_) throw std::logic_error("more rows than the BMP's");
        for (int r = 0; r < count;) {
            const std::size_t n = std::min<std::size_t>(chunkRows_, std::size_t(count - r));
            // Packs the chunk upside down, so that its rows lie in the buffer in file order and go
            // out in one write. Each row starts at a multiple of rowBytes, so the padding between
            // them stays zero.
            for (std::size_t k = 0; k < n; ++k)
                layout_.pack(top + std::ptrdiff_t(r + int(k)) * stride, chunk_.data() + (n - 1 - k) * layout_.rowBytes());
            const std::uint64_t first = std::uint64_t(height_) - 1 - (std::uint64_t(y_) + n - 1);
            writeAt_(chunk_.data(), n * layout_.rowBytes(), layout_.offBits() + first * layout_.rowBytes());
            r += int(n);
            y_ += int(n);
        }
    }
    void finish() override {
        // Rows never given would leave part of the pixel array unwritten, although the headers
        // already state its full size.
        if (y_ != height_) throw std::logic_error("fewer rows than the BMP's");
    }

private:
    WriteAtFn writeAt_;
    BmpLayout layout_;
    int height_, y_ = 0;
    std::size_t chunkRows_ = 1;
    std::vector<std::uint8_t> chunk_;
};

}  // namespace

// Needs only forward writing: the headers, then the rows from the bottom one up, which is the
// order of the file.
void writeBmp(const WriteFn& write, const Picture& picture) {
    const BmpLayout layout(picture.width(), picture.height(), picture.hasAlpha, pictureIsGrey(picture));
    write(layout.head().data(), layout.head().size());
    // The picture's memory is a bottom-up 32-bit BMP's pixel array already.
    if (picture.hasAlpha) return write(picture.data(), picture.size());
    // Zeroed once; pack leaves the padding alone, so it is zero in each row.
    std::vector<std::uint8_t> row(layout.rowBytes(), 0);
    for (int i = 0; i < picture.height(); ++i) {
        layout.pack(picture.row(picture.height() - 1 - i), row.data());
        write(row.data(), row.size());
    }
}

std::unique_ptr<RowReader> readBmpRows(const ReadFn& read, const ReadAtFn& readAt, const std::string& name,
                                       std::uint64_t maxPixels) {
    auto reader = std::make_unique<BmpRowReader>(read, readAt, name, maxPixels);
    // The headers have already been taken through `read` by now, so a caller that turns to readBmp
    // after a null result must start the reading again from the beginning of the file.
    if (!reader->streams()) return nullptr;
    return reader;
}

// Only hasAlpha is used of the metadata. `grey` must be true only if all the rows to come are
// grey, as the form is fixed here before any of them is seen.
std::unique_ptr<RowWriter> writeBmpRows(const WriteFn& write, const WriteAtFn& writeAt, const Picture& metadata,
                                        int width, int height, bool grey) {
    return std::make_unique<BmpRowWriter>(write, writeAt, metadata.hasAlpha, width, height, grey);
}

}  // namespace pixhost
