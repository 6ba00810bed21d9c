#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <deque>
#include <exception>
#include <map>

#include "threads.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pixhost {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFilters = 5;  // None .. Paeth
// The pixels of a row filtered at a time; wider rows are done in segments.
constexpr std::size_t kSegmentPixels = 65536;
// Bytes of filtered rows given to deflate at a time, at least.
constexpr std::size_t kDeflateInput = 128 * 1024;
// A strip's filter is tried on about 1/kTrialShare of its rows, in bands of
// about kTrialBand bytes.
constexpr std::size_t kTrialShare = 8, kTrialBand = 32 * 1024;
// A strip whose sample deflates at level 1 to at least kNoisyShare of its
// bytes tries its level on every kLevelTrialStep-th of those bands.
constexpr double kNoisyShare = 0.45;
constexpr std::size_t kLevelTrialStep = 2;
// The data bytes of an IDAT chunk, at most.
constexpr std::size_t kChunkData = 256 * 1024;

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

// ---- Row filters -------------------------------------------------------
// a: the byte bpp to the left, b: the byte above, c: the byte above a.

inline std::uint8_t paethOf(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

template <PngFilter F>
inline std::uint8_t predict(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    if constexpr (F == PngFilter::None) return 0;
    if constexpr (F == PngFilter::Sub) return a;
    if constexpr (F == PngFilter::Up) return b;
    if constexpr (F == PngFilter::Average) return std::uint8_t((a + b) >> 1);
    if constexpr (F == PngFilter::Paeth) return paethOf(a, b, c);
    return 0;
}

#ifdef __SSE2__
inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// Paeth's predictor on eight bytes held in 16-bit lanes.
inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

template <PngFilter F>
inline __m128i predict16(__m128i a, __m128i b, __m128i c) {
    if constexpr (F == PngFilter::None) return _mm_setzero_si128();
    if constexpr (F == PngFilter::Sub) return a;
    if constexpr (F == PngFilter::Up) return b;
    if constexpr (F == PngFilter::Average)
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    if constexpr (F == PngFilter::Paeth) {
        const __m128i z = _mm_setzero_si128();
        const __m128i lo = paeth8(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
        const __m128i hi = paeth8(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
        return _mm_packus_epi16(lo, hi);
    }
    return _mm_setzero_si128();
}
#endif

// Filters n bytes of a row, cur and prev being the same bytes of this row
// and of the one above. At the row's start the bytes to the left count as
// 0; elsewhere the bpp bytes before cur and prev are read.
template <PngFilter F>
void filterBytes(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n, std::size_t bpp,
                 bool rowStart) {
    std::size_t i = 0;
    if (rowStart)
        for (; i < bpp && i < n; ++i) out[i] = std::uint8_t(cur[i] - predict<F>(0, prev[i], 0));
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) {
        const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m128i x = load(cur + i);
        const __m128i p = predict16<F>(load(cur + i - bpp), load(prev + i), load(prev + i - bpp));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, p));
    }
#endif
    for (; i < n; ++i) out[i] = std::uint8_t(cur[i] - predict<F>(cur[i - bpp], prev[i], prev[i - bpp]));
}

void filterBytes(PngFilter f, const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
                 std::size_t bpp, bool rowStart) {
    switch (f) {
        case PngFilter::None: std::memcpy(out, cur, n); return;
        case PngFilter::Sub: return filterBytes<PngFilter::Sub>(cur, prev, out, n, bpp, rowStart);
        case PngFilter::Up: return filterBytes<PngFilter::Up>(cur, prev, out, n, bpp, rowStart);
        case PngFilter::Average: return filterBytes<PngFilter::Average>(cur, prev, out, n, bpp, rowStart);
        case PngFilter::Paeth: return filterBytes<PngFilter::Paeth>(cur, prev, out, n, bpp, rowStart);
        case PngFilter::Adaptive:
        case PngFilter::Trial: break;
    }
}

// The sum of the bytes' absolute values as signed bytes.
std::uint64_t signedSum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i z = _mm_setzero_si128();
    __m128i acc = z;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(z, v)), z));
    }
    sum = std::uint64_t(_mm_cvtsi128_si32(acc)) + std::uint64_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#endif
    for (; i < n; ++i) sum += std::min<unsigned>(p[i], 256u - p[i]);
    return sum;
}

