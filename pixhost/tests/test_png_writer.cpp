// The PNG writer: every file it writes is read back by libpng (the project's
// reader) and by stb_image, and its zlib stream inflated here with its
// checksum checked; the strips, threads, filters and levels change the bytes
// of the file but never the pixels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "picture.h"
#include "png_writer.h"
#include "task_runner.h"
#include "threads.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

using namespace pixhost;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture as the tests make it: red, green, blue, alpha, the top row first.
struct RgbaPicture {
    int width = 0, height = 0;
    bool hasAlpha = false;
    std::vector<std::uint8_t> rgba;
    bool grey = false;  // red = green = blue everywhere, written grey
};

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
    std::string type;
    std::size_t at;  // of its data in the file
    std::size_t length;
};

// The file's chunks, each CRC checked.
std::vector<Chunk> chunksOf(const Bytes& file) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> out;
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return out;
    }
    for (std::size_t at = 8; at < file.size();) {
        if (file.size() - at < 12) {
            ADD_FAILURE() << "a chunk cut short at " << at;
            return out;
        }
        const std::size_t n = get32(&file[at]);
        if (n > 0x7fffffff || file.size() - at - 12 < n) {
            ADD_FAILURE() << "a chunk of " << n << " bytes at " << at;
            return out;
        }
        const std::uint32_t crc = std::uint32_t(crc32(0, &file[at + 4], uInt(n + 4)));
        EXPECT_EQ(get32(&file[at + 8 + n]), crc) << "CRC of the chunk at " << at;
        out.push_back({std::string(reinterpret_cast<const char*>(&file[at + 4]), 4), at + 8, n});
        at += 12 + n;
    }
    return out;
}

// The concatenated IDAT data, inflated (the Adler-32 checked by zlib).
Bytes inflated(const Bytes& file, int* error = nullptr) {
    Bytes stream;
    for (const Chunk& c : chunksOf(file))
        if (c.type == "IDAT") stream.insert(stream.end(), file.begin() + c.at, file.begin() + c.at + c.length);
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    Bytes out;
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    int r = Z_OK;
    std::uint8_t buffer[1 << 16];
    while (r == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    }
    if (error) *error = r;
    else
        EXPECT_EQ(r, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the zlib stream";
    inflateEnd(&z);
    return out;
}

// The filter type of each row.
std::set<int> filtersUsed(const Bytes& data, std::size_t line) {
    std::set<int> out;
    for (std::size_t at = 0; at < data.size(); at += line) out.insert(data[at]);
    return out;
}

Bytes write(const RgbaPicture& p, const PngWriteOptions& o = {}) {
    PngRows rows;
    rows.top = p.rgba.data();
    rows.stride = std::ptrdiff_t(p.width) * 4;
    rows.width = std::uint32_t(p.width), rows.height = std::uint32_t(p.height);
    rows.alpha = p.hasAlpha;
    rows.grey = p.grey;
    Bytes out;
    writePngRows([&](const void* src, std::size_t n) {
        out.insert(out.end(), static_cast<const std::uint8_t*>(src), static_cast<const std::uint8_t*>(src) + n);
    }, rows, o);
    return out;
}

RgbaPicture viaLibpng(const Bytes& file) {
    std::size_t at = 0;
    const Picture decoded = decodePicture([&](void* dst, std::size_t n) {
        const std::size_t k = std::min(n, file.size() - at);
        std::memcpy(dst, file.data() + at, k);
        at += k;
        return k;
    }, "written.png", std::uint64_t(1) << 30);
    RgbaPicture back;
    back.width = decoded.width(), back.height = decoded.height(), back.hasAlpha = decoded.hasAlpha;
    back.rgba.resize(std::size_t(back.width) * std::size_t(back.height) * 4);
    for (int y = 0; y < back.height; ++y)
        for (int x = 0; x < back.width; ++x) {
            const std::uint8_t* px = decoded.at(x, y);
            std::uint8_t* to = &back.rgba[(std::size_t(y) * std::size_t(back.width) + std::size_t(x)) * 4];
            to[0] = px[2], to[1] = px[1], to[2] = px[0], to[3] = px[3];
        }
    return back;
}

// Both readers give back the picture's pixels (and libpng its alpha).
void expectReadBack(const RgbaPicture& p, const Bytes& file, const std::string& what) {
    SCOPED_TRACE(what);
    const RgbaPicture back = viaLibpng(file);
    ASSERT_EQ(back.width, p.width);
    ASSERT_EQ(back.height, p.height);
    EXPECT_EQ(back.hasAlpha, p.hasAlpha);
    int w = 0, h = 0, channels = 0;
    stbi_uc* stb = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 0);
    ASSERT_NE(stb, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, p.width);
    ASSERT_EQ(h, p.height);
    ASSERT_EQ(channels, (p.grey ? 1 : 3) + (p.hasAlpha ? 1 : 0));
    const std::size_t pixels = std::size_t(w) * std::size_t(h);
    std::size_t libpngWrong = pixels, stbWrong = pixels;
    for (std::size_t i = 0; i < pixels && (libpngWrong == pixels || stbWrong == pixels); ++i) {
        const std::uint8_t* want = &p.rgba[i * 4];
        if (libpngWrong == pixels && std::memcmp(&back.rgba[i * 4], want, p.hasAlpha ? 4 : 3) != 0) libpngWrong = i;
        // stb gives grey (and alpha) as the file holds it.
        const std::uint8_t greyWant[2] = {want[0], want[3]};
        if (stbWrong == pixels && std::memcmp(&stb[i * std::size_t(channels)], p.grey ? greyWant : want,
                                              std::size_t(channels)) != 0)
            stbWrong = i;
    }
    stbi_image_free(stb);
    EXPECT_EQ(libpngWrong, pixels) << "libpng: the first wrong pixel";
    EXPECT_EQ(stbWrong, pixels) << "stb_image: the first wrong pixel";
}

