// The parts of the batch runner on their own, on both builds (under Wine for
// Windows, where the threads are the system's): admission by declared
// memory, what a header declares, the plan of a batch and its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <limits>

#include "batch.h"
#include "batch_plan.h"
#include "batch_record.h"
#include "codecs.h"
#include "files.h"
#include "picture_fixtures.h"
#include "picture_header.h"
#include "runner.h"
#include "threads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace pixhost;

namespace {

void pause(unsigned milliseconds) {
#if defined(_WIN32)
    Sleep(milliseconds);
#else
    usleep(milliseconds * 1000);
#endif
}

// What the pieces in flight declared together, seen by the work itself.
struct Watch {
    std::uint64_t inUse = 0, peak = 0;
    unsigned running = 0, mostRunning = 0;
    std::vector<std::size_t> started;
    std::vector<unsigned> runningWhenStarted;
};

Watch runWatched(const std::vector<std::uint64_t>& needs, RunnerLimits limits) {
    Watch w;
    Mutex mutex;
    int ticks = 0;
    const std::size_t admitted = runAdmitted(
        needs, limits,
        [&](std::size_t i) {
            {
                Lock held(mutex);
                w.inUse += needs[i];
                w.peak = std::max(w.peak, w.inUse);
                ++w.running;
                w.mostRunning = std::max(w.mostRunning, w.running);
                w.started.push_back(i);
                w.runningWhenStarted.push_back(w.running);
            }
            pause(40);
            Lock held(mutex);
            w.inUse -= needs[i];
            --w.running;
        },
        [&] { ++ticks; });
    EXPECT_EQ(admitted, needs.size());
    if (!needs.empty()) {
        EXPECT_GT(ticks, 0);
    }
    return w;
}

}  // namespace

// More jobs than fit: the pieces in flight never declare more than the
// budget together, yet as many run as fit.
TEST(Runner, AdmitsWithinTheBudget) {
    const std::vector<std::uint64_t> needs(24, 30);
    const Watch w = runWatched(needs, {8, 100});
    EXPECT_LE(w.peak, 100u);
    EXPECT_EQ(w.mostRunning, 3u);  // 3 x 30 fit in 100, a fourth does not
}

// A piece larger than the whole budget runs, alone; the small ones around it
// run side by side, and --jobs bounds them when memory does not.
TEST(Runner, ALargerPieceRunsAlone) {
    const std::vector<std::uint64_t> needs = {10, 10, 10, 500, 10, 10, 10, std::numeric_limits<std::uint64_t>::max(),
                                              10, 10};
    const Watch w = runWatched(needs, {4, 100});
    for (std::size_t k = 0; k < w.started.size(); ++k)
        if (needs[w.started[k]] > 100) {
            EXPECT_EQ(w.runningWhenStarted[k], 1u) << "piece " << w.started[k];
        }
    EXPECT_GT(w.mostRunning, 1u);
    EXPECT_LE(w.mostRunning, 4u);

    const Watch two = runWatched(std::vector<std::uint64_t>(12, 1), {2, 1000});
    EXPECT_EQ(two.mostRunning, 2u);
    EXPECT_EQ(runWatched({}, {4, 100}).started.size(), 0u);
}