// ---- The plan ----------------------------------------------------------

struct Plan {
    PngRows rows;
    int level = 0;      // of the zlib header and the colour profile
    bool chooseLevel = false;  // each strip tries kPngStripLevels
    std::vector<int>* stripLevels = nullptr;
    PngFilter filter = PngFilter::None;
    std::size_t bpp = 0, rowBytes = 0, line = 0;  // line: the filter byte and the row
    std::size_t segmentPixels = 0;
    std::size_t stripRows = 0, strips = 0;
    // The row that rows.top holds: 0 for the whole picture, a strip's first
    // row less one (the row above it) for a strip held on its own.
    std::size_t firstRow = 0;

    std::size_t stripBegin(std::size_t s) const { return s * stripRows; }
    std::size_t stripEnd(std::size_t s) const { return std::min<std::size_t>((s + 1) * stripRows, rows.height); }
    // Row y's first byte, in unsigned arithmetic: on a 32-bit system a
    // picture may take more than 2 GiB.
    const std::uint8_t* row(std::size_t y) const {
        y -= firstRow;
        return rows.stride >= 0 ? rows.top + y * std::size_t(rows.stride) : rows.top - y * std::size_t(-rows.stride);
    }
};

// The zlib header for the level (window of 32 KiB; FLEVEL as zlib sets it).
void zlibHeader(int level, std::uint8_t* out) {
    const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78, flg = flevel << 6;
    out[0] = std::uint8_t(cmf);
    out[1] = std::uint8_t(flg + 31 - (cmf * 256 + flg) % 31);
}

// ---- One strip ---------------------------------------------------------

// What a strip gives: its complete IDAT chunks (unless they were written at
// once), and its last chunk still open, to which the last strip adds the
// stream's checksum.
struct StripOutput {
    std::vector<Bytes> chunks;
    Bytes open;  // length (not yet set), type and data; room for 8 bytes more
    std::size_t openData = 0;
    uLong openCrc = 0;  // of the open chunk's type and data
    uLong adler = 0;
    std::size_t length = 0;  // the strip's uncompressed bytes
};

class StripCoder {
public:
    // `stream`: where complete chunks are written at once; none: they are kept.
    StripCoder(const Plan& plan, const WriteFn* stream) : plan_(plan), stream_(stream) {
        const std::size_t segment = plan.segmentPixels * plan.bpp;
        for (auto& b : rowCache_) b.bytes.resize(plan.bpp + segment);
        zeros_.assign(plan.bpp + segment, 0);
        if (plan.filter == PngFilter::Adaptive || plan.filter == PngFilter::Trial)
            for (auto& c : candidates_) c.resize(segment);
        pending_.resize(std::max(kDeflateInput, segment + 1));
    }
    ~StripCoder() {
        if (zReady_) deflateEnd(&z_);
        if (trialReady_) deflateEnd(&trial_);
    }
    StripCoder(const StripCoder&) = delete;
    StripCoder& operator=(const StripCoder&) = delete;

    StripOutput code(std::size_t strip) {
        out_ = StripOutput{};
        out_.adler = adler32(0, Z_NULL, 0);
        startChunk();
        if (strip == 0) {
            zlibHeader(plan_.level, out_.open.data() + 8);
            out_.openData = 2;
        }
        trialShare_ = -1;
        const PngFilter f = plan_.filter == PngFilter::Trial ? trialFilter(strip) : plan_.filter;
        // Filtered rows deflate smaller with zlib's strategy for them.
        const int strategy = f == PngFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
        const int level = plan_.chooseLevel ? trialLevel(strip, f, strategy) : plan_.level;
        if (plan_.stripLevels) (*plan_.stripLevels)[strip] = level;
        if (zReady_) deflateEnd(&z_);
        zReady_ = false;
        const int r = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, strategy);
        if (r == Z_MEM_ERROR) throw std::bad_alloc();
        if (r != Z_OK) throw std::runtime_error("zlib cannot start to compress");
        zReady_ = true;
        const auto room = [this](std::size_t n) { return reserve(n); };
        for (std::size_t y = plan_.stripBegin(strip); y < plan_.stripEnd(strip); ++y)
            filterRow(y, f, room, plan_.rows.width);
        deflatePending(strip + 1 == plan_.strips ? Z_FINISH : Z_SYNC_FLUSH);
        out_.openCrc = crc32(0, out_.open.data() + 4, uInt(4 + out_.openData));
        return std::move(out_);
    }

