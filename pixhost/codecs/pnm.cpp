/*
 * Reads the PNM family, P1 to P7, into pixels of four bytes in blue, green, red, alpha order at 8
 * bits a sample, and writes such pixels back as P5, P6 or, with alpha, P7. On the way in, one
 * Source carries the read position from the header parser to the row decoder, so the header must
 * be consumed exactly before the first row is decoded. The whole-picture and row-by-row readers
 * share that parser, the scaling table and the decoder. Parsing errors travel as an internal
 * exception that the entry points turn into a Failure bearing the file's name, or into false when
 * only the size was asked for. Writing goes through one row writer, which the whole-picture
 * function calls once with all the rows.
 */
#include "pnm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "metadata.h"

namespace pixhost {
namespace {

// What is wrong with a file, before the file's name is put to it.
struct Malformed {
    // The text after "name: " in the Failure that readPnm and PnmRowReader throw; readPnmSize
    // drops it.
    std::string why;
};

// Must be called only beneath a handler for Malformed, as in readPnm, readPnmSize and
// PnmRowReader::guard; otherwise the exception would reach callers without the file's name.
[[noreturn]] void malformed(const std::string& why) { throw Malformed{why}; }

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Buffered reading through the caller's ReadFn, a byte at a time for the
// header and the plain formats, a pixel's bytes at a time for raw ones.
class Source {
public:
    explicit Source(const ReadFn& read) : read_(read), buffer_(64 * 1024) {}

    // The next byte, or -1 at the end of the file.
    int get() {
        // Bytes already buffered are served first, so the end is reported only once they are used
        // up. The -1 cannot be confused with data, since bytes come back as 0 to 255.
        if (pos_ == end_ && !refill(1)) return -1;
        return buffer_[pos_++];
    }
    int peek() {
        if (pos_ == end_ && !refill(1)) return -1;
        return buffer_[pos_];
    }
    // n bytes (at most the buffer's size) side by side; refuses at the end.
    const std::uint8_t* take(std::size_t n) {
        // The pointer is good only until the next refill, which moves the buffer's contents;
        // decodeRows therefore uses up one pixel's bytes before taking more.
        if (end_ - pos_ < n && !refill(n)) malformed("truncated PNM file");
        const std::uint8_t* p = buffer_.data() + pos_;
        pos_ += n;
        return p;
    }

private:
    // Makes at least `need` unread bytes available from the start of the buffer, or returns false
    // if the input ends first. Whatever was read before the end stays readable.
    bool refill(std::size_t need) {
        // The unread tail moves to the front, so a pixel split between two reads ends up side by
        // side. The regions may overlap, hence memmove.
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        // A ReadFn may return fewer bytes than asked for, so reading goes on until there are
        // enough; a return of 0 is taken as the end and it is not called again.
        while (end_ < need && !atEnd_) {
            const std::size_t got = read_(buffer_.data() + end_, buffer_.size() - end_);
            if (got == 0) atEnd_ = true;
            end_ += std::min(got, buffer_.size() - end_);
        }
        return end_ >= need;
    }

