// pixhost as its users run it: picture files in, picture files out, and a
// clear refusal of bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "cases.h"
#include "passes.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string err;
};

class Pixhost : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pixhost-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    Outcome run(const std::string& arguments) const {
        const std::string err = path("stderr.txt");
        const std::string command = std::string(PIXHOST_PATH) + " --library " + PIXWASH_LIBRARY_PATH + " " + arguments +
                                    " >" + path("stdout.txt") + " 2>" + err;
        const int raw = std::system(command.c_str());
        std::ifstream in(err);
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
    }

    // A random RGBA picture written as PNG; its pixels, top row first.
    std::vector<std::uint8_t> writeRandomPng(const std::string& name, int w, int h, int channels = 4) const {
        std::mt19937 rng(w * 31 + h);
        std::vector<std::uint8_t> pixels(std::size_t(w * h * channels));
        for (auto& b : pixels) b = std::uint8_t(rng());
        EXPECT_TRUE(stbi_write_png(path(name).c_str(), w, h, channels, pixels.data(), w * channels));
        return pixels;
    }

    fs::path dir_;
};

std::vector<std::uint8_t> load(const std::string& file, int& w, int& h, int& channels) {
    stbi_uc* p = stbi_load(file.c_str(), &w, &h, &channels, 0);
    if (!p) return {};
    std::vector<std::uint8_t> out(p, p + std::size_t(w * h * channels));
    stbi_image_free(p);
    return out;
}

}  // namespace

// The picture's top row is row 0: Soften depends on the row order, so an
// upside-down layout would give other pixels. Alpha survives the PNG trip.
TEST_F(Pixhost, SoftenMatchesThePassOnTheSameView) {
    const int w = 9, h = 7;
    const auto rgba = writeRandomPng("in.png", w, h);
    ASSERT_EQ(run("Soften " + path("in.png") + " " + path("out.png")).status, 0);

    std::vector<pixwash::cases::Px> pixels;
    for (int i = 0; i < w * h; ++i)
        pixels.push_back({rgba[4 * i + 2], rgba[4 * i + 1], rgba[4 * i + 0], rgba[4 * i + 3]});
    pixwash::cases::Storage storage(w, h, pixels);
    pixwash::plain::soften({storage.firstRow(), w, h});
    const auto want = storage.pixels();

    int gw, gh, gc;
    const auto got = load(path("out.png"), gw, gh, gc);
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    ASSERT_EQ(gc, 4);
    for (int i = 0; i < w * h; ++i) {
        const auto& p = want[std::size_t(i)];
        ASSERT_EQ((std::array<int, 4>{got[4 * i], got[4 * i + 1], got[4 * i + 2], got[4 * i + 3]}),
                  (std::array<int, 4>{p.r, p.g, p.b, rgba[std::size_t(4 * i + 3)]}))
            << "pixel " << i;
    }
}

// BMP in both orientations reads the same picture; RGB stays RGB.
TEST_F(Pixhost, BmpBothOrientationsAndRgb) {
    const int w = 5, h = 3;
    const auto rgb = writeRandomPng("in.png", w, h, 3);
    ASSERT_TRUE(stbi_write_bmp(path("bottom-up.bmp").c_str(), w, h, 3, rgb.data()));
    // The same picture as a top-down BMP: negative height, rows top first.
    std::ifstream in(path("bottom-up.bmp"), std::ios::binary);
    std::vector<char> bmp((std::istreambuf_iterator<char>(in)), {});
    const std::int32_t negative = -h;
    std::memcpy(&bmp[22], &negative, 4);
    const std::size_t stride = (w * 3 + 3) / 4 * 4, offset = 54;
    std::vector<char> topDown = bmp;
    for (int r = 0; r < h; ++r)
        std::memcpy(&topDown[offset + r * stride], &bmp[offset + (h - 1 - r) * stride], stride);
    std::ofstream(path("top-down.bmp"), std::ios::binary).write(topDown.data(), std::streamsize(topDown.size()));

    for (const char* name : {"bottom-up.bmp", "top-down.bmp", "in.png"}) {
        ASSERT_EQ(run(std::string("Invert ") + path(name) + " " + path("out.bmp")).status, 0) << name;
        int gw, gh, gc;
        const auto got = load(path("out.bmp"), gw, gh, gc);
        ASSERT_EQ(gc, 3) << name;
        for (std::size_t i = 0; i < rgb.size(); ++i) ASSERT_EQ(got[i], 255 - rgb[i]) << name << " byte " << i;
    }
}

