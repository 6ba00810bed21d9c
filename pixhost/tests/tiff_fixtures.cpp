// TIFF fixtures written through libtiff from known samples, with the pixels
// they must decode to by the reader's rules, and hostile ones.
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "picture_fixtures.h"

namespace pixhost::fixtures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Describes one file for tiffOf to write; the defaults are an uncompressed 5 x 3 RGB picture of 8
// bits in strips. values must hold width * height * samples entries, since packedRow indexes it
// unchecked.
struct Tiff {
    std::uint32_t width = 5, height = 3;
    std::uint16_t bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB, compression = COMPRESSION_NONE;
    // Zero in predictor, extra or orientation leaves that tag out of the file.
    std::uint16_t predictor = 0, extra = 0, orientation = 0;  // extra: the EXTRASAMPLE_ kind of a last sample
    // A tile of 0 means strips; with tiles rowsPerStrip is not used.
    std::uint32_t tile = 0, rowsPerStrip = 1;                 // tile: its side (a multiple of 16)
    const char* mode = "w";                                    // "w8": BigTIFF; "wb": big-endian
    // All the reds come first, then all the greens, then all the blues, 2^bits of each; empty
    // writes no ColorMap.
    std::vector<std::uint16_t> colourMap;                      // red, green, blue entries
    std::vector<std::uint32_t> values;                         // every sample, row by row
};

// The packed rows of the samples: bits < 8 from the top bit down, each row
// starting on a byte; 16-bit in the machine's order, as libtiff takes them.
Bytes packedRow(const Tiff& t, std::uint32_t y) {
    const std::size_t perRow = std::size_t(t.width) * t.samples;
    // Rounded up to whole bytes: 5 samples of 4 bits are 20 bits, so 3 bytes. The bytes start at
    // zero, which the |= below relies on.
    Bytes row((perRow * t.bits + 7) / 8);
    for (std::size_t k = 0; k < perRow; ++k) {
        const std::uint32_t v = t.values[y * perRow + k];
        if (t.bits == 16) {
            const std::uint16_t w = std::uint16_t(v);
            std::memcpy(row.data() + 2 * k, &w, 2);
        } else if (t.bits == 8) {
            row[k] = std::uint8_t(v);
        } else {
            const std::size_t bit = k * t.bits;
            // With 4 bits, sample 0 is shifted by 4 into the high half of the byte and sample 1 by
            // 0 into the low half. This works for widths that divide 8, where no sample crosses a
            // byte, and for v below 2^bits, as a larger one would spill into its neighbour.
            row[bit / 8] |= std::uint8_t(v << (8 - t.bits - bit % 8));
        }
    }
    return row;
}

