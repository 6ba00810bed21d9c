// The gallery: the box reduction of its previews and the region of its
// crops, and through the program every full-size result, preview and crop,
// the page that links them, the memory budget, failures and stopping.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "picture_fixtures.h"
#include "reduction.h"
#include "run_pixhost.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

using namespace pixhost::testing;

namespace {

// The gallery's pictures and the argument each filter gets.
const struct Step {
    const char* name;
    const char* argument;
} kSteps[] = {{"original", ""}, {"Brighten", "60"}, {"Darken", "60"},     {"Emboss", ""}, {"Frost", "1"},
              {"Grayscale", ""}, {"Hcontrast", ""}, {"Invert", ""},      {"Monochrome", ""}, {"Sepia", ""},
              {"Sharpen", ""},   {"Soften", ""}};

struct Loaded {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> pixels;  // top row first
};

Loaded load(const std::string& file, int channels = 0) {
    Loaded l;
    stbi_uc* p = stbi_load(file.c_str(), &l.width, &l.height, &l.channels, channels);
    if (!p) return l;
    if (channels) l.channels = channels;
    l.pixels.assign(p, p + std::size_t(l.width) * std::size_t(l.height) * std::size_t(l.channels));
    stbi_image_free(p);
    return l;
}

// A picture whose every channel of pixel i (top row first) is values[i].
pixhost::Picture greys(int w, int h, const std::vector<int>& values) {
    pixhost::Picture p;
    p.allocate(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memset(p.at(x, y), values[std::size_t(y * w + x)], 4);
    return p;
}

std::vector<int> blues(const pixhost::Picture& p) {
    std::vector<int> out;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) out.push_back(p.at(x, y)[0]);
    return out;
}

class Gallery : public PixhostRun {
protected:
    // A PNG of noise, w x h, with alpha.
    void noise(const std::string& name, int w, int h) const {
        std::mt19937 rng(unsigned(w * 31 + h));
        std::vector<std::uint8_t> rgba(std::size_t(w * h * 4));
        for (auto& b : rgba) b = std::uint8_t(rng());
        ASSERT_TRUE(stbi_write_png(path(name).c_str(), w, h, 4, rgba.data(), w * 4));
    }
    std::string page(const std::string& gallery) const { return readFile(gallery + "/index.html"); }

