// Pictures streamed through bands of rows give exactly the bytes of the
// whole picture filtered through the library's export, in every band
// height, and fail as the whole picture does.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "band_pipeline.h"
#include "bmp_fixtures.h"
#include "files.h"
#include "filter_library.h"
#include "passes.h"
#include "picture.h"
#include "picture_fixtures.h"
#include "picture_job.h"
#include "png_writer.h"
#include "rows.h"

namespace fs = std::filesystem;
using namespace pixhost;
using Bytes = std::vector<std::uint8_t>;

namespace {

const FilterLibrary& library() {
    static const FilterLibrary lib(PIXWASH_LIBRARY_PATH);
    return lib;
}

// An argument that changes the picture, for the filters that take one.
std::int32_t argumentOf(const FilterInfo& f) {
    const std::string name = f.name;
    if (name == "Brighten" || name == "Darken") return 37;
    if (name == "Frost") return 1;
    return 0;
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pixhost-stream-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // What the writers leave out is told on every run: not the test's concern.
        setNoteSink([](const std::string&) {});
    }
    void TearDown() override {
        setNoteSink({});
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    FilterJob job(const FilterInfo& filter, bool stream, int bandRows = 0) const {
        BandOptions bands;
        bands.bandRows = bandRows;
        return FilterJob{library(), filter, argumentOf(filter), 90, defaultMaxPixels(), false, kDefaultPngLevel, {},
                         false, 0, false, stream, bands};
    }

    // The file `in` filtered into OUT as `format`, or the failure's message
    // (then nothing may be left beside the input).
    std::string run(const FilterJob& j, const std::string& in, Format format, Bytes* out) const {
        const std::string to = path("out");
        try {
            filterFile(j, in, to, format);
        } catch (const Failure& f) {
            for (const auto& e : fs::directory_iterator(dir_))
                EXPECT_EQ(e.path().string(), in) << "left behind after: " << f.what();
            return f.what();
        }
        *out = readAll(to);
        fs::remove(to);
        return std::string();
    }

    fs::path dir_;
};

// A file held in memory, read from its start or at offsets.
struct InMemory {
    const Bytes& file;
    std::size_t at = 0;
    ReadFn read() {
        return [this](void* dst, std::size_t n) {
            n = std::min(n, file.size() - at);
            std::memcpy(dst, file.data() + at, n);
            at += n;
            return n;
        };
    }
    ReadAtFn readAt() const {
        return [this](void* dst, std::size_t n, std::uint64_t offset) {
            n = offset >= file.size() ? 0 : std::min<std::size_t>(n, file.size() - std::size_t(offset));
            std::memcpy(dst, file.data() + offset, n);
            return n;
        };
    }
};

// The rows a reader gives, through the band pipeline, into a writer of
// `format` held in memory: the streaming path without the fallback.
Streamed streamBytes(const Bytes& file, const FilterInfo& filter, std::int32_t argument, Format format,
                     const BandOptions& options, Bytes* out) {
    InMemory in{file};
    const WriteFn write = [&](const void* src, std::size_t n) {
        out->insert(out->end(), static_cast<const std::uint8_t*>(src), static_cast<const std::uint8_t*>(src) + n);
    };
    // The output at offsets too, as a file on disk is written.
    const WriteAtFn writeAt = [&](const void* src, std::size_t n, std::uint64_t offset) {
        if (out->size() < offset + n) out->resize(std::size_t(offset + n));
        std::memcpy(out->data() + offset, src, n);
    };
    // The reader keeps the stream it reads from: it must outlive it.
    const ReadFn read = in.read();
    auto reader = openRowReader(read, "in", defaultMaxPixels(), nullptr, in.readAt());
    if (!reader) throw std::runtime_error("no row reader");
    FilterJob job{library(), filter, argument, 90, defaultMaxPixels(), false, kDefaultPngLevel, {}, false, 0, false, true,
                  options};
    return streamRows(job, *reader, write, format, "out", writeAt);
}

// A bottom-up BMP as written by writeBmp turned top-down: its rows the
// other way, its height negative.
Bytes topDownBmp(const Bytes& file) {
    const std::size_t offBits = file[10] | file[11] << 8;
    const std::int32_t height = std::int32_t(file[22] | file[23] << 8 | file[24] << 16 | std::uint32_t(file[25]) << 24);
    const std::size_t rowBytes = (file.size() - offBits) / std::size_t(height);
    Bytes flipped(file.begin(), file.begin() + std::ptrdiff_t(offBits));
    for (std::int32_t r = height - 1; r >= 0; --r)
        flipped.insert(flipped.end(), file.begin() + std::ptrdiff_t(offBits + std::size_t(r) * rowBytes),
                       file.begin() + std::ptrdiff_t(offBits + std::size_t(r + 1) * rowBytes));
    const std::uint32_t negative = std::uint32_t(-height);
    for (int k = 0; k < 4; ++k) flipped[22 + k] = std::uint8_t(negative >> (8 * k));
    return flipped;
}

bool isPng(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0; }

// Every valid PNG, JPEG, PNM, TIFF and BMP fixture that streams, and every hostile one:
// each filter, band heights 1, 2, 3 and 5, the same bytes or the same
// refusal as the whole picture through the export.
TEST_F(Streaming, EveryFilterGivesTheExportsBytesInEveryBandHeight) {
    std::vector<fixtures::PictureFixture> all = fixtures::pngFixtures();
    for (auto& f : fixtures::jpegFixtures()) all.push_back(std::move(f));
    for (auto& f : fixtures::pnmFixtures()) all.push_back(std::move(f));
    for (auto& f : fixtures::tiffFixtures()) all.push_back(std::move(f));
    for (auto& b : fixtures::bmpFixtures()) {
        fixtures::PictureFixture f;
        f.name = b.name + ".bmp", f.bytes = std::move(b.bytes), f.valid = b.valid;
        all.push_back(std::move(f));
    }
    int streamed = 0, tiffStreamed = 0, bmpStreamed = 0;
    for (const auto& fixture : all) {
        const std::string in = path(fixture.name);
        writeAll(in, fixture.bytes);
        const Format format = formatOfName(fixture.name).value_or(Format::Pnm);
        for (const FilterInfo& filter : filters()) {
            if (filter.name == std::string("Frost")) continue;  // its clock: below
            SCOPED_TRACE(fixture.name + " " + filter.name);
            Bytes whole, stream;
            const std::string refusal = run(job(filter, false), in, format, &whole);
            for (int bandRows : {1, 2, 3, 5}) {
                SCOPED_TRACE("band of " + std::to_string(bandRows));
                EXPECT_EQ(run(job(filter, true, bandRows), in, format, &stream), refusal);
                if (refusal.empty()) {
                    EXPECT_TRUE(stream == whole) << "bytes differ";
                }
            }
            if (!fixture.valid) continue;
            // Where the file streams, the pipeline itself gives those bytes.
            BandOptions options;
            options.bandRows = 3;
            try {
                Bytes piped;
                if (streamBytes(fixture.bytes, filter, argumentOf(filter), format, options, &piped) == Streamed::Done) {
                    EXPECT_TRUE(piped == whole) << "piped bytes differ";
                    ++streamed;
                    if (format == Format::Tiff) ++tiffStreamed;
                    if (format == Format::Bmp) ++bmpStreamed;
                }
            } catch (const std::runtime_error&) {
                // an interlaced PNG or a progressive JPEG: whole only
            }
        }
        fs::remove(in);
    }
    // Most of them streamed (interlaced and progressive ones, and colour
    // types written grey, do not).
    EXPECT_GT(streamed, 200);
    // Nearly every valid TIFF with every filter (not those whose guess of
    // grey is wrong).
    EXPECT_GE(tiffStreamed, 90);
    EXPECT_GE(bmpStreamed, 200);
}

// Pictures one row high and one column wide, and band heights of odd
// sizes around the filters' reach, on a picture of a few bands.
TEST_F(Streaming, EdgesOfTheWindow) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1, 1}, Case{1, 23}, Case{29, 1}, Case{31, 17}}) {
        std::uint32_t seed = 12345;
        Picture picture;
        picture.allocate(c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                std::uint8_t* q = picture.at(x, y);
                for (int k = 0; k < 3; ++k) q[k] = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
                q[3] = 255;
            }
        const std::string in = path("in.png");
        writePicture(in, picture, Format::Png);
        for (const FilterInfo& filter : filters()) {
            if (filter.name == std::string("Frost")) continue;
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + filter.name);
            Bytes whole;
            ASSERT_EQ(run(job(filter, false), in, Format::Png, &whole), "");
            for (int bandRows : {1, 2, 3, 4, 7, 16, 64}) {
                Bytes piped;
                BandOptions options;
                options.bandRows = bandRows;
                options.queuedBands = 1 + bandRows % 3;
                const Streamed done = streamBytes(readAll(in), filter, argumentOf(filter), Format::Png, options, &piped);
                // A result that is all grey (Emboss of a lone row) is
                // written grey: the pipeline's guess of colour was wrong.
                if (done == Streamed::Whole) {
                    EXPECT_EQ(whole.at(25), 0) << "redone whole, yet written in colour";
                    continue;
                }
                EXPECT_TRUE(piped == whole) << "band of " << bandRows;
            }
        }
    }
}