    // Held by reference, so the caller's ReadFn has to outlive the Source, and with it any
    // PnmRowReader.
    const ReadFn& read_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    bool atEnd_ = false;
};

// Far above any side or sample a picture can have, and far from overflow.
constexpr std::uint64_t kNumberCap = std::uint64_t(1) << 40;

// The digits of a number from the next byte on.
std::uint64_t digits(Source& in, const char* what) {
    if (!isDigit(in.peek())) malformed(std::string("the PNM header's ") + what + " is not a number");
    std::uint64_t v = 0;
    while (isDigit(in.peek())) {
        v = v * 10 + std::uint64_t(in.get() - '0');
        // Checked after each digit, so v is at most 2^40 before the next multiplication by 10 and
        // cannot wrap 64 bits.
        if (v > kNumberCap) malformed(std::string("the PNM header's ") + what + " is far too large");
    }
    return v;
}

// White space and comments ('#' to the end of the line) between tokens of
// P1 to P6.
void skipSpace(Source& in) {
    for (;;) {
        const int c = in.peek();
        if (isSpace(c)) {
            in.get();
        } else if (c == '#') {
            int d;
            // The end of the file also ends a comment; without the test for -1 the loop would
            // never finish on a file that stops inside one.
            do d = in.get();
            while (d != -1 && d != '\n' && d != '\r');
        } else {
            return;
        }
    }
}

struct Header {
    int kind = 0;  // 1 to 7, as in Pn
    // maxval stays 1 for P1 and P4, whose headers carry none, which gives scaleOf a table of two
    // entries.
    std::uint64_t width = 0, height = 0, maxval = 1;
    unsigned depth = 1;
    bool alpha = false;
};

std::uint64_t headerNumber(Source& in, const char* what) {
    skipSpace(in);
    if (in.peek() == -1) malformed("truncated PNM header");
    return digits(in, what);
}

// The upper bound keeps a sample within two bytes and the scaling table within 65536 entries;
// refusing 0 keeps scaleOf from dividing by zero.
void checkMaxval(std::uint64_t maxval) {
    if (maxval == 0 || maxval > 65535)
        malformed("PNM MAXVAL " + std::to_string(maxval) + " is not between 1 and 65535");
}

// One line of a PAM header without its line end; refuses a line past any
// field's length.
std::string pamLine(Source& in) {
    std::string line;
    for (;;) {
        const int c = in.get();
        if (c == -1) malformed("truncated PAM header");
        if (c == '\n') return line;
        if (line.size() >= 256) malformed("a PAM header line is too long");
        line += char(c);
    }
}

// Collects the fields in whatever order they come, up to ENDHDR, and checks them together
// afterwards, because depth and MAXVAL can be judged against the tuple type only once all are
// known. Leaves the source on the first byte of the samples.
void readPamHeader(Source& in, Header& h) {
    bool seen[4] = {};  // WIDTH, HEIGHT, DEPTH, MAXVAL
    std::uint64_t values[4] = {};
    std::string tupleType;
    bool typeSeen = false;
    static const char* const kFields[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    for (;;) {
        std::string line = pamLine(in);
        std::size_t a = 0;
        while (a < line.size() && isSpace(line[a])) ++a;
        std::size_t b = line.size();
        while (b > a && isSpace(line[b - 1])) --b;
        // Trimming both ends also removes the carriage return of a CR LF line end, since pamLine
        // stops only at the line feed.
        line = line.substr(a, b - a);
        if (line.empty() || line[0] == '#') continue;
        if (line == "ENDHDR") break;
        const std::size_t gap = line.find_first_of(" \t");
        const std::string key = line.substr(0, gap);
        std::string value;
        if (gap != std::string::npos) {
            std::size_t v = gap;
            while (v < line.size() && isSpace(line[v])) ++v;
            value = line.substr(v);
        }
        if (key == "TUPLTYPE") {
            if (typeSeen) malformed("the PAM header gives TUPLTYPE twice");
            typeSeen = true;
            tupleType = value;
            continue;
        }
        const auto field = std::find_if(std::begin(kFields), std::end(kFields), [&](const char* f) { return key == f; });
        if (field == std::end(kFields)) malformed("unknown PAM header field '" + key.substr(0, 40) + "'");
        const std::size_t i = std::size_t(field - std::begin(kFields));
        if (seen[i]) malformed("the PAM header gives " + key + " twice");
        // At most 12 digits, so stoull below cannot overflow and the largest value, 999999999999,
        // still fits the signed 64-bit sizes passed on later.
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return isDigit(c); }) ||
            value.size() > 12)
            malformed("the PAM header's " + key + " is not a number");
        seen[i] = true;
        values[i] = std::stoull(value);
    }
    for (std::size_t i = 0; i < 4; ++i)
        if (!seen[i]) malformed(std::string("the PAM header has no ") + kFields[i]);
    h.width = values[0];
    h.height = values[1];
    h.maxval = values[3];
    checkMaxval(h.maxval);
    const std::uint64_t depth = values[2];
    struct Type {
        const char* name;
        unsigned depth;
        bool alpha, bits;
    };
    static const Type kTypes[] = {{"BLACKANDWHITE", 1, false, true}, {"GRAYSCALE", 1, false, false},
                                  {"RGB", 3, false, false},          {"BLACKANDWHITE_ALPHA", 2, true, true},
                                  {"GRAYSCALE_ALPHA", 2, true, false}, {"RGB_ALPHA", 4, true, false}};
    // Without a tuple type the depth alone decides: 1 is grey, 2 grey and alpha, 3 RGB, 4 RGB and
    // alpha.
    if (!typeSeen) {
        if (depth < 1 || depth > 4) malformed("PAM depth " + std::to_string(depth) + " without a TUPLTYPE is not supported");
        h.depth = unsigned(depth);
        h.alpha = depth == 2 || depth == 4;
        return;
    }
    for (const Type& t : kTypes) {
        if (tupleType != t.name) continue;
        if (depth != t.depth)
            malformed("PAM tuple type " + tupleType + " with depth " + std::to_string(depth) + " (it has " +
                      std::to_string(t.depth) + ")");
        // The black and white types need MAXVAL 1. They keep 1 as white, unlike P1 and P4, because
        // scaleOf reverses its table only for those two kinds.
        if (t.bits && h.maxval != 1) malformed("PAM tuple type " + tupleType + " with MAXVAL other than 1");
        h.depth = t.depth;
        h.alpha = t.alpha;
        return;
    }
    malformed("PAM tuple type '" + tupleType.substr(0, 40) + "' is not supported");
}

