// The gallery: the box reduction of its previews, the regions of its crops
// and the page's text, and through the program every full-size result,
// preview and crop, the page that links them, sweeps, the files it may
// replace, the memory budget, failures and stopping.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "filter_library.h"
#include "gallery_page.h"
#include "metadata.h"
#include "picture_fixtures.h"
#include "reduction.h"
#include "run_pixhost.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#if defined(__SANITIZE_ADDRESS__)
#define PIXHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXHOST_ASAN 1
#endif
#endif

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
    pid_t start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) const {
        std::vector<std::string> all = {PIXHOST_PATH, "--library", PIXWASH_LIBRARY_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const std::string err = path("stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1);
            for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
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
    for (const auto& c : cases)
        for (const bool rows : {false, true}) {  // side by side, or one above the other
            pixhost::Picture p;
            p.allocate(rows ? 1 : 2, rows ? 2 : 1);
            p.hasAlpha = c.alpha;
            std::memcpy(p.at(0, 0), c.first, 4);
            std::memcpy(rows ? p.at(0, 1) : p.at(1, 0), c.second, 4);
            const pixhost::Picture small = pixhost::reduce(p, 1, 1);
            EXPECT_EQ(small.hasAlpha, c.alpha);
            EXPECT_EQ(std::vector<int>(small.data(), small.data() + 4), std::vector<int>(c.expected, c.expected + 4))
                << "alpha " << c.alpha << ", second alpha " << int(c.second[3]) << (rows ? ", rows" : "");
        }
}

// The sums of a box of several rows with alpha (255 x 255 a pixel) do not
// fit 16 bits: opaque white stays opaque white.
TEST(Reduction, AlphaBoxesOfSeveralRows) {
    for (const int rows : {2, 3, 300}) {
        pixhost::Picture p;
        p.allocate(1, rows);
        p.hasAlpha = true;
        std::memset(p.data(), 255, p.size());
        const pixhost::Picture small = pixhost::reduce(p, 1, 1);
        EXPECT_EQ(std::vector<int>(small.data(), small.data() + 4), std::vector<int>(4, 255)) << rows << " rows";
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

// A small square of noise drawn into a picture.
void speckle(pixhost::Picture& p, int x0, int y0, int side, unsigned seed, int amplitude = 255) {
    std::mt19937 rng(seed);
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x) {
            const std::uint8_t v = std::uint8_t(128 + int(rng() % unsigned(amplitude + 1)) - amplitude / 2);
            std::uint8_t* q = p.at(x, y);
            q[0] = q[1] = q[2] = v;
        }
}

std::vector<int> fields(const pixhost::Region& r) { return {r.x, r.y, r.width, r.height}; }

// Whether the page's foot gives the step's pass a time: "CAPTION 1.5 ms,".
bool timed(const std::string& html, const std::string& caption) {
    const std::size_t passes = html.find("passes over the whole picture:");
    if (passes == std::string::npos) return false;
    for (std::size_t at = html.find(" " + caption + " ", passes); at != std::string::npos;
         at = html.find(" " + caption + " ", at + 1)) {
        std::size_t k = at + caption.size() + 2;
        const std::size_t digits = k;
        while (k < html.size() && (std::isdigit(static_cast<unsigned char>(html[k])) || html[k] == '.')) ++k;
        if (k == digits) continue;
        for (const std::string unit : {" ms", " s"})
            if (html.compare(k, unit.size(), unit) == 0 && k + unit.size() < html.size() &&
                (html[k + unit.size()] == ',' || html[k + unit.size()] == '<'))
                return true;
    }
    return false;
}

// Two equally detailed spots, one the other's mirror image across the
// middle: of all the windows that hold a spot whole, the one nearest the
// centre is taken, not the first one found. The contrast of a spot reaches
// one pixel left of it and one above (each pixel against its right and
// lower neighbours), so the right spot's innermost window is the nearer:
// on the preview the 40 x 40 window at (140, 60), at 4 times that size
// the region at (560, 240).
TEST(Crop, TiesGoToTheCentre) {
    pixhost::Picture small = greys(240, 160, std::vector<int>(240 * 160, 90));
    speckle(small, 60, 70, 10, 1);
    for (int y = 70; y < 80; ++y)
        for (int x = 60; x < 70; ++x) std::memcpy(small.at(239 - x, y), small.at(x, y), 4);
    EXPECT_EQ(fields(pixhost::detailRegion(small, 960, 640, 160)), (std::vector<int>{560, 240, 160, 160}));
}

// On a picture with alpha the regions lie where it is opaque, however
// detailed the colours of its transparent part, and are found by the
// detail of what is shown there.
TEST(Crop, RegionsAreOpaque) {
    pixhost::Picture small = greys(240, 160, std::vector<int>(240 * 160, 90));
    small.hasAlpha = true;
    speckle(small, 0, 0, 120, 2);  // noise in the left half, transparent
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) small.at(x, y)[3] = x < 120 ? 0 : 255;
    speckle(small, 200, 100, 8, 3, 60);  // a little detail on the right
    for (const pixhost::Region& r : pixhost::detailRegions(small, 960, 640, 160, 3)) {
        EXPECT_GE(r.x, 480) << r.x << ", " << r.y;
        EXPECT_TRUE(r.x <= 800 && 832 <= r.x + r.width && r.y <= 400 && 432 <= r.y + r.height) << r.x << ", " << r.y;
    }
}

// Several regions: apart from one another, the most detailed first, and
// none where there is no detail at all.
TEST(Crop, RegionsApartTheMostDetailedFirst) {
    pixhost::Picture small = greys(240, 160, std::vector<int>(240 * 160, 90));
    speckle(small, 20, 20, 20, 4, 40);     // the faintest
    speckle(small, 180, 110, 20, 5, 255);  // the strongest
    speckle(small, 100, 60, 20, 6, 120);
    const std::vector<pixhost::Region> regions = pixhost::detailRegions(small, 240, 160, 40, 5);
    ASSERT_EQ(regions.size(), 3u);
    const int spots[3][2] = {{180, 110}, {100, 60}, {20, 20}};
    for (std::size_t k = 0; k < 3; ++k) {
        const pixhost::Region& r = regions[k];
        EXPECT_TRUE(r.x <= spots[k][0] && spots[k][0] + 20 <= r.x + r.width && r.y <= spots[k][1] &&
                    spots[k][1] + 20 <= r.y + r.height)
            << k << ": " << r.x << ", " << r.y;
    }
}

// The region of the stored picture that storedRegion gives, turned, is the
// region asked for of the picture turned, in each of the eight orientations.
TEST(Crop, FollowsTheOrientation) {
    pixhost::Picture stored;
    stored.allocate(7, 5);
    std::mt19937 rng(8);
    for (std::size_t i = 0; i < stored.size(); ++i) stored.data()[i] = std::uint8_t(rng());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        pixhost::Picture shown = stored;
        pixhost::orientPicture(shown, orientation);
        const pixhost::Size size = pixhost::shownSize(7, 5, orientation);
        ASSERT_EQ(std::vector<int>({shown.width(), shown.height()}), std::vector<int>({size.width, size.height}));
        const pixhost::Region wanted{1, 2, 3, 2};
        pixhost::Picture cut = pixhost::crop(stored, pixhost::storedRegion(wanted, 7, 5, orientation));
        pixhost::orientPicture(cut, orientation);
        const pixhost::Picture expected = pixhost::crop(shown, wanted);
        ASSERT_EQ(std::vector<int>({cut.width(), cut.height()}), std::vector<int>({3, 2})) << orientation;
        EXPECT_TRUE(std::equal(cut.data(), cut.data() + cut.size(), expected.data())) << orientation;
    }
}

// Text for the page: HTML's own characters escaped, UTF-8 kept, and every
// byte that is not UTF-8 (or a control character) shown as \xHH.
TEST(Page, TextIsEscapedUtf8) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"a & b <c> \"d\" 'e'.png", "a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39;.png"},
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"caf\xE9.jpg", "caf\\xE9.jpg"},               // Latin-1
        {"\xC3", "\\xC3"},                             // cut short
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"a\nb\x7F", "a\\x0Ab\\x7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(pixhost::htmlText(c.in), c.out) << c.in;
}