// A clock and generator of the test's own: the streamed Frost and the
// whole pass draw the same.
struct Scripted {
    std::uint32_t seconds, state = 0;
    static std::uint32_t clock(void* c) { return static_cast<Scripted*>(c)->seconds; }
    static void seed(void* c, unsigned s) { static_cast<Scripted*>(c)->state = s; }
    static int draw(void* c) {
        auto* s = static_cast<Scripted*>(c);
        s->state = s->state * 214013u + 2531011u;
        return int((s->state >> 16) & 0x7fff);
    }
};

TEST_F(Streaming, FrostWithAFixedClock) {
    const FilterInfo& frost = *findFilter("Frost");
    for (const char* name : {"baseline.jpg", "rgba-8.png"}) {
        const fixtures::PictureFixture fixture = fixtures::fixtureNamed(name);
        const Format format = isPng(name) ? Format::Png : Format::Jpeg;
        for (std::int32_t copies : {1, 3}) {
            Scripted forWhole{1700000000u}, forBands{1700000000u};
            const pixwash::RandomSource wholeSource{&forWhole, Scripted::clock, Scripted::seed, Scripted::draw};
            const pixwash::RandomSource bandSource{&forBands, Scripted::clock, Scripted::seed, Scripted::draw};
            std::size_t at = 0;
            Picture picture = decodePicture(
                [&](void* dst, std::size_t n) {
                    n = std::min(n, fixture.bytes.size() - at);
                    std::memcpy(dst, fixture.bytes.data() + at, n);
                    at += n;
                    return n;
                },
                name, defaultMaxPixels());
            pixwash::plain::frost({picture.row(0), picture.width(), picture.height()}, copies, wholeSource);
            Bytes whole;
            encodePicture([&](const void* s, std::size_t n) {
                whole.insert(whole.end(), static_cast<const std::uint8_t*>(s), static_cast<const std::uint8_t*>(s) + n);
            }, picture, format, 90, "out");
            for (int bandRows : {1, 2, 5}) {
                BandOptions options;
                options.bandRows = bandRows;
                options.random = &bandSource;
                forBands.state = 0;
                Bytes piped;
                ASSERT_EQ(streamBytes(fixture.bytes, frost, copies, format, options, &piped), Streamed::Done);
                EXPECT_TRUE(piped == whole) << name << " copies " << copies << " band of " << bandRows;
            }
        }
    }
}

