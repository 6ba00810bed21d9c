// The vector kernels, written once against the vocabulary of an `Isa` and
// compiled once per instruction set (simd_sse2.cpp, simd_avx2.cpp,
// simd_avx512.cpp). Every
// helper here has internal linkage, so that no code built for one
// instruction set can be shared with the other at link time.
//
// Each kernel gives exactly the bytes of the plain pass in ../*.cpp; the
// differential tests hold them to it.

namespace {

using Vi = Isa::Vi;
using Vf = Isa::Vf;
using Vd = Isa::Vd;
constexpr int N = Isa::kPixels;

// A row further down the walk, for prefetching: row r + k, or the last row.
// Only a prefetch goes there: a walk over a range of rows may ask for rows
// that are not present, which never faults.
inline const std::uint8_t* rowAhead(const BitmapView& view, std::size_t r, std::size_t k) {
    const std::size_t h = heightOf(view);
    return rowAt(view, r + k < h ? r + k : h - 1);
}

// Rows a kernel that reads the following row asks for ahead of time: the
// next one into the first-level cache, and one about 32 KiB further into the
// second, so that memory keeps streaming while a row is worked on.
inline std::size_t farRows(const BitmapView& view) {
    const std::size_t stride = rowStride(view);
    return 2 + (32768 + stride - 1) / stride;
}

inline Vi keepAlpha(Vi fresh, Vi old) { return Isa::keepAlpha(fresh, old); }

// Channel ch (0 blue, 1 green, 2 red) of every pixel as a 32-bit lane.
template <int ch>
inline Vi channel(Vi x) {
    return Isa::and_(Isa::srli32<8 * ch>(x), Isa::set32(0xFF));
}

inline Vi joinChannels(Vi b, Vi g, Vi r) { return Isa::or_(Isa::or_(b, Isa::slli32<8>(g)), Isa::slli32<16>(r)); }

// ---- Division by constants ----------------------------------------------
//
// floor(x / divisor) as (x * multiplier) >> shift, for every x from 0 to
// `largest`; multiplier = ceil(2^shift / divisor). Each is proven here over
// its whole range, and the kernels use these definitions.
struct Reciprocal {
    std::uint32_t divisor, multiplier, shift, largest;
};

constexpr bool exactUpToLargest(Reciprocal d) {
    for (std::uint64_t x = 0; x <= d.largest; ++x)
        if ((x * d.multiplier) >> d.shift != x / d.divisor) return false;
    return true;
}

// A third of a sum of three channels (Grayscale) and of the Monochrome
// terms: 21846 = ceil(2^16 / 3), the high half of a 16-bit product.
constexpr Reciprocal kThird{3, 21846, 16, 3 * 255};
static_assert(kThird.multiplier == (1u << kThird.shift) / kThird.divisor + 1 && exactUpToLargest(kThird));

// A ninth of Soften's sum of nine samples: 7282 = ceil(2^16 / 9).
constexpr Reciprocal kNinth{9, 7282, 16, 9 * 255};
static_assert(kNinth.multiplier == (1u << kNinth.shift) / kNinth.divisor + 1 && exactUpToLargest(kNinth));

// An eighty-first of 9 b + a + n, two steps of Soften's chain at once (b and
// a sums of eight samples, n a rewritten value): 25891 = ceil(2^21 / 81).
constexpr Reciprocal kEightyFirst{81, 25891, 21, 9 * (8 * 255) + 8 * 255 + 255};
static_assert(kEightyFirst.multiplier == (1u << kEightyFirst.shift) / kEightyFirst.divisor + 1 &&
              exactUpToLargest(kEightyFirst));

// A 125th of floor(S / 8), S = 1000 x a Sepia channel (S <= 344505, the
// largest coefficient sum 1351 times 255): 33555 = ceil(2^22 / 125).
constexpr Reciprocal kHundredTwentyFifth{125, 33555, 22, 344505 / 8};
static_assert(kHundredTwentyFifth.multiplier == (1u << kHundredTwentyFifth.shift) / kHundredTwentyFifth.divisor + 1 &&
              exactUpToLargest(kHundredTwentyFifth));

// floor(x / 3) for 0 <= x <= 765 in the low 16 bits of each 32-bit lane.
inline Vi divide3(Vi x) {
    static_assert(kThird.shift == 16, "the high half of a 16-bit product");
    return Isa::mulhiU16(x, Isa::set32(kThird.multiplier));
}

// The rows are one run of width pixels a row, rows back to back; the tone
// filters may take it in any order.
template <typename VectorOp, typename PixelOp>
void mapAllPixels(const BitmapView& view, RowRange rows, VectorOp vectorOp, PixelOp pixelOp) {
    std::uint8_t* p = rowAt(view, rows.end - 1);
    const std::size_t count = widthOf(view) * (rows.end - rows.begin);
    std::size_t i = 0;
    for (; i + 2 * N <= count; i += 2 * N) {
        const Vi a = Isa::load(p + 4 * i), b = Isa::load(p + 4 * i + 4 * N);
        Isa::store(p + 4 * i, vectorOp(a));
        Isa::store(p + 4 * i + 4 * N, vectorOp(b));
    }
    for (; i + N <= count; i += N) Isa::store(p + 4 * i, vectorOp(Isa::load(p + 4 * i)));
    for (; i < count; ++i) pixelOp(p + 4 * i);
}

// The same, two vectors at a time, for kernels that work on 16-bit lanes.
template <typename PairOp, typename PixelOp>
void mapAllPixelPairs(const BitmapView& view, RowRange rows, PairOp pairOp, PixelOp pixelOp) {
    std::uint8_t* p = rowAt(view, rows.end - 1);
    const std::size_t count = widthOf(view) * (rows.end - rows.begin);
    std::size_t i = 0;
    Vi outA, outB;
    for (; i + 2 * N <= count; i += 2 * N) {
        pairOp(Isa::load(p + 4 * i), Isa::load(p + 4 * i + 4 * N), outA, outB);
        Isa::store(p + 4 * i, outA);
        Isa::store(p + 4 * i + 4 * N, outB);
    }
    for (; i + N <= count; i += N) {
        const Vi a = Isa::load(p + 4 * i);
        pairOp(a, a, outA, outB);
        Isa::store(p + 4 * i, outA);
    }
    for (; i < count; ++i) pixelOp(p + 4 * i);
}

// The sign of signed 16-bit lanes: all ones where negative.
inline Vi sign16(Vi v) { return Isa::srai16<15>(v); }

// s / 3 truncated toward zero for -348 <= s <= 765 in signed 16-bit lanes:
// the signed high half of s * kThird.multiplier is floor(s / 3) for s >= 0
// and one less than the truncated quotient for s < 0.
inline Vi truncatedThird16(Vi s) {
    return Isa::sub16(Isa::mulhi16(s, Isa::set16(static_cast<std::uint16_t>(kThird.multiplier))), sign16(s));
}

constexpr bool truncatedThirdExact() {
    const auto m = static_cast<std::int32_t>(kThird.multiplier);
    for (std::int32_t s = -348; s <= 765; ++s) {
        const std::int32_t high = (s * m) >> 16;  // arithmetic shift: the floor
        if (high - (s < 0 ? -1 : 0) != s / 3) return false;
    }
    return true;
}
static_assert(kThird.multiplier < 32768 && truncatedThirdExact(), "a signed 16-bit multiplier");

// ---- Brighten and Darken --------------------------------------------------
//
// For a given amount, each of them maps a channel value v through one of a
// few byte operations, decided once per call:
//   saturating add or subtract of min(amount, 255)     (no wrap possible)
//   wrapping add or subtract of the amount's low byte   (the sum stays in range)
//   wrapping add or subtract for v above a threshold T, a constant below it
//                                                       (the 32-bit sum overflows for v > T)

enum class Shift { AddSaturate, AddWrap, AddWrapAboveElse255, SubSaturate, SubWrap, SubWrapUpToElse0 };

struct ShiftPlan {
    Shift kind;
    std::uint8_t k;          // byte operand
    std::uint8_t threshold;  // T + 1: the values v >= it are the ones above T
};

ShiftPlan brightenPlan(std::int32_t amount) {
    const auto low = static_cast<std::uint8_t>(static_cast<std::uint32_t>(amount));
    if (amount < 0) return {Shift::AddWrap, low, 0};  // v + amount <= 255: low 8 bits
    if (amount <= 2147483647 - 255) return {Shift::AddSaturate, static_cast<std::uint8_t>(amount > 255 ? 255 : amount), 0};
    // v + amount wraps negative exactly for v > T = INT_MAX - amount (0..254);
    // every other v gives a sum above 255.
    const std::int32_t t = 2147483647 - amount;
    return {Shift::AddWrapAboveElse255, low, static_cast<std::uint8_t>(t + 1)};
}

ShiftPlan darkenPlan(std::int32_t amount) {
    const auto low = static_cast<std::uint8_t>(static_cast<std::uint32_t>(amount));
    if (amount >= 0) return {Shift::SubSaturate, static_cast<std::uint8_t>(amount > 255 ? 255 : amount), 0};
    // v - amount overflows (and so counts as negative) exactly for
    // v > T = INT_MAX + amount; below that it is positive: low 8 bits.
    const std::int64_t t = 2147483647LL + amount;
    if (t >= 255) return {Shift::SubWrap, low, 0};
    return {Shift::SubWrapUpToElse0, low, static_cast<std::uint8_t>(t + 1)};
}

inline Vi atLeast(Vi v, Vi threshold) { return Isa::cmpeq8(Isa::maxU8(v, threshold), v); }

// The pixels left over after the vectors go through the plain definition.
using PixelShift = void (*)(std::uint8_t*, std::int32_t);

template <Shift kind>
void shiftPixels(const BitmapView& view, RowRange rows, const ShiftPlan& plan, PixelShift shiftOne, std::int32_t amount) {
    const Vi k = Isa::set8(plan.k), t = Isa::set8(plan.threshold), all = Isa::set8(0xFF);
    mapAllPixels(
        view, rows,
        [&](Vi x) {
            Vi y;
            if constexpr (kind == Shift::AddSaturate) y = Isa::addsU8(x, k);
            if constexpr (kind == Shift::AddWrap) y = Isa::add8(x, k);
            if constexpr (kind == Shift::SubSaturate) y = Isa::subsU8(x, k);
            if constexpr (kind == Shift::SubWrap) y = Isa::sub8(x, k);
            if constexpr (kind == Shift::AddWrapAboveElse255) {
                const Vi above = atLeast(x, t);
                y = Isa::or_(Isa::and_(above, Isa::add8(x, k)), Isa::andnot(above, all));
            }
            if constexpr (kind == Shift::SubWrapUpToElse0) y = Isa::andnot(atLeast(x, t), Isa::sub8(x, k));
            return keepAlpha(y, x);
        },
        [&](std::uint8_t* p) { shiftOne(p, amount); });
}

void runShift(const BitmapView& view, RowRange rows, const ShiftPlan& plan, PixelShift shiftOne, std::int32_t amount) {
    switch (plan.kind) {
        case Shift::AddSaturate: return shiftPixels<Shift::AddSaturate>(view, rows, plan, shiftOne, amount);
        case Shift::AddWrap: return shiftPixels<Shift::AddWrap>(view, rows, plan, shiftOne, amount);
        case Shift::AddWrapAboveElse255: return shiftPixels<Shift::AddWrapAboveElse255>(view, rows, plan, shiftOne, amount);
        case Shift::SubSaturate: return shiftPixels<Shift::SubSaturate>(view, rows, plan, shiftOne, amount);
        case Shift::SubWrap: return shiftPixels<Shift::SubWrap>(view, rows, plan, shiftOne, amount);
        case Shift::SubWrapUpToElse0: return shiftPixels<Shift::SubWrapUpToElse0>(view, rows, plan, shiftOne, amount);
    }
}

// ---- Hcontrast ------------------------------------------------------------

// N pixels of a row that has a following row and a pixel to the right of
// each of them.
//
// The magnitudes are square roots of integers n <= 2 * 255². Everything the
// pass does with them but the threshold can be done on n itself:
//   - the order of the magnitudes is the order of the n, ties included;
//   - truncating sqrt(n), sqrt(n) + 20 or a cap of 255 gives isqrt(n),
//     isqrt(n) + 20 and 255, because a root that is not a whole number lies
//     at least 1 / (2 * 361) from one, far beyond any rounding;
//   - single-precision sqrt(n) truncates to isqrt(n) for the same reason.
// The threshold compares a sum of three roots with 60. Single precision
// decides it whenever the sum lies more than 1e-3 away (its error is below
// 3e-5); inside that band the double-precision sum is taken as defined.
//
// x0 holds the pixels, x1 those to their right, y0 and y1 those below them.
// Of the lanes in `unsure`, those whose three magnitudes in double
// precision sum to at most 60, as bits.
inline int blackInDouble(int unsure, Vi nb, Vi ng, Vi nr) {
    alignas(64) std::int32_t b[N], g[N], r[N];
    Isa::store(b, nb), Isa::store(g, ng), Isa::store(r, nr);
    int black = 0;
    for (int j = 0; j < N; ++j)
        if (unsure >> j & 1) black |= ((squareRoot(r[j]) + squareRoot(g[j])) + squareRoot(b[j]) <= 60.0) << j;
    return black;
}

// The same decisions with AVX-512's masks in place of vectors of them: the
// boosts as masked adds, black as a zeroing move.
template <typename I = Isa>  // a template, so that only an Isa with masks needs them
inline Vi hcontrastByMasks(Vi x0, Vi nb, Vi ng, Vi nr, Vf fb, Vf fg, Vf fr, Vf sum) {
    if constexpr (I::kMaskedTails) {
        using M = typename I::Mask;
        M black = I::ltMask(sum, I::setF(60.0f - 1e-3f));
        const int decided = I::orMasks(black, I::gtMask(sum, I::setF(60.0f + 1e-3f)));
        if (const int unsure = ~decided & ((1 << N) - 1)) black = static_cast<M>(black | blackInDouble(unsure, nb, ng, nr));
        const M redLoses = I::orMasks(I::gtMask32(ng, nr), I::gtMask32(nb, nr)), blueOverGreen = I::gtMask32(nb, ng);
        const Vi boost = I::set32(20);
        const Vi kb = I::addWhere(I::truncF(fb), static_cast<M>(redLoses & blueOverGreen), boost);
        const Vi kg = I::addWhere(I::truncF(fg), static_cast<M>(redLoses & ~blueOverGreen), boost);
        const Vi kr = I::addWhere(I::truncF(fr), static_cast<M>(~redLoses), boost);
        return keepAlpha(I::zeroWhere(black, I::pixelsOfCapped(kb, kg, kr)), x0);
    }
    return x0;
}

inline Vi hcontrastOf(Vi x0, Vi x1, Vi y0, Vi y1) {
    Vi nb, ng, nr;
    Isa::squaredGradients(x0, x1, y0, y1, nb, ng, nr);
    const Vf fb = Isa::sqrtF(Isa::toFloat(nb)), fg = Isa::sqrtF(Isa::toFloat(ng)), fr = Isa::sqrtF(Isa::toFloat(nr));
    const Vf sum = Isa::addF(Isa::addF(fr, fg), fb);
    if constexpr (Isa::kMaskedTails) return hcontrastByMasks(x0, nb, ng, nr, fb, fg, fr, sum);
    Vi black = Isa::ltF(sum, Isa::setF(60.0f - 1e-3f));
    const Vi bright = Isa::gtF(sum, Isa::setF(60.0f + 1e-3f));
    const int unsure = ~(Isa::maskOf32(black) | Isa::maskOf32(bright)) & ((1 << N) - 1);
    if (unsure) {
        alignas(32) std::int32_t blackLanes[N];
        Isa::store(blackLanes, black);
        const int inDouble = blackInDouble(unsure, nb, ng, nr);
        for (int j = 0; j < N; ++j)
            if (unsure >> j & 1) blackLanes[j] = (inDouble >> j & 1) ? -1 : 0;
        black = Isa::load(blackLanes);
    }
    // The boost of 20 goes to red unless green or blue is above it, then to
    // green unless blue is above green, else to blue.
    const Vi boost = Isa::set32(20);
    const Vi redLoses = Isa::or_(Isa::cmpgt32(ng, nr), Isa::cmpgt32(nb, nr));
    const Vi blueOverGreen = Isa::cmpgt32(nb, ng);
    const Vi redBoost = Isa::andnot(redLoses, boost), otherBoost = Isa::and_(redLoses, boost);
    // At most 361 + 20 before the cap.
    const Vi kb = Isa::add32(Isa::truncF(fb), Isa::and_(blueOverGreen, otherBoost));
    const Vi kg = Isa::add32(Isa::truncF(fg), Isa::andnot(blueOverGreen, otherBoost));
    const Vi kr = Isa::add32(Isa::truncF(fr), redBoost);
    return keepAlpha(Isa::andnot(black, Isa::pixelsOfCapped(kb, kg, kr)), x0);
}

inline void hcontrastBlock(std::uint8_t* row, const std::uint8_t* next, std::size_t c) {
    const Vi x0 = Isa::load(pixelAt(row, c));
    Isa::store(pixelAt(row, c), hcontrastOf(x0, Isa::load(pixelAt(row, c + 1)), Isa::load(pixelAt(next, c)),
                                            Isa::load(pixelAt(next, c + 1))));
}

// Up to N pixels from column c of a row w wide, with masked loads and
// stores: the positions past the row and below the last row load as 0, as
// the pass reads them, and nothing past the row is touched.
template <typename I = Isa>  // a template, so that only an Isa with masks needs to have them
inline void hcontrastMasked(std::uint8_t* row, const std::uint8_t* next, std::size_t c, std::size_t w) {
    if constexpr (I::kMaskedTails) {
        const std::size_t count = w - c < N ? w - c : N, right = w - c - 1 < N ? w - c - 1 : N;
        const Vi x0 = I::loadFirst(pixelAt(row, c), count), x1 = I::loadFirst(pixelAt(row, c + 1), right);
        const Vi y0 = next ? I::loadFirst(pixelAt(next, c), count) : I::zero();
        const Vi y1 = next ? I::loadFirst(pixelAt(next, c + 1), right) : I::zero();
        I::storeFirst(pixelAt(row, c), hcontrastOf(x0, x1, y0, y1), count);
    }
}

// ---- Emboss ---------------------------------------------------------------

// |x - p + 128| capped at 255, on bytes without widening:
//   x >= p: min(x - p + 128, 255) = 128 + min(x - p, 127);
//   x <  p: |128 - u| with u = p - x, the absolute value of the signed byte
//           u - 128 (u XOR 128).
// Where x >= p, u is 0 and the second form gives 128; where x < p, the
// saturating x - p is 0: so the sum of the two is the one that applies.
inline Vi embossWithPartner(Vi x, Vi p) {
    const Vi below = Isa::abs8(Isa::xor_(Isa::subsU8(p, x), Isa::set8(128)));
    return keepAlpha(Isa::add8(below, Isa::minU8(Isa::subsU8(x, p), Isa::set8(127))), x);
}

// ---- Soften ---------------------------------------------------------------

// The chain of Soften takes the high halves of unsigned 16-bit products by
// kNinth and kEightyFirst: both multipliers and every value they multiply
// fit in 16 bits.
static_assert(kNinth.multiplier < 65536 && kNinth.largest < 65536 && kNinth.shift == 16);
static_assert(kEightyFirst.multiplier < 65536 && kEightyFirst.largest < 65536 && kEightyFirst.shift >= 16);

// Row r >= 1 of Soften. Of the nine samples of pixel c only the one to its
// left depends on this row's new values; the other eight (the row above is
// final, this row from c on and the row below are still input) are summed
// in vectors for N pixels at a time before any of them is written, and the
// chain through the left neighbour is run over those sums, the three
// channels at once and two pixels a step.
//
// Rows that are not sampled read as zero: the row above when it is row 0,
// the row below when there is none (`edge` rows only).
//
// The row is walked in steps: construction rewrites columns 0 and 1, each
// block() the next N pixels, finish() the pixels that are left.
template <bool edge>
class SoftenRow {
public:
    SoftenRow(const BitmapView& view, std::size_t r)
        : view_(view), r_(r), w_(widthOf(view)), mid_(rowAt(view, r)),
          up_(r >= 2 ? rowAt(view, r - 1) : mid_), down_(r + 1 < heightOf(view) ? rowAt(view, r + 1) : mid_),
          near_(rowAhead(view, r, 2)), far_(rowAhead(view, r, farRows(view))),
          upMask_(r >= 2 ? Isa::set8(0xFF) : Isa::zero()), downMask_(r + 1 < heightOf(view) ? Isa::set8(0xFF) : Isa::zero()) {
        const std::size_t h = heightOf(view);
        // Columns 0 and 1. Column 0 is never sampled, so neither pixel has a
        // rewritten neighbour: pixel 0 takes column 1 alone, pixel 1 columns 1
        // and 2 (those that exist), each column over the rows that are sampled.
        auto columnSum = [&](std::size_t gamma, int ch) {
            std::int32_t sum = pixelAt(mid_, gamma)[ch];
            if (r >= 2) sum += pixelAt(up_, gamma)[ch];
            if (r + 1 < h) sum += pixelAt(down_, gamma)[ch];
            return sum;
        };
        std::int32_t first[3] = {0, 0, 0}, second[3] = {0, 0, 0};
        if (w_ >= 2)
            for (int ch = 0; ch < 3; ++ch) {
                first[ch] = columnSum(1, ch);
                second[ch] = first[ch] + (w_ >= 3 ? columnSum(2, ch) : 0);
            }
        for (int ch = 0; ch < 3; ++ch) mid_[ch] = static_cast<std::uint8_t>(first[ch] / 9);
        if (w_ >= 2)
            for (int ch = 0; ch < 3; ++ch) mid_[4 + ch] = static_cast<std::uint8_t>(second[ch] / 9);
        c_ = w_ < 3 ? w_ : 2;
        std::int32_t word;
        __builtin_memcpy(&word, mid_ + 4 * (w_ >= 2), 4);  // pixel 1, rewritten
        left_ = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
    }