private:
    struct CachedRow {
        Bytes bytes;
        std::size_t y = 0, x = 0, n = 0;
        bool valid = false;
    };

    // Bytes of pixels [x, x + n) of row y as PNG lays them out, with the
    // pixel before them unless x is 0.
    const std::uint8_t* rowBytes(std::size_t y, std::size_t x, std::size_t n) {
        const std::uint8_t* src = plan_.row(y);
        if (plan_.rows.alpha && !plan_.rows.bgr && !plan_.rows.grey) return src + x * 4;
        // The row given last is never the one replaced: a row and the one
        // above it are in use together.
        for (int k = 0; k < 2; ++k) {
            const CachedRow& c = rowCache_[k];
            if (c.valid && c.y == y && c.x == x && c.n == n) {
                next_ = k ^ 1;
                return c.bytes.data() + plan_.bpp;
            }
        }
        CachedRow& c = rowCache_[next_];
        next_ ^= 1;
        c.y = y, c.x = x, c.n = n, c.valid = true;
        const std::size_t from = x ? x - 1 : x, bpp = plan_.bpp;
        std::uint8_t* dst = c.bytes.data() + bpp - (x - from) * bpp;
        src += from * 4;
        const std::size_t count = n + (x - from);
        if (plan_.rows.grey) {
            for (std::size_t i = 0; i < count; ++i, src += 4, dst += bpp) {
                dst[0] = src[1];
                if (bpp == 2) dst[1] = src[3];
            }
        } else if (plan_.rows.bgr) {
            for (std::size_t i = 0; i < count; ++i, src += 4, dst += bpp) {
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
                if (bpp == 4) dst[3] = src[3];
            }
        } else {
            // Four bytes copied for each pixel, the fourth overwritten by the next.
            for (std::size_t i = 0; i + 1 < count; ++i) std::memcpy(dst + i * 3, src + i * 4, 4);
            std::memcpy(dst + (count - 1) * 3, src + (count - 1) * 4, 3);
        }
        return c.bytes.data() + bpp;
    }

    const std::uint8_t* aboveBytes(std::size_t y, std::size_t x, std::size_t n) {
        return y == 0 ? zeros_.data() + plan_.bpp : rowBytes(y - 1, x, n);
    }

    // Filters the first `width` pixels of row y with f (Adaptive: the
    // filter of the smallest sum) into the bytes that room(n) gives.
    template <class Room>
    void filterRow(std::size_t y, PngFilter f, Room&& room, std::size_t width) {
        const std::size_t bpp = plan_.bpp, seg = plan_.segmentPixels;
        if (f == PngFilter::Adaptive) {
            std::uint64_t sums[kFilters] = {};
            for (std::size_t x = 0; x < width; x += seg) {
                const std::size_t n = std::min(seg, width - x) * bpp;
                const std::uint8_t* prev = aboveBytes(y, x, n / bpp);
                const std::uint8_t* cur = rowBytes(y, x, n / bpp);
                sums[0] += signedSum(cur, n);
                for (std::size_t k = 1; k < kFilters; ++k) {
                    filterBytes(PngFilter(k), cur, prev, candidates_[k].data(), n, bpp, x == 0);
                    sums[k] += signedSum(candidates_[k].data(), n);
                }
            }
            std::size_t best = 0;
            for (std::size_t k = 1; k < kFilters; ++k)
                if (sums[k] < sums[best]) best = k;
            f = PngFilter(best);
            if (width <= seg) {  // the candidates are the whole row
                const std::size_t n = width * bpp;
                std::uint8_t* dst = room(1 + n);
                dst[0] = std::uint8_t(best);
                std::memcpy(dst + 1, best == 0 ? rowBytes(y, 0, width) : candidates_[best].data(), n);
                return;
            }
        }
        *room(1) = std::uint8_t(f);
        for (std::size_t x = 0; x < width; x += seg) {
            const std::size_t n = std::min(seg, width - x) * bpp;
            const std::uint8_t* prev = aboveBytes(y, x, n / bpp);
            const std::uint8_t* cur = rowBytes(y, x, n / bpp);
            filterBytes(f, cur, prev, room(n), n, bpp, x == 0);
        }
    }

    // Where a strip's trials look: bands of rows evenly spaced over the
    // strip, about 1/kTrialShare of its bytes, of at most kTrialBand bytes of
    // each row.
    struct Sample {
        std::size_t y0 = 0, rows = 0, pixels = 0, bandRows = 0, bands = 0;
        std::size_t bytes() const { return bands * bandRows * (1 + pixels * bpp); }
        std::size_t bpp = 0;
        std::size_t bandStart(std::size_t b) const {
            return y0 + (bands > 1 ? (rows - bandRows) * b / (bands - 1) : 0);
        }
    };

    Sample sampleOf(std::size_t strip) const {
        Sample s;
        s.bpp = plan_.bpp;
        s.y0 = plan_.stripBegin(strip);
        s.rows = plan_.stripEnd(strip) - s.y0;
        s.pixels = std::min<std::size_t>(plan_.rows.width, std::max<std::size_t>(1, kTrialBand / plan_.bpp));
        const std::size_t line = 1 + s.pixels * plan_.bpp;
        const std::size_t sample = std::clamp<std::size_t>(s.rows * plan_.line / kTrialShare / line, 1, s.rows);
        s.bandRows = std::min(sample, std::max<std::size_t>(1, kTrialBand / line));
        s.bands = (sample + s.bandRows - 1) / s.bandRows;
        return s;
    }

    // The bytes that the sample's bands (every step-th of them) deflate to,
    // filtered with f, at a level and strategy.
    uLong trialSize(const Sample& s, std::size_t step, PngFilter f, int level, int strategy) {
        if (!trialReady_) {
            const int r = deflateInit2(&trial_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            if (r == Z_MEM_ERROR) throw std::bad_alloc();
            if (r != Z_OK) throw std::runtime_error("zlib cannot start to compress");
            trialReady_ = true;
            trialIn_.reserve(std::max(kDeflateInput, 1 + s.pixels * plan_.bpp));
            trialOut_.resize(64 * 1024);
        }
        // The rows tried are deflated a buffer at a time, their output counted.
        const auto deflateTried = [this](int flush) {
            trial_.next_in = trialIn_.data();
            trial_.avail_in = uInt(trialIn_.size());
            do {
                trial_.next_out = trialOut_.data();
                trial_.avail_out = uInt(trialOut_.size());
                deflate(&trial_, flush);
            } while (trial_.avail_out == 0);
            trialIn_.clear();
        };
        const auto room = [&](std::size_t n) {
            if (trialIn_.size() + n > trialIn_.capacity()) deflateTried(Z_NO_FLUSH);
            trialIn_.resize(trialIn_.size() + n);
            return trialIn_.data() + trialIn_.size() - n;
        };
        deflateReset(&trial_);
        deflateParams(&trial_, level, strategy);
        trialIn_.clear();
        for (std::size_t b = 0; b < s.bands; b += step) {
            const std::size_t from = s.bandStart(b);
            for (std::size_t y = from; y < from + s.bandRows; ++y) filterRow(y, f, room, s.pixels);
        }
        deflateTried(Z_FINISH);
        return trial_.total_out;
    }

    // The filter for a strip: of Adaptive, None and Up, the one whose
    // sample deflates smallest at level 1 (the first of equals).
    PngFilter trialFilter(std::size_t strip) {
        const Sample s = sampleOf(strip);
        PngFilter best = PngFilter::Adaptive;
        uLong bestSize = ~uLong(0);
        for (PngFilter c : {PngFilter::Adaptive, PngFilter::None, PngFilter::Up}) {
            const uLong size = trialSize(s, 1, c, 1, Z_DEFAULT_STRATEGY);
            if (size < bestSize) bestSize = size, best = c;
        }
        trialShare_ = double(bestSize) / double(s.bytes());
        return best;
    }

    // The level for a strip filtered with f. Where deflate finds much to
    // take away (smooth areas, flat colours, text), the longer searches of
    // level 6 pay; where noise leaves it little, level 4's shorter ones
    // find as much, and the strip takes level 4 when its part of the sample
    // deflates no larger there than at level 6.
    int trialLevel(std::size_t strip, PngFilter f, int strategy) {
        const Sample s = sampleOf(strip);
        if (trialShare_ < 0) trialShare_ = double(trialSize(s, 1, f, 1, Z_DEFAULT_STRATEGY)) / double(s.bytes());
        if (trialShare_ < kNoisyShare) return kPngStripLevels[1];
        const std::size_t step = std::min(kLevelTrialStep, s.bands);
        const uLong fast = trialSize(s, step, f, kPngStripLevels[0], strategy);
        return fast <= trialSize(s, step, f, kPngStripLevels[1], strategy) ? kPngStripLevels[0] : kPngStripLevels[1];
    }

    // Room for n more bytes of filtered rows.
    std::uint8_t* reserve(std::size_t n) {
        if (used_ + n > pending_.size()) deflatePending(Z_NO_FLUSH);
        std::uint8_t* p = pending_.data() + used_;
        used_ += n;
        return p;
    }

    void deflatePending(int flush) {
        out_.adler = adler32(out_.adler, pending_.data(), uInt(used_));
        out_.length += used_;
        z_.next_in = pending_.data();
        z_.avail_in = uInt(used_);
        for (;;) {
            // A flush needs a few bytes of room, or it would be marked twice.
            if (kChunkData - out_.openData < 16) closeChunk();
            const uInt room = uInt(kChunkData - out_.openData);
            z_.next_out = out_.open.data() + 8 + out_.openData;
            z_.avail_out = room;
            const int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) throw std::runtime_error("zlib cannot compress");
            out_.openData += room - z_.avail_out;
            if (z_.avail_out != 0 && z_.avail_in == 0 && (flush != Z_FINISH || r == Z_STREAM_END)) break;
        }
        used_ = 0;
    }

    void startChunk() {
        out_.open.resize(8 + kChunkData + 8);
        std::memcpy(out_.open.data() + 4, "IDAT", 4);
        out_.openData = 0;
    }

    void closeChunk() {
        Bytes& c = out_.open;
        const std::size_t n = out_.openData;
        put32(c.data(), std::uint32_t(n));
        put32(c.data() + 8 + n, std::uint32_t(crc32(0, c.data() + 4, uInt(4 + n))));
        c.resize(12 + n);
        if (stream_)
            (*stream_)(c.data(), c.size());
        else
            out_.chunks.push_back(std::move(c));
        c = Bytes();
        startChunk();
    }

    const Plan& plan_;
    const WriteFn* stream_;
    z_stream z_{};
    bool zReady_ = false;
    z_stream trial_{};
    bool trialReady_ = false;
    Bytes trialIn_, trialOut_;
    double trialShare_ = -1;  // the strip's sample deflated at level 1, against its bytes
    CachedRow rowCache_[2];
    int next_ = 0;
    Bytes zeros_;
    Bytes candidates_[kFilters];
    Bytes pending_;
    std::size_t used_ = 0;
    StripOutput out_;
};

