// Files that other programs wrote (ImageMagick, vips, Pillow and the
// formats' own tools), read by pixhost and checked against a second decoder:
// Pillow, on the file itself where it reads the format, otherwise on the
// lossless source the file was made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sstream>

#include "files.h"
#include "metadata.h"
#include "picture.h"
#include "picture_fixtures.h"
#include "rgba_pixels.h"

namespace fs = std::filesystem;
using pixhost::fixtures::RgbaPixels;

namespace {

// A file made by `command` ({out}: the file) that is refused with a
// message holding `refusal`.
struct Refusal {
    const char* file;
    const char* command;
    const char* refusal;
};

struct Made {
    const char* file;     // made in the test's folder
    const char* command;  // {in}: the source; {out}: the file
    const char* source;   // rgb, rgba, grey or grey-alpha (.png)
    bool pillowReads;     // Pillow is the second decoder of the file itself
    int tolerance;        // per channel, against that decoder (0: exact)
    // A file the command also made, which Pillow reads in place of the
    // others (a lossy WebP's decoding by libwebp's own dwebp).
    const char* reference = nullptr;
};

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    return s;
}

RgbaPixels readDump(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    if (raw.size() < 13 || raw.compare(0, 4, "RGBA") != 0) throw std::runtime_error(path + ": not a pixel dump");
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(raw[at + std::size_t(i)]);
        return v;
    };
    RgbaPixels p{int(u32(4)), int(u32(8)), raw[12] != 0, {}};
    p.rgba.assign(raw.begin() + 13, raw.end());
    return p;
}

class OtherTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("pixhost-other-tools-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(sh(PIXHOST_PYTHON " " PIXHOST_TOOLS_SCRIPT " sources " + dir_.string()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static int sh(const std::string& command) { return std::system(("cd " + dir_.string() + " && " + command).c_str()); }

    static RgbaPixels pillow(const std::string& file, int frame = 0) {
        const std::string dump = (dir_ / (file + ".rgba")).string();
        if (sh(PIXHOST_PYTHON " " PIXHOST_TOOLS_SCRIPT " dump " + file + " " + dump + " " + std::to_string(frame)) != 0)
            throw std::runtime_error("Pillow did not read " + file);
        return readDump(dump);
    }

    // Every case made, read and compared; the cases that share a folder.
    static void check(const std::vector<Made>& cases) {
        for (const Made& m : cases) {
            const std::string source = std::string(m.source) + ".png";
            const std::string command = replaced(replaced(m.command, "{in}", source), "{out}", m.file);
            ASSERT_EQ(sh(command + " >/dev/null"), 0) << command;
            const RgbaPixels expected = pillow(m.reference ? m.reference : m.pillowReads ? m.file : source);
            RgbaPixels got;
            try {
                got = pixhost::fixtures::rgbaOf(pixhost::readPicture((dir_ / m.file).string(), std::uint64_t(1) << 30));
            } catch (const std::exception& e) {
                ADD_FAILURE() << m.file << ": " << e.what();
                continue;
            }
            ASSERT_EQ(got.width, expected.width) << m.file;
            ASSERT_EQ(got.height, expected.height) << m.file;
            EXPECT_EQ(got.hasAlpha, expected.hasAlpha) << m.file;
            EXPECT_LE(worstDifference(got, expected), m.tolerance) << m.file << " (" << command << ")";
        }
    }

    // The first line a command prints.
    static std::string output(const std::string& command) {
        const std::string file = (dir_ / "output.txt").string();
        if (sh(command + " >" + file) != 0) throw std::runtime_error(command + " failed");
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    }

    static RgbaPixels read(const std::string& file, const pixhost::Picture** kept = nullptr) {
        static pixhost::Picture last;
        last = pixhost::readPicture((dir_ / file).string(), std::uint64_t(1) << 30);
        if (kept) *kept = &last;
        return pixhost::fixtures::rgbaOf(last);
    }

    static int worstDifference(const RgbaPixels& a, const RgbaPixels& b) {
        if (a.width != b.width || a.height != b.height) return 256;
        int worst = 0;
        for (std::size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
        return worst;
    }

    // The same for what shows: the colour under an alpha of 0 does not.
    static int worstShownDifference(RgbaPixels a, RgbaPixels b) {
        for (RgbaPixels* p : {&a, &b})
            for (std::size_t i = 0; i + 3 < p->rgba.size(); i += 4)
                if (p->rgba[i + 3] == 0) p->rgba[i] = p->rgba[i + 1] = p->rgba[i + 2] = 0;
        return worstDifference(a, b);
    }

    static void checkRefusals(const std::vector<Refusal>& cases) {
        for (const Refusal& c : cases) {
            ASSERT_EQ(sh(replaced(c.command, "{out}", c.file)), 0) << c.command;
            try {
                pixhost::readPicture((dir_ / c.file).string(), 1 << 20);
                ADD_FAILURE() << c.file << " was read";
            } catch (const pixhost::Failure& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
        }
    }

    // Every frame of a file as pixhost reads it, against Pillow's frames of
    // `other` (by default the file itself).
    static void expectFrames(const std::string& file, std::size_t count, const std::string& other = "") {
        const pixhost::Picture picture = pixhost::readPicture((dir_ / file).string(), 1 << 24);
        ASSERT_EQ(picture.pages.size() + 1, count) << file;
        EXPECT_EQ(picture.animated, count > 1) << file;
        for (std::size_t i = 0; i < count; ++i) {
            const RgbaPixels got = pixhost::fixtures::rgbaOf(i == 0 ? picture : picture.pages[i - 1]);
            const RgbaPixels expected = pillow(other.empty() ? file : other, int(i));
            ASSERT_EQ(got.width, expected.width) << file;
            ASSERT_EQ(got.height, expected.height) << file;
            EXPECT_TRUE(got.rgba == expected.rgba)
                << file << " frame " << i + 1 << " against " << (other.empty() ? "Pillow" : other);
        }
    }

    // What Pillow reads of an animation's timing (other_tools.py timing):
    // "frames loops image-apart durations...".
    static std::string pillowTiming(const std::string& file) {
        return output(PIXHOST_PYTHON " " PIXHOST_TOOLS_SCRIPT " timing " + file);
    }

    static fs::path dir_;
};

fs::path OtherTools::dir_;

TEST_F(OtherTools, Pnm) {
    check({
        {"magick.ppm", "convert {in} {out}", "rgb", true, 0},
        {"magick-16.ppm", "convert {in} -depth 16 {out}", "rgb", false, 0},
        {"magick-plain.ppm", "convert {in} -compress none {out}", "rgb", true, 0},
        {"magick.pgm", "convert {in} {out}", "grey", true, 0},
        {"magick.pam", "convert {in} {out}", "rgba", false, 0},
        {"magick-grey-alpha.pam", "convert {in} {out}", "grey-alpha", false, 0},
        {"magick-16.pam", "convert {in} -depth 16 {out}", "rgba", false, 0},
        {"magick.pbm", "convert {in} -threshold 50% {out}", "grey", true, 0},
        {"vips.ppm", "vips copy {in} {out}", "rgb", true, 0},
        {"vips.pgm", "vips copy {in} {out}", "grey", true, 0},
        {"pillow.ppm", PIXHOST_PYTHON " -c \"from PIL import Image; Image.open('{in}').save('{out}')\"", "rgb", true, 0},
    });
}

// TIFF of every layout and compression pixhost reads, by ImageMagick, vips,
// Pillow and libtiff's own tiffcp (from an uncompressed TIFF of ImageMagick).
TEST_F(OtherTools, Tiff) {
    check({
        {"rgb.tif", "convert {in} -compress none {out}", "rgb", true, 0},
        {"rgba.tif", "convert {in} -compress none {out}", "rgba", true, 0},
        {"grey.tif", "convert {in} -compress none {out}", "grey", true, 0},
        {"grey-alpha.tif", "convert {in} -compress none {out}", "grey-alpha", true, 0},
        {"lzw-predictor.tif", "tiffcp -c lzw:2 rgb.tif {out}", "rgb", true, 0},
        {"deflate-predictor.tif", "tiffcp -c zip:2 rgba.tif {out}", "rgba", true, 0},
        {"packbits.tif", "tiffcp -c packbits grey.tif {out}", "grey", true, 0},
        {"tiles.tif", "tiffcp -t -w 16 -l 32 -c zip rgb.tif {out}", "rgb", true, 0},
        {"bigtiff.tif", "tiffcp -8 -c lzw rgba.tif {out}", "rgba", true, 0},
        {"jpeg.tif", "tiffcp -c jpeg:95 -r 16 rgb.tif {out}", "rgb", true, 2},
        {"jpeg-tiles.tif", "tiffcp -c jpeg:90 -t -w 16 -l 16 rgb.tif {out}", "rgb", true, 2},
        {"big-endian.tif", "convert {in} -endian MSB -depth 16 {out}", "rgb", false, 0},
        {"rgb-16.tif", "convert {in} -depth 16 -compress zip {out}", "rgb", false, 0},
        {"rgba-16-predictor.tif", "convert {in} -depth 16 {out} && tiffcp -c zip:2 {out} p-{out} && mv p-{out} {out}",
         "rgba", false, 0},
        {"grey-alpha-16.tif", "convert {in} -depth 16 -compress lzw {out}", "grey-alpha", false, 0},
        // ImageMagick's colour map holds 16-bit colours (v * 257 or not),
        // Pillow's v * 256.
        {"palette.tif", "convert {in} -colors 50 -type palette -compress lzw {out}", "rgb", true, 0},
        {"palette-pillow.tif",
         PIXHOST_PYTHON " -c \"from PIL import Image; Image.open('{in}').quantize(60).save('{out}')\"", "rgb", true, 0},
        {"palette-4bit.tif", "convert {in} -colors 12 -type palette -depth 4 {out}", "rgb", true, 0},
        {"min-is-white.tif", "convert {in} -define tiff:photometric=min-is-white {out}", "grey", true, 0},
        {"bilevel-g4.tif", "convert {in} -threshold 50% -monochrome -compress group4 {out}", "grey", true, 0},
        {"associated-alpha.tif", "convert {in} -define tiff:alpha=associated {out}", "rgba", true, 1},
        {"vips.tif", "vips copy {in} {out}[compression=lzw,predictor=horizontal,tile,tile-width=32,tile-height=32]",
         "rgba", true, 0},
        {"pillow.tif",
         PIXHOST_PYTHON " -c \"from PIL import Image; Image.open('{in}').save('{out}', compression='tiff_adobe_deflate')\"",
         "rgba", true, 0},
    });
}

// Files pixhost does not read are refused, naming what they hold.
TEST_F(OtherTools, TiffRefusals) {
    const std::vector<Refusal> cases = {
        {"cmyk.tif", "convert rgb.png -colorspace cmyk {out}", "CMYK TIFF is not supported"},
        {"float.tif", "convert rgb.png -depth 32 -define quantum:format=floating-point {out}",
         "floating-point TIFF samples are not supported"},
        {"planes.tif", "convert rgb.png -interlace plane {out}", "TIFF with separate colour planes is not supported"},
        {"truncated.tif", "convert rgb.png -compress zip full.tif && head -c 3000 full.tif >{out}", "truncated.tif: "},
    };
    checkRefusals(cases);
}

// The Orientation tag is the picture's orientation, as EXIF's is a JPEG's.
TEST_F(OtherTools, TiffOrientation) {
    ASSERT_EQ(sh("convert rgb.png -compress none turned.tif && tiffset -s 274 6 turned.tif"), 0);
    pixhost::Picture picture = pixhost::readPicture((dir_ / "turned.tif").string(), 1 << 20);
    EXPECT_EQ(pixhost::exifOrientation(picture.exif), 6);
    const RgbaPixels stored = pixhost::fixtures::rgbaOf(picture);
    pixhost::autoOrient(picture);
    const RgbaPixels shown = pixhost::fixtures::rgbaOf(picture);
    ASSERT_EQ(shown.width, stored.height);
    // Orientation 6: the stored top-left pixel is shown at the top right.
    EXPECT_EQ(std::vector<std::uint8_t>(shown.rgba.begin() + (shown.width - 1) * 4, shown.rgba.begin() + shown.width * 4),
              std::vector<std::uint8_t>(stored.rgba.begin(), stored.rgba.begin() + 4));
    // Written back as TIFF, the tag stays (orientation 1 after --auto-orient).
    pixhost::writePicture((dir_ / "turned-out.tif").string(), pixhost::readPicture((dir_ / "turned.tif").string(), 1 << 20),
                          pixhost::Format::Tiff);
    EXPECT_EQ(pixhost::exifOrientation(pixhost::readPicture((dir_ / "turned-out.tif").string(), 1 << 20).exif), 6);
}

// Every page of a multi-page TIFF is read, whatever its layout, and written
// back as pages that the others read; previews (reduced images) are not
// pages.
TEST_F(OtherTools, MultiPageTiff) {
    ASSERT_EQ(sh("convert rgb.png -compress none p1.tif && convert grey.png -compress lzw p2.tif &&"
                 " convert rgba.png -resize 20x10! p3.tif && tiffcp p1.tif p2.tif p3.tif pages.tif &&"
                 " convert rgb.png -resize 8x8! preview.tif && tiffset -s 254 1 preview.tif &&"
                 " tiffcp pages.tif preview.tif pages-and-preview.tif"),
              0);
    for (const char* file : {"pages.tif", "pages-and-preview.tif"}) {
        const pixhost::Picture picture = pixhost::readPicture((dir_ / file).string(), 1 << 20);
        ASSERT_EQ(picture.pages.size(), 2u) << file;
        for (int i = 0; i < 3; ++i) {
            const pixhost::Picture& page = i == 0 ? picture : picture.pages[std::size_t(i - 1)];
            EXPECT_TRUE(pixhost::fixtures::rgbaOf(page).rgba == pillow(file, i).rgba) << file << " page " << i;
        }
        pixhost::writePicture((dir_ / "pages-out.tif").string(), picture, pixhost::Format::Tiff);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(pillow("pages-out.tif", i).rgba == pillow(file, i).rgba) << file << " page " << i;
    }
    // Together the pages may not pass the limit, though each is within it.
    try {
        pixhost::readPicture((dir_ / "pages.tif").string(), 49 * 31 * 2);
        ADD_FAILURE() << "pages above the limit were read";
    } catch (const pixhost::Failure& e) {
        EXPECT_NE(std::string(e.what()).find("its pages together are more than the limit of 3038"), std::string::npos)
            << e.what();
    }
}

// pixhost's PNM and TIFF output is read by the others, as grey files
// where every pixel is grey: PNM as P5, P6 or P7 (ImageMagick reads PAM,
// Pillow the rest of it), TIFF through Pillow, in strips and, for a
// large picture, in tiles.
TEST_F(OtherTools, PixhostsFilesAreReadByOthers) {
    for (const char* source : {"rgb", "rgba", "grey", "grey-alpha"}) {
        const std::string in = std::string(source) + ".png";
        const pixhost::Picture picture = pixhost::readPicture((dir_ / in).string(), 1 << 20);
        const RgbaPixels expected = pillow(in);
        const std::string pnm = std::string(source) + "-pixhost.pnm";
        pixhost::writePicture((dir_ / pnm).string(), picture, pixhost::Format::Pnm);
        std::ifstream head(dir_ / pnm, std::ios::binary);
        std::string magic(2, ' ');
        head.read(magic.data(), 2);
        EXPECT_EQ(magic, picture.hasAlpha ? "P7" : std::string(source) == "grey" ? "P5" : "P6") << pnm;
        ASSERT_EQ(sh("convert " + pnm + " " + pnm + ".png"), 0) << pnm;
        EXPECT_EQ(pillow(pnm + ".png").rgba, expected.rgba) << pnm;
        if (!picture.hasAlpha) {
            EXPECT_EQ(pillow(pnm).rgba, expected.rgba) << pnm;
        }
        const std::string tiff = std::string(source) + "-pixhost.tif";
        pixhost::writePicture((dir_ / tiff).string(), picture, pixhost::Format::Tiff);
        const RgbaPixels got = pillow(tiff);
        EXPECT_EQ(got.rgba, expected.rgba) << tiff;
        EXPECT_EQ(got.hasAlpha, picture.hasAlpha) << tiff;
        ASSERT_EQ(sh("tiffinfo " + tiff + " | grep -q '" +
                     (std::string(source).rfind("grey", 0) == 0 ? "min-is-black" : "RGB color") + "'"), 0)
            << tiff;
    }
    // More than 16 megapixels: tiles of 256 x 256, the last ones cut.
    RgbaPixels large{4099, 4097, false, {}};
    large.rgba.resize(std::size_t(large.width) * std::size_t(large.height) * 4);
    for (std::size_t i = 0; i < large.rgba.size(); ++i)
        large.rgba[i] = i % 4 == 3 ? 255 : std::uint8_t((i / 4 % std::size_t(large.width)) * (i % 4 + 1) + i / 4 / 9000);
    pixhost::writePicture((dir_ / "large.tif").string(), pixhost::fixtures::pictureOf(large), pixhost::Format::Tiff);
    ASSERT_EQ(sh("tiffinfo large.tif | grep -q 'Tile Width: 256 Tile Length: 256'"), 0);
    EXPECT_TRUE(pillow("large.tif").rgba == large.rgba);
}

// 16-bit TIFF samples round to 8 bits as 16-bit PNG channels do.
TEST_F(OtherTools, SixteenBitTiffRoundsAsPng) {
    ASSERT_EQ(sh("convert -seed 24 -size 64x48 plasma: -depth 16 plasma16.png && convert plasma16.png plasma16.tif &&"
                 " convert plasma16.png -alpha set -channel A -evaluate set 40% +channel plasma16a.png &&"
                 " convert plasma16a.png -compress lzw plasma16a.tif"),
              0);
    for (const char* name : {"plasma16", "plasma16a"}) {
        const RgbaPixels png =
            pixhost::fixtures::rgbaOf(pixhost::readPicture((dir_ / (std::string(name) + ".png")).string(), 1 << 20));
        const RgbaPixels tiff =
            pixhost::fixtures::rgbaOf(pixhost::readPicture((dir_ / (std::string(name) + ".tif")).string(), 1 << 20));
        EXPECT_TRUE(tiff.rgba == png.rgba) << name;
        EXPECT_EQ(tiff.hasAlpha, png.hasAlpha) << name;
    }
}

// HEIF and AVIF of heif-enc (8, 10 and 12 bits, with alpha), vips and
// ImageMagick, exactly against libheif's own heif-convert (the same
// decoder): its PNG for 8 bits; for 10 and 12 its 16-bit PNG, which holds
// each sample shifted to the top bits, rounded to 8 bits here as pixhost
// rounds 16-bit PNG channels.
TEST_F(OtherTools, HeifAndAvif) {
    // Deep sources of every 16-bit value, not of 8-bit ones widened.
    ASSERT_EQ(sh("convert -seed 24 -size 49x31 plasma: -depth 16 rgb16.png && convert rgb16.png -alpha set -channel A"
                 " -fx 'i/w' +channel rgba16.png"),
              0);
    const struct {
        const char* file;
        const char* command;
        unsigned bits;
    } cases[] = {
        {"heif-enc.heic", "heif-enc -q 90 rgb.png -o {out}", 8},
        {"heif-enc-alpha.heic", "heif-enc -q 90 rgba.png -o {out}", 8},
        {"heif-enc-10.heic", "heif-enc -b 10 -q 90 rgb16.png -o {out}", 10},
        {"heif-enc-10-alpha.heic", "heif-enc -b 10 -q 90 rgba16.png -o {out}", 10},
        {"heif-enc.avif", "heif-enc -A -q 90 rgba.png -o {out}", 8},
        {"heif-enc-12.avif", "heif-enc -A -b 12 -q 90 rgb16.png -o {out}", 12},
        {"vips.avif", "vips copy rgb.png {out}[Q=90]", 8},
        {"vips-alpha.heic", "vips copy rgba.png {out}[compression=hevc]", 8},
        {"magick.avif", "convert rgba.png -quality 90 {out}", 8},
        {"magick.heic", "convert rgb.png {out}", 8},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sh(replaced(c.command, "{out}", c.file) + " >/dev/null 2>&1"), 0) << c.command;
        const std::string ref = std::string(c.file) + ".ref.png";
        ASSERT_EQ(sh("heif-convert " + std::string(c.file) + " " + ref + " >/dev/null"), 0) << c.file;
        pixhost::Format format{};
        const pixhost::Picture picture =
            pixhost::readPicture((dir_ / c.file).string(), std::uint64_t(1) << 30, &format);
        EXPECT_EQ(format, std::string(c.file).find(".avif") != std::string::npos ? pixhost::Format::Avif
                                                                                : pixhost::Format::Heif)
            << c.file;
        RgbaPixels expected = pillow(ref);
        if (c.bits > 8) {
            ASSERT_EQ(sh("convert " + ref + " -depth 16 -endian MSB rgba:" + ref + ".raw"), 0);
            std::ifstream in(dir_ / (ref + ".raw"), std::ios::binary);
            const std::string raw((std::istreambuf_iterator<char>(in)), {});
            ASSERT_EQ(raw.size(), expected.rgba.size() * 2) << c.file;
            const std::uint32_t max = (1u << c.bits) - 1;
            for (std::size_t i = 0; i < expected.rgba.size(); ++i) {
                const std::uint32_t v = (std::uint32_t(std::uint8_t(raw[2 * i])) << 8 | std::uint8_t(raw[2 * i + 1])) >>
                                        (16 - c.bits);
                expected.rgba[i] = std::uint8_t((v * 255 + max / 2) / max);
            }
        }
        const RgbaPixels got = pixhost::fixtures::rgbaOf(picture);
        EXPECT_EQ(got.hasAlpha, expected.hasAlpha) << c.file;
        EXPECT_EQ(worstDifference(got, expected), 0) << c.file;
    }
}

// EXIF and the colour profile carried; the file's own transformations are
// the orientation, so EXIF's is reset and --auto-orient turns nothing.
// Damaged files and sizes past the limit are refused.
TEST_F(OtherTools, HeifMetadataAndRefusals) {
    ASSERT_EQ(sh(PIXHOST_PYTHON " -c \"from PIL import Image; e = Image.Exif(); e[274] = 6; e[270] = 'turned';"
                 " Image.open('rgb.png').save('turned.jpg', exif=e, quality=95)\" && heif-enc -q 90 turned.jpg -o turned.heic"
                 " >/dev/null"),
              0);
    pixhost::Picture picture = pixhost::readPicture((dir_ / "turned.heic").string(), 1 << 20);
    ASSERT_FALSE(picture.exif.empty());
    EXPECT_EQ(pixhost::exifOrientation(picture.exif), 1);
    EXPECT_NE(std::string(picture.exif.begin(), picture.exif.end()).find("turned"), std::string::npos);
    pixhost::autoOrient(picture);
    EXPECT_EQ(picture.width(), 49);

    pixhost::Picture withProfile = pixhost::readPicture((dir_ / "rgb.png").string(), 1 << 20);
    withProfile.iccProfile = pixhost::fixtures::iccProfile(3000, "RGB ", 5);
    pixhost::writePicture((dir_ / "profile.png").string(), withProfile, pixhost::Format::Png);
    ASSERT_EQ(sh("heif-enc -q 90 profile.png -o profile.heic >/dev/null"), 0);
    EXPECT_TRUE(pixhost::readPicture((dir_ / "profile.heic").string(), 1 << 20).iccProfile == withProfile.iccProfile);

    ASSERT_EQ(sh("head -c 400 turned.heic >truncated.heic && head -c 24 turned.heic >header-only.heic &&"
                 " head -c $(($(stat -c %s turned.heic) - 100)) turned.heic >data-cut.heic"),
              0);
    for (const char* file : {"truncated.heic", "header-only.heic", "data-cut.heic"}) {
        try {
            pixhost::readPicture((dir_ / file).string(), 1 << 20);
            ADD_FAILURE() << file << " was read";
        } catch (const pixhost::Failure& e) {
            EXPECT_EQ(std::string(e.what()).rfind((dir_ / file).string() + ": bad HEIF: ", 0), 0u) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();  // one line
        }
    }
    try {
        pixhost::readPicture((dir_ / "turned.heic").string(), 49 * 31 - 1);
        ADD_FAILURE() << "a HEIF above the limit was read";
    } catch (const pixhost::Failure& e) {
        EXPECT_NE(std::string(e.what()).find("more than the limit of 1518 (--max-pixels)"), std::string::npos)
            << e.what();
    }
}

// pixhost's AVIF is read by libheif's heif-convert as pixhost reads it,
// alpha and all, near the source at a high quality; a picture that EXIF
// turns is written with the file's own rotation, which the others apply.
TEST_F(OtherTools, PixhostsAvifIsReadByOthers) {
    for (const char* source : {"rgb", "rgba"}) {
        const std::string avif = std::string(source) + "-pixhost.avif";
        pixhost::writePicture((dir_ / avif).string(), pixhost::readPicture((dir_ / (std::string(source) + ".png")).string(), 1 << 20),
                              pixhost::Format::Avif, 100);
        ASSERT_EQ(sh("heif-convert " + avif + " " + avif + ".png >/dev/null"), 0) << avif;
        const RgbaPixels other = pillow(avif + ".png"), own = read(avif), original = pillow(std::string(source) + ".png");
        EXPECT_EQ(worstDifference(own, other), 0) << avif;
        EXPECT_EQ(other.hasAlpha, original.hasAlpha) << avif;
        double total = 0;
        for (std::size_t i = 0; i < own.rgba.size(); ++i) total += std::abs(int(own.rgba[i]) - int(original.rgba[i]));
        EXPECT_LE(total / double(own.rgba.size()), 40) << avif;  // random pixels, chroma subsampled
    }
    ASSERT_EQ(sh(PIXHOST_PYTHON " -c \"from PIL import Image; e = Image.Exif(); e[274] = 6;"
                 " Image.open('rgb.png').save('six.png', exif=e)\""),
              0);
    pixhost::writePicture((dir_ / "six.avif").string(), pixhost::readPicture((dir_ / "six.png").string(), 1 << 20),
                          pixhost::Format::Avif, 90);
    ASSERT_EQ(sh("heif-convert six.avif six.avif.png >/dev/null"), 0);
    const pixhost::Picture* back = nullptr;
    const RgbaPixels own = read("six.avif", &back), other = pillow("six.avif.png");
    EXPECT_EQ(other.width, 31);
    EXPECT_EQ(worstDifference(own, other), 0);
    EXPECT_EQ(pixhost::exifOrientation(back->exif), 1);
}

// Animated PNG of Pillow (every dispose and blend op, frames cropped to
// what changed) and apngasm (palette, and an image that is not a frame):
// every frame exactly as Pillow shows it (where a pixel's alpha is 0, its
// colour aside: Pillow keeps a first frame's own there, where the canvas is
// transparent black), with its delay and the loop count.
TEST_F(OtherTools, Apng) {
    ASSERT_EQ(sh(PIXHOST_PYTHON " " PIXHOST_TOOLS_SCRIPT " animations . &&"
                 " apngasm asm.png frame-0.png frame-1.png frame-2.png frame-3.png 3 50 -l4 >/dev/null &&"
                 " apngasm asm-palette.png frame-0.png frame-1.png frame-2.png frame-3.png -kp >/dev/null &&"
                 " apngasm asm-hidden.png frame-0.png frame-1.png frame-2.png frame-3.png -f >/dev/null"),
              0);
    for (const char* file : {"pillow-d0-b0.png", "pillow-d0-b1.png", "pillow-d1-b0.png", "pillow-d1-b1.png",
                             "pillow-d2-b0.png", "pillow-d2-b1.png", "pillow-rgb.png", "asm.png", "asm-palette.png",
                             "asm-hidden.png"}) {
        // Pillow's frames dumped as FILE.frames.N, with the timing.
        std::istringstream timing(pillowTiming(std::string(file) + " " + file + ".frames"));
        int frames = 0, loops = 0, imageApart = 0;
        timing >> frames >> loops >> imageApart;
        std::vector<int> delays(static_cast<std::size_t>(frames));
        for (int& d : delays) timing >> d;
        const pixhost::Picture* picture = nullptr;
        read(file, &picture);
        // Pillow counts an image that is not a frame as its frame 0.
        const int first = imageApart;
        ASSERT_EQ(int(picture->pages.size()) + 1, frames - first) << file;
        EXPECT_TRUE(picture->animated) << file;
        EXPECT_EQ(picture->loops, loops) << file;
        for (int i = first; i < frames; ++i) {
            const pixhost::Picture& frame = i == first ? *picture : picture->pages[std::size_t(i - first - 1)];
            EXPECT_EQ(frame.delayMs, delays[std::size_t(i)]) << file << " frame " << i;
            const RgbaPixels expected = readDump((dir_ / (std::string(file) + ".frames." + std::to_string(i))).string()),
                             got = pixhost::fixtures::rgbaOf(frame);
            EXPECT_EQ(got.hasAlpha, expected.hasAlpha) << file << " frame " << i;
            EXPECT_EQ(worstShownDifference(got, expected), 0) << file << " frame " << i;
        }
    }
}

// pixhost's APNG, read back by Pillow: the same frames, delays and loops.
TEST_F(OtherTools, PixhostsApngIsReadByPillow) {
    ASSERT_EQ(sh(PIXHOST_PYTHON " " PIXHOST_TOOLS_SCRIPT " animations ."), 0);
    for (const char* file : {"pillow-d1-b1.png", "pillow-rgb.png"}) {
        const pixhost::Picture picture = pixhost::readPicture((dir_ / file).string(), 1 << 20);
        const std::string out = std::string("pixhost-") + file;
        pixhost::writePicture((dir_ / out).string(), picture, pixhost::Format::Png);
        EXPECT_EQ(pillowTiming(out + " " + out + ".frames"), pillowTiming(std::string(file) + " " + file + ".frames"))
            << out;
        for (std::size_t i = 0; i <= picture.pages.size(); ++i) {
            const std::string n = ".frames." + std::to_string(i);
            EXPECT_EQ(worstShownDifference(readDump((dir_ / (out + n)).string()), readDump((dir_ / (file + n)).string())), 0)
                << out << " frame " << i;
        }
    }
}

// WebP of every kind pixhost reads, by libwebp's own tools, ImageMagick,
// vips and Pillow: lossless exactly as Pillow decodes it, lossy exactly as
// libwebp's dwebp does.
TEST_F(OtherTools, Webp) {
    check({
        {"lossless.webp", "cwebp -quiet -lossless {in} -o {out}", "rgb", true, 0},
        {"lossless-alpha.webp", "cwebp -quiet -lossless -exact {in} -o {out}", "rgba", true, 0},
        {"lossless-grey.webp", "cwebp -quiet -lossless {in} -o {out}", "grey-alpha", true, 0},
        {"lossy.webp", "cwebp -quiet -q 80 {in} -o {out} && dwebp -quiet {out} -o lossy-dwebp.png", "rgb", true, 0,
         "lossy-dwebp.png"},
        {"lossy-alpha.webp",
         "cwebp -quiet -q 60 -alpha_q 50 {in} -o {out} && dwebp -quiet {out} -o lossy-alpha-dwebp.png", "rgba", true, 0,
         "lossy-alpha-dwebp.png"},
        {"magick.webp", "convert {in} -define webp:lossless=true {out}", "rgba", true, 0},
        {"magick-lossy.webp", "convert {in} -quality 70 {out} && dwebp -quiet {out} -o magick-lossy-dwebp.png", "rgb",
         true, 0, "magick-lossy-dwebp.png"},
        {"vips.webp", "vips copy {in} {out}[lossless]", "rgba", true, 0},
        {"pillow.webp", PIXHOST_PYTHON " -c \"from PIL import Image; Image.open('{in}').save('{out}', lossless=True)\"",
         "rgb", true, 0},
        {"img2webp.webp", "img2webp -lossless {in} -o {out}", "rgb", true, 0},
    });
}

// A WebP's ICC profile and EXIF, put in by webpmux, are read; pixhost's own
// are found by webpmux.
TEST_F(OtherTools, WebpMetadata) {
    const std::vector<std::uint8_t> icc = pixhost::fixtures::iccProfile(700, "RGB ", 3),
                                     exif = pixhost::fixtures::exifWithOrientation(6, true);
    for (const auto& [file, bytes] : {std::pair("p.icc", &icc), std::pair("p.exif", &exif)})
        std::ofstream(dir_ / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    ASSERT_EQ(sh("cwebp -quiet -lossless rgb.png -o plain.webp && webpmux -set icc p.icc plain.webp -o icc.webp &&"
                 " webpmux -set exif p.exif icc.webp -o tagged.webp"),
              0);
    const pixhost::Picture picture = pixhost::readPicture((dir_ / "tagged.webp").string(), 1 << 20);
    EXPECT_TRUE(picture.iccProfile == icc);
    EXPECT_TRUE(picture.exif == exif);
    EXPECT_EQ(pixhost::exifOrientation(picture.exif), 6);
    pixhost::writePicture((dir_ / "tagged-out.webp").string(), picture, pixhost::Format::Webp);
    ASSERT_EQ(sh("webpmux -get icc tagged-out.webp -o out.icc && webpmux -get exif tagged-out.webp -o out.exif &&"
                 " cmp out.icc p.icc && cmp out.exif p.exif"),
              0);
}

// GIF of every kind: a palette, transparency, interlaced, a local colour
// table, by ImageMagick, Pillow and vips; exactly as Pillow shows them.
TEST_F(OtherTools, Gif) {
    check({
        {"palette.gif", "convert {in} -colors 200 {out}", "rgb", true, 0},
        {"transparent.gif", "convert {in} -channel A -threshold 50% +channel {out}", "rgba", true, 0},
        {"interlaced.gif", "convert {in} -colors 64 -interlace GIF {out}", "rgb", true, 0},
        {"grey.gif", "convert {in} {out}", "grey", true, 0},
        {"pillow.gif", PIXHOST_PYTHON " -c \"from PIL import Image; Image.open('{in}').quantize(100).save('{out}')\"",
         "rgb", true, 0},
        {"vips.gif", "vips copy {in} {out}", "rgb", true, 0},
    });
}

// Animations: every frame the whole canvas as it shows, its duration and
// the loop count. GIF frames by ImageMagick with each disposal, frames of
// their own size and place, and transparency, as browsers compose them and
// gif2webp (libwebp's own GIF reader) does; as Pillow does too, but for
// "restore to the background", which Pillow fills with the opaque
// background colour where browsers clear it. Animated WebP by img2webp and
// gif2webp, as Pillow decodes them.
TEST_F(OtherTools, Animations) {
    ASSERT_EQ(sh("convert -size 30x20 xc:red r.png &&"
                 " convert -size 30x20 xc:none -fill blue -draw 'rectangle 3,3 12,12' b.png &&"
                 " convert -size 30x20 xc:none -fill lime -draw 'circle 20,10 24,10' g.png &&"
                 " convert -size 10x8 xc:yellow y.png &&"
                 " convert -delay 10 -dispose none r.png -delay 20 -dispose background b.png -delay 30 -dispose previous"
                 " g.png -delay 40 -dispose none -page +15+9 y.png -loop 0 disposal.gif &&"
                 " convert -dispose none r.png -dispose previous b.png -dispose none -page +15+9 y.png previous.gif &&"
                 " convert -delay 7 rgb.png -delay 9 grey.png -delay 11 rgba.png -loop 2 frames.gif &&"
                 " gif2webp -quiet disposal.gif -o disposal-gif2webp.webp &&"
                 " img2webp -loop 3 -lossless -d 120 rgb.png -d 80 rgba.png -lossy -q 70 -d 50 grey.png"
                 " -o img2webp.webp &&"
                 " gif2webp -quiet frames.gif -o frames-gif2webp.webp"),
              0);
    expectFrames("disposal.gif", 4, "disposal-gif2webp.webp");
    expectFrames("previous.gif", 3);
    expectFrames("frames.gif", 3);
    expectFrames("img2webp.webp", 3);
    expectFrames("frames-gif2webp.webp", 3);
    const struct {
        const char* file;
        int loops;
        std::vector<int> delays;
    } timings[] = {
        {"disposal.gif", 0, {100, 200, 300, 400}},
        {"frames.gif", 2, {70, 90, 110}},  // the file says 1 repeat: two plays
        {"img2webp.webp", 3, {120, 80, 50}},
        {"frames-gif2webp.webp", 2, {70, 90, 110}},
    };
    for (const auto& t : timings) {
        const pixhost::Picture picture = pixhost::readPicture((dir_ / t.file).string(), 1 << 24);
        EXPECT_EQ(picture.loops, t.loops) << t.file;
        std::vector<int> delays{picture.delayMs};
        for (const pixhost::Picture& frame : picture.pages) delays.push_back(frame.delayMs);
        EXPECT_EQ(delays, t.delays) << t.file;
    }
}

// pixhost's animated WebP keeps every frame, its duration and the loop
// count, as Pillow and webpmux read them; lossless to the same pixels,
// lossy to those libwebp's own decoder gives.
TEST_F(OtherTools, PixhostsAnimatedWebpIsReadByOthers) {
    ASSERT_EQ(sh("convert -delay 7 rgb.png -delay 9 grey.png -delay 11 rgba.png -loop 4 four.gif"), 0);
    const pixhost::Picture picture = pixhost::readPicture((dir_ / "four.gif").string(), 1 << 24);
    ASSERT_EQ(picture.pages.size(), 2u);
    for (const bool lossless : {true, false}) {
        const std::string out = lossless ? "anim-lossless.webp" : "anim-lossy.webp";
        pixhost::OutputFile file((dir_ / out).string());
        pixhost::encodePicture([&](const void* p, std::size_t n) { file.write(p, n); }, picture, pixhost::Format::Webp,
                               75, out, pixhost::kDefaultPngLevel, {}, false, lossless);
        file.commit();
        EXPECT_EQ(pillowTiming(out), "3 4 0 70 90 110") << out;
        ASSERT_EQ(sh("webpmux -info " + out + " | grep -q 'Loop Count : 4'"), 0) << out;
        if (lossless) {
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(pillow(out, i).rgba == pillow("four.gif", i).rgba) << out << " frame " << i + 1;
        } else {
            // Frame by frame, as libwebp's own animation decoder gives them.
            expectFrames(out, 3);
        }
    }
    // Still pictures stay still; lossy ones decode as dwebp decodes them.
    pixhost::writePicture((dir_ / "still.webp").string(), pixhost::readPicture((dir_ / "rgba.png").string(), 1 << 20),
                          pixhost::Format::Webp, 80);
    ASSERT_EQ(sh("dwebp -quiet still.webp -o still-dwebp.png && webpinfo still.webp | grep -q 'Alpha: 1'"), 0);
    EXPECT_TRUE(pixhost::fixtures::rgbaOf(pixhost::readPicture((dir_ / "still.webp").string(), 1 << 20)).rgba ==
                pillow("still-dwebp.png").rgba);
    EXPECT_EQ(pillowTiming("still.webp").substr(0, 2), "1 ");
}

// Malformed and truncated files are refused with the file and the reason.
TEST_F(OtherTools, WebpAndGifRefusals) {
    const std::vector<Refusal> cases = {
        {"cut.webp", "cwebp -quiet rgb.png -o full.webp && head -c 300 full.webp >{out}",
         "cut.webp: the WebP is truncated"},
        {"cut-anim.webp", "img2webp -lossless rgb.png rgba.png -o full-anim.webp && head -c 3000 full-anim.webp >{out}",
         "cut-anim.webp: the WebP is truncated"},
        {"cut.gif", "convert rgb.png full.gif && head -c 900 full.gif >{out}", "cut.gif: the GIF is truncated"},
        {"bad-lzw.gif",
         "convert rgb.png full.gif && head -c 850 full.gif >{out} && printf '\\377\\377\\377\\377' >>{out} &&"
         " tail -c +855 full.gif >>{out}",
         "bad-lzw.gif: "},
    };
    checkRefusals(cases);
}

}  // namespace