    // Whether a whole block of N pixels with a right neighbour is left.
    bool hasBlock() const { return c_ + N <= w_ - 1; }

    // The chain in 16-bit lanes (blue, green, red, and alpha riding along),
    // a pixel in the low 64 bits of a register, two pixels a step: with a
    // and b the sums of two neighbours and n the value left of them,
    //   floor((a + n) / 9)  and  floor((b + floor((a + n) / 9)) / 9) = floor((9b + a + n) / 81),
    // both straight from n, so the chain is one add, one multiply and one
    // shift per two pixels.
    void block() {
        const __m128i ninth = _mm_set1_epi16(static_cast<short>(kNinth.multiplier));
        const __m128i eightyFirst = _mm_set1_epi16(static_cast<short>(kEightyFirst.multiplier));
        // a: the sums of the first pixel of a pair, b9a: 9 b + a (low 64
        // bits); gives the pair's two new pixels.
        auto pair = [&](__m128i a, __m128i b9a) {
            const __m128i first = _mm_mulhi_epu16(_mm_add_epi16(a, left_), ninth);
            left_ = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(b9a, left_), eightyFirst), kEightyFirst.shift - 16);
            return _mm_unpacklo_epi64(first, left_);
        };
        const Vi nine = Isa::set16(9);
        const std::size_t o = 4 * c_;
        _mm_prefetch(reinterpret_cast<const char*>(near_ + o), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(far_ + o), _MM_HINT_T1);
        const Vi m0 = Isa::load(mid_ + o);
        Vi lo, hi, leftLo, leftHi, rightLo, rightHi;
        Isa::sumBytes(m0, Isa::load(mid_ + o + 4), lo, hi);
        // The rows above and below, one pixel to the left and one to the
        // right (per 128 bits, pixels -1 and 0, 1 and 2; 1 and 2, 3 and 4):
        // the columns between are made of their halves.
        Isa::sumBytes(sample(up_, o - 4, upMask_), sample(down_, o - 4, downMask_), leftLo, leftHi);
        Isa::sumBytes(sample(up_, o + 4, upMask_), sample(down_, o + 4, downMask_), rightLo, rightHi);
        lo = Isa::add16(Isa::add16(lo, leftLo), Isa::add16(rightLo, Isa::upperThenLower64(leftLo, rightLo)));
        hi = Isa::add16(Isa::add16(hi, leftHi), Isa::add16(rightHi, Isa::upperThenLower64(leftHi, rightHi)));
        // Per 128 bits, `lo` holds the sums of pixels 0 and 1 of four, `hi`
        // those of 2 and 3: each pair's first pixel in the low 64 bits, and
        // 9 b + a beside them.
        const Vi bLo = Isa::add16(Isa::mullo16(Isa::upperHalfDown(lo), nine), lo);
        const Vi bHi = Isa::add16(Isa::mullo16(Isa::upperHalfDown(hi), nine), hi);
        __m128i out[Isa::kHalves];
        for (int k = 0; k < Isa::kHalves; ++k) {
            const __m128i first = pair(Isa::half(lo, k), Isa::half(bLo, k));
            out[k] = _mm_packus_epi16(first, pair(Isa::half(hi, k), Isa::half(bHi, k)));
        }
        Isa::store(mid_ + o, keepAlpha(Isa::fromHalves(out), m0));
        c_ += N;
    }

    void finish() {
        for (; c_ < w_; ++c_) plain::softenPixel(view_, r_, c_);
    }