// ---- The file ----------------------------------------------------------

void writeChunk(const WriteFn& write, const char* type, const std::uint8_t* data, std::size_t n) {
    std::uint8_t head[8];
    put32(head, std::uint32_t(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (n) crc = crc32(crc, data, uInt(n));
    std::uint8_t tail[4];
    put32(tail, std::uint32_t(crc));
    write(head, 8);
    if (n) write(data, n);
    write(tail, 4);
}

bool goodProfileName(const std::string& name) {
    if (name.empty() || name.size() > 79 || name.front() == ' ' || name.back() == ' ') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 32 && c <= 126) || c >= 161)) return false;
        if (c == ' ' && name[i + 1] == ' ') return false;
    }
    return true;
}

void writeProfile(const WriteFn& write, const std::vector<std::uint8_t>& profile, const std::string& name, int level) {
    Bytes data(name.begin(), name.end());
    data.push_back(0);  // the name's end
    data.push_back(0);  // compression method: zlib
    const std::size_t at = data.size();
    uLong size = compressBound(uLong(profile.size()));
    data.resize(at + size);
    const int r = compress2(data.data() + at, &size, profile.data(), uLong(profile.size()), level);
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
    if (r != Z_OK) throw std::runtime_error("zlib cannot compress the colour profile");
    data.resize(at + size);
    writeChunk(write, "iCCP", data.data(), data.size());
}