// Leaves the source exactly at the samples. For P1 to P6 just one white-space byte is consumed
// after the last number, because the first byte of raw samples may itself have the value of a
// space or line feed.
Header readHeader(Source& in) {
    Header h;
    const int p = in.get(), kind = in.get();
    if (p != 'P' || kind < '1' || kind > '7') malformed("not a PNM file");
    h.kind = kind - '0';
    // Only peeked at, so the byte is still there for the P7 test, which insists on a line feed, or
    // for skipSpace.
    if (!isSpace(in.peek())) malformed("not a PNM file");
    if (h.kind == 7) {
        if (in.get() != '\n') malformed("the PAM signature is not followed by a line end");
        readPamHeader(in, h);
        return h;
    }
    h.width = headerNumber(in, "width");
    h.height = headerNumber(in, "height");
    if (h.kind != 1 && h.kind != 4) {
        h.maxval = headerNumber(in, "MAXVAL");
        checkMaxval(h.maxval);
    }
    h.depth = h.kind == 3 || h.kind == 6 ? 3 : 1;
    // One white-space byte ends the header; the plain formats' samples may
    // be preceded by more.
    if (!isSpace(in.get())) malformed("the PNM header does not end in white space");
    return h;
}

// Samples to 8 bits, rounded to nearest. A bitmap (P1, P4) has 1 for black.
std::vector<std::uint8_t> scaleOf(const Header& h) {
    std::vector<std::uint8_t> scale(std::size_t(h.maxval) + 1);
    // Adding half of maxval before dividing rounds to nearest: with maxval 1023, sample 512 gives
    // (130560 + 511) / 1023 = 128, where plain division would give 127.
    for (std::uint64_t v = 0; v <= h.maxval; ++v) scale[v] = std::uint8_t((v * 255 + h.maxval / 2) / h.maxval);
    if (h.kind == 1 || h.kind == 4) std::reverse(scale.begin(), scale.end());
    return scale;
}