private:
    Vi sample(const std::uint8_t* row, std::size_t at, Vi mask) const {
        const Vi v = Isa::load(row + at);
        if constexpr (edge) return Isa::and_(v, mask);
        return v;
    }

    const BitmapView& view_;
    std::size_t r_, w_, c_;
    std::uint8_t* mid_;
    const std::uint8_t *up_, *down_, *near_, *far_;
    Vi upMask_, downMask_;
    __m128i left_;
};

template <bool edge>
void softenRow(const BitmapView& view, std::size_t r) {
    SoftenRow<edge> row(view, r);
    while (row.hasBlock()) row.block();
    row.finish();
}

// Rows r and r + 1 together, r + 1 two blocks behind: the chains of the two
// rows are independent and run side by side. A block of row r + 1 reads row
// r up to one pixel past its end, which row r has finished a block earlier;
// a block of row r reads row r + 1 from one pixel before its start, where
// row r + 1 is still input. So every pixel sees what the walk row by row
// would show it. Needs at least three blocks in a row.
//
// A pair with an edge row among them takes both rows as edge rows (whose
// masks let every sampled row through): one such pair at each end of a call.
template <bool edge>
void softenTwoRows(const BitmapView& view, std::size_t r) {
    SoftenRow<edge> upper(view, r);
    upper.block();
    // Row r + 1's columns 0 and 1 read row r's columns 0 to 2, final now.
    SoftenRow<edge> lower(view, r + 1);
    upper.block();
    while (upper.hasBlock()) {
        upper.block();
        lower.block();
    }
    upper.finish();
    while (lower.hasBlock()) lower.block();
    lower.finish();
}