// Rows that each filter type turns into zeros, after rows of noise: the
// adaptive choice takes every type in turn (None for a row of zeros, Sub for
// one colour across, Up for a copy of the row above, Average and Paeth for
// rows made of their own predictions), and noise for whatever it likes.
// Grey: the same of the grey (and alpha) bytes that a grey picture's rows
// are.
RgbaPicture everyFilter(int width, int height, bool alpha, std::uint32_t seed = 1, bool grey = false) {
    RgbaPicture p;
    p.width = width, p.height = height, p.hasAlpha = alpha, p.grey = grey;
    p.rgba.resize(std::size_t(width) * height * 4);
    const std::size_t bpp = (grey ? 1 : 3) + (alpha ? 1 : 0), n = std::size_t(width) * bpp;
    std::mt19937 rng(seed);
    Bytes prev(n, 0), cur(n);
    for (int y = 0; y < height; ++y) {
        const int kind = y % 2 ? (y / 2) % 5 : -1;
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            switch (kind) {
                case 0: cur[i] = 0; break;
                case 1: cur[i] = std::uint8_t(17 + i % bpp * 50); break;
                case 2: cur[i] = prev[i]; break;
                case 3: cur[i] = std::uint8_t((a + b) >> 1); break;
                case 4: {
                    // From a start far from the row above: Paeth's
                    // predictions from a copy of it are that copy (Up's).
                    if (i < bpp) {
                        cur[i] = std::uint8_t(prev[i] + 128);
                        break;
                    }
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    cur[i] = std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
                    break;
                }
                default: cur[i] = std::uint8_t(rng());
            }
        }
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p.rgba[(std::size_t(y) * width + x) * 4];
            if (grey) {
                px[0] = px[1] = px[2] = cur[x * bpp];
                px[3] = alpha ? cur[x * bpp + 1] : 0;
            } else {
                std::memcpy(px, &cur[x * bpp], bpp);
            }
            if (!alpha) px[3] = std::uint8_t(rng());  // unread
        }
        prev = cur;
    }
    return p;
}

TaskRunner fourThreads() { return threadRunner(4); }

}  // namespace

