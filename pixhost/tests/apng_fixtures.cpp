// Animated PNG fixtures, assembled chunk by chunk from known frames, with
// the whole canvases a viewer shows (composed here the plain way, pixel by
// pixel), and hostile ones.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "picture_fixtures.h"

namespace pixhost::fixtures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends big-endian, the byte order of PNG: 5 becomes 00 00 00 05.
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
void put16(Bytes& b, std::uint32_t v) { b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v)); }

void addChunk(Bytes& file, const char* type, const Bytes& data, bool badCrc = false) {
    put32(file, std::uint32_t(data.size()));
    // The length written above stays outside the checksum, which covers the type and the data.
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    const std::uint32_t crc = std::uint32_t(crc32(0, file.data() + start, uInt(file.size() - start)));
    // Flipping one bit is enough to make the checksum wrong while the chunk keeps its length and
    // contents.
    put32(file, badCrc ? crc ^ 1 : crc);
}

Bytes deflated(const Bytes& data) {
    // compressBound gives the worst case; compress2 then sets size to the bytes really used, and
    // the buffer is cut to that.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), 9) != Z_OK) throw std::runtime_error("zlib");
    out.resize(size);
    return out;
}

// One animation step: a w x h region placed at x, y on the canvas. It is filled by position in the
// animations below, so the order of the fields matters.
struct Frame {
    std::uint32_t w = 0, h = 0, x = 0, y = 0;
    // The delay is num / den seconds. dispose 0 keeps the region, 1 clears it and 2 restores what
    // was there; blend 0 replaces pixels and 1 lays them over.
    std::uint16_t num = 1, den = 10;
    std::uint8_t dispose = 0, blend = 0;
    Bytes samples;  // RGBA, or palette indices
};

struct Animation {
    std::uint32_t width = 6, height = 4;
    int colourType = 6;        // 6 RGBA or 3 palette, 8 bits
    Bytes palette, alphas;     // palette: RGB entries; alphas: its tRNS
    bool defaultIsFrame = true;
    Bytes hiddenImage;         // the image when it is not a frame
    std::uint32_t loops = 0;
    std::vector<Frame> frames;
};

int channels(const Animation& a) { return a.colourType == 6 ? 4 : 1; }

// Prefixes each row with filter type 0 (none), as PNG requires, then compresses the lot: a 3 x 2
// RGBA region gives 2 x 13 = 26 bytes. samples must hold at least h full rows.
Bytes imageData(const Animation& a, std::uint32_t w, std::uint32_t h, const Bytes& samples) {
    Bytes rows;
    const std::size_t rowBytes = std::size_t(w) * std::size_t(channels(a));
    for (std::uint32_t y = 0; y < h; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), samples.begin() + std::ptrdiff_t(y * rowBytes),
                    samples.begin() + std::ptrdiff_t((y + 1) * rowBytes));
    }
    return deflated(rows);
}

// The faults a hostile fixture is made with.
struct Faults {
    // Counts fdAT chunks from 0 through the whole file, two for each frame that is not in the
    // IDAT.
    int sequenceSkip = -1;       // this fdAT's sequence number one too high
    std::uint32_t declared = 0;  // acTL's frame count (0: the true one)
    int badCrcFrame = -1;        // this frame's first fdAT with a wrong CRC
    bool corruptData = false;    // the second frame's data not zlib
};

Bytes encode(const Animation& a, const Faults& faults = {}) {
    Bytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, a.width), put32(ihdr, a.height);
    // 8 bits a sample and the colour type, then zeros for the compression and filter methods and
    // for no interlacing.
    ihdr.insert(ihdr.end(), {8, std::uint8_t(a.colourType), 0, 0, 0});
    addChunk(f, "IHDR", ihdr);
    Bytes actl;
    put32(actl, faults.declared ? faults.declared : std::uint32_t(a.frames.size())), put32(actl, a.loops);
    addChunk(f, "acTL", actl);
    if (!a.palette.empty()) addChunk(f, "PLTE", a.palette);
    if (!a.alphas.empty()) addChunk(f, "tRNS", a.alphas);
    // fcTL and fdAT chunks draw from this one counter, as APNG numbers them in a single series.
    std::uint32_t sequence = 0;
    int fdat = 0;
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        const Frame& fr = a.frames[i];
        // An IDAT ahead of the first fcTL is not part of the animation, so the hidden image has to
        // be written before that chunk.
        if (i == 0 && !a.defaultIsFrame) addChunk(f, "IDAT", imageData(a, a.width, a.height, a.hiddenImage));
        Bytes fctl;
        put32(fctl, sequence++);
        put32(fctl, fr.w), put32(fctl, fr.h), put32(fctl, fr.x), put32(fctl, fr.y);
        put16(fctl, fr.num), put16(fctl, fr.den);
        fctl.insert(fctl.end(), {fr.dispose, fr.blend});
        addChunk(f, "fcTL", fctl);
        Bytes data = imageData(a, fr.w, fr.h, fr.samples);
        // The two bytes of zlib header stay, and addChunk() computes a matching CRC afterwards, so
        // the fault shows up in decompression and not in the chunk check.
        if (i == 1 && faults.corruptData) std::fill(data.begin() + 2, data.end(), 0xA5);
        if (i == 0 && a.defaultIsFrame) {
            addChunk(f, "IDAT", data);
            continue;
        }
        // The data in two fdAT chunks, to be joined.
        const std::size_t half = data.size() / 2;
        for (int part = 0; part < 2; ++part) {
            Bytes chunk;
            // The fault raises just the number written; the counter itself goes on normally, so
            // the chunks after it are numbered correctly.
            put32(chunk, sequence++ + (fdat++ == faults.sequenceSkip ? 1 : 0));
            chunk.insert(chunk.end(), data.begin() + std::ptrdiff_t(part ? half : 0),
                         part ? data.end() : data.begin() + std::ptrdiff_t(half));
            addChunk(f, "fdAT", chunk, part == 0 && int(i) == faults.badCrcFrame);
        }
    }
    addChunk(f, "IEND", {});
    return f;
}