// Full-size results in the input's kind (JPEG for a JPEG, PNG otherwise),
// each linked from its preview, and the crops of each; every file the page
// names exists; the page names the input, its size, each filter with its
// argument and description, and each filter's time.
TEST_F(Gallery, LinksEveryFullSizeResultFromItsPreview) {
    noise("in.png", 300, 200);
    pixhost::fixtures::writePhotoJpeg(path("in.jpg"), 300, 200, false, false);
    for (const std::string extension : {".png", ".jpg"}) {
        const std::string gallery = path("gallery" + extension);
        const Outcome r = run("gallery " + path("in" + extension) + " " + gallery);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string html = page(gallery);
        EXPECT_NE(html.find("<h1>in" + extension + "</h1><p class=\"meta\">300 \u00d7 200 pixels"), std::string::npos)
            << html;
        for (const auto& [name, argument] : kSteps) {
            const std::string full = name + extension, small = std::string(name) + "-preview.png";
            EXPECT_NE(html.find("href=\"" + full + "\""), std::string::npos) << name;
            EXPECT_NE(html.find("<img src=\"" + small + "\""), std::string::npos) << name;
            const Loaded result = load(gallery + "/" + full);
            EXPECT_EQ(result.pixels.size(), std::size_t(300 * 200 * result.channels)) << name;
            EXPECT_EQ(result.width, 300) << name;
            EXPECT_EQ(result.height, 200) << name;
            const Loaded preview = load(gallery + "/" + small);
            EXPECT_EQ(preview.width, 300) << name;  // no larger than a preview
            EXPECT_EQ(preview.height, 200) << name;
            const Loaded crop = load(gallery + "/" + name + "-crop-1.png");
            EXPECT_EQ(std::vector<int>({crop.width, crop.height}), std::vector<int>({300, 200})) << name;
            // A line of progress for each; on the page each filter's
            // argument, its description as --list gives it, and its time.
            EXPECT_NE(r.err.find(name == std::string("original") ? "Original" : name), std::string::npos) << name;
            if (name == std::string("original")) continue;
            const pixhost::FilterInfo* filter = pixhost::findFilter(name);
            ASSERT_TRUE(filter);
            EXPECT_NE(html.find(std::string("<span class=\"name\">") + name + "</span>" +
                                (*argument ? std::string(" <span class=\"arg\">") + argument + "</span>" : "") +
                                "</div><p class=\"desc\""),
                      std::string::npos)
                << name;
            EXPECT_NE(html.find(pixhost::htmlText(filter->description)), std::string::npos) << name;
            const std::string caption = *argument ? std::string(name) + " " + argument : std::string(name);
            EXPECT_TRUE(timed(html, caption)) << caption;
        }
        int links = 0;
        for (const std::string attribute : {"href=\"", "src=\""})
            for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
                const std::size_t start = at + attribute.size();
                const std::string file = html.substr(start, html.find('"', start) - start);
                if (file == "#compare") continue;
                EXPECT_TRUE(fs::is_regular_file(gallery + "/" + file)) << extension << ": " << file;
                ++links;
            }
        // Each step's link and preview, and the two crops of the view (one
        // region: no map of them).
        EXPECT_EQ(links, 2 * 12 + 2) << extension;
        EXPECT_NE(r.err.find("12/12 Soften"), std::string::npos) << r.err;
        // Nothing else: no contact sheet, and the record of its files.
        EXPECT_EQ(filesUnder(gallery).size(), 12u * 3 + 2) << extension;
    }
}

