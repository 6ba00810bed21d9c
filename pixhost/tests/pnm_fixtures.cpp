// PNM fixtures: each kind the reader takes, written out byte by byte with the
// pixels they stand for, and hostile headers and rasters.
#include <string>

#include "picture_fixtures.h"

namespace pixhost::fixtures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Converts by the string's length, so no terminating zero reaches the file. A literal becomes a
// std::string on the way in and ends at its first zero byte.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins a header to its raster. The left side is taken by value and grown, so shared constants
// such as rgb6 stay as they were.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 16-bit big-endian samples.
Bytes wide(std::initializer_list<unsigned> samples) {
    // Each sample gives two bytes, high one first: 0x80BF becomes 80 BF. A value above 65535 would
    // lose its upper bits.
    Bytes out;
    for (unsigned v : samples) out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    return out;
}

// Builds a row for a file that must be read. `rgba` has to hold w * h * 4 bytes, top row first;
// members not set here keep PictureFixture's defaults.
PictureFixture valid(const std::string& name, Bytes bytes, int w, int h, bool alpha, Bytes rgba) {
    PictureFixture f;
    f.name = name;
    f.bytes = std::move(bytes);
    f.expected = {w, h, alpha, std::move(rgba)};
    return f;
}

// Grey levels as RGBA.
Bytes greys(std::initializer_list<int> levels, int alpha = 255) {
    // One alpha serves every level: greys({0, 85}) gives 0 0 0 255 85 85 85 255.
    Bytes out;
    for (int v : levels) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), std::uint8_t(alpha)});
    return out;
}

}  // namespace