// Returns channel c of pixel k. In a palette animation an index beyond the tRNS entries is opaque,
// so index 3 with three alphas gives 255.
std::uint8_t rgbaAt(const Animation& a, const Bytes& samples, std::size_t k, int c) {
    if (a.colourType == 6) return samples[k * 4 + std::size_t(c)];
    const std::uint8_t index = samples[k];
    if (c == 3) return index < a.alphas.size() ? a.alphas[index] : 255;
    return a.palette[std::size_t(index) * 3 + std::size_t(c)];
}

// The canvases shown, composed the plain way.
ApngExpected compose(const Animation& a) {
    ApngExpected e;
    e.loops = int(a.loops);
    // Starts as transparent black, the state an APNG canvas has before its first frame.
    std::vector<double> canvas(std::size_t(a.width) * a.height * 4, 0.0);
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        const Frame& fr = a.frames[i];
        // Taken before the frame is drawn, because dispose 2 has to bring this state back.
        const std::vector<double> before = canvas;
        for (std::uint32_t y = 0; y < fr.h; ++y)
            for (std::uint32_t x = 0; x < fr.w; ++x) {
                const std::size_t k = std::size_t(y) * fr.w + x;
                double* d = &canvas[((std::size_t(fr.y + y) * a.width) + fr.x + x) * 4];
                double s[4];
                for (int c = 0; c < 4; ++c) s[c] = rgbaAt(a, fr.samples, k, c);
                if (fr.blend == 1 && s[3] == 0) continue;  // nothing laid over
                // When replacing, or when either side makes mixing pointless, the sample is copied
                // exactly. What remains has both alphas above 0, so outA below is never 0.
                if (fr.blend == 0 || s[3] == 255 || d[3] == 0) {
                    std::copy(s, s + 4, d);
                } else {
                    // Colours are weighted by alpha: 200 at alpha 128 over an opaque 100 gives
                    // 150. Alpha 128 over alpha 128 gives 192.
                    const double sa = s[3] / 255, da = d[3] / 255, outA = sa + da * (1 - sa);
                    for (int c = 0; c < 3; ++c) d[c] = std::round((s[c] * sa + d[c] * da * (1 - sa)) / outA);
                    d[3] = std::round(outA * 255);
                }
            }
        // The canvas is recorded before the frame is disposed of, since disposal shows only in the
        // next frame.
        RgbaPixels shown{int(a.width), int(a.height), true, {}};
        for (double v : canvas) shown.rgba.push_back(std::uint8_t(v));
        e.frames.push_back(std::move(shown));
        // A denominator of 0 stands for 100: 1/0 is 10 ms, while 20/1000 is 20 ms.
        e.delaysMs.push_back(int(std::lround(fr.num * 1000.0 / (fr.den ? fr.den : 100))));
        // There is nothing before the first frame to restore, so dispose 2 clears its region
        // there.
        const int dispose = i == 0 && fr.dispose == 2 ? 1 : fr.dispose;
        for (std::uint32_t y = 0; y < fr.h && dispose; ++y)
            for (std::uint32_t x = 0; x < fr.w; ++x) {
                const std::size_t at = ((std::size_t(fr.y + y) * a.width) + fr.x + x) * 4;
                for (int c = 0; c < 4; ++c) canvas[at + std::size_t(c)] = dispose == 1 ? 0 : before[at + std::size_t(c)];
            }
    }
    return e;
}

Bytes noise(std::size_t n, std::uint32_t seed, bool alphaOf3 = false) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Wraps modulo 2^32, so a seed gives the same bytes on each run. The byte comes from bits
        // 16 to 23, as the low bits of such a generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        b[i] = std::uint8_t(seed >> 16);
        // Alpha of 0, 128 or 255 on every fourth byte.
        if (alphaOf3 && i % 4 == 3) b[i] = std::uint8_t(b[i] % 3 == 0 ? 0 : b[i] % 3 == 1 ? 128 : 255);
    }
    return b;
}