#include "sharpen.inl"

}  // namespace

// ---- The passes -----------------------------------------------------------

PIXWASH_WHOLE_PASSES_FROM_ROWS

void brightenRows(const BitmapView& view, RowRange rows, std::int32_t amount) {
    runShift(view, rows, brightenPlan(amount), plain::brightenPixel, amount);
}

void darkenRows(const BitmapView& view, RowRange rows, std::int32_t amount) {
    runShift(view, rows, darkenPlan(amount), plain::darkenPixel, amount);
}

void invertRows(const BitmapView& view, RowRange rows) {
    const Vi colours = Isa::set32(0x00FFFFFFu);
    mapAllPixels(
        view, rows, [&](Vi x) { return Isa::xor_(x, colours); }, plain::invertPixel);
}

// With byte dot products, the sum of a pixel's three channels is one of
// them, and its third goes back to the three bytes by one byte shuffle.
template <typename I = Isa>  // a template, so that only an Isa with dot products needs them
inline Vi greyByDots(Vi x) {
    if constexpr (I::kDotBytes) return keepAlpha(I::lowByteThrice(divide3(I::dotBytes(I::zero(), x, I::set32(0x00010101)))), x);
    return x;
}

void grayscaleRows(const BitmapView& view, RowRange rows) {
    mapAllPixels(
        view, rows,
        [](Vi x) {
            if constexpr (Isa::kDotBytes) return greyByDots(x);
            const Vi blueRed = Isa::and_(x, Isa::set32(0x00FF00FFu));
            const Vi sum = Isa::add32(Isa::madd16(blueRed, Isa::set32(0x00010001u)), channel<1>(x));
            const Vi m = divide3(sum);
            return keepAlpha(joinChannels(m, m, m), x);
        },
        plain::grayscalePixel);
}