// The crops are the same regions of the original and of each result, 1:1,
// where the picture has detail: here a patch of noise off the centre of a
// flat picture, and nowhere else.
TEST_F(Gallery, CropsShowTheDetailedRegionOfEachResult) {
    const int w = 1600, h = 1200, px = 1300, py = 100, side = 100;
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
    const Loaded original = load(gallery + "/original-crop-1.png", 3);
    ASSERT_EQ(original.width, 480);
    ASSERT_EQ(original.height, 480);
    EXPECT_FALSE(fs::exists(gallery + "/original-crop-2.png"));  // the rest is flat
    const auto matches = [](const Loaded& crop, const Loaded& full, int x0, int y0) {
        for (int y = 0; y < crop.height; ++y)
            if (std::memcmp(&crop.pixels[std::size_t(y * crop.width * 3)],
                            &full.pixels[std::size_t(((y0 + y) * full.width + x0) * 3)], std::size_t(crop.width * 3)))
                return false;
        return true;
    };
    const Loaded input = load(path("in.png"), 3);
    int cx = -1, cy = -1;
    for (int y = 0; y + 480 <= h && cx < 0; ++y)
        for (int x = 0; x + 480 <= w; ++x)
            if (matches(original, input, x, y)) {
                cx = x, cy = y;
                break;
            }
    ASSERT_GE(cx, 0) << "the original's crop is not a region of the picture";
    // Give or take a pixel of the reduction the regions are chosen on (512
    // pixels wide: 3 of the picture's).
    EXPECT_TRUE(cx <= px + 3 && px + side <= cx + 480 + 3 && cy <= py + 3 && py + side <= cy + 480 + 3)
        << cx << ", " << cy;
    EXPECT_NE(page(gallery).find("480 \u00d7 480 pixels at (" + std::to_string(cx) + ", " + std::to_string(cy) + ")"),
              std::string::npos);
    for (const auto& [name, argument] : kSteps) {
        const Loaded crop = load(gallery + "/" + name + "-crop-1.png", 3);
        ASSERT_EQ(crop.width, 480) << name;
        ASSERT_EQ(crop.height, 480) << name;
        EXPECT_TRUE(matches(crop, load(gallery + "/" + name + ".png", 3), cx, cy)) << name;
    }
}