namespace {

std::vector<std::uint8_t> pngHead(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

std::vector<std::uint8_t> bmpHead(std::uint32_t headerSize, std::int32_t w, std::int32_t h) {
    std::vector<std::uint8_t> b(14 + headerSize, 0);
    b[0] = 'B', b[1] = 'M';
    auto le = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    le(14, headerSize, 4);
    if (headerSize == 12) {
        le(18, std::uint32_t(w), 2), le(20, std::uint32_t(h), 2);
    } else {
        le(18, std::uint32_t(w), 4), le(22, std::uint32_t(h), 4);
    }
    return b;
}

// A JPEG's markers up to its first scan: an APPn segment of `appBytes`, a
// frame of `components`, and a first scan of `scanComponents`.
std::vector<std::uint8_t> jpegHead(std::uint8_t sof, std::uint16_t w, std::uint16_t h, std::uint8_t components,
                                   std::uint8_t scanComponents, std::size_t appBytes) {
    std::vector<std::uint8_t> b = {0xFF, 0xD8};
    b.insert(b.end(), {0xFF, 0xE1, std::uint8_t((appBytes + 2) >> 8), std::uint8_t(appBytes + 2)});
    b.insert(b.end(), appBytes, 0xFF);  // fill that looks like markers
    const std::size_t sofLength = 8 + 3 * std::size_t(components);
    b.insert(b.end(), {0xFF, sof, 0, std::uint8_t(sofLength), 8, std::uint8_t(h >> 8), std::uint8_t(h),
                       std::uint8_t(w >> 8), std::uint8_t(w), components});
    for (std::uint8_t c = 0; c < components; ++c) b.insert(b.end(), {std::uint8_t(c + 1), 0x11, 0});
    b.insert(b.end(), {0xFF, 0xFF, 0xDA, 0, std::uint8_t(6 + 2 * scanComponents), scanComponents});
    for (std::uint8_t c = 0; c < scanComponents; ++c) b.insert(b.end(), {std::uint8_t(c + 1), 0});
    b.insert(b.end(), {0, 63, 0});
    return b;
}

PictureHeader headerOf(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    return readPictureHeader([&](void* dst, std::size_t n) {
        n = std::min(n, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, static_cast<std::uint8_t*>(dst));
        at += n;
        return n;
    });
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A TIFF header and a first directory right after it, past the 32 bytes
// read first: a NewSubfileType entry, then the width (SHORT) and the height
// (LONG).
std::vector<std::uint8_t> tiffHead(bool bigEndian, bool bigTiff, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> b;
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> 8 * (bigEndian ? bytes - 1 - i : i)));
    };
    b = {bigEndian ? std::uint8_t('M') : std::uint8_t('I'), bigEndian ? std::uint8_t('M') : std::uint8_t('I')};
    put(bigTiff ? 43 : 42, 2);
    if (bigTiff) put(8, 2), put(0, 2), put(40, 8);
    else put(40, 4);
    b.resize(40, 0);
    const int count = bigTiff ? 8 : 2, offset = bigTiff ? 8 : 4;
    put(3, count);
    put(254, 2), put(4, 2), put(1, offset), put(0, offset);
    put(256, 2), put(3, 2), put(1, offset), put(width, 2), put(0, offset - 2);
    put(257, 2), put(4, 2), put(1, offset), put(height, 4), put(0, offset - 4);
    return b;
}

// An animated WebP of `frames` frames of w x h, each another grey.
std::vector<std::uint8_t> animatedWebp(int w, int h, int frames) {
    Picture picture;
    for (int i = 0; i < frames; ++i) {
        Picture frame;
        frame.allocate(w, h);
        std::fill(frame.data(), frame.data() + frame.size(), std::uint8_t(40 * i + 20));
        frame.animated = true;
        frame.delayMs = 100;
        if (i == 0)
            picture = std::move(frame);
        else
            picture.pages.push_back(std::move(frame));
    }
    std::vector<std::uint8_t> bytes;
    writeWebp([&](const void* p, std::size_t n) {
        bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    }, picture, 90, true, "anim.webp");
    return bytes;
}

}  // namespace

