// pixhost as its users run it: picture files in, picture files out, and a
// clear refusal of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "cases.h"
#include "passes.h"
#include "picture.h"
#include "picture_fixtures.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace fs = std::filesystem;
using pixhost::fixtures::exifOfFile;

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

    void save(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          std::streamsize(bytes.size()));
    }

    // Files the program left behind in the test's folder besides `keep`.
    std::vector<std::string> leftovers(const std::vector<std::string>& keep) const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "stdout.txt" && name != "stderr.txt" && std::find(keep.begin(), keep.end(), name) == keep.end())
                out.push_back(name);
        }
        return out;
    }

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

// The pixels as Invert leaves them, alpha kept.
std::vector<std::uint8_t> invertedRgba(pixhost::fixtures::RgbaPixels p) {
    for (std::size_t i = 0; i < p.rgba.size(); ++i)
        if (i % 4 != 3) p.rgba[i] = std::uint8_t(255 - p.rgba[i]);
    return p.rgba;
}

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
    ASSERT_EQ(gc, 1);  // written grey, as it came
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(got[std::size_t(i)], 255 - grey[std::size_t(i)]) << i;
}

TEST_F(Pixhost, BadInputIsRefusedWithoutOutput) {
    writeRandomPng("in.png", 4, 4);
    std::ifstream png(path("in.png"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(png)), {});
    std::ofstream(path("half.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(path("in.gif"), std::ios::binary) << "GIF89a";
    fs::create_directories(path("folder.png"));

    const std::string in = path("in.png"), out = path("out.png");
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"Blur " + in + " " + out, 2, "unknown filter 'Blur'; the filters are: Brighten, Darken"},
        {"Sepai " + in + " " + out, 2, "unknown filter 'Sepai'; did you mean Sepia?"},
        {"brightn 5 " + in + " " + out, 2, "did you mean Brighten?"},
        {"Brighten " + in + " " + out, 2, "Brighten needs AMOUNT"},
        {"Brighten 5 " + in, 2, "Brighten needs AMOUNT"},
        {"Invert 5 " + in + " " + out, 2, "Invert takes no argument"},
        {"Brighten abc " + in + " " + out, 2, "AMOUNT must be a 32-bit integer, not 'abc'"},
        {"Darken 2147483648 " + in + " " + out, 2, "not '2147483648'"},
        {"Frost 1x " + in + " " + out, 2, "COPYCOUNT must be a 32-bit integer"},
        {"--frobnicate Invert " + in + " " + out, 2, "unknown option --frobnicate"},
        {"--quality 0 Invert " + in + " " + out, 2, "--quality needs a whole number from 1 to 100, not '0'"},
        {"--max-pixels -5 Invert " + in + " " + out, 2, "--max-pixels needs a whole number"},
        {"--format gif Invert " + in + " " + out, 2, "--format gif: GIF is read but not written"},
        {"--format heic Invert " + in + " " + out, 2, "--format heic: HEIC is read, not written; --format avif"},
        {"--format psd Invert " + in + " " + out, 2, "--format must be png, jpeg, tiff, webp, bmp, pnm or avif"},
        {"--max-pixels 15 Invert " + in + " " + out, 1, "in.png: 4 x 4 is 16 pixels, more than the limit of 15"},
        {"Invert " + in, 2, "expected IN and OUT"},
        {"Invert " + path("missing.png") + " " + out, 1, "missing.png: no such file"},
        {"Invert " + path("folder.png") + " " + out, 1, "folder.png: not a regular file"},
        {"Invert " + path("half.png") + " " + out, 1, "half.png: bad PNG"},
        {"Invert " + path("in.gif") + " " + out, 1, "in.gif: reading GIF"},
        {"Invert " + in + " " + path("out.gif"), 2, "out.gif: GIF is read but not written"},
        {"Invert " + in + " " + path("out.psd"), 1, "out.psd: unsupported output type"},
        {"Invert " + in + " " + path("no/such/dir/out.png"), 1, "out.png: cannot write"},
        {"Invert " + in + " " + path("folder.png"), 2,
         "folder.png is a folder: OUT is the file to write; to write the pictures into a folder, use --out-dir: "
         "pixhost Invert --out-dir " + path("folder.png") + " " + in},
        {"Darken 40 " + in + " " + path("folder.png") + "/", 2, "pixhost Darken 40 --out-dir " + path("folder.png") + "/ "},
        {"galery " + in + " " + out, 2, "unknown filter or command 'galery'; did you mean gallery?"},
        // A shell's *.JPG over three files, where IN OUT go.
        {"Invert " + in + " " + path("half.png") + " " + out, 2,
         "Invert reads one IN and writes one OUT (Invert IN OUT), but got 3 names; for several pictures give the "
         "folder of the outputs: pixhost Invert --out-dir DIR IN..."},
        {"Sepia " + in + " " + path("half.png") + " " + out + " " + path("more.png"), 2, "Sepia reads one IN"},
        {"Brighten 40 " + in + " " + path("half.png") + " " + out, 2, "Brighten 40 reads one IN and writes one OUT"},
        {"Brighten " + in + " " + out, 2, "Brighten needs AMOUNT, an integer, before IN: pixhost Brighten AMOUNT IN OUT"},
        // Wrap-around only when asked for.
        {"Darken -40 " + in + " " + out, 2,
         "Darken -40 adds 40 and wraps bright pixels around to dark; use Brighten 40, or --wrap to ask for wrap-around"},
        {"Brighten -300 " + in + " " + out, 2,
         "Brighten -300 subtracts 300 and wraps dark pixels around to bright; use Darken 255, or --wrap"},
        {"Darken -1 --out-dir " + path("d") + " " + in, 2, "Darken -1 adds 1 and wraps"},
        {"Brighten 2147483393 " + in + " " + out, 2, "Brighten 2147483393 overflows and wraps bright pixels around"},
        {"gallery " + in, 2, "gallery needs IN and OUTDIR"},
        {"gallery " + in + " " + path("g1") + " " + path("g2"), 2, "gallery needs IN and OUTDIR"},
        {"--max-pixels 15 gallery " + in + " " + path("gallery"), 1, "in.png: 4 x 4 is 16 pixels, more than the limit of 15"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
        EXPECT_EQ(leftovers({"in.png", "half.png", "in.gif", "folder.png"}), std::vector<std::string>{}) << c.arguments;
    }
    EXPECT_TRUE(fs::is_empty(path("folder.png")));
    EXPECT_EQ(run("--list").status, 0);
    EXPECT_EQ(run("--help").status, 0);
}

// Every hostile fixture through the program: status 1, a message naming the
// file, and neither the output nor a temporary file left behind.
TEST_F(Pixhost, HostileFilesLeaveNothingBehind) {
    for (const auto& f : pixhost::fixtures::allFixtures()) {
        if (f.valid) continue;
        save(f.name, f.bytes);
        const Outcome r = run("Brighten 0 " + path(f.name) + " " + path("out.png"));
        EXPECT_EQ(r.status, 1) << f.name << "\n" << r.err;
        EXPECT_NE(r.err.find("pixhost: " + path(f.name) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(f.refusal), std::string::npos) << r.err;
        EXPECT_EQ(leftovers({f.name}), std::vector<std::string>{}) << f.name;
        fs::remove(path(f.name));
    }
}

// Grey with alpha keeps its alpha through a filter and every writer that has
// alpha; the format is told by the content, whatever the name says.
TEST_F(Pixhost, GreyAlphaKeepsItsAlpha) {
    for (const auto& f : pixhost::fixtures::pngFixtures()) {
        if (f.name != "grey-alpha-8.png") continue;
        save("picture.jpg", f.bytes);  // a PNG under a JPEG name
        for (const char* out : {"out.png", "out.bmp"}) {
            const Outcome r = run("Invert " + path("picture.jpg") + " " + path(out));
            ASSERT_EQ(r.status, 0) << r.err;
            const auto got = pixhost::fixtures::rgbaOf(pixhost::readPicture(path(out), 1 << 20));
            ASSERT_TRUE(got.hasAlpha) << out;
            for (std::size_t i = 0; i < got.rgba.size(); i += 4) {
                ASSERT_EQ(got.rgba[i + 3], f.expected.rgba[i + 3]) << out << " pixel " << i / 4;
                ASSERT_EQ(got.rgba[i], 255 - f.expected.rgba[i]) << out << " pixel " << i / 4;
            }
        }
    }
}

// OUT is replaced by a rename, never written in place: another name for the
// old file keeps the old contents. Names up to the system's limit work.
TEST_F(Pixhost, OutputIsRenamedIntoPlace) {
    writeRandomPng("in.png", 5, 5);
    std::ofstream(path("old.png")) << "old contents";
    fs::create_hard_link(path("old.png"), path("other-name.png"));
    ASSERT_EQ(run("Invert " + path("in.png") + " " + path("old.png")).status, 0);
    std::ifstream other(path("other-name.png"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "old contents");
    EXPECT_EQ(pixhost::readPicture(path("old.png"), 100).width(), 5);

    const std::string longest = std::string(251, 'n') + ".png";
    const Outcome r = run("Invert " + path("in.png") + " " + path(longest));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(path(longest)));
    EXPECT_EQ(leftovers({"in.png", "old.png", "other-name.png", longest}), std::vector<std::string>{});
}

// A rename that fails after the picture is written (OUT became a folder
// with something in it while IN was still being read from a pipe) removes
// the temporary file.
TEST_F(Pixhost, FailedRenameRemovesTheTemporaryFile) {
    writeRandomPng("in.png", 40, 40);
    std::ifstream source(path("in.png"), std::ios::binary);
    const std::string png(std::istreambuf_iterator<char>(source), {});
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(feed[0], 0);
        ::close(feed[1]);
        const int err = ::open(path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        execl(PIXHOST_PATH, PIXHOST_PATH, "--library", PIXWASH_LIBRARY_PATH, "Invert", "-", path("busy.png").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(feed[0]);
    ASSERT_EQ(::write(feed[1], png.data(), png.size() / 2), ssize_t(png.size() / 2));
    bool temporary = false;
    for (int i = 0; i < 2000 && !temporary; ++i) {
        usleep(5000);
        for (const std::string& name : leftovers({})) temporary = temporary || name.rfind(".pixhost-", 0) == 0;
    }
    EXPECT_TRUE(temporary) << "no temporary file while IN is read";
    fs::create_directories(path("busy.png/inside"));
    ASSERT_EQ(::write(feed[1], png.data() + png.size() / 2, png.size() - png.size() / 2),
              ssize_t(png.size() - png.size() / 2));
    ::close(feed[1]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    std::ifstream in(path("stderr.txt"));
    const std::string err(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw << err;
    EXPECT_NE(err.find("busy.png: cannot write: it is a folder"), std::string::npos) << err;
    EXPECT_EQ(leftovers({"in.png", "busy.png"}), std::vector<std::string>{});
}

TEST_F(Pixhost, SmallThingsUsersExpect) {
    writeRandomPng("in.png", 6, 5);
    EXPECT_EQ(run("--library").status, 2);
    const Outcome v = run("--version");
    EXPECT_EQ(v.status, 0);
    std::ifstream version(path("stdout.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(version), {}).rfind("pixhost ", 0), 0u);
    // Any case; "--" ends the options, so a file may be called "-x.png".
    fs::copy_file(path("in.png"), path("-x.png"));
    const std::string here = "cd " + dir_.string() + " && ";
    EXPECT_EQ(std::system((here + PIXHOST_PATH + " --library " + PIXWASH_LIBRARY_PATH +
                           " sEpIa -- -x.png -y.jpg 2>/dev/null").c_str()),
              0);
    EXPECT_TRUE(fs::exists(path("-y.jpg")));
    // "-" is standard input and output: PNG unless --format says otherwise.
    for (const char* format : {"", "--format bmp ", "--format jpeg "}) {
        const std::string command = std::string(PIXHOST_PATH) + " --library " + PIXWASH_LIBRARY_PATH + " " + format +
                                    "Invert - - <" + path("in.png") + " >" + path("piped");
        ASSERT_EQ(std::system(command.c_str()), 0) << format;
        const pixhost::Picture got = pixhost::readPicture(path("piped"), 100);
        EXPECT_EQ(got.width(), 6) << format;
        std::ifstream piped(path("piped"), std::ios::binary);
        const int first = piped.get();
        EXPECT_EQ(first, *format == 0 ? 0x89 : format[9] == 'b' ? 'B' : 0xFF) << format;
    }
    // JPEG out at the quality asked for: a lower quality, a smaller file.
    ASSERT_EQ(run("--quality 30 Invert " + path("in.png") + " " + path("q30.jpg")).status, 0);
    ASSERT_EQ(run("Invert " + path("in.png") + " " + path("q90.jpg")).status, 0);
    EXPECT_LT(fs::file_size(path("q30.jpg")), fs::file_size(path("q90.jpg")));
}

// The temporary file is made in OUT's folder, whatever the current folder:
// here one that has been removed, where nothing can be created.
TEST_F(Pixhost, TemporaryFileIsMadeInOutsFolder) {
    writeRandomPng("in.png", 5, 5);
    fs::create_directories(path("gone"));
    const std::string command = "cd " + path("gone") + " && rmdir " + path("gone") + " && " + PIXHOST_PATH +
                                " --library " + PIXWASH_LIBRARY_PATH + " Invert " + path("in.png") + " " +
                                path("out.png") + " 2>" + path("stderr.txt");
    const int raw = std::system(("sh -c '" + command + "'").c_str());
    std::ifstream in(path("stderr.txt"));
    ASSERT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << std::string(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(pixhost::readPicture(path("out.png"), 100).width(), 5);
    EXPECT_EQ(leftovers({"in.png", "out.png"}), std::vector<std::string>{});
}

#if !defined(__SANITIZE_ADDRESS__)
// Out of memory: a picture that fits the pixel limit but not the memory the
// process may have is refused, naming the file, with nothing left behind;
// so is one whose rows the PNG library itself cannot have (1-bit grey that
// it widens to 4 bytes a pixel, in two row buffers, before the picture is
// allocated). Written as a BMP to a device, which cannot be written at its
// rows' offsets, it takes the whole picture; streamed
// into a PNG, a BMP file or a TIFF, the same picture fits. (Not under AddressSanitizer, which
// needs far more address space itself.)
TEST_F(Pixhost, OutOfMemoryIsAClearFailure) {
    pixhost::fixtures::writeFlatPng(path("large.png"), 8000, 8000, false);  // 256 MB decoded
    pixhost::fixtures::writeBlackPng(path("wide.png"), 50000000, 1);        // 200 MB rows in libpng
    const struct {
        const char* file;
        const char* out;
        const char* limit;  // ulimit -v, KiB
        std::string message;  // empty: it succeeds
    } cases[] = {
        {"large.png", "/dev/null", "200000",
         path("large.png") + ": not enough memory for a picture of 8000 x 8000 pixels\n"},
        {"wide.png", "out.png", "300000", path("wide.png") + ": not enough memory\n"},
        {"large.png", "out.png", "200000", ""},
        {"large.png", "out.bmp", "200000", ""},
        {"large.png", "out.tif", "200000", ""},
    };
    for (const auto& c : cases) {
        // The streamed picture's threads (one a core) reserve address space
        // for their stacks and malloc's arenas: kept small, so that what is
        // measured is the pixels whatever the machine's cores.
        const std::string command = "ulimit -v " + std::string(c.limit) + " && ulimit -s 1024 && MALLOC_ARENA_MAX=1 " +
                                    std::string(PIXHOST_PATH) +
                                    " --library " + PIXWASH_LIBRARY_PATH +
                                    (c.out[0] == '/' ? " --format bmp Invert " : " Invert ") + path(c.file) + " " +
                                    (c.out[0] == '/' ? std::string(c.out) : path(c.out)) + " 2>" + path("stderr.txt");
        const int raw = std::system(("sh -c '" + command + "'").c_str());
        std::ifstream in(path("stderr.txt"));
        const std::string err((std::istreambuf_iterator<char>(in)), {});
        if (c.message.empty()) {
            EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << err;
            EXPECT_EQ(leftovers({"large.png", "wide.png"}), std::vector<std::string>{c.out});
            fs::remove(path(c.out));
            continue;
        }
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << err;
        EXPECT_EQ(err, "pixhost: " + c.message);
        EXPECT_EQ(leftovers({"large.png", "wide.png"}), std::vector<std::string>{});
    }
}
#endif

namespace {

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The picture as stored, turned as kOrientationShown says: each letter
// names a stored pixel, 'a' + x + 3 * y.
pixhost::fixtures::RgbaPixels shownAs(const pixhost::fixtures::RgbaPixels& stored, const std::string& letters) {
    pixhost::fixtures::RgbaPixels out{0, 0, stored.hasAlpha, {}};
    for (char c : letters) {
        if (c == '/') {
            ++out.height;
            continue;
        }
        if (out.height == 0) ++out.width;
        const std::size_t at = std::size_t(c - 'a') * 4;
        out.rgba.insert(out.rgba.end(), stored.rgba.begin() + std::ptrdiff_t(at), stored.rgba.begin() + std::ptrdiff_t(at + 4));
    }
    ++out.height;
    return out;
}

}  // namespace

// --auto-orient turns each of EXIF's eight orientations upright before the
// filter and resets the tag to 1, changing nothing else of the EXIF;
// without it the pixels are filtered as stored and the EXIF is carried
// unchanged. EXIF that is not to be trusted turns nothing and is carried as
// it is. (The BMP output shows the pixels exactly.)
TEST_F(Pixhost, AutoOrientTurnsThePixelsAndResetsTheTag) {
    using pixhost::fixtures::rgbaOf;
    auto pixels = [&](const std::string& file) { return rgbaOf(pixhost::readPicture(path(file), 100)).rgba; };
    for (int orientation = 1; orientation <= 10; ++orientation) {
        const bool trusted = orientation <= 8;
        const auto f = pixhost::fixtures::fixtureNamed(
            trusted ? "exif-orientation-" + std::to_string(orientation) + ".jpg"
                    : orientation == 9 ? "exif-truncated-ifd.jpg" : "exif-offset-out-of-bounds.jpg");
        SCOPED_TRACE(f.name);
        save("in.jpg", f.bytes);
        const auto stored = rgbaOf(pixhost::readPicture(path("in.jpg"), 100));
        ASSERT_EQ(run("--auto-orient --format bmp Brighten 0 " + path("in.jpg") + " " + path("turned.bmp")).status, 0);
        EXPECT_TRUE(pixels("turned.bmp") == shownAs(stored, pixhost::fixtures::kOrientationShown[trusted ? orientation : 1]).rgba);
        ASSERT_EQ(run("--auto-orient Brighten 0 " + path("in.jpg") + " " + path("turned.jpg")).status, 0);
        const auto reset = trusted ? pixhost::fixtures::exifWithOrientation(1, orientation % 2 == 1) : f.exif;
        EXPECT_TRUE(exifOfFile(fileBytes(path("turned.jpg"))) == reset);

        ASSERT_EQ(run("--format bmp Brighten 0 " + path("in.jpg") + " " + path("stored.bmp")).status, 0);
        EXPECT_TRUE(pixels("stored.bmp") == stored.rgba);
        ASSERT_EQ(run("Brighten 0 " + path("in.jpg") + " " + path("stored.jpg")).status, 0);
        EXPECT_TRUE(exifOfFile(fileBytes(path("stored.jpg"))) == f.exif);
    }
}

// A profile that the output's format cannot hold, or that cannot describe
// the pixels written, is left out with a note that says so; the picture is
// written. A grey profile goes with a grey result only.
TEST_F(Pixhost, ProfilesLeftOutAreNoted) {
    pixhost::Picture picture;
    picture.allocate(4, 3);
    for (int y = 0; y < 3; ++y) std::memset(picture.row(y), 0x80, 16);
    const struct {
        std::size_t size;
        const char* space;
        const char* filter;
        const char* out;
        const char* note;  // empty: carried
    } cases[] = {
        {8000001, "RGB ", "Sepia", "out.png", "out.png: its colour profile of 8000001 bytes is more than a PNG holds (8000000)"},
        {8000001, "RGB ", "Sepia", "out.jpg", ""},
        {8000000, "RGB ", "Sepia", "out.png", ""},
        {2000, "CMYK", "Sepia", "out.jpg", "in.jpg: its CMYK colour profile cannot describe the RGB pixels written"},
        {2000, "Lab ", "Invert", "out.png", "in.jpg: its Lab colour profile cannot describe the RGB pixels written"},
        {2000, "GRAY", "Sepia", "out.png", "out.png: its grey colour profile cannot describe the RGB pixels written"},
        {2000, "GRAY", "Invert", "out.jpg", ""},
    };
    for (const auto& c : cases) {
        // The writers put no CMYK or Lab profile in a file: such an input
        // is an RGB one with its header's colour space changed.
        const bool other = std::strcmp(c.space, "CMYK") == 0 || std::strcmp(c.space, "Lab ") == 0;
        picture.iccProfile = pixhost::fixtures::iccProfile(c.size, other ? "RGB " : c.space, 7);
        pixhost::writePicture(path("in.jpg"), picture, pixhost::Format::Jpeg);
        if (other) {
            std::vector<std::uint8_t> bytes = fileBytes(path("in.jpg"));
            const auto at = std::search(bytes.begin(), bytes.end(), picture.iccProfile.begin(),
                                        picture.iccProfile.begin() + 40);
            ASSERT_NE(at, bytes.end());
            std::memcpy(&*at + 16, c.space, 4);
            std::ofstream(path("in.jpg"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   std::streamsize(bytes.size()));
        }
        const Outcome r = run(std::string(c.filter) + " " + path("in.jpg") + " " + path(c.out));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto carried = pixhost::fixtures::iccProfileOfFile(fileBytes(path(c.out)));
        if (*c.note) {
            EXPECT_EQ(r.err, "pixhost: " + path(c.note) + ", and is left out\n");
            EXPECT_TRUE(carried.empty()) << c.size << c.out;
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(carried == picture.iccProfile) << c.size << c.out;
        }
    }
}

// A photograph's colour profile (three APP2 segments) and EXIF come through
// a filter into a JPEG and a PNG.
TEST_F(Pixhost, ProfileAndExifSurviveAFilter) {
    const auto f = pixhost::fixtures::fixtureNamed("icc-3-segments.jpg");
    save("in.jpg", f.bytes);
    for (const char* out : {"out.jpg", "out.png"}) {
        const Outcome r = run("Sepia " + path("in.jpg") + " " + path(out));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto bytes = fileBytes(path(out));
        EXPECT_TRUE(pixhost::fixtures::iccProfileOfFile(bytes) == f.iccProfile) << out;
        EXPECT_TRUE(exifOfFile(bytes) == f.exif) << out;
    }
}

// Every page of a multi-page TIFF is filtered and written as a page; an
// output of one picture takes the first page, and the user is told.
TEST_F(Pixhost, EveryPageIsFiltered) {
    pixhost::fixtures::RgbaPixels first{3, 2, false, {}}, second{2, 5, true, {}};
    for (int i = 0; i < 3 * 2 * 4; ++i) first.rgba.push_back(std::uint8_t(i % 4 == 3 ? 255 : i * 9));
    for (int i = 0; i < 2 * 5 * 4; ++i) second.rgba.push_back(std::uint8_t(i * 5 + 1));
    pixhost::Picture pages = pixhost::fixtures::pictureOf(first);
    pages.pages.push_back(pixhost::fixtures::pictureOf(second));
    pixhost::writePicture(path("pages.tif"), pages, pixhost::Format::Tiff);
    auto inverted = [](const pixhost::fixtures::RgbaPixels& p) { return invertedRgba(p); };

    Outcome o = run("Invert " + path("pages.tif") + " " + path("out.tif"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const pixhost::Picture out = pixhost::readPicture(path("out.tif"), 1 << 20);
    ASSERT_EQ(out.pages.size(), 1u);
    EXPECT_EQ(pixhost::fixtures::rgbaOf(out).rgba, inverted(first));
    EXPECT_EQ(pixhost::fixtures::rgbaOf(out.pages[0]).rgba, inverted(second));
    EXPECT_TRUE(out.pages[0].hasAlpha);

    o = run("Invert " + path("pages.tif") + " " + path("out.png"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "pixhost: " + path("pages.tif") + ": 2 pages; only the first is written, as " + path("out.png") +
                         "'s format holds one picture\n");
    EXPECT_EQ(pixhost::fixtures::rgbaOf(pixhost::readPicture(path("out.png"), 1 << 20)).rgba, inverted(first));

    // --frame N: that page alone, whatever the output; LZW on request.
    o = run("--frame 2 --tiff-compression lzw Invert " + path("pages.tif") + " " + path("second.tif"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const pixhost::Picture second2 = pixhost::readPicture(path("second.tif"), 1 << 20);
    EXPECT_TRUE(second2.pages.empty());
    EXPECT_EQ(pixhost::fixtures::rgbaOf(second2).rgba, inverted(second));
    std::ifstream in(path("second.tif"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Compression (259), SHORT, 1, 5: LZW, in the file's byte order (little-endian here).
    EXPECT_NE(bytes.find(std::string("\x03\x01\x03\x00\x01\x00\x00\x00\x05\x00", 10)), std::string::npos);
    o = run("--frame 3 Invert " + path("pages.tif") + " " + path("third.png"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("pages.tif: --frame 3: the file has 2 pages"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(path("third.png")));
    EXPECT_EQ(run("--tiff-compression zip Invert " + path("pages.tif") + " " + path("zip.tif")).status, 2);
}

// Every frame of an animated PNG is filtered, Frost's each as a call of its
// own, and the animation written as APNG with its timing; an output of one
// picture takes the first frame, and the user is told.
TEST_F(Pixhost, EveryApngFrameIsFiltered) {
    const auto f = pixhost::fixtures::fixtureNamed("apng-rgba.png");
    std::ofstream(path("anim.png"), std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()),
                                                           std::streamsize(f.bytes.size()));
    const pixhost::fixtures::ApngExpected expected = pixhost::fixtures::apngExpected("apng-rgba.png");
    Outcome o = run("Invert " + path("anim.png") + " " + path("out.png"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const pixhost::Picture out = pixhost::readPicture(path("out.png"), 1 << 20);
    ASSERT_EQ(out.pages.size() + 1, expected.frames.size());
    EXPECT_EQ(out.loops, expected.loops);
    for (std::size_t i = 0; i < expected.frames.size(); ++i) {
        const pixhost::Picture& frame = i == 0 ? out : out.pages[i - 1];
        std::vector<std::uint8_t> inverted = expected.frames[i].rgba;
        for (std::size_t k = 0; k < inverted.size(); ++k)
            if (k % 4 != 3) inverted[k] = std::uint8_t(255 - inverted[k]);
        EXPECT_EQ(pixhost::fixtures::rgbaOf(frame).rgba, inverted) << "frame " << i;
        EXPECT_EQ(frame.delayMs, expected.delaysMs[i]) << "frame " << i;
    }

    // Frost of an animation of one picture twice: each frame as that
    // picture's own Frost.
    pixhost::Picture twice = pixhost::readPicture(path("anim.png"), 1 << 20);
    twice.pages.resize(1);
    twice.pages[0] = twice;
    twice.pages[0].pages.clear();
    pixhost::writePicture(path("twice.png"), twice, pixhost::Format::Png);
    pixhost::Picture once = twice;
    once.pages.clear();
    once.animated = false;
    pixhost::writePicture(path("once.png"), once, pixhost::Format::Png);
    // Frost draws from the second it starts in: the two runs are made
    // again, up to three times, until both start in the same second.
    pixhost::Picture frosted;
    std::vector<std::uint8_t> alone;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(run("Frost 20 " + path("twice.png") + " " + path("twice-frost.png")).status, 0);
        ASSERT_EQ(run("Frost 20 " + path("once.png") + " " + path("once-frost.png")).status, 0);
        frosted = pixhost::readPicture(path("twice-frost.png"), 1 << 20);
        alone = pixhost::fixtures::rgbaOf(pixhost::readPicture(path("once-frost.png"), 1 << 20)).rgba;
        if (std::time(nullptr) == before) break;
    }
    ASSERT_EQ(frosted.pages.size(), 1u);
    EXPECT_EQ(pixhost::fixtures::rgbaOf(frosted).rgba, alone);
    EXPECT_EQ(pixhost::fixtures::rgbaOf(frosted.pages[0]).rgba, alone);

    o = run("Invert " + path("anim.png") + " " + path("out.jpg"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "pixhost: " + path("anim.png") + ": 5 frames; only the first is written, as " + path("out.jpg") +
                         "'s format holds one picture (WebP and PNG keep an animation; --frame N takes another "
                         "frame)\n");
}

// A GIF's every frame is filtered and written as an animated WebP or PNG
// with its timing; a format of one picture gets the first frame, with a
// note, or the frame --frame names. GIF is never written: a GIF's output in
// a folder is PNG, its frames kept, and no GIF is replaced in place.
TEST_F(Pixhost, EveryGifFrameIsFilteredAndKept) {
    save("anim.gif", pixhost::fixtures::fixtureNamed("animated.gif").bytes);
    const pixhost::Picture in = pixhost::readPicture(path("anim.gif"), 1 << 20);
    ASSERT_EQ(in.pages.size(), 1u);
    auto inverted = [](const pixhost::Picture& p) { return invertedRgba(pixhost::fixtures::rgbaOf(p)); };

    auto expectKept = [&](const std::string& file) {
        const pixhost::Picture out = pixhost::readPicture(file, 1 << 20);
        ASSERT_EQ(out.pages.size(), 1u) << file;
        EXPECT_TRUE(out.animated) << file;
        EXPECT_EQ(pixhost::fixtures::rgbaOf(out).rgba, inverted(in)) << file;
        EXPECT_EQ(pixhost::fixtures::rgbaOf(out.pages[0]).rgba, inverted(in.pages[0])) << file;
        EXPECT_EQ(out.pages[0].delayMs, 250) << file;
        EXPECT_EQ(out.loops, 0) << file;
    };
    for (const char* out : {"out.webp", "out.png"}) {
        const Outcome o = run("--lossless Invert " + path("anim.gif") + " " + path(out));
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        expectKept(path(out));
    }

    Outcome o = run("Invert " + path("anim.gif") + " " + path("out.bmp"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "pixhost: " + path("anim.gif") + ": 2 frames; only the first is written, as " + path("out.bmp") +
                         "'s format holds one picture (WebP and PNG keep an animation; --frame N takes another "
                         "frame)\n");
    EXPECT_EQ(pixhost::fixtures::rgbaOf(pixhost::readPicture(path("out.bmp"), 1 << 20)).rgba, inverted(in));
    o = run("--frame 2 Invert " + path("anim.gif") + " " + path("second.webp"));
    ASSERT_EQ(o.status, 0) << o.err;
    const pixhost::Picture second = pixhost::readPicture(path("second.webp"), 1 << 20);
    EXPECT_FALSE(second.animated);
    EXPECT_TRUE(second.pages.empty());
    o = run("--frame 3 Invert " + path("anim.gif") + " " + path("third.png"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("anim.gif: --frame 3: the file has 2 frames"), std::string::npos) << o.err;

    for (const std::string& args : {"Invert " + path("anim.gif") + " " + path("out.gif"),
                                    "--format gif Invert " + path("anim.gif") + " " + path("out.img")}) {
        o = run(args);
        EXPECT_EQ(o.status, 2) << args;
        EXPECT_NE(o.err.find("GIF is read but not written"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("write PNG or WebP, which keep an animation's frames"), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(path("out.gif")));
    EXPECT_FALSE(fs::exists(path("out.img")));

    fs::create_directories(dir_ / "gifs");
    fs::copy_file(path("anim.gif"), dir_ / "gifs" / "a.gif");
    o = run("Invert --out-dir " + path("made") + " " + path("gifs"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("only the first is written"), std::string::npos) << o.err;
    expectKept(path("made/a.png"));
    EXPECT_FALSE(fs::exists(path("made/a.gif")));
    o = run("Invert --in-place " + path("gifs"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("a.gif: not replaced in place"), std::string::npos) << o.err;
    std::ifstream kept(dir_ / "gifs" / "a.gif", std::ios::binary);
    EXPECT_TRUE(pixhost::fixtures::fixtureNamed("animated.gif").bytes ==
                std::vector<std::uint8_t>(std::istreambuf_iterator<char>(kept), {}));
}
