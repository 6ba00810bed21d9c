/*
 * Builds the picture files that the reader is tested with, in memory, each paired with the pixels
 * it should give or the refusal it should meet, and writes large pictures straight to disk. A PNG
 * starts as a set of samples that takes two separate ways: through filtering, compression and
 * chunks to the file's bytes, and through a plain conversion to the expected pixels. JPEGs come
 * from libjpeg and are compared within a tolerance. Damaged files are mostly good ones with a few
 * bytes changed or cut. The tables of all formats are joined into one, and a few small parsers get
 * profiles and EXIF back out of finished files. Random content comes from fixed seeds, so each run
 * makes the same samples.
 */
#include "picture_fixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include <jpeglib.h>
#include <zlib.h>

#include "bmp.h"
#include "bmp_fixtures.h"

namespace pixhost::fixtures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A linear congruential generator modulo 2^32. The low bits of such a generator repeat after short
// periods, so next() drops eight of them and returns 24 bits, still enough for a 16-bit sample.
struct Random {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// PNG stores its numbers with the most significant byte first.
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

// The length counts the data alone, while the CRC covers type and data, which is why `start` is
// taken after the length is written. A bad CRC differs in one bit and leaves the rest of the chunk
// well formed.
void chunk(Bytes& file, const char* type, const Bytes& data, bool badCrc = false) {
    put32(file, std::uint32_t(data.size()));
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    std::uint32_t crc = std::uint32_t(crc32(0, file.data() + start, uInt(file.size() - start)));
    put32(file, badCrc ? crc ^ 1 : crc);
}

const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A PNG described by its samples, in the file's own bit depth.
struct Png {
    std::uint32_t width = 0, height = 0;
    int colorType = 0, bitDepth = 8;
    bool interlaced = false;
    // Top row first, channels side by side, values not scaled: a 4-bit grey runs from 0 to 15
    // here. In a palette picture the sample is the index.
    std::vector<std::uint16_t> samples;  // width * height * channels
    std::vector<std::array<std::uint8_t, 3>> palette;
    // One alpha for each palette entry from the first on; it may be shorter than the palette, and
    // the entries past its end are opaque.
    Bytes paletteAlpha;
    // Compared with the samples before they become 8 bits, so two 16-bit values that round to the
    // same byte are still different colours.
    std::optional<std::array<std::uint16_t, 3>> key;  // the transparent colour (grey: [0])
    bool text = false, badTextCrc = false;
    Bytes iccp, exif;  // a profile (iCCP) and EXIF (eXIf), when not empty
    bool exifAfterPixels = false;

    int channels() const {
        switch (colorType) {
            case 0: case 3: return 1;
            case 2: return 3;
            case 4: return 2;
            default: return 4;
        }
    }
};

// Returns the neighbour (left, above, above left) nearest to a + b - c. Ties go to a, then b, and
// a decoder must break them the same way or its bytes drift from here on. With a = 10, b = 20, c =
// 12 the estimate is 18, the distances are 8, 2 and 6, and b is chosen.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The filtered scanlines of the picture, pass by pass when interlaced, each
// row with a filter type of its own in turn.
Bytes scanlines(const Png& p) {
    // Pixel (c, r) of a pass is pixel (x0 + c * dx, y0 + r * dy) of the picture. A picture that is
    // not interlaced is a single pass with steps of 1.
    struct Pass { std::uint32_t x0, y0, dx, dy; };
    static const Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const Pass kWhole[1] = {{0, 0, 1, 1}};
    const Pass* passes = p.interlaced ? kAdam7 : kWhole;
    const int count = p.interlaced ? 7 : 1;
    // The filters look back by bpp bytes, a whole pixel but at least one byte: 6 for 16-bit RGB, 1
    // for 1-bit grey.
    const int ch = p.channels(), bits = ch * p.bitDepth, bpp = std::max(1, bits / 8);
    Bytes out;
    // Counts on from one pass to the next, so that passes of one or two rows do not all begin with
    // filter type 0.
    int filter = 0;
    for (int k = 0; k < count; ++k) {
        const Pass& s = passes[k];
        // Rounded up, since a step begun still holds a pixel: width 13 with x0 = 4 and dx = 8
        // gives 2, the columns 4 and 12. The comparison comes first because the subtraction is
        // unsigned and would wrap for a narrower picture.
        const std::uint32_t pw = p.width > s.x0 ? (p.width - s.x0 + s.dx - 1) / s.dx : 0;
        const std::uint32_t ph = p.height > s.y0 ? (p.height - s.y0 + s.dy - 1) / s.dy : 0;
        // A pass without pixels has no rows in the file, so not even a filter byte is written for
        // it.
        if (pw == 0 || ph == 0) continue;
        const std::size_t rowBytes = (std::size_t(pw) * bits + 7) / 8;
        // The row above the first one counts as zeros, afresh for each pass; rows of different
        // passes are never predicted from each other.
        Bytes previous(rowBytes, 0);
        for (std::uint32_t r = 0; r < ph; ++r) {
            Bytes raw(rowBytes, 0);
            std::size_t bit = 0;
            for (std::uint32_t c = 0; c < pw; ++c) {
                const std::size_t x = s.x0 + c * s.dx, y = s.y0 + r * s.dy;
                for (int i = 0; i < ch; ++i) {
                    const std::uint16_t v = p.samples[(y * p.width + x) * ch + std::size_t(i)];
                    if (p.bitDepth == 16) {
                        raw[bit / 8] = std::uint8_t(v >> 8), raw[bit / 8 + 1] = std::uint8_t(v);
                    } else if (p.bitDepth == 8) {
                        raw[bit / 8] = std::uint8_t(v);
                    } else {
                        // Packed from the high bits down: the third 2-bit sample has bit = 4 and
                        // is shifted by 8 - 2 - 4 = 2. The row starts as zeros, so OR is enough
                        // and unused bits at its end stay 0.
                        raw[bit / 8] |= std::uint8_t(v << (8 - p.bitDepth - bit % 8));
                    }
                    bit += std::size_t(p.bitDepth);
                }
            }
            const int type = filter++ % 5;
            out.push_back(std::uint8_t(type));
            for (std::size_t i = 0; i < rowBytes; ++i) {
                // Predictions use the unfiltered bytes, as a decoder has those back by the time it
                // needs them. Neighbours left of the row count as 0.
                const int a = i >= std::size_t(bpp) ? raw[i - std::size_t(bpp)] : 0, b = previous[i],
                          c = i >= std::size_t(bpp) ? previous[i - std::size_t(bpp)] : 0;
                const int predictor = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
                // The difference is kept modulo 256, and the decoder's addition wraps back in the
                // same way.
                out.push_back(std::uint8_t(raw[i] - predictor));
            }
            previous = raw;
        }
    }
    return out;
}

// compressBound gives room for the worst case; compress2 then sets `size` to the length really
// used, and the rest is cut off.
Bytes compressed(const Bytes& data) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), 9) != Z_OK) throw std::runtime_error("zlib");
    out.resize(size);
    return out;
}