// One strip and many (a strip a row, strips that do not divide the height,
// a strip starting on every kind of row), RGB, RGBA, grey and grey with
// alpha, a column and a row, a row longer than the writer filters at once;
// on one thread and on four, the bytes the same.
TEST(PngWriter, StripsAndShapesReadBack) {
    struct Case {
        int width, height;
        std::size_t stripBytes;
    };
    const Case cases[] = {
        {37, 29, 0},      // one strip
        {37, 29, 1},      // a row a strip
        {64, 100, 700},   // 3 rows a strip, the last strip of 1
        {1, 301, 10},     // width 1: 2 rows a strip
        {1, 1, 0},        {300, 1, 0},
        {70001, 4, 0},    // rows filtered in two segments
        {70001, 5, 1},
    };
    for (const Case& c : cases)
        for (int kind = 0; kind < 4; ++kind) {
            const bool alpha = kind & 1, grey = kind & 2;
            const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) +
                                     (grey ? " grey" : " RGB") + (alpha ? " and alpha" : "") + ", strips of " +
                                     std::to_string(c.stripBytes);
            const RgbaPicture p = everyFilter(c.width, c.height, alpha, 1, grey);
            PngWriteOptions o;
            o.stripBytes = c.stripBytes;
            const Bytes serial = write(p, o);
            expectReadBack(p, serial, what);
            const Bytes data = inflated(serial);
            EXPECT_EQ(data.size(), std::size_t(c.height) * (std::size_t(c.width) * ((grey ? 1 : 3) + alpha) + 1))
                << what;
            o.runner = fourThreads();
            EXPECT_TRUE(write(p, o) == serial) << what << ": other bytes on four threads";
        }
}

// The adaptive choice really takes each filter type, and each type on its
// own, at every level, gives the pixels back; the strips of a picture meet
// on rows that refer to the row above.
TEST(PngWriter, EveryFilterAndLevelReadsBack) {
    for (int kind = 0; kind < 4; ++kind) {
        const bool alpha = kind & 1, grey = kind & 2;
        SCOPED_TRACE(std::string(grey ? "grey" : "RGB") + (alpha ? " and alpha" : ""));
        const RgbaPicture p = everyFilter(45, 40, alpha, 1, grey);
        const std::size_t line = 45 * ((grey ? 1 : 3) + alpha) + 1;
        for (int level = 0; level <= 9; ++level) {
            for (int f = 0; f <= int(PngFilter::Adaptive); ++f) {
                PngWriteOptions o;
                o.level = level;
                o.filter = PngFilter(f);
                o.stripBytes = line * 3;
                o.runner = fourThreads();
                const std::string what = "level " + std::to_string(level) + ", filter " + std::to_string(f);
                const Bytes file = write(p, o);
                expectReadBack(p, file, what);
                const std::set<int> used = filtersUsed(inflated(file), line);
                if (PngFilter(f) == PngFilter::Adaptive)
                    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4})) << what;
                else
                    EXPECT_EQ(used, std::set<int>{f}) << what;
            }
            // The level's own choice.
            PngWriteOptions o;
            o.level = level;
            expectReadBack(p, write(p, o), "level " + std::to_string(level));
        }
    }
}

// Each strip's filter is tried on that strip: above, rows put together from
// a few blocks (which deflate finds again unfiltered), below, rows that
// differ from the row above by one in every byte (which Up makes flat).
TEST(PngWriter, EachStripTriesItsOwnFilter) {
    constexpr int kWidth = 256, kRows = 64;
    RgbaPicture p{kWidth, 2 * kRows, false, std::vector<std::uint8_t>(std::size_t(kWidth) * 4 * 2 * kRows)};
    std::mt19937 rng(5);
    std::vector<std::uint8_t> blocks(8 * 64), base(std::size_t(kWidth) * 4);
    for (auto& b : blocks) b = std::uint8_t(rng());
    for (auto& b : base) b = std::uint8_t(rng());
    for (int y = 0; y < 2 * kRows; ++y) {
        std::uint8_t* row = p.rgba.data() + std::size_t(y) * kWidth * 4;
        for (int x = 0; x < kWidth * 4; x += 64) {
            const std::size_t block = rng() % 8;
            for (int i = 0; i < 64; ++i)
                row[x + i] = y < kRows ? blocks[block * 64 + std::size_t(i)] : std::uint8_t(base[std::size_t(x + i)] + y);
        }
    }
    const std::size_t line = kWidth * 3 + 1;
    PngWriteOptions o;
    o.stripBytes = line * kRows;
    const Bytes data = inflated(write(p, o));
    ASSERT_EQ(data.size(), line * 2 * kRows);
    const Bytes top(data.begin(), data.begin() + std::ptrdiff_t(line * kRows)),
        bottom(data.begin() + std::ptrdiff_t(line * kRows), data.end());
    EXPECT_EQ(filtersUsed(top, line), std::set<int>{0});
    EXPECT_EQ(filtersUsed(bottom, line), std::set<int>{2});
}