// --sweep runs a filter once for each value, side by side in the order
// given, in place of its one example; each result is that of the
// one-picture form. Sweeps that make no sense are usage errors.
TEST_F(Gallery, SweepsShowEachValue) {
    noise("in.png", 60, 40);
    const std::string gallery = path("gallery");
    const Outcome r = run("--sweep Brighten=80,20 --sweep frost=1,3 gallery " + path("in.png") + " " + gallery);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = page(gallery);
    std::size_t last = 0;
    for (const std::string file :
         {"Brighten-80", "Brighten-20", "Darken", "Emboss", "Frost-1", "Frost-3", "Grayscale"}) {
        const std::size_t at = html.find("<a class=\"thumb\" href=\"" + file + ".png\"");
        EXPECT_NE(at, std::string::npos) << file;
        EXPECT_GT(at, last) << file;
        last = at;
        EXPECT_TRUE(fs::exists(gallery + "/" + file + "-crop-1.png")) << file;
    }
    EXPECT_FALSE(fs::exists(gallery + "/Brighten.png"));
    EXPECT_FALSE(fs::exists(gallery + "/Frost.png"));
    EXPECT_NE(html.find("data-file=\"Frost-3\">Frost 3</button>"), std::string::npos);
    for (const std::string value : {"80", "20"}) {
        ASSERT_EQ(run("Brighten " + value + " " + path("in.png") + " " + path("one.png")).status, 0);
        EXPECT_TRUE(readFile(path("one.png")) == readFile(gallery + "/Brighten-" + value + ".png")) << value;
    }

    const struct {
        const char *options, *message;
    } refused[] = {
        {"--sweep Sepia=1,2", "--sweep: Sepia takes no argument"},
        {"--sweep Brighten=", "--sweep needs FILTER=VALUE,VALUE,..."},
        {"--sweep =1", "--sweep needs FILTER=VALUE,VALUE,..."},
        {"--sweep Brighten=1,,2", "Brighten: AMOUNT must be a 32-bit integer, not ''"},
        {"--sweep Brighten=1,x", "Brighten: AMOUNT must be a 32-bit integer, not 'x'"},
        {"--sweep Brighten=5,5", "--sweep: Brighten 5 is given twice"},
        {"--sweep Brigten=5", "did you mean Brighten?"},
        {"--sweep Darken=1 --sweep darken=2", "--sweep: Darken is swept twice"},
        {"--sweep Darken=20,-40", "Darken -40 adds 40 and wraps bright pixels around to dark"},
    };
    for (const auto& c : refused) {
        const Outcome u = run(std::string(c.options) + " gallery " + path("in.png") + " " + path("refused"));
        EXPECT_EQ(u.status, 2) << c.options;
        EXPECT_NE(u.err.find(c.message), std::string::npos) << c.options << ": " << u.err;
    }
    const Outcome one = run("--sweep Brighten=5 Sepia " + path("in.png") + " " + path("one.png"));
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("--sweep works only with gallery"), std::string::npos) << one.err;
    EXPECT_FALSE(fs::exists(path("refused")));
}