std::vector<PictureFixture> pnmFixtures() {
    std::vector<PictureFixture> all;
    // One 3 x 2 picture in two forms: 18 bytes as RGB, and 24 in rgba6, where each triple is
    // followed by 255. The P6, P3 and untyped PAM rows share it, so all three must decode to the
    // same pixels.
    const Bytes rgb6 = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    const Bytes rgba6 = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                         10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255};
    // Comments and any white space between the header's fields.
    all.push_back(valid("rgb-8.ppm", text("P6\n# made by hand\n3 \t2\r\n#\n255\n") + rgb6, 3, 2, false, rgba6));
    // In the plain form line breaks carry no meaning: samples run on across lines, and a comment
    // may stand between them.
    all.push_back(valid("rgb-plain.ppm", text("P3 3 2 255\n255 0 0  0 255 0 0 0 255\n# row 2\n10 20 30 40 50 60\n70 80 90\n"),
                        3, 2, false, rgba6));
    // 16-bit samples round to nearest: 0x8080 is exactly 128, and 33024
    // and 33025 lie either side of 128.5 (as 257 * 128.5 = 33024.5).
    all.push_back(valid("grey-16.pgm", text("P5 4 1 65535\n") + wide({0, 0x8080, 0x80BF, 65535}), 4, 1, false,
                        greys({0, 128, 128, 255})));
    // 33024 / 257 is about 128.498 and goes down to 128; 33025 / 257 is about 128.502 and goes up
    // to 129. Keeping only the high byte would give 129 for both.
    all.push_back(valid("grey-16-halfway.pgm", text("P5 2 1 65535\n") + wide({33024, 33025}), 2, 1, false,
                        greys({128, 129})));
    // An odd MAXVAL: 3 scales to 0, 85, 170, 255; 1000 to v * 255 / 1000.
    all.push_back(valid("grey-maxval-3.pgm", text("P5 4 1 3\n") + Bytes{0, 1, 2, 3}, 4, 1, false,
                        greys({0, 85, 170, 255})));
    // 2 * 255 / 1000 is 0.51 and rounds up to 1, and 999 gives 254.745, which rounds to 255. Plain
    // truncation would fail both.
    all.push_back(valid("grey-maxval-1000.pgm", text("P2\n3 1\n1000\n0 2 999\n"), 3, 1, false, greys({0, 1, 255})));
    // A bitmap: 1 is black; rows of 10 pixels padded to 2 bytes.
    all.push_back(valid("bits.pbm", text("P4\n10 2\n") + Bytes{0b10100000, 0b11000000, 0b01011111, 0b00111111}, 10, 2,
                        false,
                        greys({0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 255})));
    // Here each digit is a pixel by itself, so "101" is three pixels, and 1 is black as in P4.
    all.push_back(valid("bits-plain.pbm", text("P1\n# no spaces needed\n3 2\n101\n0 1 0\n"), 3, 2, false,
                        greys({0, 255, 0, 255, 0, 255})));
    // The first pixel has alpha 0 yet keeps its colour 1, 2, 3: colours are neither cleared nor
    // multiplied by alpha.
    all.push_back(valid("rgba-8.pam",
                        text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n# a comment\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
                            Bytes{1, 2, 3, 0, 250, 251, 252, 128},
                        2, 1, true, Bytes{1, 2, 3, 0, 250, 251, 252, 128}));
    // The fields stand in another order than in the row above, as PAM allows. Alpha is scaled from
    // 16 bits like the grey, and the second pixel stays white under alpha 0.
    all.push_back(valid("grey-alpha-16.pam",
                        text("P7\nTUPLTYPE GRAYSCALE_ALPHA\nMAXVAL 65535\nDEPTH 2\nWIDTH 2\nHEIGHT 1\nENDHDR\n") +
                            wide({0x8080, 65535, 65535, 0}),
                        2, 1, true, Bytes{128, 128, 128, 255, 255, 255, 255, 0}));
    // In PAM a 1 is white, the reverse of PBM, and each sample fills a whole byte instead of a
    // bit. Alpha 1 scales to 255.
    all.push_back(valid("bits-alpha.pam",
                        text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n") +
                            Bytes{1, 1, 0, 0},
                        2, 1, true, Bytes{255, 255, 255, 255, 0, 0, 0, 0}));
    // Without TUPLTYPE the depth says what the tuples are.
    all.push_back(valid("rgb-untyped.pam", text("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n") + rgb6, 3, 2,
                        false, rgba6));

    // 17 of the 18 raster bytes, the smallest shortfall there can be.
    all.push_back(hostile("truncated.ppm", text("P6\n3 2\n255\n") + Bytes(rgb6.begin(), rgb6.end() - 1),
                          "truncated PNM file"));
    // Three of four samples. The last one ends at the end of the file, so it is the missing fourth
    // that counts.
    all.push_back(hostile("truncated-plain.pgm", text("P2 2 2 255 1 2 3"), "truncated PNM file"));
    // The file stops after the height, before any MAXVAL.
    all.push_back(hostile("truncated-header.ppm", text("P6\n3 2"), "truncated PNM header"));
    // All fields are present, but the white space that separates MAXVAL from the raster is not.
    all.push_back(hostile("header-without-end.ppm", text("P6\n3 2\n255"), "does not end in white space"));
    // 100 is still allowed and 101 is not, so the message must name the second sample.
    all.push_back(hostile("above-maxval.pgm", text("P5 2 1 100\n") + Bytes{100, 101}, "a PNM sample of 101 is above MAXVAL 100"));
    // A MAXVAL above 255 means two bytes a sample, so the check has to look at the joined value.
    all.push_back(hostile("above-maxval-16.pgm", text("P5 1 1 1000\n") + wide({1001}), "above MAXVAL 1000"));
    all.push_back(hostile("plain-above-maxval.ppm", text("P3 1 1 255 1 2 256\n"), "above MAXVAL 255"));
    all.push_back(hostile("maxval-0.pgm", text("P5 1 1 0\n\0"), "PNM MAXVAL 0 is not between 1 and 65535"));
    // The first value past the range, and the first that two bytes cannot hold.
    all.push_back(hostile("maxval-65536.pgm", text("P5 1 1 65536\n"), "PNM MAXVAL 65536"));
    all.push_back(hostile("width-0.ppm", text("P6 0 1 255\n"), "the picture has no pixels"));
    // The sign makes the field no number at all, so it is refused as text and not as a size.
    all.push_back(hostile("negative-width.ppm", text("P6 -3 1 255\n"), "width is not a number"));
    // Twenty nines do not fit in 64 bits, so the number must be stopped while it is parsed.
    all.push_back(hostile("huge-width.ppm", text("P6 99999999999999999999 1 255\n"), "width is far too large"));
    // Each side fits a 32-bit int, but their product, 1.6e17, does not.
    all.push_back(hostile("huge-sides.ppm", text("P6 400000000 400000000 255\n"), "pixels"));
    all.push_back(hostile("plain-bit-2.pbm", text("P1 2 1 0 2"), "a PBM pixel is not 0 or 1"));
    all.push_back(hostile("pam-without-endhdr.pam", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n"),
                          "truncated PAM header"));
    // A repeated field is refused even though either value alone would do; the last one does not
    // win.
    all.push_back(hostile("pam-twice.pam", text("P7\nWIDTH 1\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n"),
                          "gives WIDTH twice"));
    all.push_back(hostile("pam-no-depth.pam", text("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n"), "has no DEPTH"));
    // Depth and raster agree with each other, which leaves the tuple type as the only ground for
    // refusal.
    all.push_back(hostile("pam-cmyk.pam",
                          text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n") + Bytes{1, 2, 3, 4},
                          "PAM tuple type 'CMYK' is not supported"));
    // Four samples are fine for RGB_ALPHA, but RGB means three, so the type and the depth
    // contradict each other.
    all.push_back(hostile("pam-wrong-depth.pam",
                          text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n") + Bytes{1, 2, 3, 4},
                          "PAM tuple type RGB with depth 4"));
    all.push_back(hostile("pam-unknown-field.pam", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 1\nENDHDR\n"),
                          "unknown PAM header field 'COLOUR'"));
    // A number followed by other characters must not pass as the number 1.
    all.push_back(hostile("pam-bad-number.pam", text("P7\nWIDTH 1x\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n"),
                          "the PAM header's WIDTH is not a number"));
    return all;
}

}  // namespace pixhost::fixtures
