// WebP fixtures written through libwebp's encoder from known pixels, and
// GIF fixtures written byte by byte here (giflib's encoder is not built for
// Windows), each with the pixels it must decode to, and hostile ones.
#include <cstring>

#include "codecs.h"
#include "picture_fixtures.h"

namespace pixhost::fixtures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A smooth ramp, which lossy coding keeps close.
RgbaPixels ramp(int w, int h, bool alpha) {
    // Smooth only while no channel passes 255 and wraps. At 24 x 16 the highest values are red
    // 132, green 135 and alpha 169; with alpha the width can go up to 52.
    RgbaPixels p{w, h, alpha, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.rgba.insert(p.rgba.end(), {std::uint8_t(40 + x * 4), std::uint8_t(60 + y * 5), std::uint8_t(120),
                                         std::uint8_t(alpha ? 100 + x * 3 : 255)});
    return p;
}

// Values wrap at 256 and jump between neighbours, so this suits lossless coding. With alpha, the
// first pixel is fully transparent yet has green 7, and a fixture that expects this pattern
// expects that hidden colour too.
RgbaPixels pattern(int w, int h, bool alpha) {
    RgbaPixels p{w, h, alpha, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.rgba.insert(p.rgba.end(), {std::uint8_t(x * 37 + y * 11), std::uint8_t(y * 53 + 7),
                                         std::uint8_t(x * y * 5), std::uint8_t(alpha ? (x + y) * 40 % 256 : 255)});
    return p;
}

Bytes webpOf(const Picture& picture, int quality, bool lossless) {
    Bytes out;
    // The encoder hands its output to the callback, which appends it, so the result is right
    // however many pieces arrive.
    writeWebp([&](const void* p, std::size_t n) {
        out.insert(out.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    }, picture, quality, lossless, "fixture");
    return out;
}

// Unlike the TIFF helper of the same name, this takes bytes already encoded. A tolerance of 0 asks
// for exact pixels.
PictureFixture valid(const std::string& name, Bytes bytes, RgbaPixels expected, int tolerance = 0) {
    PictureFixture f;
    f.name = name;
    f.bytes = std::move(bytes);
    f.expected = std::move(expected);
    f.tolerance = tolerance;
    return f;
}

// A GIF written by hand. LZW codes stay 9 bits wide: 8-bit literals, with a
// clear code before the table would grow.
struct GifFrame {
    // The frame's place on the screen; indices must hold width * height entries, as the
    // interlacing in gifOf slices them by row.
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // row by row, as shown
    Bytes localTable = {};              // RGB triples; empty: the global one
    bool interlaced = false;
    // transparent is a palette index, or -1 for none; delay is in hundredths of a second.
    int transparent = -1, disposal = 0, delay = 0;
};

// Low byte first, as GIF stores its numbers: 300 becomes 0x2C, 0x01. Bits above the sixteenth are
// dropped.
void put16(Bytes& b, int v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

// 2, 4, ... 256 entries: the size field of a table of n colours.
int tableBits(std::size_t colours) {
    // Finds the smallest field whose table of 2 << bits entries holds the colours: 20 colours give
    // 4, a table of 32, and 5 give 2, a table of 8.
    int bits = 0;
    while ((std::size_t(2) << bits) < colours) ++bits;
    return bits;
}

void putTable(Bytes& b, Bytes table) {
    // Padded with black to the size that tableBits announces, or the decoder would take the
    // following bytes for colours: 20 colours fill 60 bytes and grow to 96.
    table.resize(std::size_t(3) << (tableBits(table.size() / 3) + 1), 0);
    b.insert(b.end(), table.begin(), table.end());
}

Bytes lzw(const std::vector<std::uint8_t>& indices) {
    Bytes data;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](std::uint32_t c) {
        // Codes are packed from the low bit up. Fewer than 8 bits wait between calls, so at most
        // 16 are held. The first clear code, 256, puts out a 0 byte and leaves a single 1 bit
        // waiting.
        bits |= c << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8) data.push_back(std::uint8_t(bits));
    };
    code(256);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // A decoder adds a table entry for each code after the first since a clear, starting at
        // 258, and moves to 10-bit codes when the 9-bit ones run out. 250 literals reach only
        // entry 506, so the width holds. The test for i > 0 avoids a second clear at the start.
        if (i > 0 && i % 250 == 0) code(256);
        code(indices[i]);
    }
    code(257);
    // The end code can leave part of a byte, which is written with zeros above it.
    if (count > 0) data.push_back(std::uint8_t(bits));
    Bytes blocks{8};  // the minimum code size
    // Data goes in blocks of at most 255 bytes, each after its length, and a zero length ends
    // them. For 1200 pixels there are 1206 codes, or 1357 bytes: five full blocks and one of 82.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        blocks.push_back(std::uint8_t(n));
        blocks.insert(blocks.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    }
    blocks.push_back(0);
    return blocks;
}

Bytes gifOf(int width, int height, const Bytes& globalTable, const std::vector<GifFrame>& frames, int loops = -1) {
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    put16(b, width);
    put16(b, height);
    // 0x80 says that a global table follows, 0x70 gives 8 bits of colour resolution, and the low
    // bits give the table's size: 20 colours make 0xF4.
    b.push_back(globalTable.empty() ? 0 : std::uint8_t(0xF0 | tableBits(globalTable.size() / 3)));
    b.insert(b.end(), {0, 0});
    if (!globalTable.empty()) putTable(b, globalTable);
    // The looping extension is left out when loops is negative; a count of 0 means to repeat for
    // ever.
    if (loops >= 0) {
        b.insert(b.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
        put16(b, loops);
        b.push_back(0);
    }
    for (const GifFrame& f : frames) {
        // The control block comes before the image it applies to. Disposal starts at bit 2, and
        // bit 0 says whether the transparent index counts; without it the index is written as 0.
        b.insert(b.end(), {0x21, 0xF9, 4, std::uint8_t(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0))});
        put16(b, f.delay);
        b.insert(b.end(), {std::uint8_t(f.transparent >= 0 ? f.transparent : 0), 0});
        b.push_back(0x2C);
        put16(b, f.left);
        put16(b, f.top);
        put16(b, f.width);
        put16(b, f.height);
        // 0x80 marks a local table and 0x40 interlacing; a local table of 5 colours that is not
        // interlaced gives 0x82.
        b.push_back(std::uint8_t((f.localTable.empty() ? 0 : 0x80 | tableBits(f.localTable.size() / 3)) |
                                 (f.interlaced ? 0x40 : 0)));
        if (!f.localTable.empty()) putTable(b, f.localTable);
        std::vector<std::uint8_t> stored;
        if (f.interlaced) {
            static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            // Rows are stored in four passes while indices stays in display order, so the expected
            // pixels need no reordering. For 11 rows the order is 0, 8, then 4, then 2, 6, 10,
            // then 1, 3, 5, 7, 9.
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < f.height; y += kStep[pass])
                    stored.insert(stored.end(), f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
        } else {
            stored = f.indices;
        }
        const Bytes data = lzw(stored);
        b.insert(b.end(), data.begin(), data.end());
    }
    // The trailer is written even when there are no frames, so that file is complete but empty.
    b.push_back(0x3B);
    return b;
}

// Green falls by 13 at each step and stays above zero up to 20 entries, so the colours all differ
// although red wraps.
Bytes palette(int n) {
    Bytes t;
    for (int i = 0; i < n; ++i)
        t.insert(t.end(), {std::uint8_t(i * 29), std::uint8_t(255 - i * 13), std::uint8_t(i * 7 + 3)});
    return t;
}

// Expects one frame that covers the whole screen. Transparent pixels become all zeros whatever
// their table entry, and -1 matches no index, since an index is never negative.
RgbaPixels shown(int w, int h, const Bytes& table, const std::vector<std::uint8_t>& indices, int transparent) {
    RgbaPixels p{w, h, transparent >= 0, {}};
    for (std::uint8_t i : indices) {
        if (i == transparent)
            p.rgba.insert(p.rgba.end(), {0, 0, 0, 0});
        else
            p.rgba.insert(p.rgba.end(), {table[i * 3u], table[i * 3u + 1], table[i * 3u + 2], 255});
    }
    return p;
}

std::vector<std::uint8_t> indicesOf(int w, int h, int colours) {
    std::vector<std::uint8_t> v;
    // The i / w term shifts each row, so a row that is misplaced shows. With width 9 and 20
    // colours the first row starts 0, 7, 14, 1 and the second starts at 4.
    for (int i = 0; i < w * h; ++i) v.push_back(std::uint8_t((i * 7 + i / w) % colours));
    return v;
}

}  // namespace