// The two zeros are the compression and filter methods, for which PNG defines no other value. The
// last byte is 1 for Adam7 interlacing.
Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int type, bool interlaced) {
    Bytes b;
    put32(b, w), put32(b, h);
    b.push_back(std::uint8_t(depth)), b.push_back(std::uint8_t(type)), b.push_back(0), b.push_back(0);
    b.push_back(interlaced ? 1 : 0);
    return b;
}

// The file, with its image data in two IDAT chunks, and its last `ownTail`
// bytes in a third of their own.
Bytes encode(const Png& p, const Bytes& compressed, std::size_t ownTail = 0) {
    Bytes f(kSignature, kSignature + 8);
    chunk(f, "IHDR", ihdr(p.width, p.height, p.bitDepth, p.colorType, p.interlaced));
    if (!p.iccp.empty()) {
        const char name[] = "fixture profile";
        Bytes b(name, name + sizeof name);  // with its 0 byte
        b.push_back(0);                     // deflate
        // Qualified because the parameter `compressed` hides the function of that name.
        const Bytes z = fixtures::compressed(p.iccp);
        b.insert(b.end(), z.begin(), z.end());
        chunk(f, "iCCP", b);
    }
    if (!p.exif.empty() && !p.exifAfterPixels) chunk(f, "eXIf", p.exif);
    if (p.text) {
        const char text[] = "Comment\0made by the fixture generator";
        // The size is taken with sizeof because the text holds a 0 byte between keyword and
        // comment, where strlen would stop. The final 0 is left out.
        chunk(f, "tEXt", Bytes(text, text + sizeof text - 1), p.badTextCrc);
    }
    // PNG wants the profile before the palette, the palette before tRNS, and all of them before
    // the first IDAT, so the order of these blocks matters.
    if (!p.palette.empty()) {
        Bytes b;
        for (const auto& e : p.palette) b.insert(b.end(), e.begin(), e.end());
        chunk(f, "PLTE", b);
    }
    if (!p.paletteAlpha.empty()) chunk(f, "tRNS", p.paletteAlpha);
    if (p.key) {
        Bytes b;
        // Two bytes a channel whatever the bit depth: 2 bytes for grey, 6 for RGB.
        for (int i = 0; i < (p.colorType == 0 ? 1 : 3); ++i) b.push_back(std::uint8_t((*p.key)[std::size_t(i)] >> 8)), b.push_back(std::uint8_t((*p.key)[std::size_t(i)]));
        chunk(f, "tRNS", b);
    }
    // 101 bytes with ownTail = 4 become chunks of 48, 49 and 4 bytes. ownTail must not exceed the
    // data's size, or the unsigned subtraction wraps.
    const std::size_t tail = compressed.size() - ownTail, half = tail / 2;
    chunk(f, "IDAT", Bytes(compressed.begin(), compressed.begin() + std::ptrdiff_t(half)));
    chunk(f, "IDAT", Bytes(compressed.begin() + std::ptrdiff_t(half), compressed.begin() + std::ptrdiff_t(tail)));
    if (ownTail) chunk(f, "IDAT", Bytes(compressed.begin() + std::ptrdiff_t(tail), compressed.end()));
    if (!p.exif.empty() && p.exifAfterPixels) chunk(f, "eXIf", p.exif);
    chunk(f, "IEND", {});
    return f;
}

// Makes the image data from the samples. The form above takes it ready made, so that a damaged or
// foreign stream can be put into an otherwise correct file.
Bytes encode(const Png& p) { return encode(p, compressed(scanlines(p))); }

// 16-bit channels round to 8 bits; 1-, 2- and 4-bit greys scale to 0..255.
std::uint8_t to8(std::uint32_t v, int depth) {
    // Adding half the divisor rounds to the nearest: 128 gives 0 and 129 gives 1. The largest
    // value, 65535 * 255 + 32767, still fits in 32 bits.
    if (depth == 16) return std::uint8_t((v * 255 + 32767) / 65535);
    if (depth == 8) return std::uint8_t(v);
    // The divisors 1, 3 and 15 each divide 255, so the scaling is exact: a 4-bit 7 becomes 119.
    return std::uint8_t(v * 255 / ((1u << depth) - 1));
}

// Works from the samples and never looks at the encoded bytes, so it says what a decoder should
// arrive at, independently of filtering and interlacing.
RgbaPixels expectedOf(const Png& p) {
    RgbaPixels out;
    out.width = int(p.width), out.height = int(p.height);
    // Bit 4 of the colour type is set for grey with alpha (4) and RGBA (6). A transparent colour
    // or palette alpha counts as alpha too.
    out.hasAlpha = (p.colorType & 4) || p.key || !p.paletteAlpha.empty();
    const int ch = p.channels();
    for (std::size_t i = 0; i < std::size_t(p.width) * p.height; ++i) {
        const std::uint16_t* s = &p.samples[i * std::size_t(ch)];
        std::uint8_t r, g, b, a = 255;
        if (p.colorType == 3) {
            const auto e = s[0] < p.palette.size() ? p.palette[s[0]] : std::array<std::uint8_t, 3>{0, 0, 0};
            r = e[0], g = e[1], b = e[2];
            if (s[0] < p.paletteAlpha.size()) a = p.paletteAlpha[s[0]];
        } else if (p.colorType == 0 || p.colorType == 4) {
            r = g = b = to8(s[0], p.bitDepth);
            if (p.colorType == 4) a = to8(s[1], p.bitDepth);
            if (p.key && s[0] == (*p.key)[0]) a = 0;
        } else {
            r = to8(s[0], p.bitDepth), g = to8(s[1], p.bitDepth), b = to8(s[2], p.bitDepth);
            if (p.colorType == 6) a = to8(s[3], p.bitDepth);
            if (p.key && s[0] == (*p.key)[0] && s[1] == (*p.key)[1] && s[2] == (*p.key)[2]) a = 0;
        }
        out.rgba.insert(out.rgba.end(), {r, g, b, a});
    }
    return out;
}