Bytes tiffOf(const Tiff& t) {
    // The address of t in the name keeps apart the files of two Tiffs alive at once in one
    // process; a later Tiff may reuse the address, as the file is removed before returning.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("pixhost-fixture-" + std::to_string(reinterpret_cast<std::uintptr_t>(&t)) + ".tif"))
                                 .string();
    TIFF* tif = TIFFOpen(path.c_str(), t.mode);
    if (!tif) throw std::runtime_error(path + ": cannot write");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Set before the predictor and the JPEG quality, because libtiff knows those tags only once
    // the codec that owns them is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    if (t.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, t.predictor);
    if (t.extra) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &t.extra);
    // Only the tag is written; the samples are stored in the same order whatever the orientation.
    if (t.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, t.orientation);
    if (!t.colourMap.empty()) {
        // libtiff takes three separate arrays and works out their length from BitsPerSample, so
        // that tag has to be set already.
        const std::size_t n = t.colourMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, t.colourMap.data(), t.colourMap.data() + n, t.colourMap.data() + 2 * n);
    }
    if (t.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    if (t.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tile);
        // Bytes in one row of a tile: 16 pixels of 4 samples of 16 bits are 128.
        const std::size_t tileRow = (std::size_t(t.tile) * t.samples * t.bits + 7) / 8;
        for (std::uint32_t ty = 0; ty < t.height; ty += t.tile)
            for (std::uint32_t tx = 0; tx < t.width; tx += t.tile) {
                // Every tile is stored at full size, so what lies beyond the right and bottom
                // edges stays zero. A 21 x 17 picture with a side of 16 takes 2 x 2 tiles.
                Bytes tile(tileRow * t.tile);
                for (std::uint32_t r = 0; r < t.tile && ty + r < t.height; ++r) {
                    const Bytes row = packedRow(t, ty + r);
                    // tx is a multiple of 16, so the cut falls on a byte even for 1-bit samples.
                    // In the 21-pixel row of 168 bytes, the second tile starts at byte 128 and the
                    // std::min below copies only the 40 that are left.
                    const std::size_t from = std::size_t(tx) * t.samples * t.bits / 8;
                    std::memcpy(tile.data() + r * tileRow, row.data() + from, std::min(tileRow, row.size() - from));
                }
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.rowsPerStrip);
        // Rows go in order from the top, as libtiff's compressed strips cannot be written at
        // random.
        for (std::uint32_t y = 0; y < t.height; ++y) {
            Bytes row = packedRow(t, y);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    // Closing writes out the last strip and the directory, so the file is complete only after this
    // and must not be read earlier.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    // Closed before the removal, since Windows will not delete a file that is open.
    in.close();
    std::remove(path.c_str());
    return bytes;
}

// Scales 0..65535 to 0..255 with rounding, in integers: 128 gives 65535 >> 16 = 0, 129 gives 65790
// >> 16 = 1 and 65535 gives 255. The largest product fits in 32 bits.
std::uint8_t round16(std::uint32_t v) { return std::uint8_t((v * 255 + 32895) >> 16); }

// Samples that differ everywhere, below 2^bits.
std::vector<std::uint32_t> samplesOf(const Tiff& t) {
    std::vector<std::uint32_t> v(std::size_t(t.width) * t.height * t.samples);
    const std::uint32_t limit = t.bits == 16 ? 65536 : 1u << t.bits;
    // The result depends only on the sizes and bits, so it is the same on each run, but those
    // fields must be set before the call. With 8 bits it starts 0, 38, 76, 165.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint32_t((i * 40503u + 7919u * (i % 3)) % limit);
    return v;
}

// Writes the file and pairs it with its pixels. A tolerance of 0 asks for exact values; metadata
// such as exif is left for the caller to fill in.
PictureFixture valid(const std::string& name, const Tiff& t, RgbaPixels expected, int tolerance = 0) {
    PictureFixture f;
    f.name = name;
    f.bytes = tiffOf(t);
    f.expected = std::move(expected);
    f.tolerance = tolerance;
    return f;
}

// The pixels of an RGB(A) or grey(+alpha) picture of 8 or 16 bits whose
// alpha is unassociated.
RgbaPixels straight(const Tiff& t) {
    RgbaPixels p{int(t.width), int(t.height), t.extra != 0, {}};
    const unsigned colours = t.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    // Below 16 bits the division is exact, because 255 is a multiple of 2^bits - 1 for 1, 2, 4 and
    // 8 bits: a 4-bit 11 becomes 187.
    auto level = [&](std::uint32_t v) { return t.bits == 16 ? round16(v) : std::uint8_t(v * 255 / ((1u << t.bits) - 1)); };
    for (std::size_t i = 0; i < std::size_t(t.width) * t.height; ++i) {
        const std::uint32_t* s = t.values.data() + i * t.samples;
        for (unsigned c = 0; c < 3; ++c) {
            // Grey has one colour sample, which is repeated for red, green and blue.
            std::uint32_t v = s[colours == 3 ? c : 0];
            // Here 0 is white, so the value is inverted within its own range before scaling: a
            // 4-bit 4 becomes 11. Alpha below is not inverted.
            if (t.photometric == PHOTOMETRIC_MINISWHITE) v = (t.bits == 16 ? 65535 : (1u << t.bits) - 1) - v;
            p.rgba.push_back(level(v));
        }
        p.rgba.push_back(t.extra ? level(s[colours]) : 255);
    }
    return p;
}

}  // namespace

