/*
 * Builds BMP files byte by byte, paired with the pixels they should decode to or with the text of
 * the refusal they should meet. A BmpFile describes headers, masks, palette and pixel data, and
 * its bytes() lays them out, deliberately including contradictory values. The helpers palette4(),
 * rows(), row16() and row32() produce the pieces in file order, while picture() gives the expected
 * pixels top row first. bmpFixtures() strings the cases together, and within a block later cases
 * reuse the same BmpFile with some fields changed, so the order of the assignments matters.
 */
#include "bmp_fixtures.h"

#include <algorithm>

namespace pixhost::fixtures {
namespace {

// Overwrites bytes already in out, low byte first; at + 1 must lie inside it.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    put16(out, at, v);
    put16(out, at + 2, v >> 16);
}

// Opaque colours, 0xRRGGBBAA.
constexpr std::uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00FF, kBlue = 0x0000FFFF, kWhite = 0xFFFFFFFF,
                        kBlack = 0x000000FF, kClear = 0x00000000;

// The 16 colours of the 4-bit fixtures.
std::uint32_t colour16(unsigned i) { return (i * 17) << 16 | 0x80 << 8 | (255 - i * 17); }

std::vector<std::uint8_t> palette16() {
    std::vector<std::uint8_t> out;
    for (unsigned i = 0; i < 16; ++i) {
        const std::uint32_t c = colour16(i);
        // Palette entries hold blue, green, red and a fourth byte of 0.
        out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0});
    }
    return out;
}

// Moves the colour into the 0xRRGGBBAA form that picture() takes: index 1 gives 0x1180EEFF.
std::uint32_t opaque16(unsigned i) { return colour16(i) << 8 | 0xFF; }

BmpFixture good(std::string name, const BmpFile& file, RgbaPixels expected) {
    return {std::move(name), file.bytes(), true, std::move(expected), ""};
}

BmpFixture bad(std::string name, std::vector<std::uint8_t> bytes, std::string refusal) {
    return {std::move(name), std::move(bytes), false, RgbaPixels{}, std::move(refusal)};
}

BmpFixture bad(std::string name, const BmpFile& file, std::string refusal) {
    return bad(std::move(name), file.bytes(), std::move(refusal));
}