// Draws samples over the whole range of the bit depth. Palette and samples come from one generator
// in this order, so changing how many values the palette takes changes the samples as well.
Png randomPng(std::uint32_t w, std::uint32_t h, int type, int depth, bool interlaced, std::uint32_t seed) {
    Png p;
    p.width = w, p.height = h, p.colorType = type, p.bitDepth = depth, p.interlaced = interlaced;
    Random rng{seed};
    const std::uint32_t top = (1u << depth) - 1;
    if (type == 3) {
        // Depths 1, 2, 4 and 8 give 2, 4, 16 and 256 entries, so each index drawn later has an
        // entry. The braces below evaluate their calls from left to right, which keeps the colours
        // the same with each compiler.
        const std::size_t entries = std::size_t(top) + 1 < 256 ? std::size_t(top) + 1 : 256;
        for (std::size_t i = 0; i < entries; ++i)
            p.palette.push_back({std::uint8_t(rng.next()), std::uint8_t(rng.next()), std::uint8_t(rng.next())});
    }
    p.samples.resize(std::size_t(w) * h * std::size_t(p.channels()));
    for (auto& s : p.samples) s = std::uint16_t(rng.next() % (top + 1));
    return p;
}

// File and pixels come from the same samples. Callers add the profile or EXIF they expect back.
PictureFixture valid(const std::string& name, const Png& p) {
    PictureFixture f;
    f.name = name + ".png";
    f.bytes = encode(p);
    f.expected = expectedOf(p);
    return f;
}

}  // namespace

std::vector<PictureFixture> pngFixtures() {
    std::vector<PictureFixture> all;
    const struct { int type, depth; const char* kind; } kinds[] = {
        {0, 1, "grey"}, {0, 2, "grey"}, {0, 4, "grey"}, {0, 8, "grey"}, {0, 16, "grey"},
        {2, 8, "rgb"}, {2, 16, "rgb"}, {3, 1, "palette"}, {3, 2, "palette"}, {3, 4, "palette"},
        {3, 8, "palette"}, {4, 8, "grey-alpha"}, {4, 16, "grey-alpha"}, {6, 8, "rgba"}, {6, 16, "rgba"},
    };
    // Each kind gets two seeds, one plain and one interlaced, 1 to 30 in all. A kind put into the
    // middle of the table changes the content of those after it. With 13 pixels a row, the depths
    // below 8 end inside a byte: 13 * 4 = 52 bits take 7 bytes.
    std::uint32_t seed = 1;
    for (const auto& k : kinds)
        for (bool interlaced : {false, true})
            all.push_back(valid(std::string(k.kind) + "-" + std::to_string(k.depth) + (interlaced ? "-interlaced" : ""),
                                randomPng(13, 11, k.type, k.depth, interlaced, seed++)));
    // Interlaced pictures too small for some of the seven passes.
    all.push_back(valid("rgb-8-interlaced-1x1", randomPng(1, 1, 2, 8, true, 90)));
    // At 3 x 2 the passes 1, 4, 6 and 7 have pixels and the others none; at 1 x 1 just the first
    // has.
    all.push_back(valid("rgba-8-interlaced-3x2", randomPng(3, 2, 6, 8, true, 91)));
    all.push_back(valid("grey-16-wide", randomPng(300, 2, 0, 16, false, 92)));

    // One transparent colour (tRNS) for grey and RGB, and alpha per entry
    // for a palette, for part of the palette only.
    {
        Png p = randomPng(9, 7, 0, 8, false, 20);
        // The colour is taken from a sample of the picture itself, so at least one pixel is
        // transparent.
        p.key = std::array<std::uint16_t, 3>{p.samples[3], 0, 0};
        all.push_back(valid("grey-8-transparent-colour", p));
        Png q = randomPng(9, 7, 0, 16, true, 21);
        q.key = std::array<std::uint16_t, 3>{q.samples[5], 0, 0};
        all.push_back(valid("grey-16-transparent-colour", q));
        Png r = randomPng(9, 7, 2, 8, false, 22);
        // Samples 6 to 8 are the three channels of the third pixel.
        r.key = std::array<std::uint16_t, 3>{r.samples[6], r.samples[7], r.samples[8]};
        all.push_back(valid("rgb-8-transparent-colour", r));
        Png s = randomPng(9, 7, 2, 16, false, 23);
        s.key = std::array<std::uint16_t, 3>{s.samples[0], s.samples[1], s.samples[2]};
        all.push_back(valid("rgb-16-transparent-colour", s));
        Png t = randomPng(9, 7, 3, 4, false, 24);
        // Five alphas for sixteen entries: the other eleven stay opaque.
        t.paletteAlpha = {0, 80, 160, 255, 7};
        all.push_back(valid("palette-4-alpha", t));
        // Indices past a short palette come out opaque black.
        Png u = randomPng(9, 7, 3, 4, false, 25);
        // Cut after the samples were drawn, so they still range over sixteen entries.
        u.palette.resize(5);
        all.push_back(valid("palette-4-short", u));
        Png v = randomPng(5, 4, 2, 8, false, 26);
        v.text = true;
        all.push_back(valid("rgb-8-with-text", v));
    }

    // A colour profile, a grey one (which describes the picture where it is
    // written grey) and EXIF, kept.
    {
        Png p = randomPng(13, 11, 2, 8, false, 30);
        p.iccp = iccProfile(5000, "RGB ", 1);
        PictureFixture f = valid("rgb-8-icc", p);
        f.iccProfile = p.iccp;
        all.push_back(f);
        Png q = randomPng(9, 7, 0, 8, false, 31);
        q.iccp = iccProfile(600, "GRAY", 2);
        PictureFixture gq = valid("grey-8-icc-gray", q);
        gq.iccProfile = q.iccp;
        all.push_back(gq);
        Png r = randomPng(7, 5, 6, 8, false, 32);
        r.exif = exifWithOrientation(6, false);
        PictureFixture g = valid("rgba-8-exif", r);
        g.exif = r.exif;
        all.push_back(g);
        // The same picture with its EXIF after the image data, where a reader that stops at the
        // last row would miss it.
        r.exifAfterPixels = true;
        r.exif = exifWithOrientation(3, true);
        PictureFixture h = valid("rgba-8-exif-after-pixels", r);
        h.exif = r.exif;
        all.push_back(h);
    }

    // Hostile files.
    const Png base = randomPng(8, 6, 2, 8, false, 40);
    const Bytes good = encode(base);
    {
        Bytes b = good;
        // The signature (8), the chunk's length and type (8) and its data (13) come first, then
        // the four CRC bytes; this is the last of those.
        b[8 + 8 + 13 + 3] ^= 0x55;  // the IHDR chunk's CRC
        all.push_back(hostile("bad-crc-ihdr.png", b, "CRC"));
        Bytes c = good;
        // The closing IEND chunk is 12 bytes long and has no data, so the byte before it ends the
        // CRC of the last IDAT.
        c[c.size() - 12 - 1] ^= 0x55;  // the last IDAT chunk's CRC
        all.push_back(hostile("bad-crc-idat.png", c, "CRC"));
        Png t = base;
        t.text = true, t.badTextCrc = true;
        all.push_back(hostile("bad-crc-text.png", encode(t), "CRC"));
        all.push_back(hostile("truncated-in-idat.png", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
                              "ends before"));
        all.push_back(hostile("truncated-before-iend.png", Bytes(good.begin(), good.end() - 12), "ends before"));
        all.push_back(hostile("signature-only.png", Bytes(kSignature, kSignature + 8), "ends before"));
    }
    {
        // The zlib stream's Adler-32 checksum, wrong in the chunk of the last
        // data and alone in the last IDAT chunk; right and alone.
        Bytes data = compressed(scanlines(base));
        // Changed before encode() computes the chunk CRCs, so those are right and the fault shows
        // only in zlib's own check.
        data.back() ^= 0x01;
        all.push_back(hostile("bad-adler32.png", encode(base, data), "incorrect data check"));
        all.push_back(hostile("bad-adler32-own-idat.png", encode(base, data, 4), "incorrect data check"));
        data.back() ^= 0x01;
        PictureFixture own = valid("rgb-8-adler32-own-idat", base);
        // The second XOR has restored the checksum. With ownTail = 4 the third IDAT holds the
        // Adler-32 alone, so a reader has to go on to it after the last pixel.
        own.bytes = encode(base, data, 4);
        all.push_back(own);
    }
    {
        // A zlib stream whose first deflate block has the reserved type 3.
        const Bytes deflate3 = {0x78, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01};
        // 0x07 has its three lowest bits set: the bit for the last block and both bits of the
        // type.
        all.push_back(hostile("deflate-block-type-3.png", encode(base, deflate3), "invalid"));
        // IDAT chunks that claim 2^31 bytes and more.
        for (const std::uint32_t length : {0x80000000u, 0xFFFFFFF0u}) {
            // Put together by hand because chunk() writes the true length. Just 64 bytes follow,
            // so the refusal must come from the length itself and not from the end of the file.
            Bytes f(kSignature, kSignature + 8);
            chunk(f, "IHDR", ihdr(8, 6, 8, 2, false));
            put32(f, length);
            f.insert(f.end(), {'I', 'D', 'A', 'T'});
            f.resize(f.size() + 64, 0);
            all.push_back(hostile(length == 0x80000000u ? "idat-length-2-31.png" : "idat-length-2-32.png", f,
                                  "out of range"));
        }
    }
    {
        Bytes h(kSignature, kSignature + 8);
        // 10^10 pixels, more than 32 bits can count, with a tiny amount of image data. The refusal
        // has to come from the header, before memory is reserved for the picture.
        chunk(h, "IHDR", ihdr(100000, 100000, 8, 6, false));
        chunk(h, "IDAT", compressed(Bytes(4096, 0)));
        chunk(h, "IEND", {});
        all.push_back(hostile("huge-declared-size.png", h, "more than the limit"));
        Bytes z(kSignature, kSignature + 8);
        chunk(z, "IHDR", ihdr(0, 6, 8, 2, false));
        chunk(z, "IEND", {});
        all.push_back(hostile("zero-width.png", z, "IHDR"));
        Bytes wide(kSignature, kSignature + 8);
        // The largest width PNG allows; at three bytes a pixel the row size no longer fits in 32
        // bits.
        chunk(wide, "IHDR", ihdr(0x7fffffff, 1, 8, 2, false));
        chunk(wide, "IDAT", compressed(Bytes(4096, 0)));
        chunk(wide, "IEND", {});
        all.push_back(hostile("width-2-31.png", wide, "pixels"));
        // Too little image data for the rows.
        Bytes few(kSignature, kSignature + 8);
        chunk(few, "IHDR", ihdr(8, 6, 8, 2, false));
        // The picture needs 6 rows of 1 + 24 bytes, 150 in all. The stream is complete in itself
        // but ends 5 bytes into the second row.
        chunk(few, "IDAT", compressed(Bytes(30, 0)));
        chunk(few, "IEND", {});
        all.push_back(hostile("too-little-data.png", few, "image data"));
        Png noPalette = randomPng(4, 4, 3, 8, false, 41);
        // Cleared after the indices were drawn; encode() then leaves out the PLTE chunk.
        noPalette.palette.clear();
        all.push_back(hostile("palette-missing.png", encode(noPalette), "PLTE"));
    }
    all.push_back(hostile("empty.png", {}, "empty"));
    all.push_back(hostile("not-a-picture.png", Bytes{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0},
                          "not a picture in a format pixhost reads"));
    return all;
}