// The next `count` rows of `width` pixels, the first at `top`, each next
// `stride` bytes on.
void decodeRows(Source& in, const Header& h, const std::vector<std::uint8_t>& scale, int width, std::uint8_t* top,
                std::ptrdiff_t stride, int count) {
    // P1 to P3 hold samples as text; the rest are raw, with two bytes a sample once MAXVAL passes
    // 255.
    const bool plain = h.kind <= 3;
    const std::size_t sampleBytes = h.maxval > 255 ? 2 : 1;
    // The table has maxval + 1 entries, so this test is also what keeps the index inside it.
    auto checked = [&](std::uint64_t v) {
        if (v > h.maxval)
            malformed("a PNM sample of " + std::to_string(v) + " is above MAXVAL " + std::to_string(h.maxval));
        return scale[v];
    };
    auto plainSample = [&]() -> std::uint8_t {
        skipSpace(in);
        if (in.peek() == -1) malformed("truncated PNM file");
        if (h.kind == 1) {  // one digit a pixel, spaces between them optional
            const int c = in.get();
            if (c != '0' && c != '1') malformed("a PBM pixel is not 0 or 1");
            return scale[c - '0'];
        }
        std::uint64_t v = 0;
        if (!isDigit(in.peek())) malformed("a PNM sample is not a number");
        while (isDigit(in.peek())) {
            v = v * 10 + std::uint64_t(in.get() - '0');
            // Stops at the first digit that takes v past MAXVAL, so a long run of digits cannot
            // overflow. With MAXVAL 255, "2560" stops at 256, which checked then refuses.
            if (v > h.maxval) break;
        }
        return checked(v);
    };
    std::uint8_t s[4];
    for (int y = 0; y < count; ++y) {
        std::uint8_t* out = top + std::ptrdiff_t(y) * stride;
        if (h.kind == 4) {
            // Each row starts on a new byte, with the leftmost pixel in the highest bit. A width
            // of 10 takes two bytes a row, and the low six bits of the second are ignored.
            for (int x = 0; x < width; x += 8) {
                const std::uint8_t bits = *in.take(1);
                for (int k = 0; k < 8 && x + k < width; ++k) {
                    const std::uint8_t v = scale[(bits >> (7 - k)) & 1];
                    std::uint8_t* q = out + std::size_t(x + k) * 4;
                    q[0] = q[1] = q[2] = v;
                    q[3] = 255;
                }
            }
            continue;
        }
        for (int x = 0; x < width; ++x, out += 4) {
            if (plain) {
                for (unsigned c = 0; c < h.depth; ++c) s[c] = plainSample();
            } else {
                // Taken as a whole pixel, at most 4 samples of 2 bytes. Two-byte samples are
                // big-endian: bytes 1 and 2 make 258.
                const std::uint8_t* b = in.take(h.depth * sampleBytes);
                for (unsigned c = 0; c < h.depth; ++c)
                    s[c] = checked(sampleBytes == 2 ? std::uint64_t(b[2 * c]) << 8 | b[2 * c + 1] : b[c]);
            }
            // The file's order is red, green, blue, so the colours are swapped into the picture's
            // blue, green, red. Alpha has been through the same scaling table, and is 255 where
            // the file has none.
            switch (h.depth) {
                case 1: out[0] = out[1] = out[2] = s[0], out[3] = 255; break;
                case 2: out[0] = out[1] = out[2] = s[0], out[3] = s[1]; break;
                case 3: out[0] = s[2], out[1] = s[1], out[2] = s[0], out[3] = 255; break;
                default: out[0] = s[2], out[1] = s[1], out[2] = s[0], out[3] = s[3]; break;
            }
        }
    }
}

}  // namespace

// A cheap test of the first three bytes; readHeader is stricter, taking only a line feed after P7.
bool looksLikePnm(const std::uint8_t* head, std::size_t n) {
    return n >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && isSpace(head[2]);
}

// Gives the sizes as the header states them, with no check for zero or a limit. On false, width
// and height are left as they were; exceptions from `read` itself pass through.
bool readPnmSize(const ReadFn& read, std::uint64_t& width, std::uint64_t& height) {
    Source in(read);
    try {
        const Header h = readHeader(in);
        width = h.width;
        height = h.height;
        return true;
    } catch (const Malformed&) {
        return false;
    }
}

Picture readPnm(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    Source in(read);
    Picture picture;
    try {
        const Header h = readHeader(in);
        allocatePicture(picture, std::int64_t(h.width), std::int64_t(h.height), name, maxPixels);
        picture.hasAlpha = h.alpha;
        // The file's top row goes to row(0) and each following one stride() bytes earlier in
        // memory, hence the negated stride.
        decodeRows(in, h, scaleOf(h), picture.width(), picture.row(0), -std::ptrdiff_t(picture.stride()),
                   picture.height());
    } catch (const Malformed& m) {
        throw Failure(1, name + ": " + m.why);
    }
    return picture;
}