// In 16-bit lanes, 2N pixels at a time. A term is channel x weight / 256,
// truncated toward zero, with the channel 0..255 and the weight -255..765:
// sign(weight) * floor(channel * |weight| / 256), and the floor is the high
// half of (channel << 8) * |weight|.
void monochromeRows(const BitmapView& view, RowRange rows) {
    mapAllPixelPairs(
        view, rows,
        [](Vi x0, Vi x1, Vi& out0, Vi& out1) {
            Vi b, g, r;
            Isa::planes(x0, x1, b, g, r);
            const Vi cap = Isa::set16(255);
            const Vi redWeight = Isa::sub16(Isa::add16(r, Isa::add16(g, g)), b);
            const Vi k = Isa::sub16(Isa::add16(r, Isa::add16(b, b)), g);
            const Vi redWeightMagnitude = Isa::abs16(redWeight), kMagnitude = Isa::abs16(k);
            // A magnitude is 0 where its weight is.
            auto term = [&](Vi channelValue, Vi weightMagnitude, Vi weight) {
                return Isa::min16(Isa::signOf16(Isa::mulhiU16(Isa::slli16<8>(channelValue), weightMagnitude), weight), cap);
            };
            const Vi sum = Isa::add16(Isa::add16(term(r, redWeightMagnitude, redWeight), term(g, kMagnitude, k)),
                                      term(b, kMagnitude, k));
            Vi grey0, grey1;
            Isa::greyPixels(truncatedThird16(sum), grey0, grey1);
            out0 = Isa::withAlphaOf(grey0, x0);
            out1 = Isa::withAlphaOf(grey1, x1);
        },
        plain::monochromePixel);
}

// Sepia in integers, exactly. A new channel is the double value
// (R * cr + G * cg) + B * cb with the three-digit coefficients, truncated.
// That value differs from S / 1000, S = 1000cr R + 1000cg G + 1000cb B
// (an integer), by less than 1e-12; unless S is a multiple of 1000, S / 1000
// lies at least 0.001 from every whole number, so the truncated double is
// floor(S / 1000). For a multiple of 1000 (but 0, where every product is an
// exact 0) the double may fall on either side, and the pixel is computed in
// double precision as defined:

namespace {

// the definition itself, N pixels at a time in double precision.
inline Vi sepiaInDouble(Vi x) {
    const Vi bi = channel<0>(x), gi = channel<1>(x), ri = channel<2>(x);
    const Vd bl = Isa::toDoubleLo(bi), bh = Isa::toDoubleHi(bi);
    const Vd gl = Isa::toDoubleLo(gi), gh = Isa::toDoubleHi(gi);
    const Vd rl = Isa::toDoubleLo(ri), rh = Isa::toDoubleHi(ri);
    const Vd cap = Isa::setD(255.0);
    auto mix = [&](double cr, double cg, double cb) {
        const Vd vr = Isa::setD(cr), vg = Isa::setD(cg), vb = Isa::setD(cb);
        const Vd lo = Isa::addD(Isa::addD(Isa::mulD(rl, vr), Isa::mulD(gl, vg)), Isa::mulD(bl, vb));
        const Vd hi = Isa::addD(Isa::addD(Isa::mulD(rh, vr), Isa::mulD(gh, vg)), Isa::mulD(bh, vb));
        return Isa::truncPackD(Isa::minD(lo, cap), Isa::minD(hi, cap));
    };
    return keepAlpha(joinChannels(mix(0.272, 0.534, 0.131), mix(0.349, 0.686, 0.168), mix(0.393, 0.769, 0.189)), x);
}

// The same, kept out of the loops that rarely need it, so that they stay
// small enough to be inlined whole.
[[gnu::noinline]] Vi sepiaInDoubleRarely(Vi x) { return sepiaInDouble(x); }

// A constant the compiler may not see into: it would otherwise turn a
// multiplication by it into a longer run of shifts and adds.
inline Vi opaque(Vi v) {
    __asm__("" : "+x"(v));
    return v;
}

// k * v in 16-bit lanes for a small constant k, without a multiply where a
// shift or nothing does.
template <int k>
inline Vi times(Vi v) {
    if constexpr (k == 0) return Isa::zero();
    else if constexpr (k == 1) return v;
    else if constexpr ((k & (k - 1)) == 0) return Isa::slli16<__builtin_ctz(k)>(v);
    else return Isa::mullo16(v, opaque(Isa::set16(k)));
}

}  // namespace

// In 16-bit lanes, 2N pixels at a time. With each coefficient split as
// 8h + l (l < 8), S = 8 (hR R + hG G + hB B) + (lR R + lG G + lB B), so
// floor(S / 8) = H + (L >> 3) and S mod 8 = L mod 8, all within 16 bits;
// floor(S / 1000) = floor(floor(S / 8) / 125); and S is a multiple of 1000
// exactly when L mod 8 is 0 and floor(S / 8) is a multiple of 125.
//
// With byte dot products (AVX-512 VNNI), S itself comes straight from the
// pixel's bytes, N pixels at a time in 32-bit lanes: each coefficient split
// as 128h + l (l < 128, a signed byte), S = 128 (h . pixel) + (l . pixel),
// two dot products of four bytes. Then floor(S / 1000) as above, and S a
// multiple of 1000 exactly when S = 1000 floor(S / 1000). The pixels of a
// vector where some channel of a pixel that is not black has such an S go
// through the definition in double precision.
template <typename I = Isa>  // a template, so that only an Isa with dot products needs them
void sepiaByDots(const BitmapView& view, RowRange rows) {
    if constexpr (I::kDotBytes) {
        constexpr Reciprocal d = kHundredTwentyFifth;
        const Vi cap = I::set32(255), thousand = I::set32(1000), fifth = I::set32(d.multiplier);
        auto coefficients = [](int cr, int cg, int cb, int part) {
            auto byte = [&](int c) { return static_cast<std::uint32_t>(part == 0 ? c >> 7 : c & 127); };
            return I::set32(byte(cb) | byte(cg) << 8 | byte(cr) << 16);
        };
        const Vi redHigh = coefficients(393, 769, 189, 0), redLow = coefficients(393, 769, 189, 1);
        const Vi greenHigh = coefficients(349, 686, 168, 0), greenLow = coefficients(349, 686, 168, 1);
        const Vi blueHigh = coefficients(272, 534, 131, 0), blueLow = coefficients(272, 534, 131, 1);
        mapAllPixels(
            view, rows,
            [&](Vi x) {
                typename I::Mask notBlack = I::nonzero32(x, I::set32(0x00FFFFFF));  // black is exact
                typename I::Mask anyMultiple = 0;
                auto channelOf = [&](Vi high, Vi low) {
                    const Vi sum = I::dotBytes(I::template slli32<7>(I::dotBytes(I::zero(), x, high)), x, low);
                    const Vi q = I::template srli32<d.shift - 16>(I::mulhiU16(I::template srli32<3>(sum), fifth));
                    anyMultiple = I::orMasks(anyMultiple, I::equal32(notBlack, I::mullo32(q, opaque(thousand)), sum));
                    return I::min32(q, cap);
                };
                const Vi red = channelOf(redHigh, redLow), green = channelOf(greenHigh, greenLow);
                const Vi blue = channelOf(blueHigh, blueLow);
                if (anyMultiple) return sepiaInDoubleRarely(x);
                return keepAlpha(I::or3(blue, I::template slli32<8>(green), I::template slli32<16>(red)), x);
            },
            plain::sepiaPixel);
    }
}