TEST(PictureHeader, DeclaredSizesAndMemory) {
    const std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<Format> format;
        std::uint64_t width, height, memory;
    } cases[] = {
        {"PNG", pngHead(300, 200), Format::Png, 300, 200, 300 * 200 * 4},
        {"PNG of the largest sides", pngHead(0xFFFFFFFF, 0xFFFFFFFF), Format::Png, 0xFFFFFFFF, 0xFFFFFFFF, unknown},
        {"BMP, 40-byte header, top-down", bmpHead(40, 7, -5), Format::Bmp, 7, 5, 7 * 5 * 4},
        {"BMP, 124-byte header", bmpHead(124, 3, 9), Format::Bmp, 3, 9, 3 * 9 * 4},
        {"BMP, 12-byte core header", bmpHead(12, 640, 480), Format::Bmp, 640, 480, 640 * 480 * 4},
        {"baseline JPEG after a long APP1", jpegHead(0xC0, 1000, 600, 3, 3, 60000), Format::Jpeg, 1000, 600,
         1000 * 600 * 4},
        {"progressive JPEG", jpegHead(0xC2, 100, 80, 3, 1, 10), Format::Jpeg, 100, 80, 100 * 80 * (4 + 6)},
        {"sequential JPEG in several scans", jpegHead(0xC1, 100, 80, 3, 1, 10), Format::Jpeg, 100, 80,
         100 * 80 * (4 + 6)},
        {"grey baseline JPEG", jpegHead(0xC0, 100, 80, 1, 1, 10), Format::Jpeg, 100, 80, 100 * 80 * 4},
        {"JPEG whose height comes later (DNL)", jpegHead(0xC0, 100, 0, 3, 3, 10), Format::Jpeg, 100, 0, unknown},
        {"a text that starts with BM", {'B', 'M', 'W', ' ', 'n', 'o', 't', 'e', 's', 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0},
         std::nullopt, 0, 0, unknown},
        {"PPM with a comment and a header past the first 32 bytes",
         bytesOf("P6\n# a comment longer than the head that is read first\n640 480\n255\n"), Format::Pnm, 640, 480,
         640 * 480 * 4},
        {"PAM", bytesOf("P7\nWIDTH 7\nHEIGHT 5\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"), Format::Pnm, 7, 5,
         7 * 5 * 4},
        {"PGM whose header is cut short", bytesOf("P5 100"), Format::Pnm, 0, 0, unknown},
        {"PGM of sides past 32 bits", bytesOf("P5 4294967296 1 255\n"), Format::Pnm, 0, 0, unknown},
        {"TIFF, little-endian, its directory first", tiffHead(false, false, 640, 480), Format::Tiff, 640, 480,
         640 * 480 * 12},
        {"TIFF, big-endian", tiffHead(true, false, 3, 70000), Format::Tiff, 3, 70000, 3 * 70000 * 12},
        {"BigTIFF", tiffHead(false, true, 9, 5), Format::Tiff, 9, 5, 9 * 5 * 12},
        {"TIFF whose directory lies past the first MiB", {'I', 'I', 42, 0, 0, 0, 0x20, 0}, Format::Tiff, 0, 0, unknown},
        {"GIF whose screen is cut short", {'G', 'I', 'F', '8', '9', 'a'}, Format::Gif, 0, 0, unknown},
        {"PSD", {'8', 'B', 'P', 'S', 0, 1}, std::nullopt, 0, 0, unknown},
        // WebP held whole while decoded; an animation's every frame, and the
        // decoder's canvas.
        {"lossless WebP", fixtures::fixtureNamed("lossless.webp").bytes, Format::Webp, 13, 7, 13 * 7 * 8},
        {"lossy WebP", fixtures::fixtureNamed("lossy.webp").bytes, Format::Webp, 24, 16, 24 * 16 * 8},
        {"extended WebP", fixtures::fixtureNamed("icc-exif.webp").bytes, Format::Webp, 13, 7, 13 * 7 * 8},
        {"animated WebP of 3 frames", animatedWebp(6, 4, 3), Format::Webp, 6, 4, 6 * 4 * 8 * 4},
        {"animated GIF of 2 frames", fixtures::fixtureNamed("animated.gif").bytes, Format::Gif, 9, 5, 9 * 5 * 4 * 3},
        {"animated GIF, local colour tables", fixtures::fixtureNamed("animated-local-palettes.gif").bytes, Format::Gif, 9,
         5, 9 * 5 * 4 * 3},
        {"GIF of 1 frame", fixtures::fixtureNamed("interlaced.gif").bytes, Format::Gif, 3, 11, 3 * 11 * 4},
        {"empty", {}, std::nullopt, 0, 0, unknown},
    };
    for (const auto& c : cases) {
        const PictureHeader h = headerOf(c.bytes);
        EXPECT_EQ(h.format, c.format) << c.what;
        EXPECT_EQ(h.width, c.width) << c.what;
        EXPECT_EQ(h.height, c.height) << c.what;
        EXPECT_EQ(memoryNeeded(h), c.memory) << c.what;
    }
    // A truncated JPEG, its first scan never reached: decoded whole, perhaps.
    std::vector<std::uint8_t> cut = jpegHead(0xC0, 100, 80, 3, 3, 10);
    cut.resize(cut.size() - 12);
    EXPECT_EQ(memoryNeeded(headerOf(cut)), 100u * 80 * (4 + 6));
}