// Rows given a few at a time make the file the whole picture makes: the
// same strips (each filtered against the row above it, which an earlier
// gift held), however many threads code them.
TEST(PngWriter, RowsGivenAFewAtATimeMakeTheSameFile) {
    struct Case {
        int width, height;
        bool alpha, grey;
        std::size_t stripBytes;
    };
    for (const Case c : {Case{1, 1, false, false, 0}, Case{7, 40, false, false, 30}, Case{33, 61, true, false, 200},
                         Case{50, 29, false, true, 1}, Case{20, 300, true, true, 900}}) {
        const RgbaPicture p = everyFilter(c.width, c.height, c.alpha, 7, c.grey);
        for (PngFilter filter : {PngFilter::Trial, PngFilter::Paeth, PngFilter::Adaptive}) {
            PngWriteOptions o;
            o.stripBytes = c.stripBytes;
            o.filter = filter;
            const Bytes whole = write(p, o);
            PngRows shape;
            shape.width = std::uint32_t(c.width), shape.height = std::uint32_t(c.height);
            shape.alpha = c.alpha, shape.grey = c.grey;
            for (unsigned threads : {0u, 3u})
                for (int given : {1, 2, 5}) {
                    Bytes out;
                    PngRowWriter writer([&](const void* src, std::size_t n) {
                        out.insert(out.end(), static_cast<const std::uint8_t*>(src), static_cast<const std::uint8_t*>(src) + n);
                    }, shape, o, threads);
                    for (int y = 0; y < c.height; y += given)
                        writer.addRows(p.rgba.data() + std::size_t(y) * std::size_t(c.width) * 4,
                                       std::ptrdiff_t(c.width) * 4, std::size_t(std::min(given, c.height - y)));
                    writer.finish();
                    EXPECT_TRUE(out == whole) << c.width << "x" << c.height << " strips of " << c.stripBytes << ", "
                                              << threads << " threads, rows " << given << " at a time";
                }
        }
    }
}

// A writer that fails while its strips are coded elsewhere passes the
// failure on and stops its threads.
TEST(PngWriter, RowWriterPassesOnAFailedWrite) {
    const RgbaPicture p = everyFilter(40, 400, false, 3);
    PngRows shape;
    shape.width = 40, shape.height = 400;
    PngWriteOptions o;
    o.stripBytes = 200;
    std::size_t written = 0;
    const auto run = [&] {
        PngRowWriter writer([&](const void*, std::size_t n) {
            if ((written += n) > 2000) throw std::runtime_error("disk full");
        }, shape, o, 4);
        for (int y = 0; y < 400; ++y) writer.addRows(p.rgba.data() + std::size_t(y) * 160, 160, 1);
        writer.finish();
    };
    EXPECT_THROW(run(), std::runtime_error);
}