void sepiaRows(const BitmapView& view, RowRange rows) {
    if constexpr (Isa::kDotBytes) return sepiaByDots(view, rows);
    const Vi cap = Isa::set16(255), seven = Isa::set16(7), z = Isa::zero();
    mapAllPixelPairs(
        view, rows,
        [&](Vi x0, Vi x1, Vi& out0, Vi& out1) {
            Vi b, g, r;
            Isa::planes(x0, x1, b, g, r);
            Vi multiple = z;
            auto channelOf = [&]<int cr, int cg, int cb>() {
                const Vi high = Isa::add16(Isa::add16(times<(cr >> 3)>(r), times<(cg >> 3)>(g)), times<(cb >> 3)>(b));
                const Vi low = Isa::add16(Isa::add16(times<(cr & 7)>(r), times<(cg & 7)>(g)), times<(cb & 7)>(b));
                const Vi eighth = Isa::add16(high, Isa::srli16<3>(low));
                // floor(eighth / 125): the high half of the product, shifted on.
                constexpr Reciprocal d = kHundredTwentyFifth;
                const Vi q = Isa::srli16<d.shift - 16>(Isa::mulhiU16(eighth, Isa::set16(static_cast<std::uint16_t>(d.multiplier))));
                const Vi whole = Isa::and_(Isa::cmpeq16(Isa::and_(low, seven), z),
                                           Isa::cmpeq16(Isa::mullo16(q, opaque(Isa::set16(d.divisor))), eighth));
                multiple = Isa::or_(multiple, whole);
                return Isa::min16(q, cap);
            };
            const Vi red = channelOf.template operator()<393, 769, 189>();
            const Vi green = channelOf.template operator()<349, 686, 168>();
            const Vi blue = channelOf.template operator()<272, 534, 131>();
            // Black (every S 0) is exact.
            const Vi black = Isa::cmpeq16(Isa::or_(Isa::or_(r, g), b), z);
            if (Isa::anySet(Isa::andnot(black, multiple))) {
                out0 = sepiaInDouble(x0);
                out1 = sepiaInDouble(x1);
                return;
            }
            const Vi blueGreen = Isa::or_(blue, Isa::slli16<8>(green));
            out0 = Isa::withAlphaOf(Isa::unpackLo16(blueGreen, red), x0);
            out1 = Isa::withAlphaOf(Isa::unpackHi16(blueGreen, red), x1);
        },
        plain::sepiaPixel);
}

void hcontrastRows(const BitmapView& view, RowRange rows) {
    const std::size_t w = widthOf(view), h = heightOf(view);
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* row = rowAt(view, r);
        const std::uint8_t* next = r + 1 < h ? rowAt(view, r + 1) : nullptr;
        std::size_t c = 0;
        // A block reads one pixel past its end in both rows: only blocks
        // whose pixels all have a right neighbour.
        const std::uint8_t* near = rowAhead(view, r, 2);
        const std::uint8_t* far = rowAhead(view, r, farRows(view));
        if (next)
            for (; c + N <= w - 1; c += N) {
                _mm_prefetch(reinterpret_cast<const char*>(pixelAt(near, c)), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(pixelAt(far, c)), _MM_HINT_T1);
                hcontrastBlock(row, next, c);
            }
        if constexpr (Isa::kMaskedTails) {
            for (; c < w; c += N) hcontrastMasked(row, next, c, w);
            continue;
        }
        for (; c < w; ++c) plain::hcontrastPixel(row, next, c, w);
    }
}

// The last N pixels of a row that has them are computed from the input
// before the row is walked and stored after it, over pixels the walk has
// written already with the same values: no pixel is left for the per-pixel
// code but the last one.
void embossRows(const BitmapView& view, RowRange rows) {
    const std::size_t w = widthOf(view);
    const Vi bias = Isa::set8(128);
    auto withoutPartner = [&](Vi x) { return keepAlpha(Isa::addsU8(x, bias), x); };
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* row = rowAt(view, r);
        std::size_t c = 0;
        if (const std::uint8_t* partners = plain::partnerRow(view, r)) {
            // Column c + 1 of the partner row still holds its input value.
            if (w - 1 < N) {
                for (; c < w - 1; ++c) plain::embossPixel(pixelAt(row, c), pixelAt(partners, c + 1));
                plain::embossPixel(pixelAt(row, w - 1), nullptr);
                continue;
            }
            const std::size_t lastBlock = w - 1 - N;
            const Vi last = embossWithPartner(Isa::load(pixelAt(row, lastBlock)), Isa::load(pixelAt(partners, lastBlock + 1)));
            const std::uint8_t* near = rowAhead(view, r, 2);
            const std::uint8_t* far = rowAhead(view, r, farRows(view));
            // Two vectors a step, one cache line of prefetches.
            for (; c + 2 * N <= w - 1; c += 2 * N) {
                _mm_prefetch(reinterpret_cast<const char*>(pixelAt(near, c)), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(pixelAt(far, c)), _MM_HINT_T1);
                const Vi a = embossWithPartner(Isa::load(pixelAt(row, c)), Isa::load(pixelAt(partners, c + 1)));
                const Vi b = embossWithPartner(Isa::load(pixelAt(row, c + N)), Isa::load(pixelAt(partners, c + N + 1)));
                Isa::store(pixelAt(row, c), a);
                Isa::store(pixelAt(row, c + N), b);
            }
            if (c + N <= w - 1)
                Isa::store(pixelAt(row, c), embossWithPartner(Isa::load(pixelAt(row, c)), Isa::load(pixelAt(partners, c + 1))));
            Isa::store(pixelAt(row, lastBlock), last);
            plain::embossPixel(pixelAt(row, w - 1), nullptr);
        } else {
            if (w < N) {
                for (; c < w; ++c) plain::embossPixel(pixelAt(row, c), nullptr);
                continue;
            }
            const Vi last = withoutPartner(Isa::load(pixelAt(row, w - N)));
            for (; c + N <= w; c += N) Isa::store(pixelAt(row, c), withoutPartner(Isa::load(pixelAt(row, c))));
            Isa::store(pixelAt(row, w - N), last);
        }
    }
}

// Sharpen: the division by 3 as defined, or, in the AVX2 and AVX-512
// variants, handed to the AVX2 one that computes it with FMA
// (simd_avx2_fma.cpp) when the kept capabilities have FMA.
void sharpenRows(const BitmapView& view, RowRange rows, SharpenRunning& running) {
    if constexpr (Isa::kHasFmaVariant)
        if (keptCapabilities.load(std::memory_order_relaxed) & capability::kFma)
            return avx2::sharpenWithFma(view, rows, running);
    const Isa::PixelD three = Isa::splatP(3.0);
    sharpenWith(view, rows, running, [&](Isa::PixelD s) { return Isa::divP(s, three); });
}