namespace {

// Smooth colours that lossy coding keeps close.
RgbaPixels smooth(int w, int h, bool grey) {
    // Both sides must be at least 2 pixels, as the gradients divide by w - 1 and h - 1. Red runs
    // from 40 to 200 across, green from 30 to 210 down, blue from 200 to 100 along both; at width
    // 37, x = 18 gives red 40 + 160 * 18 / 36 = 120. Grey uses the red gradient for its three
    // channels.
    RgbaPixels p;
    p.width = w, p.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t r = std::uint8_t(40 + 160 * x / (w - 1)), g = std::uint8_t(30 + 180 * y / (h - 1)),
                               b = std::uint8_t(200 - 100 * (x + y) / (w + h - 2));
            if (grey) p.rgba.insert(p.rgba.end(), {r, r, r, 255});
            else p.rgba.insert(p.rgba.end(), {r, g, b, 255});
        }
    return p;
}

// A JPEG of the picture through libjpeg: `components` samples a pixel in
// `space`, the picture's first channels; `configure` changes the defaults,
// and `markers` writes segments of its own before the pixels.
template <class Configure>
Bytes jpegWith(const RgbaPixels& p, int components, J_COLOR_SPACE space, Configure configure,
               const std::function<void(jpeg_compress_struct&)>& markers = {}) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The standard handler ends the process on an error, so no error path is needed below.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and may replace it as it grows, so `data` and `size` are final
    // only after jpeg_finish_compress. It is then ours to free.
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = JDIMENSION(p.width), c.image_height = JDIMENSION(p.height);
    c.input_components = components;
    c.in_color_space = space;
    // The defaults depend on the input colour space, so that is set before; they would overwrite
    // what `configure` sets, so it runs after.
    jpeg_set_defaults(&c);
    configure(c);
    jpeg_start_compress(&c, TRUE);
    // Segments can be written only between the start of compression and the first row.
    if (markers) markers(c);
    const std::size_t width = std::size_t(p.width), n = std::size_t(components);
    Bytes row(width * n);
    while (c.next_scanline < c.image_height) {
        const std::uint8_t* src = p.rgba.data() + std::size_t(c.next_scanline) * width * 4;
        // Source pixels have four bytes; the first n are taken as they are, whatever colour space
        // they are then said to be in.
        for (std::size_t x = 0; x < width; ++x) std::memcpy(&row[x * n], src + x * 4, n);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(data, data + size);
    std::free(data);
    return out;
}