// The default level: each strip takes 4 where noise leaves deflate little
// to find (a photograph's grain, a scan's paper) and its trial is no larger
// there, 6 where longer searches pay (flat colours and repeated shapes, as
// in drawings and screenshots; a smooth gradient).
TEST(PngWriter, EachStripChoosesItsLevel) {
    constexpr int kWidth = 256, kRows = 48;
    RgbaPicture p{kWidth, 3 * kRows, false, std::vector<std::uint8_t>(std::size_t(kWidth) * 4 * 3 * kRows)};
    std::mt19937 rng(9);
    std::vector<std::uint8_t> glyphs(8 * 24);
    for (auto& b : glyphs) b = rng() % 3 ? 250 : 20;
    for (int y = 0; y < 3 * kRows; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* px = &p.rgba[(std::size_t(y) * kWidth + std::size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) {
                const int grain = int(rng() % 17) - 8, smooth = (x + y + 40 * c) / 2;
                switch (y / kRows) {
                    case 0: px[c] = std::uint8_t(std::clamp(100 + smooth + grain, 0, 255)); break;      // grain
                    case 1: px[c] = glyphs[std::size_t(x / 8 % 8 * 24 + y % 8 * 3 + c)]; break;          // text
                    default: px[c] = std::uint8_t(smooth + (x * y % 7 == 0 ? 1 : 0)); break;              // gradient
                }
            }
        }
    const std::size_t line = kWidth * 3 + 1;
    std::vector<int> levels;
    PngWriteOptions o;
    o.stripBytes = line * kRows;
    o.stripLevels = &levels;
    const Bytes chosen = write(p, o);
    EXPECT_EQ(levels, (std::vector<int>{4, 6, 6}));
    expectReadBack(p, chosen, "chosen levels");
    // A level given is every strip's.
    for (int level : {0, 4, 6, 9}) {
        o.level = level;
        write(p, o);
        EXPECT_EQ(levels, std::vector<int>(3, level)) << level;
    }
    // The level chosen is the one the strip is deflated at: one strip of
    // grain gives the stream of level 4 (under the header of level 6).
    RgbaPicture grain = p;
    grain.height = kRows;
    grain.rgba.resize(std::size_t(kWidth) * 4 * kRows);
    o.stripBytes = 0;
    o.level = kChosenPngLevel;
    const Bytes one = write(grain, o);
    EXPECT_EQ(levels, std::vector<int>{4});
    o.level = 4;
    const Bytes four = write(grain, o);
    const auto idat = [](const Bytes& file) {
        for (const Chunk& c : chunksOf(file))
            if (c.type == "IDAT") return Bytes(file.begin() + std::ptrdiff_t(c.at + 2), file.begin() + std::ptrdiff_t(c.at + c.length));
        return Bytes();
    };
    o.level = 6;
    const Bytes six = write(grain, o);
    EXPECT_EQ(idat(one), idat(four));
    EXPECT_NE(idat(one), idat(six));
}

// The same bytes from a picture stored bottom-up as blue, green, red, alpha.
TEST(PngWriter, BottomUpBgrRows) {
    for (bool alpha : {false, true}) {
        const RgbaPicture p = everyFilter(33, 21, alpha);
        Bytes bgr(p.rgba.size());
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::uint8_t* s = &p.rgba[(std::size_t(y) * p.width + x) * 4];
                std::uint8_t* d = &bgr[(std::size_t(p.height - 1 - y) * p.width + x) * 4];
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
            }
        PngRows rows;
        rows.top = bgr.data() + std::size_t(p.height - 1) * p.width * 4;
        rows.stride = -std::ptrdiff_t(p.width) * 4;
        rows.width = std::uint32_t(p.width), rows.height = std::uint32_t(p.height);
        rows.alpha = alpha, rows.bgr = true;
        PngWriteOptions o;
        o.stripBytes = 200;
        Bytes file;
        writePngRows([&](const void* src, std::size_t n) {
            file.insert(file.end(), static_cast<const std::uint8_t*>(src), static_cast<const std::uint8_t*>(src) + n);
        }, rows, o);
        EXPECT_TRUE(file == write(p, o)) << (alpha ? "RGBA" : "RGB");
    }
}