void finishStrip(const WriteFn& write, StripOutput& out, bool last, uLong adler) {
    for (const Bytes& c : out.chunks) write(c.data(), c.size());
    Bytes& c = out.open;
    std::size_t n = out.openData;
    uLong crc = out.openCrc;
    if (last) {
        put32(c.data() + 8 + n, std::uint32_t(adler));
        crc = crc32(crc, c.data() + 8 + n, 4);
        n += 4;
    }
    if (n == 0) return;  // nothing in it: no chunk
    put32(c.data(), std::uint32_t(n));
    put32(c.data() + 8 + n, std::uint32_t(crc));
    write(c.data(), 12 + n);
}

}  // namespace

PngFilter defaultPngFilter(int level) { return level == 0 ? PngFilter::None : PngFilter::Trial; }

namespace {

// The plan of the file, and its chunks up to the first IDAT written.
Plan startPng(const WriteFn& write, const PngRows& rows, const PngWriteOptions& options) {
    if ((options.level < 0 || options.level > 9) && options.level != kChosenPngLevel)
        throw std::invalid_argument("the PNG level must be 0 to 9, not " + std::to_string(options.level));
    constexpr std::uint32_t kLargest = 0x7fffffff;
    if (rows.width == 0 || rows.height == 0 || rows.width > kLargest || rows.height > kLargest)
        throw std::invalid_argument("a PNG cannot be " + std::to_string(rows.width) + " x " +
                                    std::to_string(rows.height) + " pixels");
    Plan plan;
    plan.rows = rows;
    plan.chooseLevel = options.level == kChosenPngLevel;
    plan.level = plan.chooseLevel ? kPngStripLevels[std::size(kPngStripLevels) - 1] : options.level;
    plan.filter = options.filter.value_or(defaultPngFilter(plan.level));
    plan.bpp = (rows.grey ? 1 : 3) + (rows.alpha ? 1 : 0);
    // A strip's length is a signed 32-bit number for zlib's checksum
    // arithmetic on every build: a row (and so a strip) stays below 2^31.
    if (std::uint64_t(rows.width) * plan.bpp > std::uint64_t(kLargest) - 1)
        throw std::invalid_argument("a PNG row of " + std::to_string(rows.width) + " pixels is too long");
    plan.rowBytes = std::size_t(rows.width) * plan.bpp;
    plan.line = plan.rowBytes + 1;
    plan.segmentPixels = std::min<std::size_t>(rows.width, kSegmentPixels);
    const std::size_t stripBytes =
        std::min<std::size_t>(options.stripBytes ? options.stripBytes : kPngStripBytes, std::size_t(1) << 30);
    plan.stripRows = std::max<std::size_t>(1, stripBytes / plan.line);
    plan.strips = (rows.height + plan.stripRows - 1) / plan.stripRows;
    if (options.stripLevels) {
        options.stripLevels->assign(plan.strips, plan.level);
        plan.stripLevels = options.stripLevels;
    }
    if (options.iccProfile && !goodProfileName(options.iccName))
        throw std::invalid_argument("'" + options.iccName + "' cannot name a colour profile in a PNG");

    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    write(kSignature, 8);
    std::uint8_t ihdr[13];
    put32(ihdr, rows.width);
    put32(ihdr + 4, rows.height);
    ihdr[8] = 8;                    // bits per channel
    ihdr[9] = std::uint8_t((rows.grey ? 0 : 2) | (rows.alpha ? 4 : 0));  // grey 0, RGB 2, alpha + 4
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, filter method 0, not interlaced
    writeChunk(write, "IHDR", ihdr, sizeof ihdr);
    if (options.iccProfile) writeProfile(write, *options.iccProfile, options.iccName, plan.level);
    if (options.exif) {
        if (options.exif->size() > kLargest) throw std::invalid_argument("the EXIF is too large for a PNG");
        writeChunk(write, "eXIf", options.exif->data(), options.exif->size());
    }

    return plan;
}

}  // namespace