// Pictures that stream are admitted by their bands' memory, whatever their
// height; those decoded whole by the whole picture; so a batch of huge
// pictures that stream runs side by side within a small budget.
TEST(PictureHeader, HugePicturesThatStreamAreAdmittedByTheirBands) {
    std::vector<std::uint8_t> interlaced = pngHead(100000, 100000);
    interlaced[28] = 1;
    std::vector<std::uint8_t> rle8 = bmpHead(40, 60000, 60000);
    rle8[28] = 8, rle8[30] = 1;  // 8 bits a pixel, BI_RLE8
    const std::uint64_t mib = 1 << 20;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Format out;
        bool streams;
    };
    const Case cases[] = {
        {"PNG 100000 x 100000 to PNG", pngHead(100000, 100000), Format::Png, true},
        {"PNG 100000 x 100000 to JPEG", pngHead(100000, 100000), Format::Jpeg, true},
        {"PNG 100000 x 1 to PNG", pngHead(100000, 1), Format::Png, true},
        {"interlaced PNG", interlaced, Format::Png, false},
        {"PNG to BMP", pngHead(100000, 100000), Format::Bmp, true},
        {"baseline JPEG 60000 x 60000", jpegHead(0xC0, 60000, 60000, 3, 3, 10), Format::Png, true},
        {"progressive JPEG", jpegHead(0xC2, 60000, 60000, 3, 3, 10), Format::Jpeg, false},
        {"JPEG in several scans", jpegHead(0xC1, 60000, 60000, 3, 1, 10), Format::Jpeg, false},
        {"PPM to PNM", bytesOf("P6 70000 70000 255\n"), Format::Pnm, true},
        {"BMP 60000 x 60000, bottom-up, to BMP", bmpHead(40, 60000, 60000), Format::Bmp, true},
        {"BMP 60000 x 60000, top-down, to PNG", bmpHead(40, 60000, -60000), Format::Png, true},
        {"RLE8 BMP", rle8, Format::Png, false},
        // WebP and GIF are decoded whole; so is every animation.
        {"WebP to PNG", fixtures::fixtureNamed("lossless.webp").bytes, Format::Png, false},
        {"GIF to PNG", fixtures::fixtureNamed("interlaced.gif").bytes, Format::Png, false},
        {"APNG to PNG", fixtures::fixtureNamed("apng-rgba.png").bytes, Format::Png, false},
    };
    for (const Case& c : cases) {
        const PictureHeader h = headerOf(c.bytes);
        const std::uint64_t need = streamingMemoryNeeded(h, c.out);
        if (!c.streams) {
            EXPECT_EQ(need, 0u) << c.what;
            continue;
        }
        EXPECT_GT(need, 0u) << c.what;
        EXPECT_LT(need, 64 * mib) << c.what;
        PlannedPicture p;
        p.need = memoryNeeded(h);
        p.turnNeed = turnedMemoryNeeded(h);
        p.streamNeed = need;
        EXPECT_EQ(admissionNeed(p, false), std::min(need, p.need)) << c.what;
        // Perhaps turned whole: as today.
        EXPECT_EQ(admissionNeed(p, true), p.turnNeed) << c.what;
    }
    // A TIFF is held as its file while its rows are read: by its size where
    // known, else by the largest file of its pixels; one written is held as
    // it is encoded.
    PictureHeader tiff = headerOf(tiffHead(false, false, 30000, 30000));
    const std::uint64_t pixels = 30000ull * 30000, bands = streamingMemoryNeeded(headerOf(pngHead(30000, 30000)), Format::Png);
    EXPECT_EQ(streamingMemoryNeeded(tiff, Format::Png), bands + 8 * pixels);
    tiff.fileSize = 10 * mib;
    EXPECT_EQ(streamingMemoryNeeded(tiff, Format::Png), bands + 10 * mib);
    EXPECT_GE(streamingMemoryNeeded(tiff, Format::Tiff), bands + 10 * mib + 6 * pixels);
    // Four of them side by side in 256 MiB.
    PlannedPicture huge;
    const PictureHeader h = headerOf(pngHead(100000, 100000));
    huge.need = memoryNeeded(h);
    huge.streamNeed = streamingMemoryNeeded(h, Format::Png);
    const std::vector<std::uint64_t> needs(4, admissionNeed(huge, false));
    const Watch w = runWatched(needs, {4, 256 * mib});
    EXPECT_EQ(w.mostRunning, 4u);
}