// The stream's checksum is the one of all the strips' data: a wrong one is
// refused by libpng and by zlib; so is a stream with a strip's end lost.
TEST(PngWriter, ChecksumCoversEveryStrip) {
    const RgbaPicture p = everyFilter(50, 60, true);
    PngWriteOptions o;
    o.stripBytes = 1000;
    o.runner = fourThreads();
    const Bytes good = write(p, o);
    inflated(good);
    const std::vector<Chunk> chunks = chunksOf(good);
    ASSERT_GE(chunks.size(), 3u);
    std::size_t idats = 0;
    for (const Chunk& c : chunks) idats += c.type == "IDAT";
    EXPECT_GT(idats, 1u);
    const Chunk& last = chunks[chunks.size() - 2];
    ASSERT_EQ(last.type, "IDAT");
    Bytes bad = good;
    bad[last.at + last.length - 1] ^= 1;  // the Adler-32's last byte, the chunk's CRC made good again
    const std::uint32_t crc = std::uint32_t(crc32(0, &bad[last.at - 4], uInt(last.length + 4)));
    for (int k = 0; k < 4; ++k) bad[last.at + last.length + k] = std::uint8_t(crc >> (24 - 8 * k));
    int error = Z_OK;
    inflated(bad, &error);
    EXPECT_EQ(error, Z_DATA_ERROR);
    try {
        viaLibpng(bad);
        ADD_FAILURE() << "a wrong Adler-32 was read";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("written.png: bad PNG"), std::string::npos) << e.what();
    }
}

// Strips are given to the runner in groups no larger than the bound, each
// strip once, and the file is the one written on the calling thread.
TEST(PngWriter, GroupsBoundWhatIsHeld) {
    const RgbaPicture p = everyFilter(20, 500, false);
    const std::size_t line = 20 * 3 + 1;
    PngWriteOptions o;
    o.stripBytes = line * 7;   // 72 strips
    o.groupBytes = line * 70;  // 10 at a time
    const Bytes serial = write(p, o);
    std::vector<std::size_t> calls;
    const TaskRunner parallel = fourThreads();
    o.runner = [&](std::size_t tasks, const Task& task) {
        calls.push_back(tasks);
        parallel(tasks, task);
    };
    EXPECT_TRUE(write(p, o) == serial);
    EXPECT_EQ(calls, (std::vector<std::size_t>{10, 10, 10, 10, 10, 10, 10, 2}));
}

// Sides beyond a million pixels, as PNG allows them and pixhost reads them.
TEST(PngWriter, MillionPixelSides) {
    for (const auto& [w, h] : {std::pair{1000003, 2}, std::pair{1, 1000003}}) {
        RgbaPicture p = everyFilter(w, h, false, 5);
        PngWriteOptions o;
        o.runner = fourThreads();
        expectReadBack(p, write(p, o), std::to_string(w) + " x " + std::to_string(h));
    }
}