void writePngRows(const WriteFn& write, const PngRows& rows, const PngWriteOptions& options) {
    const Plan plan = startPng(write, rows, options);
    const std::size_t stripLength = plan.stripRows * plan.line;
    const std::size_t groupBytes = options.groupBytes ? options.groupBytes : kPngGroupBytes;
    const std::size_t perGroup = options.runner ? std::max<std::size_t>(1, groupBytes / stripLength) : 1;
    uLong adler = adler32(0, Z_NULL, 0);
    auto finish = [&](StripOutput& out, std::size_t strip) {
        adler = adler32_combine(adler, out.adler, z_off_t(out.length));
        finishStrip(write, out, strip + 1 == plan.strips, adler);
    };
    for (std::size_t first = 0; first < plan.strips; first += perGroup) {
        const std::size_t n = std::min(perGroup, plan.strips - first);
        if (n == 1) {
            // On this thread, its chunks written as they are made.
            StripCoder coder(plan, &write);
            StripOutput out = coder.code(first);
            finish(out, first);
            continue;
        }
        std::vector<StripOutput> outs(n);
        options.runner(n, [&](std::size_t i) {
            StripCoder coder(plan, nullptr);
            outs[i] = coder.code(first + i);
        });
        for (std::size_t i = 0; i < n; ++i) {
            finish(outs[i], first + i);
            outs[i] = StripOutput();
        }
    }
    writeChunk(write, "IEND", nullptr, 0);
}