    // Runs pixhost in the background, standard error into stderr.txt.
    pid_t start(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {PIXHOST_PATH, "--library", PIXWASH_LIBRARY_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const std::string err = path("stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1);
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
};

}  // namespace

// Output column i covers the source columns from floor(i * W / w) up to
// floor((i + 1) * W / w), rows likewise (the top row first), and each box's
// mean is rounded to the nearest, halves up.
TEST(Reduction, BoxesAndRounding) {
    const struct {
        int w, h;
        std::vector<int> values;
        int outW, outH;
        std::vector<int> expected;
    } cases[] = {
        {5, 1, {10, 13, 0, 1, 1}, 2, 1, {12, 1}},        // 11.5 rounds up, 0.67 to 1
        {1, 5, {10, 13, 0, 1, 1}, 1, 2, {12, 1}},        // the same down the rows, top first
        {7, 1, {0, 0, 255, 255, 9, 9, 9}, 3, 1, {0, 255, 9}},  // boxes of 2, 2 and 3
        {3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 2, 2, {1, 3, 6, 7}},
        {4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        const pixhost::Picture small = pixhost::reduce(greys(c.w, c.h, c.values), c.outW, c.outH);
        ASSERT_EQ(small.width(), c.outW);
        ASSERT_EQ(small.height(), c.outH);
        EXPECT_EQ(blues(small), c.expected) << c.w << " x " << c.h << " to " << c.outW << " x " << c.outH;
    }
}

// With alpha, colours are weighted by it: a transparent pixel lends its box
// none of its colour. Without, every channel is a plain mean.
TEST(Reduction, AlphaWeightsColours) {
    const struct {
        bool alpha;
        std::uint8_t first[4], second[4];  // blue, green, red, alpha
        std::uint8_t expected[4];
    } cases[] = {
        {true, {0, 0, 255, 0}, {255, 0, 0, 255}, {255, 0, 0, 128}},
        {true, {0, 0, 255, 51}, {255, 0, 0, 204}, {204, 0, 51, 128}},
        {true, {9, 9, 9, 0}, {200, 200, 200, 0}, {0, 0, 0, 0}},
        {false, {0, 0, 255, 0}, {255, 0, 0, 255}, {128, 0, 128, 128}},
    };
    for (const auto& c : cases) {
        pixhost::Picture p;
        p.allocate(2, 1);
        p.hasAlpha = c.alpha;
        std::memcpy(p.at(0, 0), c.first, 4);
        std::memcpy(p.at(1, 0), c.second, 4);
        const pixhost::Picture small = pixhost::reduce(p, 1, 1);
        EXPECT_EQ(small.hasAlpha, c.alpha);
        EXPECT_EQ(std::vector<int>(small.data(), small.data() + 4), std::vector<int>(c.expected, c.expected + 4))
            << "alpha " << c.alpha << ", second alpha " << int(c.second[3]);
    }
}

// Smaller pictures of the same pixels keep their colour profile; EXIF,
// which describes the whole picture, they do not.
TEST(Reduction, KeepsTheColourProfileNotExif) {
    pixhost::Picture tagged = greys(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    tagged.iccProfile = {1, 2, 3};
    tagged.exif = {4, 5};
    const pixhost::Picture smaller[] = {pixhost::reduce(tagged, 2, 1), pixhost::preview(tagged, 240),
                                        pixhost::crop(tagged, {1, 0, 2, 2})};
    for (const pixhost::Picture& small : smaller) {
        EXPECT_EQ(small.iccProfile, tagged.iccProfile);
        EXPECT_TRUE(small.exif.empty());
    }
}

// A preview's longest side is 240 pixels, the other rounded to the nearest
// (333 x 0.24 = 79.92); a smaller picture is kept as it is.
TEST(Preview, Sizes) {
    const struct {
        int width, height, previewWidth, previewHeight;
    } cases[] = {{1000, 333, 240, 80}, {333, 1000, 80, 240}, {480, 480, 240, 240}, {100, 50, 100, 50},
                 {5000, 2, 240, 1}, {241, 1, 240, 1}};
    for (const auto& c : cases) {
        pixhost::Picture p;
        p.allocate(c.width, c.height);
        std::memset(p.data(), 200, p.size());
        const pixhost::Picture small = pixhost::preview(p, 240);
        EXPECT_EQ(small.width(), c.previewWidth) << c.width << " x " << c.height;
        EXPECT_EQ(small.height(), c.previewHeight) << c.width << " x " << c.height;
    }
}

// The preview averages areas: a fine checkerboard becomes an even grey, where
// sampling points would give black or white.
TEST(Preview, AveragesAreas) {
    pixhost::Picture board;
    board.allocate(480, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 480; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 255 : 0;
            std::uint8_t* p = board.at(x, y);
            p[0] = p[1] = p[2] = v, p[3] = 255;
        }
    const pixhost::Picture small = pixhost::preview(board, 240);
    ASSERT_EQ(small.width(), 240);
    for (std::size_t i = 0; i < small.size(); i += 4) ASSERT_NEAR(small.data()[i], 128, 1) << i / 4;
}

// A flat preview gives the centre; a region larger than the picture is the
// whole picture.
TEST(Crop, FlatPicturesGiveTheCentre) {
    const pixhost::Picture flat = greys(240, 160, std::vector<int>(240 * 160, 90));
    const pixhost::Region centre = pixhost::detailRegion(flat, 600, 400, 160);
    EXPECT_EQ((std::vector<int>{centre.x, centre.y, centre.width, centre.height}),
              (std::vector<int>{220, 120, 160, 160}));
    const pixhost::Region whole = pixhost::detailRegion(greys(100, 50, std::vector<int>(5000, 90)), 100, 50, 160);
    EXPECT_EQ((std::vector<int>{whole.x, whole.y, whole.width, whole.height}), (std::vector<int>{0, 0, 100, 50}));
}

// Full-size results in the input's kind (JPEG for a JPEG, PNG otherwise),
// each linked from its preview; every file the index names exists; the page
// names the input, its size and each filter's time.
TEST_F(Gallery, LinksEveryFullSizeResultFromItsPreview) {
    noise("in.png", 300, 200);
    pixhost::fixtures::writePhotoJpeg(path("in.jpg"), 300, 200, false, false);
    for (const std::string extension : {".png", ".jpg"}) {
        const std::string gallery = path("gallery" + extension);
        const Outcome r = run("gallery " + path("in" + extension) + " " + gallery);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string html = page(gallery);
        EXPECT_NE(html.find("in" + extension + ": 300 &times; 200 pixels"), std::string::npos) << html;
        for (const auto& [name, argument] : kSteps) {
            const std::string full = name + extension, small = std::string(name) + "-preview.png";
            EXPECT_NE(html.find("<a href=\"" + full + "\"><img src=\"" + small + "\""), std::string::npos) << name;
            const Loaded result = load(gallery + "/" + full);
            EXPECT_EQ(result.pixels.size(), std::size_t(300 * 200 * result.channels)) << name;
            EXPECT_EQ(result.width, 300) << name;
            EXPECT_EQ(result.height, 200) << name;
            const Loaded preview = load(gallery + "/" + small);
            EXPECT_EQ(preview.width, 240) << name;
            EXPECT_EQ(preview.height, 160) << name;
            // A line of progress for each, and each filter's time on the page.
            EXPECT_NE(r.err.find(std::string(name)), std::string::npos);
            if (name != std::string("original")) {
                EXPECT_NE(html.find(" &middot; ", html.find("<figcaption>" + std::string(name))), std::string::npos)
                    << name;
            }
        }
        int links = 0;
        for (const std::string attribute : {"href=\"", "src=\""})
            for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
                const std::size_t start = at + attribute.size();
                const std::string file = html.substr(start, html.find('"', start) - start);
                EXPECT_TRUE(fs::is_regular_file(gallery + "/" + file)) << extension << ": " << file;
                ++links;
            }
        // Each step's link and preview and its crop, the original's crop
        // beside each filter's, and the contact sheet.
        EXPECT_EQ(links, 3 * 12 + 11 + 1) << extension;
        EXPECT_NE(r.err.find("12/12 Soften"), std::string::npos) << r.err;
    }
}

// The crops are the same region of the original and of each result, 1:1,
// where the picture has detail: here a patch of noise off the centre of a
// flat picture.
TEST_F(Gallery, CropsShowTheDetailedRegionOfEachResult) {
    const int w = 600, h = 400, px = 450, py = 40, side = 60;
    std::mt19937 rng(5);
    std::vector<std::uint8_t> rgb(std::size_t(w * h * 3), 120);
    for (int y = py; y < py + side; ++y)
        for (int x = px; x < px + side; ++x)
            for (int k = 0; k < 3; ++k) rgb[std::size_t((y * w + x) * 3 + k)] = std::uint8_t(rng());
    ASSERT_TRUE(stbi_write_png(path("in.png").c_str(), w, h, 3, rgb.data(), w * 3));
    const std::string gallery = path("gallery");
    const Outcome r = run("gallery " + path("in.png") + " " + gallery);
    ASSERT_EQ(r.status, 0) << r.err;

    // Where the original's crop lies in the picture.
    const Loaded original = load(gallery + "/original-crop.png", 3);
    ASSERT_EQ(original.width, 160);
    ASSERT_EQ(original.height, 160);
    const auto matches = [](const Loaded& crop, const Loaded& full, int x0, int y0) {
        for (int y = 0; y < crop.height; ++y)
            if (std::memcmp(&crop.pixels[std::size_t(y * crop.width * 3)],
                            &full.pixels[std::size_t(((y0 + y) * full.width + x0) * 3)], std::size_t(crop.width * 3)))
                return false;
        return true;
    };
    const Loaded input = load(path("in.png"), 3);
    int cx = -1, cy = -1;
    for (int y = 0; y + 160 <= h && cx < 0; ++y)
        for (int x = 0; x + 160 <= w; ++x)
            if (matches(original, input, x, y)) {
                cx = x, cy = y;
                break;
            }
    ASSERT_GE(cx, 0) << "the original's crop is not a region of the picture";
    EXPECT_TRUE(cx <= px && px + side <= cx + 160 && cy <= py && py + side <= cy + 160) << cx << ", " << cy;
    EXPECT_NE(page(gallery).find("pixels at (" + std::to_string(cx) + ", " + std::to_string(cy) + ")"),
              std::string::npos);
    for (const auto& [name, argument] : kSteps) {
        const Loaded crop = load(gallery + "/" + name + "-crop.png", 3);
        ASSERT_EQ(crop.width, 160) << name;
        ASSERT_EQ(crop.height, 160) << name;
        EXPECT_TRUE(matches(crop, load(gallery + "/" + name + ".png", 3), cx, cy)) << name;
    }
}

// Every filter runs on a copy of its own of the whole picture: each result
// is the filter's own on the picture, byte for byte, whether the filters run
// side by side, one at a time or one at a time for want of memory, and from
// standard input.
TEST_F(Gallery, EachResultIsTheFilterOnThePicture) {
    noise("in.png", 120, 80);
    std::vector<std::string> expected(1);  // none for the original
    for (std::size_t i = 1; i < std::size(kSteps); ++i) {
        const Outcome r = run(std::string(kSteps[i].name) + " " + kSteps[i].argument + " " + path("in.png") + " " +
                              path("expected.png"));
        ASSERT_EQ(r.status, 0) << kSteps[i].name << "\n" << r.err;
        expected.push_back(readFile(path("expected.png")));
    }
    // Frost seeds its generator with the clock: its files need only be
    // there (and the contact sheet shows its preview).
    const auto comparable = [](const std::string& file) {
        return file != "index.html" && file != "contact-sheet.png" && file.rfind("Frost", 0) != 0;
    };
    const std::string serial = path("serial");
    ASSERT_EQ(run("--jobs 1 gallery " + path("in.png") + " " + serial).status, 0);
    const std::vector<std::string> files = filesUnder(serial);
    EXPECT_EQ(files.size(), 12u * 3 + 2);
    for (std::size_t i = 1; i < std::size(kSteps); ++i)
        if (comparable(kSteps[i].name)) {
            EXPECT_TRUE(readFile(serial + "/" + kSteps[i].name + ".png") == expected[i]) << kSteps[i].name;
        }

    for (const std::string options : {"--jobs 6", "--jobs 4 --memory 1K", "--memory 100K", "stdin"}) {
        const std::string gallery = path("gallery");
        fs::remove_all(gallery);
        if (options == "stdin") {
            const std::string command = pixhostCommand() + " gallery - " + gallery + " <" + path("in.png") +
                                        " >/dev/null 2>" + path("stderr.txt");
            ASSERT_EQ(std::system(command.c_str()), 0) << readFile(path("stderr.txt"));
        } else {
            const Outcome r = run(options + " gallery " + path("in.png") + " " + gallery);
            ASSERT_EQ(r.status, 0) << options << "\n" << r.err;
        }
        ASSERT_EQ(filesUnder(gallery), files) << options;
        for (const std::string& file : files) {
            if (!comparable(file)) continue;
            EXPECT_TRUE(readFile(gallery + "/" + file) == readFile(serial + "/" + file)) << options << ": " << file;
        }
    }
}

// The decoded picture and the copies in flight stay within --memory. The
// budget here, 2.5 pictures, leaves room for one copy beside the decoded
// picture (two if the picture were not counted): the peak is that of one
// filter at a time, copies below that of four at once.
TEST_F(Gallery, CopiesStayWithinTheMemoryBudget) {
    // Large enough that a copy stands out of what the test process holds,
    // which a child's peak includes.
    const int w = 3200, h = 2400;
    const long copyKiB = long(w) * h * 4 / 1024;
    pixhost::fixtures::writePhotoJpeg(path("in.jpg"), w, h, false, false);
    const auto peak = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"gallery", path("in.jpg"), path("gallery")});
        fs::remove_all(path("gallery"));
        const pid_t pid = start(args);
        int raw = 0;
        rusage usage{};
        EXPECT_EQ(wait4(pid, &raw, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(path("stderr.txt"));
        return long(usage.ru_maxrss);  // KiB
    };
    const long four = peak({"--jobs", "4"});
    const long budget = peak({"--jobs", "4", "--memory", std::to_string(copyKiB * 5 / 2) + "K"});
    const long one = peak({"--jobs", "1"});
    const std::string peaks = "peaks: four at once " + std::to_string(four) + " KiB, within the budget " +
                              std::to_string(budget) + " KiB, one at a time " + std::to_string(one) + " KiB";
    EXPECT_GT(four - budget, 2 * copyKiB) << peaks;
    EXPECT_LT(std::labs(budget - one), copyKiB / 2) << peaks;
}

// A picture that cannot be written fails the gallery (status 1, naming the
// file) once the filters in flight have ended, with no temporary file and
// no page left; --force is the batch's alone.
TEST_F(Gallery, AFailedPictureFailsTheGallery) {
    noise("in.png", 64, 48);
    const std::string gallery = path("gallery");
    fs::create_directories(gallery + "/Emboss.png");
    const Outcome r = run("gallery " + path("in.png") + " " + gallery);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Emboss.png: cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(temporaryFiles(gallery), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(gallery + "/index.html"));

    const Outcome force = run("--force gallery " + path("in.png") + " " + path("other"));
    EXPECT_EQ(force.status, 2);
    EXPECT_NE(force.err.find("--force works only with --out-dir"), std::string::npos) << force.err;
}

// Ctrl-C while pictures are being written: the process ends as the signal
// would end it, no temporary file is left, and no page.
TEST_F(Gallery, StopsCleanlyOnASignal) {
    pixhost::fixtures::writePhotoJpeg(path("in.jpg"), 2400, 1600, false, false);
    const std::string gallery = path("gallery");
    const pid_t pid = start({"--jobs", "2", "gallery", path("in.jpg"), gallery});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int raw = 0;
    for (;;) {
        ASSERT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "the gallery ended before a picture was being written";
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            FAIL() << "no picture was being written";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (fs::exists(gallery) && !temporaryFiles(gallery).empty()) break;
    }
    kill(pid, SIGINT);
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    const std::string err = readFile(path("stderr.txt"));
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << "status " << raw << "\n" << err;
    EXPECT_NE(err.find("pixhost: interrupted; the gallery in " + gallery + " is not complete"), std::string::npos)
        << err;
    EXPECT_EQ(temporaryFiles(gallery), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(gallery + "/index.html"));
}

// The full-size results keep the input's colour profile and EXIF, the
// previews and crops its profile alone; the picture is turned as its EXIF
// says only with --auto-orient.
TEST_F(Gallery, KeepsTheColourProfileAndTurnsOnlyWhenAsked) {
    using pixhost::fixtures::exifOfFile;
    using pixhost::fixtures::iccProfileOfFile;
    const auto photo = pixhost::fixtures::fixtureNamed("icc-3-segments.jpg");
    ASSERT_FALSE(photo.iccProfile.empty() || photo.exif.empty());
    std::ofstream(path("photo.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.bytes.data()), std::streamsize(photo.bytes.size()));
    ASSERT_EQ(run("gallery " + path("photo.jpg") + " " + path("g")).status, 0);
    const auto bytes = [&](const std::string& file) {
        const std::string s = readFile(path(file));
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    for (const auto& [name, argument] : kSteps) {
        const std::string n = name;
        EXPECT_TRUE(iccProfileOfFile(bytes("g/" + n + ".jpg")) == photo.iccProfile) << n;
        EXPECT_TRUE(exifOfFile(bytes("g/" + n + ".jpg")) == photo.exif) << n;
        for (const std::string small : {"-preview.png", "-crop.png"}) {
            EXPECT_TRUE(iccProfileOfFile(bytes("g/" + n + small)) == photo.iccProfile) << n << small;
            EXPECT_TRUE(exifOfFile(bytes("g/" + n + small)).empty()) << n << small;
        }
    }

    // Orientation 6: the 3 x 2 picture is shown 2 x 3.
    const auto turned = pixhost::fixtures::fixtureNamed("exif-orientation-6.jpg");
    std::ofstream(path("turned.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(turned.bytes.data()), std::streamsize(turned.bytes.size()));
    for (const std::string option : {"", "--auto-orient "}) {
        const std::string gallery = path(option.empty() ? "stored" : "upright");
        ASSERT_EQ(run(option + "gallery " + path("turned.jpg") + " " + gallery).status, 0) << option;
        const Loaded result = load(gallery + "/Invert.jpg");
        EXPECT_EQ(std::vector<int>({result.width, result.height}),
                  option.empty() ? std::vector<int>({3, 2}) : std::vector<int>({2, 3}))
            << option;
    }
}