// The gallery never replaces its input, nor a file that it did not write,
// and refuses before it writes anything: a picture's own folder as OUTDIR
// (the input has a result's name), the input under another name (a link,
// a hard link) or one of a gallery's own files as the input, a file of
// the user's with a name the gallery would write. A run again replaces its
// own files, but not one changed since.
TEST_F(Gallery, ReplacesNoInputAndNoFileOfAnother) {
    fs::create_directories(path("pictures"));
    noise("pictures/Sepia.png", 40, 30);
    noise("in.png", 40, 30);
    fs::create_directories(path("linked"));
    fs::create_symlink(path("in.png"), path("linked/Invert.png"));
    fs::create_directories(path("hard"));
    fs::create_hard_link(path("in.png"), path("hard/original.png"));
    fs::create_directories(path("users"));
    std::ofstream(path("users/original.png")) << "the user's own";
    const struct {
        std::string arguments, folder, input, clash, message;
        std::string prefix = "";
    } cases[] = {
        {"gallery " + path("pictures/Sepia.png") + " " + path("pictures"), path("pictures"), path("pictures/Sepia.png"),
         "Sepia.png", "it is the input"},
        {"gallery Sepia.png .", path("pictures"), path("pictures/Sepia.png"), "Sepia.png", "it is the input",
         "cd " + path("pictures") + " && "},
        {"gallery " + path("in.png") + " " + path("linked"), path("linked"), path("in.png"), "Invert.png",
         "it is the input"},
        {"gallery " + path("in.png") + " " + path("hard"), path("hard"), path("in.png"), "original.png",
         "it is the input"},
        {"gallery " + path("in.png") + " " + path("users"), path("users"), path("in.png"), "original.png",
         "exists and is not a file that a gallery wrote"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> before = filesUnder(c.folder);
        const std::string input = readFile(c.input);
        const Outcome r = run(c.arguments, c.prefix);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.clash + ": " + c.message), std::string::npos) << c.arguments << "\n" << r.err;
        EXPECT_EQ(filesUnder(c.folder), before) << c.arguments << ": nothing written";
        EXPECT_TRUE(readFile(c.input) == input) << c.arguments;
    }
    EXPECT_EQ(readFile(path("users/original.png")), "the user's own");

    // A gallery's own files: replaced by a run again, but never its input,
    // nor one of them changed since.
    const std::string gallery = path("gallery");
    ASSERT_EQ(run("gallery " + path("in.png") + " " + gallery).status, 0);
    const Outcome again = run("gallery " + path("in.png") + " " + gallery);
    EXPECT_EQ(again.status, 0) << again.err;
    const Outcome own = run("gallery " + gallery + "/Sepia.png " + gallery);
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.err.find("Sepia.png: it is the input"), std::string::npos) << own.err;
    std::ofstream(gallery + "/Emboss.png") << "edited since";
    const Outcome edited = run("gallery " + path("in.png") + " " + gallery);
    EXPECT_EQ(edited.status, 1);
    EXPECT_NE(edited.err.find("Emboss.png: exists and is not a file that a gallery wrote"), std::string::npos)
        << edited.err;
    EXPECT_EQ(readFile(gallery + "/Emboss.png"), "edited since");
    // Edited to the same size, only its time tells.
    fs::remove(gallery + "/Emboss.png");
    const std::string soften = gallery + "/Soften.png", same(fs::file_size(soften), 'x');
    std::ofstream(soften, std::ios::binary) << same;
    fs::last_write_time(soften, fs::last_write_time(soften) + std::chrono::seconds(5));
    const Outcome sameSize = run("gallery " + path("in.png") + " " + gallery);
    EXPECT_EQ(sameSize.status, 1);
    EXPECT_NE(sameSize.err.find("Soften.png: exists and is not a file that a gallery wrote"), std::string::npos)
        << sameSize.err;
    EXPECT_EQ(readFile(soften), same);
}