// A grey picture is read as RGB and written back as RGB.
TEST_F(Pixhost, GreyPngIsRead) {
    const int w = 6, h = 4;
    const auto grey = writeRandomPng("grey.png", w, h, 1);
    ASSERT_EQ(run("Invert " + path("grey.png") + " " + path("out.png")).status, 0);
    int gw, gh, gc;
    const auto got = load(path("out.png"), gw, gh, gc);
    ASSERT_EQ(gc, 3);
    for (int i = 0; i < w * h; ++i)
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(got[std::size_t(3 * i + ch)], 255 - grey[std::size_t(i)]) << i;
}

TEST_F(Pixhost, GalleryWritesEveryFilterAndAnIndex) {
    writeRandomPng("in.png", 12, 10);
    ASSERT_EQ(run("gallery " + path("in.png") + " " + path("gallery")).status, 0);
    for (const char* name : {"original", "Brighten", "Darken", "Emboss", "Frost", "Grayscale", "Hcontrast", "Invert",
                             "Monochrome", "Sepia", "Sharpen", "Soften", "contact-sheet"})
        EXPECT_TRUE(fs::exists(path("gallery/") + name + ".png")) << name;
    std::ifstream index(path("gallery/index.html"));
    const std::string html((std::istreambuf_iterator<char>(index)), {});
    EXPECT_NE(html.find("Sepia.png"), std::string::npos);
}

TEST_F(Pixhost, BadInputIsRefusedWithoutOutput) {
    writeRandomPng("in.png", 4, 4);
    std::ifstream png(path("in.png"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(png)), {});
    std::ofstream(path("half.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(path("png-named.bmp"), std::ios::binary) << bytes;
    std::ofstream(path("in.gif"), std::ios::binary) << "GIF89a";
    int w = 4, h = 4;
    std::vector<std::uint8_t> rgb(48, 7);
    stbi_write_bmp(path("full.bmp").c_str(), w, h, 3, rgb.data());
    std::ifstream bmpIn(path("full.bmp"), std::ios::binary);
    const std::string bmp((std::istreambuf_iterator<char>(bmpIn)), {});
    std::ofstream(path("short.bmp"), std::ios::binary) << bmp.substr(0, bmp.size() - 10);
    fs::create_directories(path("folder.png"));

    const std::string in = path("in.png"), out = path("out.png");
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"Blur " + in + " " + out, 2, "unknown filter 'Blur'; the filters are: Brighten, Darken"},
        {"Brighten " + in + " " + out, 2, "Brighten needs AMOUNT"},
        {"Invert 5 " + in + " " + out, 2, "Invert takes no argument"},
        {"Brighten abc " + in + " " + out, 2, "AMOUNT must be a 32-bit integer, not 'abc'"},
        {"Darken 2147483648 " + in + " " + out, 2, "not '2147483648'"},
        {"Frost 1x " + in + " " + out, 2, "COPYCOUNT must be a 32-bit integer"},
        {"--frobnicate Invert " + in + " " + out, 2, "unknown option --frobnicate"},
        {"Invert " + in, 2, "expected IN and OUT"},
        {"Invert " + path("missing.png") + " " + out, 1, "missing.png: no such file"},
        {"Invert " + path("folder.png") + " " + out, 1, "folder.png: not a regular file"},
        {"Invert " + path("half.png") + " " + out, 1, "half.png: cannot decode"},
        {"Invert " + path("short.bmp") + " " + out, 1, "short.bmp: truncated BMP file"},
        {"Invert " + path("png-named.bmp") + " " + out, 1, "png-named.bmp: not a BMP file"},
        {"Invert " + path("in.gif") + " " + out, 1, "in.gif: unsupported file type"},
        {"Invert " + in + " " + path("out.jpg"), 1, "out.jpg: unsupported file type"},
        {"Invert " + in + " " + path("no/such/dir/out.png"), 1, "out.png: cannot write"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.arguments;
        EXPECT_FALSE(fs::exists(path("out.jpg")));
    }
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << "left behind: " << entry.path();
    EXPECT_EQ(run("--list").status, 0);
    EXPECT_EQ(run("--help").status, 0);
}