// ---- Rows as they come -------------------------------------------------

struct PngRowWriter::Plan : pixhost::Plan {
    explicit Plan(const pixhost::Plan& plan) : pixhost::Plan(plan) {}
};

struct PngRowWriter::Strip {
    std::size_t index = 0;
    Bytes rows;  // the strip's rows as given (4 bytes a pixel), after the row above it
    StripOutput out;
};

struct PngRowWriter::State {
    Mutex mutex;
    Condition changed;
    std::deque<std::unique_ptr<Strip>> waiting;         // strips to code, in order
    std::map<std::size_t, std::unique_ptr<Strip>> done;  // coded strips not yet written
    std::size_t inFlight = 0;                            // strips given and not yet written
    bool closing = false;
    std::exception_ptr failure;
    std::vector<std::unique_ptr<Thread>> threads;
};

PngRowWriter::PngRowWriter(const WriteFn& write, const PngRows& shape, const PngWriteOptions& options,
                           unsigned threads)
    : write_(write), state_(std::make_unique<State>()) {
    plan_ = std::make_unique<Plan>(startPng(write, shape, options));
    plan_->rows.top = nullptr;
    plan_->rows.stride = std::ptrdiff_t(std::size_t(shape.width) * 4);
    adler_ = adler32(0, Z_NULL, 0);
    maxInFlight_ = threads > 1 ? 2 * std::size_t(threads) : 0;
    for (unsigned t = 0; maxInFlight_ && t < threads; ++t) {
        try {
            state_->threads.push_back(std::make_unique<Thread>([this] { work(); }));
        } catch (...) {
            if (state_->threads.empty()) maxInFlight_ = 0;  // on this thread, then
            break;
        }
    }
}

PngRowWriter::~PngRowWriter() { stop(); }

void PngRowWriter::stop() {
    {
        Lock held(state_->mutex);
        state_->closing = true;
        state_->changed.notifyAll();
    }
    state_->threads.clear();
}

std::size_t PngRowWriter::memoryFor(std::uint32_t width, unsigned threads) {
    const std::size_t line = std::size_t(width) * 4 + 1;
    const std::size_t rows = std::max<std::size_t>(1, kPngStripBytes / line) + 1;
    const std::size_t strip = rows * std::size_t(width) * 4;
    // Each strip held while it is coded, with its output, and a coder's own
    // buffers (zlib's window and hash, a row cache, the candidates).
    const std::size_t coder = (std::size_t(1) << 20) + 8 * std::min<std::size_t>(width, kSegmentPixels) * 4;
    const std::size_t strips = threads > 1 ? 2 * std::size_t(threads) + 1 : 1;
    return strips * (strip + strip / 2) + std::max(1u, threads) * coder;
}