Bytes jpegOf(const RgbaPixels& p, bool progressive, bool grey, int quality) {
    return jpegWith(p, 4, JCS_EXT_RGBX, [&](jpeg_compress_struct& c) {
        // The colour space comes before the progression, since the script of scans is made for the
        // number of components set at that moment.
        if (grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
        jpeg_set_quality(&c, quality, TRUE);
        if (progressive) jpeg_simple_progression(&c);
    });
}

// A progressive colour JPEG of exactly `scans` scans (190 to 2080): the DC
// coefficients in one, every AC coefficient of each component first in a
// scan of its own at 10 bits' less precision, then refinements, a bit each,
// from the lowest coefficients up.
Bytes jpegOfScans(const RgbaPixels& p, int scans) {
    // One DC scan and 3 * 63 first AC scans make 190; 3 * 63 * 10 refinements bring it to 2080. An
    // AC scan of a progressive JPEG may hold one component only, hence the many entries.
    std::vector<jpeg_scan_info> script;
    script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int component = 0; component < 3; ++component)
        for (int k = 1; k < 64; ++k) script.push_back({1, {component, 0, 0, 0}, k, k, 0, 10});
    for (int k = 1; k < 64; ++k)
        for (int component = 0; component < 3; ++component)
            for (int al = 9; al >= 0; --al) script.push_back({1, {component, 0, 0, 0}, k, k, al + 1, al});
    // A script cut anywhere after the first 190 is still valid, as each refinement builds only on
    // earlier scans. At 1000 scans, 810 refinements are left, 30 for each coefficient, so
    // coefficients 1 to 27 reach full precision.
    script.resize(std::size_t(scans));
    return jpegWith(p, 4, JCS_EXT_RGBX, [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 95, TRUE);
        // libjpeg keeps this pointer and not a copy, so the script must live until the compression
        // is done.
        c.scan_info = script.data();
        c.num_scans = scans;
    });
}

void writeExif(jpeg_compress_struct& c, const Bytes& exif) {
    // The prefix marks the APP1 segment as EXIF. It counts towards the segment's size, which a
    // 16-bit length limits to 65533 bytes of payload.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    b.insert(b.end(), exif.begin(), exif.end());
    jpeg_write_marker(&c, JPEG_APP0 + 1, b.data(), unsigned(b.size()));
}

// A colour JPEG at quality 100 without chroma subsampling, so that even a
// picture of a few pixels keeps its colours closely, with the segments of
// `markers`.
PictureFixture exact(const std::string& name, const RgbaPixels& source,
                     const std::function<void(jpeg_compress_struct&)>& markers) {
    PictureFixture f;
    f.name = name;
    f.bytes = jpegWith(source, 4, JCS_EXT_RGBX, [](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 100, TRUE);
        // By default the first component is sampled 2 x 2 and the others 1 x 1; bringing it down
        // to 1 x 1 gives them all the same resolution.
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    }, markers);
    f.expected = source;
    f.tolerance = 12;
    return f;
}

PictureFixture lossy(const std::string& name, const RgbaPixels& source, bool progressive, bool grey) {
    PictureFixture f;
    f.name = name;
    f.bytes = jpegOf(source, progressive, grey, 95);
    f.expected = source;
    f.tolerance = 12;
    return f;
}

}  // namespace

// The DCT method is named outright, so the result does not hang on the library's default for it.
// Chroma subsampling stays at the default.
std::vector<std::uint8_t> colourJpegOf(const RgbaPixels& p, int quality) {
    return jpegWith(p, 4, JCS_EXT_RGBX, [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, quality, TRUE);
        c.dct_method = JDCT_ISLOW;
    });
}