// A real JPEG file, as libjpeg writes it, baseline and progressive.
TEST(PictureHeader, RealJpegFiles) {
    const fs::path dir = fs::temp_directory_path() / "pixhost-batch-parts-jpeg";
    fs::create_directories(dir);
    for (const bool progressive : {false, true}) {
        const std::string file = fromPath(dir / "photo.jpg");
        fixtures::writePhotoJpeg(file, 70, 50, progressive, false);
        const PictureHeader h = readPictureHeader(file);
        EXPECT_EQ(h.format, Format::Jpeg);
        EXPECT_EQ(h.width, 70u);
        EXPECT_EQ(h.height, 50u);
        EXPECT_EQ(memoryNeeded(h), 70u * 50 * (progressive ? 10 : 4)) << progressive;
    }
    fs::remove_all(dir);
}

// An APNG's frames from its acTL: each decoded, beside the canvas.
TEST(PictureHeader, ApngFrames) {
    const PictureHeader h = headerOf(fixtures::fixtureNamed("apng-rgba.png").bytes);
    EXPECT_EQ(h.format, Format::Png);
    EXPECT_EQ(h.frames, 5u);
    EXPECT_EQ(memoryNeeded(h), 6u * 4 * 4 * 6);
    EXPECT_EQ(headerOf(fixtures::fixtureNamed("apng-too-many-frames.png").bytes).frames, std::uint64_t(1) << 20);
    EXPECT_EQ(headerOf(fixtures::fixtureNamed("rgba-8.png").bytes).frames, 1u);
}

#if PIXHOST_HEIF
// A HEIF's size from its meta box, as libheif writes it; the head alone
// tells the format but not the size.
TEST(PictureHeader, HeifFiles) {
    const fs::path dir = fs::temp_directory_path() / "pixhost-batch-parts-heif";
    fs::create_directories(dir);
    const std::string file = fromPath(dir / "photo.avif");
    fixtures::writePhotoJpeg(fromPath(dir / "photo.jpg"), 70, 50, false, false);
    writePicture(file, readPicture(fromPath(dir / "photo.jpg"), 1 << 20), Format::Avif, 50);
    const PictureHeader h = readPictureHeader(file);
    EXPECT_EQ(h.format, Format::Avif);
    EXPECT_EQ(h.width, 70u);
    EXPECT_EQ(h.height, 50u);
    EXPECT_EQ(memoryNeeded(h), 70u * 50 * 18);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> head(40);
    in.read(reinterpret_cast<char*>(head.data()), 40);
    const PictureHeader cut = headerOf(head);
    EXPECT_EQ(cut.format, Format::Avif);
    EXPECT_EQ(memoryNeeded(cut), std::numeric_limits<std::uint64_t>::max());
    fs::remove_all(dir);
}
#endif

// The quality is part of how an output is made where its format uses it.
TEST(BatchRecord, QualityCountsWhereTheFormatUsesIt) {
    const struct {
        Format format;
        bool lossless, counts;
    } cases[] = {
        {Format::Jpeg, false, true}, {Format::Avif, false, true}, {Format::Webp, false, true},
        {Format::Webp, true, false}, {Format::Png, false, false}, {Format::Tiff, false, false},
        {Format::Bmp, false, false}, {Format::Pnm, false, false},
    };
    for (const auto& c : cases) {
        auto at = [&](int quality) {
            return makeRecipe("Invert", false, 0, c.format, quality, kDefaultPngLevel, false, 0, false, c.lossless);
        };
        EXPECT_EQ(recipeChange(at(80), at(90)), c.counts ? "made at quality 80" : "")
            << formatWord(c.format) << (c.lossless ? " lossless" : "");
    }
}

TEST(BatchPlan, OutputNames) {
    const struct {
        const char* name;
        std::optional<Format> format;
        const char* out;
    } cases[] = {
        {"a.png", Format::Jpeg, "a.jpg"},          {"photo.JPEG", Format::Png, "photo.png"},
        {"archive.tar.png", Format::Bmp, "archive.tar.bmp"}, {".hidden", Format::Png, ".hidden.png"},
        {"no-extension", Format::Jpeg, "no-extension.jpg"}, {"a.JPG", std::nullopt, "a.JPG"},
        {"picture", std::nullopt, "picture"},
    };
    for (const auto& c : cases) EXPECT_EQ(outputName(c.name, c.format), c.out) << c.name;
}