std::vector<PictureFixture> webpFixtures() {
    std::vector<PictureFixture> all;
    const RgbaPixels rgb = pattern(13, 7, false), rgba = pattern(13, 7, true);
    all.push_back(valid("lossless.webp", webpOf(pictureOf(rgb), 90, true), rgb));
    all.push_back(valid("lossless-alpha.webp", webpOf(pictureOf(rgba), 90, true), rgba));
    const RgbaPixels smooth = ramp(24, 16, false), smoothAlpha = ramp(24, 16, true);
    // Lossy coding changes the samples, hence the smooth ramp and a tolerance of 8.
    all.push_back(valid("lossy.webp", webpOf(pictureOf(smooth), 95, false), smooth, 8));
    all.push_back(valid("lossy-alpha.webp", webpOf(pictureOf(smoothAlpha), 95, false), smoothAlpha, 8));
    Picture tagged = pictureOf(rgb);
    tagged.iccProfile = iccProfile(600, "RGB ", 24);
    tagged.exif = exifWithOrientation(6, false);
    // Orientation 6 is only carried along: the expected pixels are not turned, and both metadata
    // blocks should come back as they went in.
    PictureFixture f = valid("icc-exif.webp", webpOf(tagged, 90, true), rgb);
    f.iccProfile = tagged.iccProfile;
    f.exif = tagged.exif;
    all.push_back(f);

    const Bytes good = webpOf(pictureOf(pattern(40, 30, true)), 90, true);
    all.push_back(hostile("truncated.webp", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
                          "the WebP is truncated"));
    Bytes corrupt = good;
    // Starts beyond the 12-byte RIFF header and the first chunk's 8-byte header, so the file still
    // looks like a WebP. The XOR changes every byte it touches.
    for (std::size_t i = 30; i < corrupt.size(); i += 3) corrupt[i] ^= 0x5A;
    all.push_back(hostile("corrupt.webp", corrupt, "WebP"));
    // A lossy frame whose partitions end early, found by the fuzzer: libwebp
    // stops after some of its rows, which must be written where they belong.
    all.push_back(hostile("lossy-rows-cut.webp", Bytes{
        0x52, 0x49, 0x46, 0x46, 0x7a, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x20,
        0x6e, 0x00, 0x00, 0x00, 0xd0, 0x04, 0x00, 0x9d, 0x01, 0x2a, 0x18, 0x00, 0x10, 0x05, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x61, 0x2c, 0xc0, 0x13, 0xa6, 0x50, 0x8e,
        0x06, 0xf2, 0x5f, 0xc5, 0x5f, 0xc4, 0x20, 0xba, 0xcc, 0x12, 0x2c, 0xee, 0x2b, 0x38, 0x96, 0x6c,
        0xc2, 0xba, 0x23, 0x26, 0xf5, 0xaa, 0xd6, 0x52, 0x68, 0x5f, 0xf3, 0x64, 0x00, 0x6a, 0xfe, 0x45,
        0x4e, 0x44, 0x0e, 0x40, 0x00, 0x2a, 0x47, 0xde, 0x76, 0x12, 0xad, 0x13, 0x62, 0x5e, 0x80, 0x00,
        0xfe, 0xff, 0x20, 0xa0, 0x7a, 0xa4, 0xe5, 0xdf, 0x21, 0x8d, 0x70, 0x4b, 0x52, 0x32, 0x7f, 0xea,
        0xe5, 0x49, 0xb0, 0x09, 0x9c, 0xa0, 0x5e, 0x83, 0x91, 0xff, 0xe4, 0x54, 0x5d, 0x9d, 0xda, 0x82,
        0x5f, 0xe7, 0x2c, 0xb9, 0xb2, 0x32, 0xc1, 0xc1, 0xfd, 0x8e, 0x84, 0xed, 0xe8, 0xda, 0x46, 0xb5,
        0x2f, 0xf9, 0xd6, 0x9b, 0x5c, 0xcf, 0x03, 0x4a, 0x6c, 0x23, 0xae, 0x18, 0x00, 0x00
    }, "the WebP is truncated"));
    // The RIFF size of 4 covers just the WEBP tag, so the length is consistent but no chunk
    // follows.
    Bytes header{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
    all.push_back(hostile("no-chunks.webp", header, "WebP"));
    return all;
}

std::vector<PictureFixture> gifFixtures() {
    std::vector<PictureFixture> all;
    const Bytes table = palette(20);
    GifFrame plain{0, 0, 9, 5, indicesOf(9, 5, 20)};
    all.push_back(valid("palette.gif", gifOf(9, 5, table, {plain}), shown(9, 5, table, plain.indices, -1)));
    GifFrame clear = plain;
    // Index 3 occurs twice in these 45 pixels, at (5, 2) and (1, 4), so transparent and opaque
    // ones are both present.
    clear.transparent = 3;
    all.push_back(valid("transparent.gif", gifOf(9, 5, table, {clear}), shown(9, 5, table, clear.indices, 3)));
    GifFrame interlaced{0, 0, 3, 11, indicesOf(3, 11, 20)};
    interlaced.interlaced = true;
    all.push_back(
        valid("interlaced.gif", gifOf(3, 11, table, {interlaced}), shown(3, 11, table, interlaced.indices, -1)));
    GifFrame local = plain;
    local.localTable = palette(5);
    // The indices are made again below 5, because the first ones go up to 19 and would run past
    // the local table.
    local.indices = indicesOf(9, 5, 5);
    all.push_back(valid("local-palette.gif", gifOf(9, 5, table, {local}), shown(9, 5, local.localTable, local.indices, -1)));
    // Many codes: the clear codes between runs of literals.
    GifFrame large{0, 0, 40, 30, indicesOf(40, 30, 20)};
    all.push_back(valid("many-codes.gif", gifOf(40, 30, table, {large}), shown(40, 30, table, large.indices, -1)));
    // An animation: its first frame is the file's picture.
    GifFrame second{2, 1, 3, 2, {1, 2, 3, 4, 5, 6}};
    second.delay = 25;
    all.push_back(valid("animated.gif", gifOf(9, 5, table, {plain, second}, 0), shown(9, 5, table, plain.indices, -1)));
    GifFrame localSecond = second;
    // Seven colours, since the second frame's indices go up to 6.
    localSecond.localTable = palette(7);
    all.push_back(valid("animated-local-palettes.gif", gifOf(9, 5, table, {local, localSecond}, 3),
                        shown(9, 5, local.localTable, local.indices, -1)));

    const Bytes good = gifOf(40, 30, table, {large});
    all.push_back(hostile("truncated.gif", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
                          "the GIF is truncated"));
    // Neither the screen nor the frame brings a table, so the indices have no colours to refer to.
    all.push_back(hostile("no-colour-table.gif", gifOf(9, 5, {}, {plain}), "has no colour table"));
    // Only the screen size is huge, over 4 billion pixels; the frame is still 9 x 5 and the file
    // is tiny.
    all.push_back(hostile("huge-screen.gif", gifOf(65535, 65535, table, {plain}), "more than the limit of"));
    all.push_back(hostile("no-frames.gif", gifOf(9, 5, table, {}), "the GIF has no picture"));
    return all;
}

}  // namespace pixhost::fixtures