// The colour profile: an iCCP chunk before the pixels, its profile
// compressed; names PNG does not allow are refused.
TEST(PngWriter, ColourProfile) {
    const RgbaPicture p = everyFilter(10, 10, false);
    Bytes profile(3000);
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = std::uint8_t(i * 7 / 5);
    PngWriteOptions o;
    o.iccProfile = &profile;
    o.iccName = "Wide gamut";
    const Bytes file = write(p, o);
    expectReadBack(p, file, "with a profile");
    const std::vector<Chunk> chunks = chunksOf(file);
    std::vector<std::string> types;
    for (const Chunk& c : chunks) types.push_back(c.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
    const Chunk& iccp = chunks[1];
    const std::string head = "Wide gamut";
    ASSERT_GT(iccp.length, head.size() + 2);
    EXPECT_EQ(std::memcmp(&file[iccp.at], head.data(), head.size()), 0);
    EXPECT_EQ(file[iccp.at + head.size()], 0);      // the name's end
    EXPECT_EQ(file[iccp.at + head.size() + 1], 0);  // zlib
    Bytes back(profile.size() + 10);
    uLongf size = uLongf(back.size());
    const std::size_t from = iccp.at + head.size() + 2;
    ASSERT_EQ(uncompress(back.data(), &size, &file[from], uLong(iccp.length - head.size() - 2)), Z_OK);
    back.resize(size);
    EXPECT_TRUE(back == profile);
    EXPECT_LT(iccp.length, profile.size() / 2);

    for (const char* name : {"", " lead", "trail ", "two  spaces", "tab\there"}) {
        o.iccName = name;
        EXPECT_THROW(write(p, o), std::invalid_argument) << "'" << name << "'";
    }
    o.iccName = std::string(80, 'n');
    EXPECT_THROW(write(p, o), std::invalid_argument);
    o.iccName = std::string(79, 'n');
    EXPECT_NO_THROW(write(p, o));
}

TEST(PngWriter, RefusesWhatPngCannotHold) {
    const RgbaPicture p = everyFilter(4, 4, false);
    for (int level : {-1, 11}) {
        PngWriteOptions o;
        o.level = level;
        EXPECT_THROW(write(p, o), std::invalid_argument) << level;
    }
    PngRows rows;
    rows.top = p.rgba.data();
    rows.width = 0, rows.height = 4;
    const WriteFn none = [](const void*, std::size_t) {};
    EXPECT_THROW(writePngRows(none, rows), std::invalid_argument);
    rows.width = 536870912, rows.height = 1, rows.alpha = true;  // a row of 2^31 bytes
    EXPECT_THROW(writePngRows(none, rows), std::invalid_argument);
}

// A failing write is passed on as it is.
TEST(PngWriter, FailuresArePassedOn) {
    const RgbaPicture p = everyFilter(100, 300, false);
    std::size_t written = 0;
    const WriteFn failing = [&](const void*, std::size_t n) {
        if ((written += n) > 500) throw Failure(1, "out.png: cannot write: No space left on device");
    };
    PngRows rows;
    rows.top = p.rgba.data();
    rows.stride = 400;
    rows.width = 100, rows.height = 300;
    PngWriteOptions o;
    o.stripBytes = 3000;
    o.runner = fourThreads();
    try {
        writePngRows(failing, rows, o);
        ADD_FAILURE();
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "out.png: cannot write: No space left on device");
    }
}

// Each task once, on up to the threads asked for; the first failure is
// thrown after all have ended.
TEST(TaskRunner, RunsEachTaskOnce) {
    for (unsigned threads : {1u, 3u, 16u})
        for (std::size_t tasks : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(1000)}) {
            std::vector<std::atomic<int>> runs(tasks);
            threadRunner(threads)(tasks, [&](std::size_t i) { runs[i]++; });
            for (std::size_t i = 0; i < tasks; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " threads, task " << i;
        }
    std::atomic<int> running{0}, ended{0};
    try {
        threadRunner(4)(100, [&](std::size_t i) {
            running++;
            if (i == 10) throw std::runtime_error("task 10");
            ended++;
        });
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 10");
    }
    EXPECT_EQ(running.load(), ended.load() + 1);
    EXPECT_GE(processorCount(), 1u);
}

#ifndef _WIN32
// A third reader, Pillow (Python's imaging library): the pixels and the
// colour profile of files of many strips written on four threads.
TEST(PngWriter, PillowReadsBack) {
    const std::string dir = testing::TempDir() + "png-writer-pillow-" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    Bytes profile(700);
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = std::uint8_t(i % 13 * 19);
    std::string files;
    for (const auto& [w, h, alpha] : {std::tuple{300, 200, false}, std::tuple{301, 199, true}, std::tuple{1, 999, false}}) {
        const RgbaPicture p = everyFilter(w, h, alpha, 9);
        PngWriteOptions o;
        o.stripBytes = 5000;
        o.runner = fourThreads();
        o.iccProfile = &profile;
        const std::string name = dir + "/" + std::to_string(w) + (alpha ? "-rgba" : "-rgb");
        const Bytes file = write(p, o);
        Bytes raw;
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) raw.insert(raw.end(), &p.rgba[i], &p.rgba[i] + (alpha ? 4 : 3));
        const std::pair<const char*, const Bytes*> outputs[] = {{".png", &file}, {".raw", &raw}, {".icc", &profile}};
        for (const auto& [suffix, bytes] : outputs) {
            std::FILE* f = std::fopen((name + suffix).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(bytes->data(), 1, bytes->size(), f), bytes->size());
            std::fclose(f);
        }
        files += " " + name;
    }
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "for name in sys.argv[1:]:\n"
        "    im = Image.open(name + '.png'); im.load()\n"
        "    assert im.tobytes() == open(name + '.raw', 'rb').read(), name + ': pixels'\n"
        "    assert im.info.get('icc_profile') == open(name + '.icc', 'rb').read(), name + ': profile'\n"
        "print('read', len(sys.argv) - 1)\n";
    std::FILE* f = std::fopen((dir + "/check.py").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    EXPECT_EQ(std::system(("/usr/bin/python3 " + dir + "/check.py" + files).c_str()), 0);
    std::system(("rm -rf " + dir).c_str());
}
#endif