// A TIFF of more than 16 megapixels is written in tiles of 256 x 256, and
// read back a row of tiles at a time: bands that end inside a row of tiles
// and a last row of tiles and column cut short.
TEST_F(Streaming, TiledTiffInBandsAcrossItsTiles) {
    constexpr int kWidth = 4100, kHeight = 4097;
    Picture picture;
    picture.allocate(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = picture.at(x, y);
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t((x ^ y) >> 4), p[3] = 255;
        }
    const std::string in = path("tiled.tif");
    writePicture(in, picture, Format::Tiff);
    picture = Picture();
    for (const char* name : {"Invert", "Sharpen"}) {
        Bytes whole, stream;
        ASSERT_EQ(run(job(*findFilter(name), false), in, Format::Tiff, &whole), "");
        ASSERT_EQ(run(job(*findFilter(name), true, 97), in, Format::Tiff, &stream), "");
        EXPECT_TRUE(stream == whole) << name;
    }
    // Strips in LZW (--tiff-compression lzw), bands across them.
    const std::string small = path("rgb-8.tif");
    writeAll(small, fixtures::fixtureNamed("rgb-8.tif").bytes);
    FilterJob lzw = job(*findFilter("Soften"), false), streamedLzw = job(*findFilter("Soften"), true, 2);
    lzw.tiffLzw = streamedLzw.tiffLzw = true;
    Bytes whole, stream;
    ASSERT_EQ(run(lzw, small, Format::Tiff, &whole), "");
    ASSERT_EQ(run(streamedLzw, small, Format::Tiff, &stream), "");
    EXPECT_TRUE(stream == whole);
}