std::vector<PictureFixture> jpegFixtures() {
    std::vector<PictureFixture> all;
    // Neither side is a multiple of 8, so the blocks at the right and bottom edges are partly
    // filled.
    const RgbaPixels colour = smooth(37, 29, false), grey = smooth(37, 29, true);
    all.push_back(lossy("baseline.jpg", colour, false, false));
    all.push_back(lossy("progressive.jpg", colour, true, false));
    all.push_back(lossy("greyscale.jpg", grey, false, true));
    all.push_back(lossy("greyscale-progressive.jpg", grey, true, true));
    const Bytes good = jpegOf(colour, false, false, 95);
    all.push_back(hostile("truncated.jpg", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), "JPEG"));
    // The same file claiming 60000 x 60000 pixels in its frame header.
    Bytes huge = good;
    // Looks for the baseline frame header, FF C0. Its length takes two bytes and the precision
    // one, so height and width sit at i + 5 and i + 7; 0xEA60 is 60000.
    for (std::size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    all.push_back(hostile("huge-declared-size.jpg", huge, "more than the limit"));
    // A start marker and an empty APP0 segment (its length of 2 counts just itself), then filler
    // where the next marker should be.
    Bytes garbage = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02};
    garbage.resize(200, 0x5A);
    all.push_back(hostile("garbage.jpg", garbage, "JPEG"));
    // One byte of the entropy-coded data changed: the library only warns.
    Bytes flipped = good;
    for (std::size_t i = 2; i + 3 < flipped.size(); ++i)
        if (flipped[i] == 0xFF && flipped[i + 1] == 0xDA) {
            // The scan header's length includes its own two bytes, so the coded data begins at i +
            // 2 + length.
            const std::size_t data = i + 2 + (std::size_t(flipped[i + 2]) << 8 | flipped[i + 3]);
            // A third of the way in, then on to a byte that can be changed without touching
            // markers: neither it nor the one before is 0xFF, and the change does not make it 0xFF
            // (as it would with 0xA5).
            std::size_t at = data + (flipped.size() - data) / 3;
            while (flipped[at] == 0xFF || flipped[at - 1] == 0xFF || (flipped[at] ^ 0x5A) == 0xFF) ++at;
            flipped[at] ^= 0x5A;
            break;
        }
    all.push_back(hostile("flipped-entropy-byte.jpg", flipped, "Corrupt JPEG data"));
    all.push_back(hostile("two-components.jpg", jpegWith(colour, 2, JCS_UNKNOWN, [](jpeg_compress_struct&) {}),
                          "2-component JPEG is not supported"));
    all.push_back(hostile("cmyk.jpg", jpegWith(colour, 4, JCS_CMYK, [](jpeg_compress_struct&) {}), "CMYK JPEG is not supported"));
    // The scan limit, a defence against files slow to decode.
    const RgbaPixels small = smooth(16, 16, false);
    // Name, expected pixels and tolerance come from lossy(); its bytes are then replaced by the
    // file with the exact number of scans.
    PictureFixture scans = lossy("scans-1000.jpg", small, true, false);
    scans.bytes = jpegOfScans(small, 1000);
    all.push_back(scans);
    all.push_back(hostile("scans-1001.jpg", jpegOfScans(small, 1001), "more than 1000 scans"));

    // A profile of three APP2 segments, a grey one and EXIF, kept; a profile
    // whose segments do not fit together dropped.
    {
        // A segment holds at most 65533 - 14 = 65519 bytes of profile, so 150000 bytes need three.
        const Bytes profile = iccProfile(150000, "RGB ", 3), exif = exifWithOrientation(1, true);
        PictureFixture f = exact("icc-3-segments.jpg", colour, [&](jpeg_compress_struct& c) {
            writeExif(c, exif);
            jpeg_write_icc_profile(&c, profile.data(), unsigned(profile.size()));
        });
        f.iccProfile = profile;
        f.exif = exif;
        all.push_back(f);
        // The fixture stays valid and its iccProfile is left unset: the pixels must come through,
        // the incomplete profile must not.
        all.push_back(exact("icc-segment-missing.jpg", colour, [&](jpeg_compress_struct& c) {
            // Segment 1 of 2, and no segment 2.
            Bytes b = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 2};
            b.insert(b.end(), profile.begin(), profile.begin() + 1000);
            jpeg_write_marker(&c, JPEG_APP0 + 2, b.data(), unsigned(b.size()));
        }));
        PictureFixture g = lossy("greyscale-icc-gray.jpg", grey, false, true);
        const Bytes greyProfile = iccProfile(600, "GRAY", 4);
        g.bytes = jpegWith(grey, 4, JCS_EXT_RGBX, [](jpeg_compress_struct& c) {
            jpeg_set_colorspace(&c, JCS_GRAYSCALE);
            jpeg_set_quality(&c, 95, TRUE);
        }, [&](jpeg_compress_struct& c) { jpeg_write_icc_profile(&c, greyProfile.data(), unsigned(greyProfile.size())); });
        g.iccProfile = greyProfile;
        all.push_back(g);
    }
    // A small picture that looks different every way round, in each of
    // EXIF's eight orientations, in both byte orders; and EXIF that is not
    // to be trusted: an IFD that runs past its end, and an IFD's offset far
    // past it (that wraps around in 32 bits), both around an Orientation 6.
    const RgbaPixels asymmetric = smooth(3, 2, false);
    // Odd orientations are big-endian and even ones little-endian. The expected pixels are those
    // stored in the file, not turned.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Bytes exif = exifWithOrientation(orientation, orientation % 2 == 1);
        PictureFixture f = exact("exif-orientation-" + std::to_string(orientation) + ".jpg", asymmetric,
                                 [&](jpeg_compress_struct& c) { writeExif(c, exif); });
        f.exif = exif;
        all.push_back(f);
    }
    {
        Bytes truncated = exifWithOrientation(6, false);
        // Header, entry count, two whole entries and 5 bytes make 39. The Orientation is the
        // second entry, so it is still complete although the IFD claims three.
        truncated.resize(8 + 2 + 12 * 2 + 5);  // into the third entry
        PictureFixture f = exact("exif-truncated-ifd.jpg", asymmetric, [&](jpeg_compress_struct& c) { writeExif(c, truncated); });
        f.exif = truncated;
        all.push_back(f);
        Bytes outside = exifWithOrientation(6, true);
        // Bytes 4 to 7 are the IFD's offset, here 6 below 2^32: adding an entry's 12 bytes in
        // 32-bit arithmetic gives 6, which looks as if it were inside.
        outside[4] = 0xFF, outside[5] = 0xFF, outside[6] = 0xFF, outside[7] = 0xFA;
        PictureFixture g = exact("exif-offset-out-of-bounds.jpg", asymmetric, [&](jpeg_compress_struct& c) { writeExif(c, outside); });
        g.exif = outside;
        all.push_back(g);
    }
    return all;
}

// `size` must be at least 144: a header of 128 bytes, the tag count (4) and one tag entry (12).
// `space` needs four characters, padded with blanks, as in "RGB ".
std::vector<std::uint8_t> iccProfile(std::size_t size, const char* space, std::uint32_t seed) {
    Bytes p(size, 0);
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    auto text = [&](std::size_t at, const char* four) { std::memcpy(&p[at], four, 4); };
    be32(0, std::uint32_t(size));
    be32(8, 0x04300000);  // version 4.3
    text(12, "mntr");
    text(16, space);
    text(20, "XYZ ");
    text(36, "acsp");
    be32(68, 0x0000F6D6), be32(72, 0x00010000), be32(76, 0x0000D32D);  // D50
    be32(128, 1);  // one tag, its data from 144 to the end
    text(132, "zzzz");
    be32(136, 144);
    be32(140, std::uint32_t(size - 144));
    // Random content makes lost or swapped parts of the profile show up in a comparison, which
    // zeros would hide.
    Random rng{seed};
    for (std::size_t i = 144; i < size; ++i) p[i] = std::uint8_t(rng.next());
    return p;
}