namespace {

class Plan : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pixhost-plan-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return fromPath(dir_ / toPath(name)); }
    void save(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        fs::create_directories((dir_ / toPath(name)).parent_path());
        std::ofstream(dir_ / toPath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string relative(const std::string& p) const {
        return fs::path(toPath(p)).lexically_relative(dir_).generic_string();
    }
    // A name with '/' for every separator (Windows joins with '\\').
    static std::string slashes(std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    }
    // The plan of Invert (or `filter` with its argument) into `outDir`, by
    // the record there.
    static BatchPlan plan(const std::vector<std::string>& inputs, const std::string& outDir,
                          std::optional<Format> format = std::nullopt, bool force = false,
                          const std::string& filter = "Invert", std::int32_t argument = 0) {
        const PlanOptions options{outDir, format, force, filter, argument != 0, argument, 90, kDefaultPngLevel,
                                  false,  0,      false};
        return planBatch(inputs, options, BatchRecord::load(outDir));
    }
    // Notes `out` in the record of `outDir` as made from `in` the way
    // plan() makes it.
    static void record(const std::string& outDir, const std::string& in, const std::string& out,
                       const std::string& filter = "Invert", std::int32_t argument = 0) {
        appendToRecord(outDir, {recordKey(outDir, out), recordedInput(in), *fileStamp(in), *fileStamp(out),
                                makeRecipe(filter, argument != 0, argument, Format::Png, 90, kDefaultPngLevel, false, 0, false)});
    }
    fs::path dir_;
};

}  // namespace