// A file name that is not UTF-8 reaches the page that declares UTF-8 with
// its odd bytes written out, and HTML's characters escaped.
TEST_F(Gallery, NamesThatAreNotUtf8) {
    const std::string name = "caf\xE9 <&>.png";
    noise(name, 30, 20);
    const Outcome r = run("gallery '" + path(name) + "' " + path("gallery"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = page(path("gallery"));
    EXPECT_NE(html.find("<title>pixwash gallery of caf\\xE9 &lt;&amp;&gt;.png</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("<h1>caf\\xE9 &lt;&amp;&gt;.png</h1>"), std::string::npos);
    for (std::size_t i = 0; i < html.size();) {  // all of it UTF-8
        const unsigned char c = static_cast<unsigned char>(html[i]);
        const std::size_t n = c < 0x80                ? 1
                              : c >= 0xC2 && c < 0xE0 ? 2
                              : c >= 0xE0 && c < 0xF0 ? 3
                              : c >= 0xF0 && c < 0xF5 ? 4
                                                      : 0;
        ASSERT_NE(n, 0u) << "a byte that is not UTF-8 at " << i;
        for (std::size_t k = 1; k < n; ++k)
            ASSERT_TRUE(i + k < html.size() && (static_cast<unsigned char>(html[i + k]) & 0xC0) == 0x80) << i;
        i += n;
    }
}

// Each result is the filter's own on the picture, byte for byte, whether
// the filters run side by side, one at a time or one at a time for want of
// memory, and from standard input.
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
    // there.
    const auto comparable = [](const std::string& file) {
        return file != "index.html" && file != ".pixhost.gallery" && file.rfind("Frost", 0) != 0;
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

// A picture made of 4-channel pixels loaded (RGBA, the top row first).
pixhost::Picture pictureOf(const Loaded& l) {
    pixhost::Picture p;
    p.allocate(l.width, l.height);
    p.hasAlpha = true;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) {
            const std::uint8_t* s = &l.pixels[(std::size_t(y) * std::size_t(l.width) + std::size_t(x)) * 4];
            std::uint8_t* d = p.at(x, y);
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
        }
    return p;
}

bool samePixels(const pixhost::Picture& a, const pixhost::Picture& b) {
    return a.width() == b.width() && a.height() == b.height() && !std::memcmp(a.data(), b.data(), a.size());
}

// Each result is made band by band from the decoded picture. On a picture
// of several bands (of 256 rows here) its full-size file is the export's on
// the whole picture (the one-picture form from standard input, which reads
// it whole), its preview that file's reduction, and each crop that file's
// pixels where the original's crop lies in the original.
TEST_F(Gallery, ResultsOfSeveralBandsAreTheExportsOnTheWholePicture) {
    const int w = 200, h = 1100;
    noise("in.png", w, h);
    const std::string gallery = path("gallery");
    const Outcome r = run("gallery " + path("in.png") + " " + gallery);
    ASSERT_EQ(r.status, 0) << r.err;
    const Loaded input = load(path("in.png"), 4);
    // Where each of the original's crops lies.
    std::vector<std::pair<int, int>> spots;
    for (int k = 1; fs::exists(gallery + "/original-crop-" + std::to_string(k) + ".png"); ++k) {
        const Loaded crop = load(gallery + "/original-crop-" + std::to_string(k) + ".png", 4);
        const std::size_t across = std::size_t(crop.width) * 4;
        for (int y = 0; y + crop.height <= h; ++y)
            for (int x = 0; x + crop.width <= w; ++x) {
                bool same = true;
                for (int cy = 0; cy < crop.height && same; ++cy)
                    same = !std::memcmp(&crop.pixels[std::size_t(cy) * across],
                                        &input.pixels[(std::size_t(y + cy) * std::size_t(w) + std::size_t(x)) * 4],
                                        across);
                if (same) spots.emplace_back(x, y);
            }
        ASSERT_EQ(spots.size(), std::size_t(k)) << "original crop " << k << " is not one region of the picture";
    }
    ASSERT_FALSE(spots.empty());
    for (std::size_t i = 1; i < std::size(kSteps); ++i) {
        const std::string name = kSteps[i].name;
        if (name == "Frost") continue;  // its clock
        SCOPED_TRACE(name);
        const std::string expected = path("expected.png");
        const std::string command = pixhostCommand() + " " + name + " " + kSteps[i].argument + " - " + expected +
                                    " <" + path("in.png") + " >/dev/null 2>" + path("stderr.txt");
        ASSERT_EQ(std::system(command.c_str()), 0) << readFile(path("stderr.txt"));
        EXPECT_TRUE(readFile(gallery + "/" + name + ".png") == readFile(expected)) << "full-size result";
        const Loaded whole = load(expected, 4);
        const pixhost::Picture small = pixhost::preview(pictureOf(whole), 360);
        EXPECT_TRUE(samePixels(pictureOf(load(gallery + "/" + name + "-preview.png", 4)), small)) << "preview";
        for (std::size_t k = 0; k < spots.size(); ++k) {
            const pixhost::Picture crop = pictureOf(load(gallery + "/" + name + "-crop-" + std::to_string(k + 1) + ".png", 4));
            const pixhost::Picture at =
                pixhost::crop(pictureOf(whole), {spots[k].first, spots[k].second, crop.width(), crop.height()});
            EXPECT_TRUE(samePixels(crop, at)) << "crop " << k + 1;
        }
    }
}

// A colour picture whose result is grey (Brighten takes every pixel to
// white) is written grey, as the one-picture form writes it: the result the
// writer began in colour is made again on a copy.
TEST_F(Gallery, AResultThatProvesGreyIsWrittenGrey) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> rgb(40 * 30 * 3);
    for (auto& b : rgb) b = std::uint8_t(200 + rng() % 56);
    ASSERT_TRUE(stbi_write_png(path("in.png").c_str(), 40, 30, 3, rgb.data(), 40 * 3));
    const std::string gallery = path("gallery");
    ASSERT_EQ(run("gallery " + path("in.png") + " " + gallery).status, 0);
    ASSERT_EQ(run("Brighten 60 " + path("in.png") + " " + path("expected.png")).status, 0);
    EXPECT_TRUE(readFile(gallery + "/Brighten.png") == readFile(path("expected.png")));
    EXPECT_EQ(load(gallery + "/Brighten.png").channels, 1);
    EXPECT_TRUE(samePixels(pictureOf(load(gallery + "/Brighten-preview.png", 4)),
                           pixhost::preview(pictureOf(load(path("expected.png"), 4)), 360)));
}

// The decoded picture is held whole and each result is made from it a band
// at a time: filters side by side add their bands, not copies (three more
// copies would be 180 MB here), and --memory counts what each holds, so
// that a budget of little more than the picture runs them one at a time.
TEST_F(Gallery, ResultsSideBySideTakeBandsNotCopies) {
#if defined(PIXHOST_ASAN)
    GTEST_SKIP() << "the sanitizer's allocator holds on to freed memory: one filter at a time peaks as four do";
#endif
    // Large enough that a copy stands out of what the test process holds,
    // which a child's peak includes.
    const int w = 3200, h = 4800;
    const long copyKiB = long(w) * h * 4 / 1024;
    pixhost::fixtures::writePhotoJpeg(path("in.jpg"), w, h, false, false);
    const auto peak = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"gallery", path("in.jpg"), path("gallery")});
        fs::remove_all(path("gallery"));
        // One heap for every thread, so that what one filter frees the next
        // one uses, on whichever thread it runs.
        const pid_t pid = start(args, {"MALLOC_ARENA_MAX=1"});
        int raw = 0;
        rusage usage{};
        EXPECT_EQ(wait4(pid, &raw, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(path("stderr.txt"));
        return long(usage.ru_maxrss);  // KiB
    };
    const long four = peak({"--jobs", "4"});
    const long budget = peak({"--jobs", "4", "--memory", std::to_string(copyKiB + copyKiB / 20) + "K"});
    const long one = peak({"--jobs", "1"});
    const std::string peaks = "peaks: four at once " + std::to_string(four) + " KiB, within the budget " +
                              std::to_string(budget) + " KiB, one at a time " + std::to_string(one) +
                              " KiB; a copy " + std::to_string(copyKiB) + " KiB";
    EXPECT_LT(four - one, copyKiB) << peaks;
    EXPECT_LT(budget - one, (four - one) / 2) << peaks;
}

// A picture that cannot be written (here for a limit on the size of
// files) fails the gallery (status 1, naming the file) once the filters in
// flight have ended, with no temporary file and no page left; a folder in
// the place of a picture is refused before anything is written; --force is
// the batch's alone.
TEST_F(Gallery, AFailedPictureFailsTheGallery) {
    noise("in.png", 64, 48);
    const std::string gallery = path("gallery");
    const Outcome r = run("gallery " + path("in.png") + " " + gallery, "trap '' XFSZ; ulimit -f 8; ");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(": cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(temporaryFiles(gallery), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(gallery + "/index.html"));

    const std::string other = path("other");
    fs::create_directories(other + "/Emboss.png");
    const Outcome folder = run("gallery " + path("in.png") + " " + other);
    EXPECT_EQ(folder.status, 1) << folder.err;
    EXPECT_NE(folder.err.find("Emboss.png: exists and is not a file that a gallery wrote"), std::string::npos)
        << folder.err;
    EXPECT_EQ(filesUnder(other), std::vector<std::string>{});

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
// previews and crops its profile alone; the full-size results are turned
// as the EXIF says only with --auto-orient, the previews and crops always.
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
        for (const std::string small : {"-preview.png", "-crop-1.png"}) {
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
        for (const std::string small : {"/Invert-preview.png", "/Invert-crop-1.png"}) {
            const Loaded upright = load(gallery + small);
            EXPECT_EQ(std::vector<int>({upright.width, upright.height}), std::vector<int>({2, 3})) << option << small;
        }
        EXPECT_NE(page(gallery).find("2 \u00d7 3 pixels"), std::string::npos) << option;
    }
}

// A multi-page TIFF: the gallery is of its first page, written as PNG, and
// the page names the format.
TEST_F(Gallery, OfTheFirstPageOfAMultiPageTiff) {
    pixhost::fixtures::RgbaPixels first{4, 3, false, {}}, second{2, 2, false, {}};
    for (int i = 0; i < 4 * 3 * 4; ++i) first.rgba.push_back(std::uint8_t(i % 4 == 3 ? 255 : i * 5 + 7));
    for (int i = 0; i < 2 * 2 * 4; ++i) second.rgba.push_back(std::uint8_t(i % 4 == 3 ? 255 : 200));
    pixhost::Picture pages = pixhost::fixtures::pictureOf(first);
    pages.pages.push_back(pixhost::fixtures::pictureOf(second));
    pixhost::writePicture(path("pages.tif"), pages, pixhost::Format::Tiff);

    const std::string gallery = path("gallery");
    const Outcome r = run("gallery " + path("pages.tif") + " " + gallery);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(page(gallery).find("4 \u00d7 3 pixels \u00b7 TIFF \u00b7"), std::string::npos) << page(gallery);
    EXPECT_EQ(filesUnder(gallery).size(), 12u * 3 + 2);
    EXPECT_EQ(load(gallery + "/original.png", 4).pixels, first.rgba);
    std::vector<std::uint8_t> inverted = first.rgba;
    for (std::size_t i = 0; i < inverted.size(); ++i)
        if (i % 4 != 3) inverted[i] = std::uint8_t(255 - inverted[i]);
    EXPECT_EQ(load(gallery + "/Invert.png", 4).pixels, inverted);
    const Loaded crop = load(gallery + "/Invert-crop-1.png", 4);
    EXPECT_EQ(std::vector<int>({crop.width, crop.height}), std::vector<int>({4, 3}));
}