// BMP files of many chunks of rows (about 1 MiB at a time at their
// offsets), bottom-up and top-down, into BMP in colour, in grey (a palette
// of greys) and with alpha; the same bytes as whole, bands of odd heights.
TEST_F(Streaming, BmpRowsAtTheirOffsets) {
    constexpr int kWidth = 301, kHeight = 4001;  // rows of 904 bytes at 24 bits
    Picture picture;
    picture.allocate(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = picture.at(x, y);
            p[0] = std::uint8_t(x + 3 * y), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x * y >> 5);
            p[3] = std::uint8_t(x ^ y);
        }
    for (const bool alpha : {false, true}) {
        picture.hasAlpha = alpha;
        const std::string bottomUp = path("bottom-up.bmp"), topDown = path("top-down.bmp");
        writePicture(bottomUp, picture, Format::Bmp);
        writeAll(topDown, topDownBmp(readAll(bottomUp)));
        for (const std::string& in : {bottomUp, topDown})
            for (const char* name : {"Sharpen", "Grayscale"}) {
                SCOPED_TRACE(in + " " + name + (alpha ? " alpha" : ""));
                Bytes whole, stream;
                ASSERT_EQ(run(job(*findFilter(name), false), in, Format::Bmp, &whole), "");
                ASSERT_EQ(run(job(*findFilter(name), true, 333), in, Format::Bmp, &stream), "");
                EXPECT_TRUE(stream == whole);
                // Grey without alpha: 8 bits a pixel, after a palette.
                EXPECT_EQ(whole.at(28), name == std::string("Grayscale") && !alpha ? 8 : alpha ? 32 : 24);
                Bytes piped;
                BandOptions options;
                options.bandRows = 7;
                ASSERT_EQ(streamBytes(readAll(in), *findFilter(name), 0, Format::Bmp, options, &piped), Streamed::Done);
                EXPECT_TRUE(piped == whole);
            }
    }
}

