// Files that other programs wrote (ImageMagick, vips, Pillow and the
// formats' own tools), read by pixhost and checked against a second decoder:
// Pillow, on the file itself where it reads the format, otherwise on the
// lossless source the file was made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "picture.h"
#include "rgba_pixels.h"

namespace fs = std::filesystem;
using pixhost::fixtures::RgbaPixels;

namespace {

struct Made {
    const char* file;     // made in the test's folder
    const char* command;  // {in}: the source; {out}: the file
    const char* source;   // rgb, rgba, grey or grey-alpha (.png)
    bool pillowReads;     // Pillow is the second decoder of the file itself
    int tolerance;        // per channel, against that decoder (0: exact)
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

    static RgbaPixels pillow(const std::string& file) {
        const std::string dump = (dir_ / (file + ".rgba")).string();
        if (sh(PIXHOST_PYTHON " " PIXHOST_TOOLS_SCRIPT " dump " + file + " " + dump) != 0)
            throw std::runtime_error("Pillow did not read " + file);
        return readDump(dump);
    }

    // Every case made, read and compared; the cases that share a folder.
    static void check(const std::vector<Made>& cases) {
        for (const Made& m : cases) {
            const std::string source = std::string(m.source) + ".png";
            const std::string command = replaced(replaced(m.command, "{in}", source), "{out}", m.file);
            ASSERT_EQ(sh(command + " >/dev/null"), 0) << command;
            const RgbaPixels expected = pillow(m.pillowReads ? m.file : source);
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
            int worst = 0;
            for (std::size_t i = 0; i < got.rgba.size(); ++i)
                worst = std::max(worst, std::abs(int(got.rgba[i]) - int(expected.rgba[i])));
            EXPECT_LE(worst, m.tolerance) << m.file << " (" << command << ")";
        }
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

// pixhost's PNM output is read by the others: P5, P6 and P7 as the
// pixels are grey or not and have alpha or not.
TEST_F(OtherTools, PixhostsPnmIsReadByOthers) {
    for (const char* source : {"rgb", "rgba", "grey", "grey-alpha"}) {
        const std::string in = std::string(source) + ".png", out = std::string(source) + "-pixhost.pnm";
        const pixhost::Picture picture = pixhost::readPicture((dir_ / in).string(), 1 << 20);
        pixhost::writePicture((dir_ / out).string(), picture, pixhost::Format::Pnm);
        std::ifstream head(dir_ / out, std::ios::binary);
        std::string magic(2, ' ');
        head.read(magic.data(), 2);
        EXPECT_EQ(magic, picture.hasAlpha ? "P7" : std::string(source) == "grey" ? "P5" : "P6") << out;
        // ImageMagick reads PAM, Pillow the rest of it.
        ASSERT_EQ(sh("convert " + out + " " + out + ".png"), 0) << out;
        const RgbaPixels expected = pillow(in), got = pillow(out + ".png");
        EXPECT_EQ(got.rgba, expected.rgba) << out;
        if (!picture.hasAlpha) EXPECT_EQ(pillow(out).rgba, expected.rgba) << out;
    }
}

}  // namespace