namespace {

// Parses the header on construction, then decodes rows on demand from the same Source. Rows can
// only be had in file order, and read does not count them, so the caller must not ask for more
// than the height in all.
class PnmRowReader : public RowReader {
public:
    PnmRowReader(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) : name_(name), in_(read) {
        guard([&] {
            h_ = readHeader(in_);
            checkPictureSize(std::int64_t(h_.width), std::int64_t(h_.height), name, maxPixels);
            scale_ = scaleOf(h_);
        });
        // Narrowed to int only after checkPictureSize has had the full 64-bit values.
        width_ = int(h_.width), height_ = int(h_.height);
        metadata_.hasAlpha = h_.alpha;
        grey_ = h_.depth <= 2;
    }
    void read(std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        guard([&] { decodeRows(in_, h_, scale_, width_, top, stride, count); });
    }
    bool finish() override { return false; }

private:
    // Runs f and rethrows a Malformed as a Failure with the file's name, for the constructor and
    // read alike; other exceptions pass unchanged.
    template <class F>
    void guard(F f) {
        try {
            f();
        } catch (const Malformed& m) {
            throw Failure(1, name_ + ": " + m.why);
        }
    }
    std::string name_;
    Source in_;
    Header h_;
    std::vector<std::uint8_t> scale_;
};

// Sends the header from the constructor, so output begins before any row is given. Rows must then
// come top to bottom and add up to the height stated there, as write keeps no count.
class PnmRowWriter : public RowWriter {
public:
    PnmRowWriter(const WriteFn& write, bool alpha, int width, int height, bool grey)
        : write_(write), alpha_(alpha), grey_(grey), width_(width) {
        const unsigned channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
        const std::string sides = std::to_string(width) + " " + std::to_string(height);
        std::string header;
        // P5 and P6 have no alpha channel, so a picture with alpha becomes a PAM. A grey 2 by 3
        // picture without alpha starts "P5\n2 3\n255\n".
        if (!alpha)
            header = (grey ? "P5\n" : "P6\n") + sides + "\n255\n";
        else
            header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                     std::to_string(channels) + "\nMAXVAL 255\nTUPLTYPE " + (grey ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") +
                     "\nENDHDR\n";
        write(header.data(), header.size());
        // One packed row, reused for each row written; its size must match what write stores, 1 to
        // 4 bytes a pixel.
        line_.resize(std::size_t(width) * channels);
    }
    void write(const std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        for (int y = 0; y < count; ++y) {
            const std::uint8_t* p = top + std::ptrdiff_t(y) * stride;
            std::uint8_t* q = line_.data();
            for (int x = 0; x < width_; ++x, p += 4) {
                // Grey takes the first byte alone, relying on the caller's word that the three
                // colours are equal.
                if (grey_) {
                    *q++ = p[0];
                } else {
                    *q++ = p[2], *q++ = p[1], *q++ = p[0];
                }
                if (alpha_) *q++ = p[3];
            }
            write_(line_.data(), line_.size());
        }
    }
    void finish() override {}

private:
    WriteFn write_;
    bool alpha_, grey_;
    int width_;
    std::vector<std::uint8_t> line_;
};

}  // namespace

std::unique_ptr<RowReader> readPnmRows(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    return std::make_unique<PnmRowReader>(read, name, maxPixels);
}

std::unique_ptr<RowWriter> writePnmRows(const WriteFn& write, const Picture& metadata, int width, int height,
                                        bool grey) {
    return std::make_unique<PnmRowWriter>(write, metadata.hasAlpha, width, height, grey);
}

// Walks the rows with the same negated stride as readPnm, so the top row is written first.
void writePnm(const WriteFn& write, const Picture& picture) {
    PnmRowWriter writer(write, picture.hasAlpha, picture.width(), picture.height(), pictureIsGrey(picture));
    writer.write(picture.row(0), -std::ptrdiff_t(picture.stride()), picture.height());
}

}  // namespace pixhost