#ifndef _WIN32
// The longest row pixhost takes, 536 870 911 pixels (2 GiB of RGBA), and
// the tallest column, of rows that are all the same: the files are checked
// as they are written, by zlib, without holding the pixels they decode to.
TEST(PngWriter, LargestSides) {
    struct Check {
        z_stream z{};
        int r = Z_OK;
        bool signature = false;
        Bytes pending, buffer = Bytes(1 << 16);
        std::uint64_t out = 0, nonzero = 0;  // bytes inflated; of them, other than 0 outside filter types
        std::size_t line = 0, column = 0;  // column: of the next byte in its line, 0 the filter type
        std::string types;  // of the chunks, a run of one type named once
        Check() { inflateInit(&z); }
        ~Check() { inflateEnd(&z); }
        void take(const std::uint8_t* p, std::size_t n) {
            pending.insert(pending.end(), p, p + n);
            std::size_t at = 0;
            if (!signature) {
                if (pending.size() < 8) return;
                signature = true, at = 8;
            }
            while (pending.size() - at >= 12 && pending.size() - at - 12 >= get32(&pending[at])) {
                const std::size_t len = get32(&pending[at]);
                const std::string type(reinterpret_cast<const char*>(&pending[at + 4]), 4);
                if (types.size() < 4 || types.compare(types.size() - 4, 4, type) != 0) types += type;
                if (type == "IDAT") {
                    z.next_in = &pending[at + 8];
                    z.avail_in = uInt(len);
                    while (z.avail_in && r == Z_OK) {
                        z.next_out = buffer.data();
                        z.avail_out = uInt(buffer.size());
                        r = inflate(&z, Z_NO_FLUSH);
                        const std::size_t got = buffer.size() - z.avail_out;
                        for (std::size_t i = 0; i < got; ++i, ++column) {
                            if (column == line) column = 0;
                            nonzero += buffer[i] != 0 && column != 0;
                        }
                        out += got;
                    }
                }
                at += 12 + len;
            }
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(at));
        }
    };
    const std::size_t widest = 536870911, bytes = widest * 4;
    void* zeros = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    struct Shape {
        std::uint32_t width, height;
        bool alpha;
        std::ptrdiff_t stride;
    };
    for (const Shape& shape : {Shape{std::uint32_t(widest), 1, true, 0}, Shape{1, std::uint32_t(widest), false, 0}}) {
        Check check;
        check.line = std::size_t(shape.width) * (shape.alpha ? 4 : 3) + 1;
        PngRows rows;
        rows.top = static_cast<const std::uint8_t*>(zeros);
        rows.width = shape.width, rows.height = shape.height, rows.alpha = shape.alpha, rows.stride = shape.stride;
        PngWriteOptions o;
        o.level = 1;
        o.runner = fourThreads();
        writePngRows([&](const void* p, std::size_t n) { check.take(static_cast<const std::uint8_t*>(p), n); }, rows, o);
        EXPECT_EQ(check.r, Z_STREAM_END) << shape.width << " x " << shape.height;
        EXPECT_EQ(check.out, std::uint64_t(check.line) * shape.height);
        EXPECT_EQ(check.nonzero, 0u);
        EXPECT_EQ(check.types, "IHDRIDATIEND");
    }
    munmap(zeros, bytes);
}
#endif