// Builds a small TIFF structure by appending, so the order of the calls is the layout of the file.
// The entries are in ascending order of their tags, as TIFF requires.
std::vector<std::uint8_t> exifWithOrientation(int orientation, bool bigEndian) {
    Bytes b;
    auto u16 = [&](std::uint32_t v) {
        if (bigEndian) b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    auto u32 = [&](std::uint32_t v) {
        if (bigEndian) u16(v >> 16), u16(v & 0xFFFF);
        else u16(v & 0xFFFF), u16(v >> 16);
    };
    b.insert(b.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
    u16(42);
    // The first IFD starts right after this 8-byte header.
    u32(8);
    // Three entries; their data after the next IFD's offset (0: none).
    const char description[] = "fixture";
    // Comes to 50. The description takes 8 bytes with its 0, so the resolution starts at 58 and
    // the whole is 66 bytes long.
    const std::uint32_t data = 8 + 2 + 3 * 12 + 4;
    u16(3);
    u16(0x010E), u16(2), u32(sizeof description), u32(data);             // ImageDescription, ASCII
    // A SHORT fills the first two bytes of the four-byte value field in both byte orders, so the
    // padding comes after it.
    u16(0x0112), u16(3), u32(1), u16(std::uint32_t(orientation)), u16(0);  // Orientation, SHORT
    u16(0x011A), u16(5), u32(1), u32(data + sizeof description);         // XResolution, RATIONAL
    u32(0);
    b.insert(b.end(), description, description + sizeof description);
    u32(72), u32(1);
    return b;
}

namespace {

// A JPEG's segments before its first scan: marker and payload.
std::vector<std::pair<int, Bytes>> jpegSegments(const Bytes& f) {
    std::vector<std::pair<int, Bytes>> out;
    // Starts after the two-byte start marker.
    std::size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const int marker = f[at + 1];
        const std::size_t length = std::size_t(f[at + 2]) << 8 | f[at + 3];
        // Ends at the first scan, since coded data follows it, and at a length that cannot be
        // right, keeping the segments found so far.
        if (marker == 0xDA || length < 2 || at + 2 + length > f.size()) break;
        // The length includes its own two bytes: the payload runs from at + 4 to at + 2 + length.
        out.emplace_back(marker, Bytes(f.begin() + std::ptrdiff_t(at + 4), f.begin() + std::ptrdiff_t(at + 2 + length)));
        at += 2 + length;
    }
    return out;
}

// A PNG's chunks: type and data.
std::vector<std::pair<std::string, Bytes>> pngChunks(const Bytes& f) {
    std::vector<std::pair<std::string, Bytes>> out;
    std::size_t at = 8;
    while (at + 12 <= f.size()) {
        const std::size_t length = std::size_t(f[at]) << 24 | std::size_t(f[at + 1]) << 16 | std::size_t(f[at + 2]) << 8 | f[at + 3];
        // A chunk takes 12 bytes besides its data: length, type and CRC. One that runs past the
        // end stops the walk; the CRC is not looked at.
        if (at + 12 + length > f.size()) break;
        out.emplace_back(std::string(f.begin() + std::ptrdiff_t(at + 4), f.begin() + std::ptrdiff_t(at + 8)),
                         Bytes(f.begin() + std::ptrdiff_t(at + 8), f.begin() + std::ptrdiff_t(at + 8 + length)));
        at += 12 + length;
    }
    return out;
}

bool isPng(const Bytes& f) { return f.size() >= 8 && std::memcmp(f.data(), kSignature, 8) == 0; }

}  // namespace

// A WebP's chunk of that fourcc (the first), empty when there is none.
std::vector<std::uint8_t> webpChunk(const std::vector<std::uint8_t>& file, const char* fourcc) {
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::size_t size = std::size_t(file[at + 4]) | std::size_t(file[at + 5]) << 8 |
                                 std::size_t(file[at + 6]) << 16 | std::size_t(file[at + 7]) << 24;
        // Compared by subtraction, which cannot wrap because the loop has made sure of at + 8
        // bytes.
        if (size > file.size() - at - 8) break;
        if (std::memcmp(file.data() + at, fourcc, 4) == 0)
            return {file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + 8 + size)};
        // Chunks start at even offsets and the size leaves out the padding: 5 bytes of data take 8
        // + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

bool isWebp(const std::vector<std::uint8_t>& file) {
    return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
           std::memcmp(file.data() + 8, "WEBP", 4) == 0;
}

// A file that is neither WebP nor PNG is read as a JPEG. `segments` may be null; otherwise it gets
// the number of chunks or segments the profile came from, 0 when there is none.
std::vector<std::uint8_t> iccProfileOfFile(const std::vector<std::uint8_t>& file, int* segments) {
    if (segments) *segments = 0;
    if (isWebp(file)) {
        std::vector<std::uint8_t> icc = webpChunk(file, "ICCP");
        if (segments && !icc.empty()) *segments = 1;
        return icc;
    }
    if (isPng(file)) {
        for (const auto& [type, data] : pngChunks(file)) {
            if (type != "iCCP") continue;
            // The profile's name ends at its first 0, followed by the compression method, so the
            // stream starts at name + 2. Without a 0, `name` is the data's size and the next check
            // returns an empty profile.
            const std::size_t name = std::size_t(std::find(data.begin(), data.end(), 0) - data.begin());
            if (name + 2 > data.size()) return {};
            // Room for 16 MiB; uncompress fails on a longer profile, which then comes back empty.
            Bytes out(16 << 20);
            uLongf size = uLongf(out.size());
            if (uncompress(out.data(), &size, data.data() + name + 2, uLong(data.size() - name - 2)) != Z_OK) return {};
            out.resize(size);
            if (segments) *segments = 1;
            return out;
        }
        return {};
    }
    static const char kIcc[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    std::vector<std::pair<int, Bytes>> parts;
    // After the 12-byte identifier come the segment's number, kept for sorting, and the count,
    // which is skipped.
    for (const auto& [marker, data] : jpegSegments(file))
        if (marker == 0xE2 && data.size() >= 14 && std::memcmp(data.data(), kIcc, 12) == 0)
            parts.emplace_back(data[12], Bytes(data.begin() + 14, data.end()));
    // Joined by number, as the segments need not be in order in the file.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.second.begin(), part.second.end());
    if (segments) *segments = int(parts.size());
    return out;
}

// Gives the EXIF from its byte-order mark on: a JPEG's "Exif" prefix is cut off, so that the
// result can be compared across formats.
std::vector<std::uint8_t> exifOfFile(const std::vector<std::uint8_t>& file) {
    if (isWebp(file)) return webpChunk(file, "EXIF");
    if (isPng(file)) {
        for (const auto& [type, data] : pngChunks(file))
            if (type == "eXIf") return data;
        return {};
    }
    static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (const auto& [marker, data] : jpegSegments(file))
        if (marker == 0xE1 && data.size() > 6 && std::memcmp(data.data(), kExif, 6) == 0)
            return Bytes(data.begin() + 6, data.end());
    return {};
}

// Builds the whole table on each call and returns a copy, as the table goes away with the loop.
// The first match wins, so names should be unique across the formats.
PictureFixture fixtureNamed(const std::string& name) {
    for (auto& f : allFixtures())
        if (f.name == name) return f;
    throw std::runtime_error("no fixture " + name);
}

PictureFixture hostile(const std::string& name, std::vector<std::uint8_t> bytes, const std::string& refusal) {
    PictureFixture f;
    f.name = name;
    f.bytes = std::move(bytes);
    f.valid = false;
    f.refusal = refusal;
    return f;
}

std::vector<PictureFixture> allFixtures() {
    std::vector<PictureFixture> all = pngFixtures();
    for (auto& f : apngFixtures()) all.push_back(std::move(f));
    for (auto& f : jpegFixtures()) all.push_back(std::move(f));
    for (auto& f : pnmFixtures()) all.push_back(std::move(f));
    for (auto& f : tiffFixtures()) all.push_back(std::move(f));
    for (auto& f : webpFixtures()) all.push_back(std::move(f));
    for (auto& f : gifFixtures()) all.push_back(std::move(f));
    for (auto& b : bmpFixtures()) {
        PictureFixture f;
        f.name = b.name;
        // From here on the bytes are in f, which is why the signature check below looks at
        // f.bytes.
        f.bytes = std::move(b.bytes);
        f.valid = b.valid;
        f.expected = std::move(b.expected);
        // Without the signature the file is no BMP to the program either.
        f.refusal = looksLikeBmp(f.bytes.data(), f.bytes.size()) ? b.refusal : "not a picture in a format pixhost reads";
        all.push_back(std::move(f));
    }
    return all;
}

namespace {

// A PNG whose rows all repeat the first (filter byte included): the rows
// after it are "up" filtered zeros. Written row by row at maximum
// compression, without holding the picture.
void writeRepeatedRowPng(const std::string& path, std::uint32_t width, std::uint32_t height, int depth, int type,
                         Bytes row) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error(path + ": cannot write");
    Bytes head(kSignature, kSignature + 8);
    chunk(head, "IHDR", ihdr(width, height, depth, type, false));
    std::fwrite(head.data(), 1, head.size(), f);
    // Zeroed first, as deflateInit reads the allocator fields and takes null to mean its own.
    z_stream z{};
    deflateInit(&z, 9);
    Bytes out(1 << 20);
    // Calls deflate until it leaves room in the buffer, which means that the input is used up and
    // no output is waiting. Each bufferful becomes an IDAT chunk of its own; with most rows
    // deflate keeps its output back, and then no empty chunk is written.
    auto drain = [&](int flush) {
        do {
            z.next_out = out.data(), z.avail_out = uInt(out.size());
            ::deflate(&z, flush);
            const std::size_t n = out.size() - z.avail_out;
            if (n) {
                Bytes c;
                chunk(c, "IDAT", Bytes(out.begin(), out.begin() + std::ptrdiff_t(n)));
                std::fwrite(c.data(), 1, c.size(), f);
            }
        } while (z.avail_out == 0);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        // From the second row on the filter is 2, "up", and the differences are 0, so each byte
        // repeats the one above. Set once, as the row does not change again.
        if (y == 1) {
            std::fill(row.begin(), row.end(), 0);
            row[0] = 2;
        }
        z.next_in = row.data(), z.avail_in = uInt(row.size());
        drain(Z_NO_FLUSH);
    }
    // Writes out what deflate still holds, with the end of the stream and its checksum.
    drain(Z_FINISH);
    deflateEnd(&z);
    Bytes tail;
    chunk(tail, "IEND", {});
    std::fwrite(tail.data(), 1, tail.size(), f);
    // fclose writes what is still buffered, so a full disk may show only here.
    if (std::fclose(f) != 0) throw std::runtime_error(path + ": cannot write");
}

}  // namespace

void writeFlatPng(const std::string& path, std::uint32_t width, std::uint32_t height, bool greyAlpha) {
    const std::size_t rowBytes = std::size_t(width) * (greyAlpha ? 2 : 3);
    Bytes row(rowBytes + 1, 0);
    // Starts at 1 because row[0] is the filter type, 0. Grey is 90 at odd positions and alpha 200
    // at even ones; RGB comes out as 110, 160, 60.
    for (std::size_t i = 1; i <= rowBytes; ++i) row[i] = greyAlpha ? (i % 2 ? 90 : 200) : std::uint8_t(60 + i % 3 * 50);
    writeRepeatedRowPng(path, width, height, 8, greyAlpha ? 4 : 2, std::move(row));
}

void writeBlackPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
    // One bit a pixel, rounded up to bytes, plus the filter byte: a width of 13 takes 3 bytes.
    // Grey 0 is black.
    writeRepeatedRowPng(path, width, height, 1, 0, Bytes((std::size_t(width) + 7) / 8 + 1, 0));
}