// RGBA: the image is the first frame; later frames in regions, laid over
// and replacing, each disposed of in its own way.
Animation rgbaAnimation() {
    Animation a;
    a.loops = 2;
    Bytes opaque = noise(6 * 4 * 4, 7);
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    a.frames.push_back({6, 4, 0, 0, 1, 10, 0, 0, opaque});
    // Covers columns 2 to 4 of rows 1 and 2 and clears them afterwards, which leaves transparent
    // pixels in row 2 for the last frame to lie over.
    a.frames.push_back({3, 2, 2, 1, 20, 1000, 1, 1, noise(3 * 2 * 4, 11, true)});
    a.frames.push_back({2, 2, 0, 2, 0, 0, 0, 0, noise(2 * 2 * 4, 13, true)});
    a.frames.push_back({1, 1, 5, 3, 65535, 1000, 2, 1, {9, 8, 7, 255}});
    // Over pixels opaque, transparent and in between.
    a.frames.push_back({6, 1, 0, 2, 3, 100, 0, 1, noise(6 * 1 * 4, 17, true)});
    return a;
}

// Palette with transparency, the image not one of the frames: the frames'
// own PNGs take the file's palette.
Animation paletteAnimation() {
    Animation a;
    a.width = 5, a.height = 3;
    a.colourType = 3;
    a.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 40, 50, 60};
    a.alphas = {255, 0, 200};
    a.defaultIsFrame = false;
    // Index 3 throughout, a colour that would stand out if the hidden image were taken for a
    // frame.
    a.hiddenImage = Bytes(15, 3);
    Bytes first(15), second(6);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = std::uint8_t(i % 4);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = std::uint8_t((i * 3) % 4);
    a.frames.push_back({5, 3, 0, 0, 1, 0, 2, 0, first});
    a.frames.push_back({3, 2, 1, 1, 7, 70, 0, 1, second});
    return a;
}

PictureFixture validApng(const std::string& name, const Animation& a) {
    PictureFixture f;
    f.name = name;
    f.bytes = encode(a);
    // A still reading of the file is expected to give the first frame as shown, so for the palette
    // animation not the hidden image.
    f.expected = compose(a).frames[0];
    return f;
}

}  // namespace

std::vector<PictureFixture> apngFixtures() {
    std::vector<PictureFixture> all;
    all.push_back(validApng("apng-rgba.png", rgbaAnimation()));
    all.push_back(validApng("apng-palette.png", paletteAnimation()));
    const Animation a = rgbaAnimation();
    {
        Faults f;
        // Chunk 3 is the second half of the third frame, due as 6: fcTL 0, fcTL 1, fdAT 2 and 3,
        // fcTL 4, fdAT 5, then this one.
        f.sequenceSkip = 3;
        all.push_back(hostile("apng-sequence.png", encode(a, f), "bad APNG: sequence number 7 where 6 was due"));
    }
    {
        Animation outside = a;
        outside.frames[2].x = 5;  // 2 x 2 at 5, 2
        all.push_back(hostile("apng-outside.png", encode(outside), "bad APNG: frame 3 (2 x 2 at 5, 2) lies outside"));
    }
    {
        Animation dispose = a;
        dispose.frames[1].dispose = 3;
        all.push_back(hostile("apng-dispose.png", encode(dispose), "bad APNG: frame 2 has dispose op 3"));
    }
    {
        Faults f;
        f.declared = 6;
        all.push_back(hostile("apng-count.png", encode(a, f), "bad APNG: its acTL gives 6 frames, the file holds 5"));
    }
    {
        Faults f;
        f.declared = 0x7fffffff;
        all.push_back(hostile("apng-too-many-frames.png", encode(a, f), "together are more than the limit of"));
    }
    {
        Faults f;
        f.badCrcFrame = 2;
        all.push_back(hostile("apng-crc.png", encode(a, f), "fdAT: CRC error"));
    }
    {
        Faults f;
        f.corruptData = true;
        all.push_back(hostile("apng-corrupt-frame.png", encode(a, f), "bad PNG"));
    }
    {
        Bytes cut = encode(a);
        // Takes the 12 bytes of IEND and 28 bytes before them.
        cut.resize(cut.size() - 40);
        all.push_back(hostile("apng-truncated.png", cut, "the file ends before the picture does"));
    }
    {
        Animation first = a;
        // The region still fits the canvas, 1 + 5 = 6, so its size is what differs from the 6 x 4
        // image; the samples shrink to match.
        first.frames[0].x = 1, first.frames[0].w = 5;
        first.frames[0].samples.resize(5 * 4 * 4);
        all.push_back(hostile("apng-first-frame.png", encode(first), "the first frame, the image itself, is not of the"));
    }
    return all;
}

ApngExpected apngExpected(const std::string& name) {
    if (name == "apng-rgba.png") return compose(rgbaAnimation());
    if (name == "apng-palette.png") return compose(paletteAnimation());
    throw std::runtime_error("no APNG fixture " + name);
}

}  // namespace pixhost::fixtures