// Frost with the Windows runtime's generator computed here: once the
// runtime has given the first draw that linear_random.h computes, the walk
// runs on the computed draws and the runtime is seeded at the end with the
// state its own 2 x width x height draws would have left, so that the host's
// next rand() is the same. Any other generator is drawn from as it comes.
void frost(const BitmapView& view, std::int32_t copyCount) {
    const RandomSource random = runtimeRandom();
    frostSeeded(view, copyCount, random.clockSeconds(random.context));
}

FrostDraws frostSeeded(const BitmapView& view, std::int32_t copyCount, unsigned seed) {
    const RandomSource random = runtimeRandom();
    random.seed(random.context, seed);
    if (isEmpty(view)) return FrostDraws::None;
    if (fast::runtimeDrawsLinearly(seed)) {
        random.seed(random.context, frostFromState(view, copyCount, seed));
        return FrostDraws::Computed;
    }
    fast::frostDrawing(view, copyCount, random);
    return FrostDraws::Runtime;
}

std::uint32_t frostFromState(const BitmapView& view, std::int32_t copyCount, std::uint32_t state) {
    return isEmpty(view) ? state : (frostRowsFromState)(view, allRows(view), copyCount, state);
}

std::uint32_t frostRowsFromState(const BitmapView& view, RowRange rows, std::int32_t copyCount, std::uint32_t state) {
    const std::size_t w = widthOf(view), h = heightOf(view);
    const auto stride = static_cast<std::ptrdiff_t>(rowStride(view));
    // Pixel k takes draws 2k + 1 (its column offset) and 2k + 2 (its row
    // offset). Lane j of `columnState` holds the state of draw 2(k + j) + 1
    // for the next N pixels k; the row offset's state is one step on.
    alignas(32) std::uint32_t first[N];
    for (int j = 0; j < N; ++j) first[j] = linear::advance(linear::stepsOf(2 * j + 1), state);
    Vi columnState = Isa::load(first);
    constexpr linear::Steps kJump = linear::stepsOf(2 * N);
    const Vi jumpMul = Isa::set32(kJump.mul), jumpAdd = Isa::set32(kJump.add);
    const Vi stepMul = Isa::set32(linear::kOneStep.mul), stepAdd = Isa::set32(linear::kOneStep.add);
    // A draw modulo 3, in the low 16 bits of each 32-bit lane: a draw is
    // below 2^15, and its third the high half of the product shifted once.
    constexpr Reciprocal kThirdOfDraw{3, 43691, 17, 0x7FFF};
    static_assert(kThirdOfDraw.multiplier == (1u << kThirdOfDraw.shift) / 3 + 1 && exactUpToLargest(kThirdOfDraw));
    auto offsetOf = [&](Vi s) {
        const Vi draw = Isa::and_(Isa::srli32<16>(s), Isa::set32(0x7FFF));
        const Vi q = Isa::srli16<kThirdOfDraw.shift - 16>(Isa::mulhiU16(draw, Isa::set16(kThirdOfDraw.multiplier)));
        return Isa::sub16(draw, Isa::add16(q, Isa::add16(q, q)));
    };
    // Per pixel, (dx - 1) + 3 (dy - 1), two vectors at a time.
    alignas(32) std::int32_t offsets[2 * N];
    int next = 2 * N;
    auto refill = [&] {
        for (int half = 0; half < 2; ++half) {
            const Vi rowState = Isa::add32(Isa::mullo32(columnState, stepMul), stepAdd);
            const Vi dy = offsetOf(rowState);
            Isa::store(offsets + half * N, Isa::add16(offsetOf(columnState), Isa::add16(dy, Isa::add16(dy, dy))));
            columnState = Isa::add32(Isa::mullo32(columnState, jumpMul), jumpAdd);
        }
        next = 0;
    };
    auto draw = [&] {
        if (next == 2 * N) refill();
        return offsets[next++];
    };
    // The source of each pair of offsets, from the pixel's own address.
    std::ptrdiff_t source[9];
    for (int k = 0; k < 9; ++k) source[k] = 4 * (k % 3 + 1) - (k / 3 + 1) * stride;
    const bool copies = copyCount >= 1;
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* p = rowAt(view, r);
        // Row 0 and the last row never have a source: the draws are still made.
        if (r == 0 || r == h - 1) {
            for (std::size_t c = 0; c < w; ++c, p += 4) {
                draw();
                __builtin_memset(p, 0, 4);
            }
            continue;
        }
        const std::size_t rowsAhead = h - 1 - r;  // 1 .. h - 2
        std::size_t c = 0;
        // Every offset fits while three rows and three columns lie ahead.
        if (rowsAhead >= 3 && w > 3) {
            if (copies)
                for (; c < w - 3; ++c, p += 4) {
                    const int k = draw();
                    __builtin_memcpy(p, p + source[k], 4);
                }
            else
                for (; c < w - 3; ++c, p += 4) draw();
        }
        for (; c < w; ++c, p += 4) {
            const int k = draw();
            const auto dx = static_cast<std::size_t>(k % 3 + 1), dy = static_cast<std::size_t>(k / 3 + 1);
            if (dy > rowsAhead || dx >= w - c) {
                __builtin_memset(p, 0, 4);
            } else if (copies) {
                __builtin_memcpy(p, p + source[k], 4);
            }
        }
    }
    return linear::advance(linear::stepsOf(2 * static_cast<std::uint64_t>(w) * (rows.end - rows.begin)), state);
}

// Rows are taken in pairs from the first of the range on; any pairing gives
// the bytes of the walk row by row.
void softenRows(const BitmapView& view, RowRange rows) {
    const std::size_t w = widthOf(view), h = heightOf(view);
    std::size_t r = rows.begin;
    if (r == 0) {
        std::uint8_t* row0 = rowAt(view, 0);
        std::size_t c = 0;
        for (; c + N <= w; c += N) Isa::store(pixelAt(row0, c), Isa::and_(Isa::load(pixelAt(row0, c)), Isa::set32(0xFF000000u)));
        for (; c < w; ++c) plain::softenPixel(view, 0, c);
        r = 1;
    }
    if (w >= 3 + 3 * N)
        for (; r + 1 < rows.end; r += 2) {
            if (r == 1 || r + 1 == h - 1)
                softenTwoRows<true>(view, r);
            else
                softenTwoRows<false>(view, r);
        }
    for (; r < rows.end; ++r) {
        if (r == 1 || r == h - 1)
            softenRow<true>(view, r);
        else
            softenRow<false>(view, r);
    }
}