void PngRowWriter::work() {
    for (;;) {
        std::unique_ptr<Strip> strip;
        {
            Lock held(state_->mutex);
            while (!state_->closing && state_->waiting.empty()) state_->changed.wait(state_->mutex);
            if (state_->waiting.empty()) return;
            strip = std::move(state_->waiting.front());
            state_->waiting.pop_front();
        }
        try {
            code(*strip, nullptr);
        } catch (...) {
            Lock held(state_->mutex);
            if (!state_->failure) state_->failure = std::current_exception();
            strip->rows = Bytes();
        }
        Lock held(state_->mutex);
        strip->rows = Bytes();
        const std::size_t index = strip->index;
        state_->done[index] = std::move(strip);
        state_->changed.notifyAll();
    }
}

void PngRowWriter::code(Strip& strip, const WriteFn* stream) {
    pixhost::Plan plan = *plan_;
    plan.rows.top = strip.rows.data();
    plan.firstRow = strip.index == 0 ? 0 : plan.stripBegin(strip.index) - 1;
    StripCoder coder(plan, stream);
    strip.out = coder.code(strip.index);
}

void PngRowWriter::finishOne(Strip& strip) {
    adler_ = adler32_combine(adler_, strip.out.adler, z_off_t(strip.out.length));
    finishStrip(write_, strip.out, strip.index + 1 == plan_->strips, adler_);
}

void PngRowWriter::writeReady(bool all) {
    for (;;) {
        std::unique_ptr<Strip> strip;
        {
            Lock held(state_->mutex);
            for (;;) {
                if (state_->failure) std::rethrow_exception(state_->failure);
                const auto next = state_->done.find(written_);
                if (next != state_->done.end()) {
                    strip = std::move(next->second);
                    state_->done.erase(next);
                    break;
                }
                // Room for another strip, or nothing more to wait for.
                if (!all && state_->inFlight < maxInFlight_) return;
                if (state_->inFlight == 0) return;
                state_->changed.wait(state_->mutex);
            }
        }
        finishOne(*strip);
        ++written_;
        Lock held(state_->mutex);
        --state_->inFlight;
    }
}

void PngRowWriter::addRows(const std::uint8_t* top, std::ptrdiff_t stride, std::size_t count) {
    const std::size_t rowBytes = std::size_t(plan_->rows.width) * 4;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* row = stride >= 0 ? top + i * std::size_t(stride) : top - i * std::size_t(-stride);
        if (!current_) {
            const std::size_t strip = next_ / plan_->stripRows;
            current_ = std::make_unique<Strip>();
            current_->index = strip;
            const std::size_t rows = plan_->stripEnd(strip) - plan_->stripBegin(strip) + (strip ? 1 : 0);
            current_->rows.reserve(rows * rowBytes);
            // The row above the strip, which its first row is filtered against.
            if (strip) current_->rows.insert(current_->rows.end(), last_.begin(), last_.end());
        }
        current_->rows.insert(current_->rows.end(), row, row + rowBytes);
        ++next_;
        if (next_ == plan_->stripEnd(current_->index)) {
            if (next_ < plan_->rows.height) last_.assign(row, row + rowBytes);
            hand(std::move(current_));
        }
    }
}

void PngRowWriter::hand(std::unique_ptr<Strip> strip) {
    if (maxInFlight_ == 0) {
        code(*strip, &write_);
        finishOne(*strip);
        ++written_;
        return;
    }
    writeReady(false);
    Lock held(state_->mutex);
    ++state_->inFlight;
    state_->waiting.push_back(std::move(strip));
    state_->changed.notifyAll();
}

void PngRowWriter::finish() {
    if (next_ != plan_->rows.height) throw std::logic_error("a PNG written without all of its rows");
    writeReady(true);
    stop();
    writeChunk(write_, "IEND", nullptr, 0);
}

}  // namespace pixhost