// drop must not exceed the size, or the subtraction wraps.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// 8-bit, 3 x 2, four colours: white blue green over red green blue.
BmpFile pal8() {
    BmpFile f;
    f.width = 3, f.height = 2, f.bits = 8, f.colorsUsed = 4;
    f.palette = palette4({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    f.pixels = rows({{0, 1, 2}, {3, 2, 1}});
    return f;
}
// The file's rows run bottom up, so the row given second to rows() comes first here.
const RgbaPixels kPal8 = picture(3, 2, false, {kWhite, kBlue, kGreen, kRed, kGreen, kBlue});

// 24-bit, 3 x 2.
BmpFile rgb24() {
    BmpFile f;
    f.width = 3, f.height = 2;
    // Pixels are stored blue, green, red: 0, 0, 255 is red and 0x56, 0x34, 0x12 is 0x123456. Each
    // 9-byte row is padded to 12.
    f.pixels = rows({{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0x56, 0x34, 0x12, 0, 0, 0}});
    return f;
}
const RgbaPixels kRgb24 = picture(3, 2, false, {kWhite, 0x123456FF, kBlack, kRed, kGreen, kBlue});

// 16-bit 5-6-5 through bit-field masks, 4 x 1.
BmpFile rgb565(std::uint32_t headerSize) {
    BmpFile f;
    f.headerSize = headerSize;
    f.width = 4, f.bits = 16, f.compression = 3;
    // A 40-byte header has no room for the masks, so bytes() puts them after it; a 52-byte header
    // holds them. The pixels start at byte 66 either way.
    f.masks = {0xF800, 0x07E0, 0x001F};
    f.pixels = rows({row16({0xF800, 0x07E0, 0x001F, 0x8410})});
    return f;
}
// 16 in 5 bits: 132; 32 in 6 bits: 130.
const RgbaPixels kRgb565 = picture(4, 1, false, {kRed, kGreen, kBlue, 0x848284FF});

// 32-bit with an alpha mask in the header, 2 x 2.
BmpFile rgba32(std::uint32_t headerSize) {
    BmpFile f;
    f.headerSize = headerSize;
    f.width = 2, f.height = 2, f.bits = 32, f.compression = 3;
    f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // The first value, 0x80102030, has alpha 0x80 in its top byte and is expected as 0x10203080.
    f.pixels = rows({row32({0x80102030, 0x00FFFFFF}), row32({0xFF0000FF, 0x40404040})});
    return f;
}
const RgbaPixels kRgba32 = picture(2, 2, true, {0x0000FFFF, 0x40404040, 0x10203080, 0xFFFFFF00});

// RLE8, 4 x 3: a run and an early end of line; an absolute run and a run;
// a delta, a run and an early end of the bitmap.
BmpFile rle8() {
    BmpFile f;
    f.width = 4, f.height = 3, f.bits = 8, f.compression = 1, f.colorsUsed = 4;
    f.palette = palette4({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    // In pairs: 3 1 is a run of three greens and 0 0 ends the row; 0 3 brings three literal
    // indices and a pad byte; 0 2 1 0 moves one to the right; 0 1 ends the bitmap.
    f.pixels = {3, 1, 0, 0, 0, 3, 0, 2, 3, 0, 1, 1, 0, 0, 0, 2, 1, 0, 2, 3, 0, 1};
    return f;
}
// Pixels the data never sets are expected fully transparent, and that alone makes hasAlpha true
// here.
const RgbaPixels kRle8 = picture(4, 3, true,
                              {kClear, kWhite, kWhite, kClear, kRed, kBlue, kWhite, kGreen, kGreen, kGreen, kGreen, kClear});

BmpFile os2pal4() {
    BmpFile f;
    f.headerSize = 12;
    f.width = 3, f.height = 2, f.bits = 4;
    for (unsigned i = 0; i < 16; ++i) {
        const std::uint32_t c = colour16(i);
        // Palette entries behind a 12-byte header have three bytes, without the unused fourth.
        f.palette.insert(f.palette.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
    }
    f.pixels = rows({{0x01, 0x20}, {0xF7, 0x30}});
    return f;
}

}  // namespace

std::vector<std::uint8_t> BmpFile::bytes() const {
    const bool core = headerSize == 12;
    // How many masks the header itself holds: four from 56 bytes up, three from 52, otherwise
    // none. The remaining masks follow the header.
    const std::size_t inHeader = headerSize >= 56 ? 4 : headerSize >= 52 ? 3 : 0;
    const std::size_t after = masks.size() > inHeader ? masks.size() - inHeader : 0;
    // The file header takes 14 bytes. With a 40-byte header, three masks and no palette or gap the
    // pixels start at 14 + 40 + 12 = 66.
    const std::size_t pixelsAt = 14 + headerSize + 4 * after + palette.size() + gap;
    // The filler is not zero so that gap bytes mistaken for pixels or palette would show; the
    // headers are cleared next, and fields not set below stay 0.
    std::vector<std::uint8_t> out(pixelsAt, 0xEE);
    std::fill(out.begin(), out.begin() + 14 + headerSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, std::uint32_t(pixelsAt + pixels.size()));
    // A negative offBits asks for the true offset; another value is written as it stands, which
    // lets a fixture lie about it.
    put32(out, 10, std::uint32_t(offBits < 0 ? pixelsAt : offBits));
    put32(out, 14, headerSize);
    // The 12-byte header has 16-bit sizes and ends after the bit count, so compression and
    // colorsUsed are not written for it.
    if (core) {
        put16(out, 18, std::uint32_t(width));
        put16(out, 20, std::uint32_t(height));
        put16(out, 22, planes);
        put16(out, 24, bits);
    } else {
        put32(out, 18, std::uint32_t(width));
        put32(out, 22, std::uint32_t(height));
        put16(out, 26, planes);
        put16(out, 28, bits);
        put32(out, 30, compression);
        put32(out, 34, std::uint32_t(pixels.size()));
        put32(out, 38, 2835);
        put32(out, 42, 2835);
        put32(out, 46, colorsUsed);
        if (headerSize >= 108) put32(out, 14 + 56, 0x73524742);  // sRGB
    }
    // Masks inside a header start 40 bytes into it, and the jump at i == inHeader moves the rest
    // behind it. For a 40-byte header both places are byte 54.
    std::size_t at = 14 + 40;
    for (std::size_t i = 0; i < masks.size(); ++i, at += 4) {
        if (i == inHeader) at = 14 + headerSize;
        put32(out, at, masks[i]);
    }
    // Placed after the trailing masks; a gap stays between the palette and the pixels.
    std::copy(palette.begin(), palette.end(), out.begin() + std::ptrdiff_t(14 + headerSize + 4 * after));
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<std::uint8_t> palette4(std::initializer_list<std::uint32_t> rgb) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t c : rgb) out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0});
    return out;
}

std::vector<std::uint8_t> palette3(std::initializer_list<std::uint32_t> rgb) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t c : rgb) out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
    return out;
}