// Files read whole give today's bytes when streaming is on.
TEST_F(Streaming, FilesThatCannotStreamGoWhole) {
    const FilterInfo& sharpen = *findFilter("Sharpen");
    for (const char* name : {"progressive.jpg", "rgb-8-interlaced.png", "greyscale-progressive.jpg", "apng-rgba.png",
                             "lossless.webp", "animated.gif"}) {
        const fixtures::PictureFixture fixture = fixtures::fixtureNamed(name);
        InMemory file{fixture.bytes};
        const ReadFn read = file.read();
        EXPECT_EQ(openRowReader(read, name, defaultMaxPixels(), nullptr), nullptr) << name;
        const std::string in = path(name);
        writeAll(in, fixture.bytes);
        for (Format out : {Format::Png, Format::Jpeg, Format::Bmp, Format::Tiff, Format::Pnm}) {
            Bytes whole, stream;
            ASSERT_EQ(run(job(sharpen, false), in, out, &whole), "");
            ASSERT_EQ(run(job(sharpen, true), in, out, &stream), "");
            EXPECT_TRUE(stream == whole) << name << " as " << formatWord(out);
        }
    }
    // RLE BMP, and a bottom-up BMP that cannot be read at offsets (a pipe).
    for (const auto& b : fixtures::bmpFixtures()) {
        if (b.name != "rle8_every_pixel_set" && b.name != "rle4_absolute_delta_early_end" && b.name != "pal8_gap_before_pixels")
            continue;
        const bool rle = b.name.rfind("rle", 0) == 0;
        InMemory file{b.bytes};
        const ReadFn read = file.read();
        EXPECT_EQ(openRowReader(read, b.name, defaultMaxPixels(), nullptr, rle ? file.readAt() : ReadAtFn()), nullptr)
            << b.name;
        if (!rle) continue;
        const std::string in = path(b.name + ".bmp");
        writeAll(in, b.bytes);
        Bytes whole, stream;
        ASSERT_EQ(run(job(sharpen, false), in, Format::Bmp, &whole), "");
        ASSERT_EQ(run(job(sharpen, true), in, Format::Bmp, &stream), "");
        EXPECT_TRUE(stream == whole) << b.name;
    }
    // A TIFF of two pages (both written to a TIFF), and one of a page and
    // its preview, which streams (the preview left out, as when whole).
    for (const bool preview : {false, true}) {
        const std::string in = path("pages.tif");
        TIFF* tif = TIFFOpen(in.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        for (std::uint32_t page = 0; page < 2; ++page) {
            const std::uint32_t width = 7 - 3 * page, height = 5 - page;
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page == 0 ? 0 : preview ? FILETYPE_REDUCEDIMAGE : FILETYPE_PAGE);
            for (std::uint32_t y = 0; y < height; ++y) {
                Bytes row(width * 3);
                for (std::size_t k = 0; k < row.size(); ++k) row[k] = std::uint8_t(k * 37 + y * 11 + page * 90);
                TIFFWriteScanline(tif, row.data(), y, 0);
            }
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        const Bytes bytes = readAll(in);
        InMemory file{bytes};
        const ReadFn read = file.read();
        EXPECT_EQ(openRowReader(read, "pages.tif", defaultMaxPixels(), nullptr) == nullptr, !preview);
        for (Format out : {Format::Tiff, Format::Png}) {
            Bytes whole, stream;
            ASSERT_EQ(run(job(sharpen, false), in, out, &whole), "");
            ASSERT_EQ(run(job(sharpen, true, 2), in, out, &stream), "");
            EXPECT_TRUE(stream == whole) << (preview ? "preview" : "pages") << " as " << formatWord(out);
        }
        fs::remove(in);
    }
}

// A picture written grey by guess that is not, and one whose colour
// pixels all turn out grey: both redone whole, to today's bytes.
TEST_F(Streaming, AWrongGuessOfGreyIsRedoneWhole) {
    const FilterInfo& invert = *findFilter("Invert");
    const FilterInfo& sepia = *findFilter("Sepia");
    const FilterInfo& grayscale = *findFilter("Grayscale");
    struct Case {
        const char* fixture;
        const FilterInfo* filter;
    };
    for (const Case c : {Case{"grey-8.png", &sepia}, Case{"grey-8.png", &invert}, Case{"rgb-8.png", &grayscale},
                         Case{"greyscale.jpg", &invert}}) {
        const fixtures::PictureFixture fixture = fixtures::fixtureNamed(c.fixture);
        const std::string in = path(c.fixture);
        writeAll(in, fixture.bytes);
        Bytes whole, stream;
        ASSERT_EQ(run(job(*c.filter, false), in, Format::Png, &whole), "");
        ASSERT_EQ(run(job(*c.filter, true, 2), in, Format::Png, &stream), "");
        EXPECT_TRUE(stream == whole) << c.fixture << " " << c.filter->name;
    }
    // Colour pixels that are all grey: the guess of colour is wrong.
    Picture grey;
    grey.allocate(5, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 5; ++x) std::memset(grey.at(x, y), 10 * x + y, 3), grey.at(x, y)[3] = 255;
    const std::string in = path("grey-pixels.png");
    {
        Bytes file;
        PngRows rows{grey.row(0), -std::ptrdiff_t(grey.stride()), 5, 9, false, true, false};
        writePngRows([&](const void* s, std::size_t n) {
            file.insert(file.end(), static_cast<const std::uint8_t*>(s), static_cast<const std::uint8_t*>(s) + n);
        }, rows);
        writeAll(in, file);
        Bytes piped;
        EXPECT_EQ(streamBytes(file, invert, 0, Format::Png, {}, &piped), Streamed::Whole);
    }
    Bytes whole, stream;
    ASSERT_EQ(run(job(invert, false), in, Format::Jpeg, &whole), "");
    ASSERT_EQ(run(job(invert, true), in, Format::Jpeg, &stream), "");
    EXPECT_TRUE(stream == whole);
}

// A file that goes bad half way down, after bands have been filtered and
// written: the failure is the whole picture's, the other stages stop (no
// deadlock) and nothing is left behind. Tall enough for many bands.
TEST_F(Streaming, AFileThatGoesBadMidStreamStopsEveryStage) {
    const std::string good = path("tall.jpg");
    fixtures::writePhotoJpeg(good, 64, 4000, false, false);
    Bytes jpeg = readAll(good);
    fs::remove(good);
    Picture tall;
    tall.allocate(64, 4000);
    for (int y = 0; y < 4000; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = tall.at(x, y);
            p[0] = std::uint8_t(x * 3 + y), p[1] = std::uint8_t(y >> 3), p[2] = std::uint8_t(x ^ y), p[3] = 255;
        }
    const std::string pngPath = path("tall.png");
    writePicture(pngPath, tall, Format::Png, 90, 1);
    Bytes png = readAll(pngPath);
    fs::remove(pngPath);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes truncatedPng(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
    Bytes corruptPng = png;
    corruptPng[png.size() / 2] ^= 0x55;  // a CRC fails half way
    Bytes truncatedJpeg(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
    // A TIFF's directory lies after its strips: a strip half way down
    // whose Deflate data is zeros (stored blocks whose lengths disagree).
    const std::string tiffPath = path("tall.tif");
    writePicture(tiffPath, tall, Format::Tiff);
    Bytes corruptTiff = readAll(tiffPath);
    fs::remove(tiffPath);
    std::fill(corruptTiff.begin() + std::ptrdiff_t(corruptTiff.size() / 2),
              corruptTiff.begin() + std::ptrdiff_t(corruptTiff.size() / 2 + 64), 0);
    // BMP cut short: bottom-up (its top rows missing, so at once), and
    // top-down (half way down).
    const std::string bmpPath = path("tall.bmp");
    writePicture(bmpPath, tall, Format::Bmp);
    const Bytes bmp = readAll(bmpPath), topDown = topDownBmp(bmp);
    fs::remove(bmpPath);
    const Bytes truncatedBmp(bmp.begin(), bmp.begin() + std::ptrdiff_t(bmp.size() / 2));
    const Bytes truncatedTopDown(topDown.begin(), topDown.begin() + std::ptrdiff_t(topDown.size() / 2));
    for (const Case& c : {Case{"truncated.png", truncatedPng}, Case{"corrupt.png", corruptPng},
                          Case{"truncated.jpg", truncatedJpeg}, Case{"corrupt.tif", corruptTiff},
                          Case{"truncated.bmp", truncatedBmp}, Case{"truncated-top-down.bmp", truncatedTopDown}}) {
        const std::string in = path(c.name);
        writeAll(in, c.bytes);
        for (const char* filter : {"Soften", "Invert"}) {
            for (Format out : {Format::Png, Format::Jpeg, Format::Tiff, Format::Bmp}) {
                Bytes whole, stream;
                const std::string refusal = run(job(*findFilter(filter), false), in, out, &whole);
                EXPECT_NE(refusal, "") << c.name;
                EXPECT_EQ(run(job(*findFilter(filter), true, 3), in, out, &stream), refusal) << c.name;
            }
        }
        fs::remove(in);
    }
}

// A tall picture streams in a few bands' memory: a child process's peak
// resident memory stays far below the picture's decoded size.
TEST_F(Streaming, ATallPictureTakesAFewBandsOfMemory) {
    constexpr std::uint32_t kWidth = 1000, kHeight = 40000;  // 160 MB decoded
    const std::string in = path("tall.png"), out = path("tall-out.png");
    {
        std::ofstream file(in, std::ios::binary);
        PngWriteOptions options;
        options.level = 1;
        PngRows shape{nullptr, 0, kWidth, kHeight, false, true, false};
        PngRowWriter writer([&](const void* s, std::size_t n) { file.write(static_cast<const char*>(s), std::streamsize(n)); },
                            shape, options, 0);
        std::vector<std::uint8_t> row(kWidth * 4);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &row[x * 4];
                p[0] = std::uint8_t(x / 4), p[1] = std::uint8_t(y / 160), p[2] = std::uint8_t((x + y) / 8), p[3] = 255;
            }
            writer.addRows(row.data(), 0, 1);
        }
        writer.finish();
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        FilterJob j = job(*findFilter("Soften"), true);
        j.pngLevel = 1;
        try {
            filterFile(j, in, out, Format::Png);
        } catch (...) {
            ::_exit(3);
        }
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss in KiB: what the work added to the peak.
        const long grown = after.ru_maxrss - before.ru_maxrss;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer keeps freed memory a while: only the work is checked.
        ::_exit(0 * grown);
#else
        ::_exit(grown < 48 * 1024 ? 0 : 4);
#endif
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: failed, 4: too much memory";
    EXPECT_TRUE(fs::exists(out));
}

}  // namespace