std::vector<PictureFixture> tiffFixtures() {
    std::vector<PictureFixture> all;
    // Takes a copy with its fields already set, as samplesOf reads them to choose the number and
    // range of the values.
    auto with = [](Tiff t) {
        t.values = samplesOf(t);
        return t;
    };
    Tiff rgb = with({});
    all.push_back(valid("rgb-8.tif", rgb, straight(rgb)));
    Tiff lzw = rgb;
    // The predictor stores differences that decoding adds up again, so the expected pixels do not
    // change. Two rows per strip leave a last strip of one row.
    lzw.compression = COMPRESSION_LZW, lzw.predictor = PREDICTOR_HORIZONTAL, lzw.rowsPerStrip = 2;
    all.push_back(valid("rgb-8-lzw-predictor.tif", lzw, straight(lzw)));
    Tiff rgba16;
    rgba16.bits = 16;
    rgba16.samples = 4;
    rgba16.compression = COMPRESSION_ADOBE_DEFLATE;
    rgba16.predictor = 2;
    rgba16.extra = EXTRASAMPLE_UNASSALPHA;
    rgba16.tile = 16;
    rgba16.mode = "wb";
    // Neither side is a multiple of 16, so three of the four tiles are partly padding that must
    // not reach the pixels.
    rgba16.width = 21, rgba16.height = 17;
    rgba16.values = samplesOf(rgba16);
    all.push_back(valid("rgba-16-tiles-big-endian.tif", rgba16, straight(rgba16)));
    // The same with its TileWidth and TileLength (SHORT, big-endian) made
    // 8192: tiles far larger than the picture, refused before allocating one.
    Bytes bigTiles = all.back().bytes;
    // Bytes 4 to 7 of a classic TIFF give the offset of its first directory, read here with the
    // high byte first because the file was written with "wb".
    const std::size_t ifd = std::size_t(bigTiles[4]) << 24 | std::size_t(bigTiles[5]) << 16 |
                            std::size_t(bigTiles[6]) << 8 | bigTiles[7];
    // Entries of 12 bytes follow a 2-byte count, of which only the low byte is read, enough for
    // fewer than 256 entries. Tags 0x0142 and 0x0143 are the tile's width and length; a SHORT sits
    // in the first two of the value bytes at e + 8, so 0x20, 0 is 8192.
    for (std::size_t e = ifd + 2; e + 12 <= bigTiles.size() && e < ifd + 2 + 12 * std::size_t(bigTiles[ifd + 1]); e += 12)
        if (bigTiles[e] == 0x01 && (bigTiles[e + 1] == 0x42 || bigTiles[e + 1] == 0x43)) bigTiles[e + 8] = 0x20, bigTiles[e + 9] = 0;
    all.push_back(hostile("tiles-far-larger.tif", bigTiles, "the TIFF's tiles of 8192 x 8192 pixels are far larger"));
    Tiff greyAlpha;
    greyAlpha.samples = 2;
    greyAlpha.photometric = PHOTOMETRIC_MINISBLACK;
    greyAlpha.compression = COMPRESSION_PACKBITS;
    greyAlpha.extra = EXTRASAMPLE_UNASSALPHA;
    greyAlpha.mode = "w8";
    greyAlpha.values = samplesOf(greyAlpha);
    all.push_back(valid("grey-alpha-8-packbits-bigtiff.tif", greyAlpha, straight(greyAlpha)));
    Tiff white;
    // Five 4-bit samples leave half a byte of padding at the end of each row.
    white.bits = 4;
    white.samples = 1;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    white.values = samplesOf(white);
    all.push_back(valid("grey-4-min-is-white.tif", white, straight(white)));
    Tiff bits;
    bits.bits = 1;
    bits.samples = 1;
    bits.photometric = PHOTOMETRIC_MINISWHITE;
    // Group 4 codes each row against the one above. At 1 bit samplesOf gives runs of three equal
    // pixels, and 13 of them leave 3 padding bits in a row's second byte.
    bits.compression = COMPRESSION_CCITTFAX4;
    bits.rowsPerStrip = 3;
    bits.width = 13;
    bits.values = samplesOf(bits);
    all.push_back(valid("bilevel-g4.tif", bits, straight(bits)));

    // Associated alpha: colours were multiplied by alpha; the reader divides.
    Tiff assoc;
    assoc.samples = 4;
    assoc.extra = EXTRASAMPLE_ASSOCALPHA;
    assoc.values = samplesOf(assoc);
    RgbaPixels unassociated{5, 3, true, {}};
    // Colours are premultiplied in place before valid writes them, and the expected pixels come
    // from those truncated values, not the originals. In the first pixel, 38 under alpha 165 is
    // stored as 24 and comes back as (24 * 255 + 82) / 165 = 37. Alpha 0 gives colour 0, which
    // avoids dividing by zero.
    for (std::size_t i = 0; i < assoc.values.size(); i += 4) {
        std::uint32_t* s = assoc.values.data() + i;
        for (int c = 0; c < 3; ++c) s[c] = s[c] * s[3] / 255;  // premultiplied, as a writer stores it
        for (int c = 0; c < 3; ++c)
            unassociated.rgba.push_back(s[3] == 0 ? 0 : std::uint8_t(std::min<std::uint32_t>(255, (s[c] * 255 + s[3] / 2) / s[3])));
        unassociated.rgba.push_back(std::uint8_t(s[3]));
    }
    all.push_back(valid("rgba-8-associated.tif", assoc, unassociated));

    // A palette of 16-bit entries (v * 257): their top 8 bits.
    Tiff palette;
    palette.bits = 4;
    palette.samples = 1;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.values = samplesOf(palette);
    RgbaPixels paletted{5, 3, false, {}};
    // Sixteen entries for each colour, one for every 4-bit index. Multiplying by 257 repeats the
    // byte, so 53 becomes 0x3535 and its top 8 bits are 53 again.
    for (int i = 0; i < 3 * 16; ++i) palette.colourMap.push_back(std::uint16_t(((i * 53) % 256) * 257));
    for (std::uint32_t index : palette.values)
        paletted.rgba.insert(paletted.rgba.end(), {std::uint8_t(palette.colourMap[index] >> 8),
                                                   std::uint8_t(palette.colourMap[16 + index] >> 8),
                                                   std::uint8_t(palette.colourMap[32 + index] >> 8), 255});
    all.push_back(valid("palette-4.tif", palette, paletted));

    // JPEG inside: lossy, so near the samples; smooth ones, as a photograph.
    Tiff jpeg;
    jpeg.width = 32;
    jpeg.height = 16;
    jpeg.compression = COMPRESSION_JPEG;
    // The whole picture is one strip; JPEG strips need a multiple of 8 rows unless they are the
    // last.
    jpeg.rowsPerStrip = 16;
    for (std::uint32_t y = 0; y < jpeg.height; ++y)
        for (std::uint32_t x = 0; x < jpeg.width; ++x) jpeg.values.insert(jpeg.values.end(), {x * 6, y * 12, 128});
    all.push_back(valid("rgb-jpeg.tif", jpeg, straight(jpeg), 6));

    Tiff turned = rgb;
    turned.orientation = ORIENTATION_RIGHTTOP;
    // The expected pixels are not turned: they stay as stored, and the orientation is expected in
    // exif instead.
    PictureFixture f = valid("orientation-6.tif", turned, straight(turned));
    // A big-endian TIFF block whose directory at offset 8 has one entry: tag 0x0112, type SHORT,
    // count 1, value 6, then no further directory.
    f.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    all.push_back(f);

    const Bytes good = tiffOf(lzw);
    // The header survives, but the end of the file, where libtiff put the directory's data on
    // closing, is gone.
    all.push_back(hostile("truncated.tif", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), "TIFF"));
    // The header points to a directory at offset 8, which is exactly where the file ends.
    all.push_back(hostile("header-only.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, "TIFF"));
    Tiff cmyk;
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.values = samplesOf(cmyk);
    all.push_back(hostile("cmyk.tif", tiffOf(cmyk), "CMYK TIFF is not supported"));
    Tiff lab;
    lab.photometric = PHOTOMETRIC_CIELAB;
    lab.values = samplesOf(lab);
    all.push_back(hostile("lab.tif", tiffOf(lab), "CIE L*a*b* TIFF is not supported"));
    return all;
}

}  // namespace pixhost::fixtures