// A folder is walked in the order of its names, its pictures told apart by
// content; files named as IN are taken whatever they hold.
TEST_F(Plan, FoldersAndFiles) {
    save("in/b.png", pngHead(2, 3));
    save("in/a.jpg", jpegHead(0xC0, 5, 4, 3, 3, 4));
    save("in/sub/c.bmp", bmpHead(40, 2, 2));
    save("in/sub/deeper/picture", pngHead(1, 1));  // no extension: told by content
    save("in/notes.txt", {'B', 'M', 'W'});
    save("in/fake.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
    save("in/.pixhost-AbC123", pngHead(1, 1));  // another run's temporary file
    save("in/out/old.png", pngHead(1, 1));      // the output folder, inside the input
    save("loose.txt", {'h', 'i'});
    save("d.png", pngHead(9, 9));
    fs::create_directories(dir_ / "in/out");

    save("in/art.psd", {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0});
    save("in/scan.tif", tiffHead(false, false, 3, 2));  // TIFF and PNM: pictures pixhost reads
    save("in/page.pgm", bytesOf("P5 4 1 255\n\1\2\3\4"));
    save("in/sub/.pixhost.record", {'p'});  // another batch's record and lock
    save("in/sub/.pixhost.lock", {});

    const BatchPlan plan = this->plan({path("in"), path("loose.txt"), path("d.png"), path("missing.png")}, path("in/out"));
    std::vector<std::string> got;
    for (const PlannedPicture& p : plan.todo) got.push_back(relative(p.in) + " > " + relative(p.out));
    EXPECT_EQ(got, (std::vector<std::string>{"in/a.jpg > in/out/a.jpg", "in/b.png > in/out/b.png",
                                             "in/page.pgm > in/out/page.pgm", "in/scan.tif > in/out/scan.tif",
                                             "in/sub/c.bmp > in/out/sub/c.bmp",
                                             "in/sub/deeper/picture > in/out/sub/deeper/picture",
                                             "loose.txt > in/out/loose.txt", "d.png > in/out/d.png"}));
    EXPECT_EQ(plan.todo[1].need, 2u * 3 * 4);
    // Turned by its EXIF, a picture holds a second copy while it turns.
    EXPECT_EQ(admissionNeed(plan.todo[1], false), 2u * 3 * 4);
    EXPECT_EQ(admissionNeed(plan.todo[1], true), 2u * 3 * 8);
    EXPECT_EQ(plan.todo[6].need, 0u);  // not a picture: it fails at once
    std::vector<std::optional<Format>> formats;
    for (const PlannedPicture& p : plan.todo) formats.push_back(p.format);
    EXPECT_EQ(formats, (std::vector<std::optional<Format>>{Format::Jpeg, Format::Png, Format::Pnm, Format::Tiff,
                                                           Format::Bmp, Format::Png, std::nullopt, Format::Png}));
    ASSERT_EQ(plan.failures.size(), 1u);
    EXPECT_EQ(plan.failures[0].file, path("missing.png"));
    EXPECT_EQ(plan.failures[0].message, path("missing.png") + ": no such file");
    std::vector<std::string> passed;
    for (const PassedOver& p : plan.passedOver) passed.push_back(relative(p.file) + " " + p.kind);
    EXPECT_EQ(passed, (std::vector<std::string>{"in/art.psd PSD", "in/fake.png other", "in/notes.txt other"}));
    EXPECT_EQ(passedOverSummary(plan.passedOver), "3 passed over: 1 PSD, 2 other");

    const BatchPlan converted = this->plan({path("in/sub")}, path("out"), Format::Jpeg);
    ASSERT_EQ(converted.todo.size(), 2u);
    EXPECT_EQ(relative(converted.todo[0].out), "out/c.jpg");
    EXPECT_EQ(relative(converted.todo[1].out), "out/deeper/picture.jpg");
}

// An output there is up to date when the record says pixhost made it from
// this input, as it is, the same way; otherwise it is redone and says why. A
// file pixhost did not write is a clash, kept unless forced. Two inputs with
// one output: the second fails, unless it is the same file again.
TEST_F(Plan, UpToDateRedoneAndClashes) {
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "other/a.png"}) save(name, pngHead(1, 1));
    for (const char* name : {"out/a.png", "out/b.png", "out/c.png", "out/d.png"}) save(name, pngHead(1, 1));
    const std::string out = path("out");
    record(out, path("a.png"), path("out/a.png"));
    record(out, path("b.png"), path("out/b.png"), "Darken", -40);
    record(out, path("c.png"), path("out/c.png"));
    fs::last_write_time(dir_ / "c.png", fs::last_write_time(dir_ / "c.png") + std::chrono::seconds(3));
    // d.png's output is not in the record: a file of the user's own.
    const std::vector<std::string> ins{path("a.png"), path("b.png"), path("c.png"), path("d.png")};

    const BatchPlan p = plan(ins, out);
    ASSERT_EQ(p.skipped.size(), 1u);
    EXPECT_EQ(relative(p.skipped[0].out), "out/a.png");
    std::vector<std::string> todo;
    for (const PlannedPicture& t : p.todo) todo.push_back(relative(t.in) + ": " + t.redo);
    EXPECT_EQ(todo, (std::vector<std::string>{"b.png: made by Darken -40", "c.png: their input changed"}));
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].file, path("d.png"));
    EXPECT_NE(slashes(p.failures[0].message).find(slashes(path("out/d.png")) + ": a file that pixhost did not write"),
              std::string::npos)
        << p.failures[0].message;

    // Another recipe redoes every output, with the recipe that made it.
    const BatchPlan sepia = plan({path("a.png")}, out, std::nullopt, false, "Sepia");
    ASSERT_EQ(sepia.todo.size(), 1u);
    EXPECT_EQ(sepia.todo[0].redo, "made by Invert");
    // The output changed since pixhost wrote it: no longer pixhost's.
    save("out/a.png", pngHead(2, 2));
    EXPECT_EQ(plan({path("a.png")}, out).failures.size(), 1u);
    // Forced: every output done, and nothing fails.
    const BatchPlan forced = plan(ins, out, std::nullopt, true);
    EXPECT_EQ(forced.todo.size(), 4u);
    EXPECT_TRUE(forced.failures.empty());

    const BatchPlan clash = plan({path("a.png"), path("other/a.png"), path("a.png"), path(".")}, path("elsewhere"));
    // a.png again, and as ./a.png, is one file; other/a.png is another.
    ASSERT_EQ(clash.failures.size(), 1u);
    EXPECT_EQ(clash.failures[0].file, path("other/a.png"));
    EXPECT_EQ(clash.failures[0].message,
              path("other/a.png") + ": its output " + fromPath(toPath(path("elsewhere")) / "a.png") +
                  " is also that of " + path("a.png"));