std::vector<std::uint8_t> rows(std::initializer_list<std::vector<std::uint8_t>> fileRows) {
    std::vector<std::uint8_t> out;
    for (const auto& r : fileRows) {
        out.insert(out.end(), r.begin(), r.end());
        // out is a multiple of 4 before each row, so rounding the total pads just that row: 9
        // bytes become 12. The padding is not zero, so reading it as pixels would be noticed.
        out.resize((out.size() + 3) / 4 * 4, 0x5A);
    }
    return out;
}

std::vector<std::uint8_t> row16(std::initializer_list<std::uint16_t> values) {
    std::vector<std::uint8_t> out;
    for (std::uint16_t v : values) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    return out;
}

std::vector<std::uint8_t> row32(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : values)
        out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    return out;
}

// Unpacks 0xRRGGBBAA values, top row first. The count is not checked against width x height; a
// caller may pass none and append the pixels itself.
RgbaPixels picture(int width, int height, bool hasAlpha, std::initializer_list<std::uint32_t> rgba) {
    RgbaPixels p;
    p.width = width;
    p.height = height;
    p.hasAlpha = hasAlpha;
    for (std::uint32_t v : rgba)
        p.rgba.insert(p.rgba.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    return p;
}

std::vector<BmpFixture> bmpFixtures() {
    std::vector<BmpFixture> t;

    // Palettes.
    {
        BmpFile f;
        f.width = 9, f.height = 2, f.bits = 1;
        f.palette = palette4({0x102030, 0xF0E0D0});
        // Bits are taken from the top: 0xAA 0x80 is 10101010 1, so the ninth pixel is the high bit
        // of the second byte. This is the bottom row.
        f.pixels = rows({{0xAA, 0x80}, {0x0F, 0x00}});
        const std::uint32_t a = 0x102030FF, b = 0xF0E0D0FF;
        t.push_back(good("pal1_width9", f,
                         picture(9, 2, false, {a, a, a, a, b, b, b, b, a, b, a, b, a, b, a, b, a, b})));
    }
    {
        BmpFile f;
        f.width = 5, f.height = 2, f.bits = 4;
        f.palette = palette16();
        f.pixels = rows({{0x12, 0x34, 0x50}, {0xFE, 0xDC, 0xB0}});
        RgbaPixels p = picture(5, 2, false, {});
        for (unsigned i : {15u, 14u, 13u, 12u, 11u, 1u, 2u, 3u, 4u, 5u}) {
            const RgbaPixels one = picture(1, 1, false, {opaque16(i)});
            p.rgba.insert(p.rgba.end(), one.rgba.begin(), one.rgba.end());
        }
        t.push_back(good("pal4_width5", f, p));
    }
    t.push_back(good("pal8_colours_used_4", pal8(), kPal8));
    {
        BmpFile f = pal8();
        // A negative height stores the top row first, so the rows are swapped and the picture
        // stays the same.
        f.height = -2;
        f.pixels = rows({{3, 2, 1}, {0, 1, 2}});
        t.push_back(good("pal8_top_down", f, kPal8));
        f.height = 2;
        f.pixels = rows({{0, 1, 2}, {3, 2, 1}});
        f.gap = 5;
        t.push_back(good("pal8_gap_before_pixels", f, kPal8));
    }
    {
        BmpFile f;
        f.width = 4, f.bits = 8, f.colorsUsed = 2;
        f.palette = palette4({0xFF0000, 0x00FF00});
        f.pixels = rows({{0, 1, 2, 255}});
        // Indices 2 and 255 lie past the two entries and are expected as opaque black.
        t.push_back(good("pal8_index_past_palette", f, picture(4, 1, false, {kRed, kGreen, kBlack, kBlack})));
        f.bits = 4, f.width = 3, f.colorsUsed = 3;
        f.palette = palette4({0xFF0000, 0x00FF00, 0x0000FF});
        f.pixels = rows({{0x23, 0xF0}});
        t.push_back(good("pal4_short_palette", f, picture(3, 1, false, {kBlue, kBlack, kBlack})));
    }

    // 16 bits.
    {
        BmpFile f;
        f.width = 3, f.height = 2, f.bits = 16;
        // With no masks the layout is 5-5-5. 0xC210 has its unused top bit set and 16 in each
        // channel, giving 132; 0x0421 has 1 in each, giving 8.
        f.pixels = rows({row16({0x7C00, 0x03E0, 0x001F}), row16({0xC210, 0x0421, 0x0000})});
        t.push_back(good("rgb16_555", f,
                         picture(3, 2, false, {0x848484FF, 0x080808FF, kBlack, kRed, kGreen, kBlue})));
    }
    t.push_back(good("rgb16_565_bitfields", rgb565(40), kRgb565));
    t.push_back(good("rgb16_565_header52", rgb565(52), kRgb565));
    {
        BmpFile f = rgb565(40);
        f.colorsUsed = 2;
        // A colour table in a 16-bit file colours nothing but still takes 8 bytes, so the pixels
        // must be found through the offset.
        f.palette = palette4({0x123456, 0x654321});
        t.push_back(good("rgb16_565_colour_table", f, kRgb565));
    }
    {
        BmpFile f;
        // Compression 6 places a fourth mask, for alpha, behind the 40-byte header. 0x03E0 has its
        // alpha bit clear and so is expected as green with alpha 0.
        f.width = 2, f.bits = 16, f.compression = 6;
        f.masks = {0x7C00, 0x03E0, 0x001F, 0x8000};
        f.pixels = rows({row16({0xFC00, 0x03E0})});
        t.push_back(good("rgb16_1555_alpha_bitfields", f, picture(2, 1, true, {kRed, 0x00FF0000})));
        f.headerSize = 56, f.compression = 3;
        f.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
        // Four-bit channels scale by 17: 0x1234 has alpha 1, red 2, green 3 and blue 4, which
        // become 0x22334411.
        f.pixels = rows({row16({0x1234, 0xF0A5})});
        t.push_back(good("rgb16_4444_header56", f, picture(2, 1, true, {0x22334411, 0x00AA55FF})));
    }

    // 24 and 32 bits.
    t.push_back(good("rgb24_width3", rgb24(), kRgb24));
    // The three bytes dropped are the padding of the last row in the file, so no pixel is lost and
    // the file is accepted.
    t.push_back({"rgb24_last_row_unpadded", cut(rgb24().bytes(), 3), true, kRgb24, ""});
    {
        BmpFile f = rgb24();
        f.colorsUsed = 3;
        f.palette = palette4({0x010203, 0x040506, 0x070809});
        t.push_back(good("rgb24_colour_table", f, kRgb24));
        f = BmpFile{};
        f.compression = 3;
        // Red and blue are swapped against the usual order, so bytes 0x11 0x22 0x33 are red,
        // green, blue.
        f.masks = {0x0000FF, 0x00FF00, 0xFF0000};
        f.pixels = rows({{0x11, 0x22, 0x33}});
        t.push_back(good("rgb24_bitfields", f, picture(1, 1, false, {0x112233FF})));
    }
    {
        BmpFile f;
        f.width = 2, f.bits = 32;
        // The second pixel has 0x7F in its top byte. The cases below read it as alpha or ignore
        // it, depending on header, compression and masks.
        f.pixels = rows({row32({0x00102030, 0x7F030201})});
        const RgbaPixels opaque = picture(2, 1, false, {0x102030FF, 0x030201FF});
        t.push_back(good("rgb32_fourth_byte_unused", f, opaque));
        f.headerSize = 108;
        // The alpha mask is present in the header, but without bit-field compression the masks do
        // not count, so the pixels stay opaque.
        f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        t.push_back(good("rgb32_header108_bi_rgb_ignores_masks", f, opaque));
        f.headerSize = 40, f.compression = 3;
        f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
        t.push_back(good("rgb32_bitfields_no_alpha", f, opaque));
        f.headerSize = 124;
        f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
        f.gap = 6;
        t.push_back(good("rgb32_header124_zero_alpha_mask", f, opaque));
        f.headerSize = 40, f.compression = 6, f.gap = 0;
        f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        t.push_back(good("rgb32_alpha_bitfields", f, picture(2, 1, true, {0x10203000, 0x0302017F})));
    }
    t.push_back(good("rgba32_header56", rgba32(56), kRgba32));
    t.push_back(good("rgba32_header108", rgba32(108), kRgba32));
    {
        BmpFile f = rgba32(124);
        f.gap = 6;
        t.push_back(good("rgba32_header124_gap_before_pixels", f, kRgba32));
    }
    {
        // 10-10-10-2: wide channels keep their top 8 bits; 2-bit alpha 10 is 0xAA.
        BmpFile f;
        f.headerSize = 56, f.bits = 32, f.compression = 3;
        f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
        // Red is 0x3FF and keeps 0xFF, green is 0x200 and keeps 0x80, and blue is 1 and drops to
        // 0.
        f.pixels = rows({row32({0xBFF80001})});
        t.push_back(good("rgba32_1010102", f, picture(1, 1, true, {0xFF8000AA})));
    }

    // OS/2 1.x headers.
    t.push_back(good("os2_pal4", os2pal4(),
                     picture(3, 2, false, {opaque16(15), opaque16(7), opaque16(3), opaque16(0), opaque16(1), opaque16(2)})));
    {
        BmpFile f;
        f.headerSize = 12, f.width = 2;
        f.pixels = rows({{0x30, 0x20, 0x10, 0x03, 0x02, 0x01}});
        t.push_back(good("os2_rgb24", f, picture(2, 1, false, {0x102030FF, 0x010203FF})));
        f.bits = 8, f.width = 3;
        f.palette = palette3({0xFF0000, 0x0000FF});
        f.pixels = rows({{1, 0, 2}});
        t.push_back(good("os2_short_palette", f, picture(3, 1, false, {kBlue, kRed, kBlack})));
        f.bits = 1, f.width = 1;
        f.palette = palette3({0x000000, 0xFFFFFF});
        // 14 + 12 + 6 + 4 = 36 bytes, so a valid file may be shorter than the 54 bytes that the
        // headers take with a 40-byte info header.
        f.pixels = rows({{0x80}});
        t.push_back(good("os2_tiny_36_bytes", f, picture(1, 1, false, {kWhite})));
    }

    // RLE.
    t.push_back(good("rle8_delta_and_early_ends", rle8(), kRle8));
    {
        BmpFile f = rle8();
        f.width = 2, f.height = 2;
        // Two runs fill both rows, so no pixel is left transparent and hasAlpha is false, unlike
        // the other rle8() case.
        f.pixels = {2, 0, 0, 0, 2, 1, 0, 0, 0, 1};
        t.push_back(good("rle8_every_pixel_set", f, picture(2, 2, false, {kGreen, kGreen, kRed, kRed})));
    }
    {
        // Absolute 3 4 5 6 7 (3 bytes and a pad byte); run 1 2 1; a delta
        // right 1 and up 1; run F; end of bitmap.
        BmpFile f;
        f.width = 5, f.height = 3, f.bits = 4, f.compression = 2;
        f.palette = palette16();
        f.pixels = {0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 3, 0x12, 0, 2, 1, 1, 1, 0xF0, 0, 1};
        t.push_back(good("rle4_absolute_delta_early_end", f,
                         picture(5, 3, true,
                                 {kClear, kClear, kClear, kClear, opaque16(15), opaque16(1), opaque16(2), opaque16(1),
                                  kClear, kClear, opaque16(3), opaque16(4), opaque16(5), opaque16(6), opaque16(7)})));
        // Absolute 1 2 3 in 2 bytes, an even count: no pad byte; run F.
        f.width = 4, f.height = 1;
        f.pixels = {0, 3, 0x12, 0x30, 1, 0xF0, 0, 1};
        t.push_back(good("rle4_absolute_even_bytes_no_pad", f,
                         picture(4, 1, false, {opaque16(1), opaque16(2), opaque16(3), opaque16(15)})));
    }
    {
        // Rows padded to 4 pixels as common writers encode them: each row's
        // runs reach past its end before the end of line, and are cut there.
        // A run of 4 of white; absolute 2 3 0 1 (4 bytes, no pad).
        BmpFile f = pal8();
        f.compression = 1;
        // The run of 4 fills a 3-pixel row and loses its last white; the literal 2 3 0 1 likewise
        // loses the 1.
        f.pixels = {4, 3, 0, 0, 0, 4, 2, 3, 0, 1, 0, 0, 0, 1};
        t.push_back(good("rle8_runs_past_row_end_cut", f,
                         picture(3, 2, false, {kBlue, kWhite, kRed, kWhite, kWhite, kWhite})));
        // A row that ends with a delta exactly at its end, the data that follows
        // there dropped; a delta up exactly to the top.
        f.pixels = {1, 2, 0, 2, 2, 0, 2, 1, 0, 0, 0, 2, 0, 1, 0, 1};
        t.push_back(good("rle8_delta_to_row_end", f,
                         picture(3, 2, true, {kClear, kClear, kClear, kBlue, kClear, kClear})));
        // RLE4: run 1 2 1 2 1 | 2 1 2; absolute 3 4 5 6 7 | 8 9 (4 bytes, no pad).
        BmpFile g;
        g.width = 5, g.height = 2, g.bits = 4, g.compression = 2;
        g.palette = palette16();
        g.pixels = {8, 0x12, 0, 0, 0, 7, 0x34, 0x56, 0x78, 0x90, 0, 0, 0, 1};
        t.push_back(good("rle4_runs_past_row_end_cut", g,
                         picture(5, 2, false,
                                 {opaque16(3), opaque16(4), opaque16(5), opaque16(6), opaque16(7), opaque16(1),
                                  opaque16(2), opaque16(1), opaque16(2), opaque16(1)})));
    }
    {
        // biClrUsed past 2^bits: every entry is read, the first 256 used.
        BmpFile f;
        f.width = 3, f.bits = 8, f.colorsUsed = 300;
        // Red is i >> 8, so entries from 256 on differ in red from the first 256 and a wrong table
        // position would show.
        for (unsigned i = 0; i < 300; ++i) f.palette.insert(f.palette.end(), {std::uint8_t(i), 0x40, std::uint8_t(i >> 8), 0});
        f.pixels = rows({{0, 255, 7}});
        t.push_back(good("pal8_palette_longer_than_256", f, picture(3, 1, false, {0x004000FF, 0x0040FFFF, 0x004007FF})));
    }

    // Kinds that are refused.
    {
        // f keeps changing through this block, and each case undoes the fault of the one before
        // where it would get in the way.
        BmpFile f = rgb24();
        f.bits = 0, f.compression = 4;
        t.push_back(bad("bi_jpeg", f, "JPEG inside a BMP (BI_JPEG)"));
        f.compression = 5;
        t.push_back(bad("bi_png", f, "PNG inside a BMP (BI_PNG)"));
        f.compression = 11, f.bits = 32;
        t.push_back(bad("cmyk", f, "CMYK BMP"));
        f.compression = 9, f.bits = 24;
        t.push_back(bad("unknown_compression", f, "BMP compression 9"));
        f.compression = 0, f.bits = 64;
        t.push_back(bad("bits_64", f, "64-bit BMP"));
        f.bits = 7;
        t.push_back(bad("bits_7", f, "7-bit BMP"));
        f.bits = 24, f.planes = 2;
        t.push_back(bad("planes_2", f, "2 planes, not 1"));
        f.planes = 1, f.headerSize = 100;
        t.push_back(bad("header_size_100", f, "unknown BMP header size 100"));
        // With a 64-byte header the same compression numbers mean other things: 3 is Huffman 1D
        // and not bit fields, 4 is RLE24 and not JPEG.
        f.headerSize = 64, f.bits = 1, f.compression = 3;
        t.push_back(bad("os2v2_huffman", f, "OS/2 2.x Huffman 1D"));
        f.bits = 24, f.compression = 4;
        t.push_back(bad("os2v2_rle24", f, "OS/2 2.x RLE24"));
        f.headerSize = 40, f.width = 0, f.compression = 0;
        t.push_back(bad("width_0", f, "width 0 is not positive"));
        f.width = -3;
        t.push_back(bad("width_negative", f, "width -3 is not positive"));
        f.width = 3, f.height = 0;
        t.push_back(bad("height_0", f, "height is 0"));
        t.push_back(bad("not_bm", BmpFile{}.bytes(), "not a BMP file"));
        // bytes() writes the BM signature itself, so the second letter is changed in the finished
        // file.
        t.back().bytes[1] = 'A';
    }
    {
        BmpFile f = rle8();
        f.height = -3;
        t.push_back(bad("rle8_top_down", f, "top-down BMP with RLE"));
        f = rle8();
        f.bits = 4;
        t.push_back(bad("rle8_with_4_bits", f, "RLE8 compression with 4-bit"));
        f = rle8();
        // The delta moves 5 to the right in a picture 4 wide; ending on column 4 would still have
        // been accepted.
        f.pixels = {0, 2, 5, 0, 0, 1};
        t.push_back(bad("rle8_delta_outside", f, "delta moves outside"));
        // A run cut at the row's end leaves the position there.
        f.pixels = {6, 0, 0, 2, 1, 0, 0, 1};
        t.push_back(bad("rle8_delta_after_cut_run", f, "delta moves outside"));
        // Three ends of line use up the three rows; the fourth goes past them.
        f.pixels = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        t.push_back(bad("rle8_past_last_row", f, "past the last row"));
        // The delta up to row 3 is allowed by itself, and it is the run after it that is refused.
        f.pixels = {0, 2, 0, 3, 1, 0, 0, 1};
        t.push_back(bad("rle8_run_past_last_row", f, "past the last row"));
        BmpFile g;
        g.width = 5, g.height = -3, g.bits = 4, g.compression = 2;
        g.palette = palette16();
        g.pixels = {5, 0x12, 0, 1};
        t.push_back(bad("rle4_top_down", g, "top-down BMP with RLE"));
        f.pixels = {3, 1, 0, 0};
        t.push_back(bad("rle8_no_end_of_bitmap", f, "truncated BMP file"));
    }
    {
        BmpFile f = rgb565(40);
        f.masks = {0, 0, 0};
        t.push_back(bad("masks_all_zero", f, "masks are all zero"));
        // 0x0FE0 shares bit 0x0800 with the red mask 0xF800.
        f.masks = {0xF800, 0x0FE0, 0x001F};
        t.push_back(bad("masks_overlap", f, "masks overlap"));
        // 0x8000 is already the top bit of red.
        f.masks = {0xF800, 0x07E0, 0x001F, 0x8000};
        f.compression = 6;
        t.push_back(bad("alpha_mask_overlaps", f, "masks overlap"));
        // Red has bits 11 to 15 and bit 8, with a hole between. Green leaves bit 8 out, so the
        // masks do not overlap and the hole is what gets reported.
        f.masks = {0xF900, 0x06E0, 0x001F};
        f.compression = 3;
        t.push_back(bad("mask_not_contiguous", f, "0x0000F900 is not contiguous"));
        // Red sits in bits 16 to 20, above the 16 bits a pixel has.
        f.masks = {0x1F0000, 0x07E0, 0x001F};
        t.push_back(bad("mask_too_wide", f, "does not fit in 16-bit pixels"));
    }

    // Offsets and truncation.
    {
        BmpFile f = rgb24();
        f.offBits = 50;
        t.push_back(bad("offset_inside_headers", f, "pixel offset 50 lies inside the headers"));
        f = pal8();
        // The four entries take bytes 54 to 69, so 62 falls after the second.
        f.offBits = 14 + 40 + 8;
        t.push_back(bad("offset_inside_palette", f, "pixel offset 62 lies inside the palette"));
        f = rgb24();
        // The file is 54 + 24 = 78 bytes long, and the offset claims 154.
        f.offBits = 54 + 100;
        t.push_back(bad("offset_past_end", f, "truncated BMP file"));
        // Leaves 78 - 44 = 34 bytes, where the headers need 54.
        t.push_back(bad("truncated_header", cut(rgb24().bytes(), 24 + 20), "truncated BMP file"));
        // Leaves 78 - 18 = 60 bytes, 6 into the 16-byte palette.
        t.push_back(bad("truncated_palette", cut(pal8().bytes(), 8 + 10), "truncated BMP file"));
        // The last row's padding may go; one byte of its pixels may not.
        t.push_back(bad("truncated_last_row", cut(rgb24().bytes(), 4), "truncated BMP file"));
        // Removes one whole row, two bytes of pixels and two of padding.
        t.push_back(bad("truncated_os2", cut(os2pal4().bytes(), 4), "truncated BMP file"));
        t.push_back(bad("truncated_before_header", std::vector<std::uint8_t>{'B', 'M', 0, 0}, "truncated BMP file"));
    }

    // Sizes checked before anything is allocated or read.
    {
        BmpFile f;
        // The side lengths are legal, but 65535 x 65535 is past the pixel limit, and the refusal
        // must come before the missing pixel data is noticed.
        f.width = 65535, f.height = 65535, f.bits = 1;
        f.palette = palette4({0, 0xFFFFFF});
        t.push_back(bad("huge_above_limit", f, "65535 x 65535 is 4294836225 pixels, more than the limit of"));
        // 4 x 2^30 x 4 bytes: 0 in 32-bit arithmetic.
        f.width = 0x40000000, f.height = 4, f.bits = 32;
        f.palette.clear();
        t.push_back(bad("huge_size_wraps", f, "larger than a BMP file can hold"));
        // At 4 bytes a pixel this comes to just under 2^64, past what a signed 64-bit count holds.
        // The negative height also tests that the size is taken without its sign.
        f.width = 0x7FFFFFFF, f.height = -0x7FFFFFFF;
        t.push_back(bad("huge_size_largest", f, "larger than a BMP file can hold"));
        // 2^29 x 1, a side past what the filters take, in 62 bytes of RLE8.
        BmpFile g;
        g.width = 0x20000000, g.bits = 8, g.compression = 1, g.colorsUsed = 1;
        g.palette = palette4({0xFFFFFF});
        // Two end-of-bitmap codes serve as the whole data: run-length coding lets a tiny file
        // declare a huge picture, so comparing the file's length with the size cannot catch it.
        g.pixels = {0, 1, 0, 1};
        t.push_back(bad("rle8_width_2_29", g, "536870912 x 1 pixels is larger than the filters take"));
    }
    return t;
}

}  // namespace pixhost::fixtures