// Draws a sky above wavy hills and hands it to libjpeg one row at a time, so no full array of
// pixels is needed here.
void writePhotoJpeg(const std::string& path, std::uint32_t width, std::uint32_t height, bool progressive, bool grey) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error(path + ": cannot write");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = width, c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    if (grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_set_quality(&c, 88, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    Bytes row(std::size_t(width) * 3);
    Random rng{7};
    while (c.next_scanline < height) {
        // Positions are fractions of the height and width, so the scene looks the same at each
        // size.
        const double y = double(c.next_scanline) / height;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double hill = 0.5 + 0.5 * std::sin(u * 9.0 + std::sin(y * 5.0) * 2.0);
            const bool sky = y < 0.35 + 0.1 * std::sin(u * 4.0);
            // From -8 to 8, drawn once for each pixel and added to its three channels, so it
            // varies the brightness. The grain keeps the file from shrinking as far as smooth
            // colours would.
            const int noise = int(rng.next() % 17) - 8;
            int r = sky ? int(120 + 80 * y) : int(40 + 120 * hill), g = sky ? int(170 + 60 * y) : int(90 + 100 * hill),
                b = sky ? 235 : int(30 + 40 * hill);
            r += noise, g += noise, b += noise;
            row[x * 3] = std::uint8_t(std::clamp(r, 0, 255));
            row[x * 3 + 1] = std::uint8_t(std::clamp(g, 0, 255));
            row[x * 3 + 2] = std::uint8_t(std::clamp(b, 0, 255));
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    // Writes the last data through `f`, so it must come before fclose.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    if (std::fclose(f) != 0) throw std::runtime_error(path + ": cannot write");
}

}  // namespace pixhost::fixtures