#if defined(_WIN32)
    // Names that differ in case only name one file here.
    save("upper/A.PNG", pngHead(1, 1));
    const BatchPlan cased = plan({path("a.png"), path("upper/A.PNG")}, path("elsewhere"));
    ASSERT_EQ(cased.failures.size(), 1u);
    EXPECT_EQ(cased.failures[0].file, path("upper/A.PNG"));
    EXPECT_EQ(cased.todo.size(), 1u);
#endif
}

// An output that is one of the batch's inputs, by any name (the folder
// itself, a hard link), refuses the batch, naming both; in place, each
// picture is its own output.
TEST_F(Plan, NoOutputReplacesAnInput) {
    save("in/a.png", pngHead(1, 1));
    save("in/sub/b.png", pngHead(1, 1));
    fs::create_directories(dir_ / "linked");
    fs::create_hard_link(dir_ / "in/sub/b.png", dir_ / "linked/b.png");
    const struct {
        std::vector<std::string> inputs;
        std::string outDir, output, input;
    } cases[] = {
        {{path("in")}, path("in"), path("in/a.png"), path("in/a.png")},
        {{path("in/sub/b.png")}, path("linked"), path("linked/b.png"), path("in/sub/b.png")},
        {{path("in/a.png"), path("in/sub")}, path("in/sub"), path("in/sub/b.png"), path("in/sub/b.png")},
    };
    for (const auto& c : cases) {
        try {
            plan(c.inputs, c.outDir);
            ADD_FAILURE() << c.outDir << ": not refused";
        } catch (const Failure& f) {
            EXPECT_EQ(f.status, 2);
            EXPECT_EQ(slashes(f.what()).rfind(slashes(c.output + " would replace the input " + c.input), 0), 0u)
                << f.what();
        }
    }
    // No output folder: in place, with no record and no skipping.
    const BatchPlan inPlace = plan({path("in")}, "");
    ASSERT_EQ(inPlace.todo.size(), 2u);
    EXPECT_EQ(inPlace.todo[0].out, inPlace.todo[0].in);
    // A batch that finds no picture says so, naming its inputs.
    save("empty/notes.txt", {'x'});
    const BatchPlan none = plan({path("empty")}, path("out"));
    ASSERT_EQ(none.failures.size(), 1u);
    EXPECT_EQ(none.failures[0].message,
              "no picture found in " + path("empty") +
                  " (1 passed over: 1 other); pixhost reads PNG, JPEG, TIFF, WebP, GIF, BMP" +
                  (heifSupported() ? ", PNM, HEIF and AVIF" : " and PNM") + " pictures");
}

// The record is a journal: a torn last entry (a batch killed in its write)
// is left out, the entries before it kept; compacting keeps only the newest
// entry that matches each file on disk.
TEST_F(Plan, RecordSurvivesATornEntry) {
    save("a.png", pngHead(1, 1));
    save("out/a.png", pngHead(1, 1));
    save("out/b.png", pngHead(2, 2));
    const std::string out = path("out");
    record(out, path("a.png"), path("out/a.png"), "Sepia");
    record(out, path("a.png"), path("out/a.png"));
    record(out, path("a.png"), path("out/b.png"));
    const std::string whole = [&] {
        std::ifstream in(dir_ / "out" / kRecordName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const std::size_t last = whole.size() - whole.rfind(std::string("entry", 6));
    for (const std::size_t cut : {std::size_t(1), std::size_t(7), last - 1}) {
        std::ofstream(dir_ / "out" / kRecordName, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - cut);
        const BatchRecord torn = BatchRecord::load(out);
        ASSERT_EQ(torn.entries().size(), 2u) << cut;
        const RecordEntry* a = torn.find(recordKey(out, path("out/a.png")), *fileStamp(path("out/a.png")));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->recipe.filter, "Invert");  // the newest of the two
    }
    std::ofstream(dir_ / "out" / kRecordName, std::ios::binary | std::ios::trunc) << whole;
    fs::remove(dir_ / "out/b.png");
    compactRecord(out);
    const BatchRecord compact = BatchRecord::load(out);
    ASSERT_EQ(compact.entries().size(), 1u);
    EXPECT_EQ(compact.entries()[0].recipe.filter, "Invert");
    EXPECT_EQ(plan({path("a.png")}, out).skipped.size(), 1u);
}
