// SSE2 vocabulary of the shared kernels: 4 pixels a vector.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

struct Isa {
    using Vi = __m128i;
    using Vf = __m128;
    using Vd = __m128d;
    static constexpr int kPixels = 4;
    // Whether Sharpen has a variant for FMA beside this one.
    static constexpr bool kHasFmaVariant = false;
    // Whether a row's last pixels can be taken by masked loads and stores.
    static constexpr bool kMaskedTails = false;
    // Whether it has dot products of four unsigned by four signed bytes.
    static constexpr bool kDotBytes = false;

    static Vi load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, Vi v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static Vi zero() { return _mm_setzero_si128(); }
    static Vi set32(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    static Vi set8(std::uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
    static Vi set16(std::uint16_t x) { return _mm_set1_epi16(static_cast<short>(x)); }

    static Vi and_(Vi a, Vi b) { return _mm_and_si128(a, b); }
    static Vi or_(Vi a, Vi b) { return _mm_or_si128(a, b); }
    static Vi xor_(Vi a, Vi b) { return _mm_xor_si128(a, b); }
    static Vi andnot(Vi a, Vi b) { return _mm_andnot_si128(a, b); }  // ~a & b
    // Colour bytes of `fresh`, alpha bytes of `old`.
    static Vi keepAlpha(Vi fresh, Vi old) {
        return _mm_or_si128(_mm_and_si128(fresh, _mm_set1_epi32(0x00FFFFFF)),
                            _mm_and_si128(old, _mm_set1_epi32(static_cast<int>(0xFF000000u))));
    }

    static Vi add8(Vi a, Vi b) { return _mm_add_epi8(a, b); }
    static Vi sub8(Vi a, Vi b) { return _mm_sub_epi8(a, b); }
    static Vi addsU8(Vi a, Vi b) { return _mm_adds_epu8(a, b); }
    static Vi subsU8(Vi a, Vi b) { return _mm_subs_epu8(a, b); }
    static Vi maxU8(Vi a, Vi b) { return _mm_max_epu8(a, b); }
    static Vi minU8(Vi a, Vi b) { return _mm_min_epu8(a, b); }
    // Absolute value of signed bytes (pabsb is SSSE3); -128 gives 128.
    static Vi abs8(Vi a) {
        const Vi negative = _mm_cmpgt_epi8(_mm_setzero_si128(), a);
        return _mm_sub_epi8(_mm_xor_si128(a, negative), negative);
    }
    static Vi cmpeq8(Vi a, Vi b) { return _mm_cmpeq_epi8(a, b); }

    static Vi add16(Vi a, Vi b) { return _mm_add_epi16(a, b); }
    static Vi sub16(Vi a, Vi b) { return _mm_sub_epi16(a, b); }
    static Vi madd16(Vi a, Vi b) { return _mm_madd_epi16(a, b); }
    static Vi mulhiU16(Vi a, Vi b) { return _mm_mulhi_epu16(a, b); }

    // |a| of signed 16-bit lanes, and a with the sign of b (for lanes where a
    // is 0 whenever b is).
    static Vi signOf16(Vi a, Vi b) {
        const Vi s = _mm_srai_epi16(b, 15);
        return _mm_sub_epi16(_mm_xor_si128(a, s), s);
    }
    static Vi abs16(Vi a) { return signOf16(a, a); }
    // Pixels whose three colour channels are the low bytes of the 16-bit
    // lanes of m (as planes() orders them), alpha 0: those of a, then b.
    static void greyPixels(Vi m, Vi& a, Vi& b) {
        const Vi low = _mm_and_si128(m, _mm_set1_epi16(0xFF));
        const Vi twice = _mm_or_si128(low, _mm_slli_epi16(low, 8));
        a = _mm_unpacklo_epi16(twice, low);
        b = _mm_unpackhi_epi16(twice, low);
    }
    static Vi cmpeq16(Vi a, Vi b) { return _mm_cmpeq_epi16(a, b); }
    template <int n> static Vi srli16(Vi a) { return _mm_srli_epi16(a, n); }
    // Whether any lane of a mask (lanes of all ones or zeros) is set.
    static bool anySet(Vi a) { return _mm_movemask_epi8(a) != 0; }
    static Vi mullo16(Vi a, Vi b) { return _mm_mullo_epi16(a, b); }
    // The upper 8 bytes of each 128 bits moved down, zeros above.
    static Vi upperHalfDown(Vi a) { return _mm_srli_si128(a, 8); }
    // The upper 64 bits of a, then the lower 64 bits of b.
    static Vi upperThenLower64(Vi a, Vi b) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
    }
    // a + b bytewise as 16-bit sums: bytes 0-7 of each 128 bits in lo, 8-15 in hi.
    static void sumBytes(Vi a, Vi b, Vi& lo, Vi& hi) {
        const Vi z = _mm_setzero_si128();
        lo = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
        hi = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
    }
    static Vi mulhi16(Vi a, Vi b) { return _mm_mulhi_epi16(a, b); }
    // Blue, green and red of the pixels of a and then b, as 16-bit lanes.
    static void planes(Vi a, Vi b, Vi& blue, Vi& green, Vi& red) {
        const Vi low = _mm_set1_epi32(0xFF);
        blue = _mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low));
        green = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), low), _mm_and_si128(_mm_srli_epi32(b, 8), low));
        red = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), low), _mm_and_si128(_mm_srli_epi32(b, 16), low));
    }
    // Pixels with alpha 0 given the alpha of `old`.
    static Vi withAlphaOf(Vi fresh, Vi old) {
        return _mm_or_si128(fresh, _mm_and_si128(old, _mm_set1_epi32(static_cast<int>(0xFF000000u))));
    }
    // Hcontrast's d1² + d2² of each colour channel, as 32-bit lanes in the
    // order of the pixels, for the 2 x 2 blocks that the pixels of x0 open
    // (x1 the pixels to their right, y0 and y1 those below them). |d1| and
    // |d2| are bytes, the larger minus the smaller; per channel, |d1| in the
    // low and |d2| in the high 16 bits of a lane, multiplied and added with
    // themselves.
    static void squaredGradients(Vi x0, Vi x1, Vi y0, Vi y1, Vi& blue, Vi& green, Vi& red) {
        auto distance = [](Vi a, Vi b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
        const Vi d1 = distance(x0, y1), d2 = distance(y0, x1);
        auto sumOfSquares = [](Vi pairs) { return _mm_madd_epi16(pairs, pairs); };
        const Vi byte0 = _mm_set1_epi32(0xFF), byte2 = _mm_set1_epi32(0xFF0000);
        blue = sumOfSquares(_mm_or_si128(_mm_and_si128(d1, byte0), _mm_slli_epi32(_mm_and_si128(d2, byte0), 16)));
        green = sumOfSquares(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(d1, 8), byte0),
                                          _mm_and_si128(_mm_slli_epi32(d2, 8), byte2)));
        red = sumOfSquares(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(d1, 16), byte0), _mm_and_si128(d2, byte2)));
    }
    // Pixels of blue, green and red 32-bit lanes 0..32767, each capped at
    // 255 by the saturating packs; alpha 0.
    static Vi pixelsOfCapped(Vi blue, Vi green, Vi red) {
        const Vi z = _mm_setzero_si128();
        const Vi planar = _mm_packus_epi16(_mm_packs_epi32(blue, green), _mm_packs_epi32(red, red));
        const Vi blueGreen = _mm_unpacklo_epi8(planar, _mm_srli_si128(planar, 4));
        const Vi redZero = _mm_unpacklo_epi8(_mm_srli_si128(planar, 8), z);
        return _mm_unpacklo_epi16(blueGreen, redZero);
    }
    static Vi unpackLo16(Vi a, Vi b) { return _mm_unpacklo_epi16(a, b); }
    static Vi unpackHi16(Vi a, Vi b) { return _mm_unpackhi_epi16(a, b); }
    static Vi min16(Vi a, Vi b) { return _mm_min_epi16(a, b); }
    template <int n> static Vi slli16(Vi a) { return _mm_slli_epi16(a, n); }
    template <int n> static Vi srai16(Vi a) { return _mm_srai_epi16(a, n); }

    static Vi add32(Vi a, Vi b) { return _mm_add_epi32(a, b); }
    static Vi sub32(Vi a, Vi b) { return _mm_sub_epi32(a, b); }
    static Vi cmpgt32(Vi a, Vi b) { return _mm_cmpgt_epi32(a, b); }
    static Vi min32(Vi a, Vi b) {
        const Vi gt = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
    }
    // The low 32 bits of the products (pmulld is SSE4.1): even and odd lanes
    // by the 64-bit multiply, then put back in order.
    static Vi mullo32(Vi a, Vi b) {
        const Vi even = _mm_mul_epu32(a, b), odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
    }
    template <int n> static Vi slli32(Vi a) { return _mm_slli_epi32(a, n); }
    template <int n> static Vi srli32(Vi a) { return _mm_srli_epi32(a, n); }

    // The 128-bit halves of a vector (one, here), and a vector made of them.
    static constexpr int kHalves = 1;
    static __m128i half(Vi a, int) { return a; }
    static Vi fromHalves(const __m128i* h) { return h[0]; }

    static Vf toFloat(Vi a) { return _mm_cvtepi32_ps(a); }
    static Vf sqrtF(Vf a) { return _mm_sqrt_ps(a); }
    static Vf addF(Vf a, Vf b) { return _mm_add_ps(a, b); }
    static Vf setF(float x) { return _mm_set1_ps(x); }
    static Vi ltF(Vf a, Vf b) { return _mm_castps_si128(_mm_cmplt_ps(a, b)); }
    static Vi gtF(Vf a, Vf b) { return _mm_castps_si128(_mm_cmpgt_ps(a, b)); }
    static Vi truncF(Vf a) { return _mm_cvttps_epi32(a); }
    static int maskOf32(Vi a) { return _mm_movemask_ps(_mm_castsi128_ps(a)); }

    static Vd toDoubleLo(Vi a) { return _mm_cvtepi32_pd(a); }
    static Vd toDoubleHi(Vi a) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(a, 0x0E)); }
    static Vd mulD(Vd a, Vd b) { return _mm_mul_pd(a, b); }
    static Vd addD(Vd a, Vd b) { return _mm_add_pd(a, b); }
    static Vd minD(Vd a, Vd b) { return _mm_min_pd(a, b); }
    static Vd setD(double x) { return _mm_set1_pd(x); }
    static Vi truncPackD(Vd lo, Vd hi) { return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)); }

    // The blue, green and red of one pixel as doubles, alpha an idle 0: blue
    // and green in one register, red and alpha in another.
    struct PixelD {
        __m128d blueGreen, redAlpha;
    };
    static PixelD widenPixel(const std::uint8_t* p) {
        std::uint32_t word;
        __builtin_memcpy(&word, p, 4);
        const __m128i z = _mm_setzero_si128();
        const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word & 0x00FFFFFFu)), z), z);
        return {_mm_cvtepi32_pd(v), _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0x0E))};
    }
    static PixelD splatP(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
    static PixelD loadP(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
    static void storeP(double* p, PixelD a) {
        _mm_storeu_pd(p, a.blueGreen);
        _mm_storeu_pd(p + 2, a.redAlpha);
    }
    static PixelD addP(PixelD a, PixelD b) { return {_mm_add_pd(a.blueGreen, b.blueGreen), _mm_add_pd(a.redAlpha, b.redAlpha)}; }
    static PixelD subP(PixelD a, PixelD b) { return {_mm_sub_pd(a.blueGreen, b.blueGreen), _mm_sub_pd(a.redAlpha, b.redAlpha)}; }
    static PixelD mulP(PixelD a, PixelD b) { return {_mm_mul_pd(a.blueGreen, b.blueGreen), _mm_mul_pd(a.redAlpha, b.redAlpha)}; }
    static PixelD divP(PixelD a, PixelD b) { return {_mm_div_pd(a.blueGreen, b.blueGreen), _mm_div_pd(a.redAlpha, b.redAlpha)}; }
    static PixelD minP(PixelD a, PixelD b) { return {_mm_min_pd(a.blueGreen, b.blueGreen), _mm_min_pd(a.redAlpha, b.redAlpha)}; }
    static PixelD maxP(PixelD a, PixelD b) { return {_mm_max_pd(a.blueGreen, b.blueGreen), _mm_max_pd(a.redAlpha, b.redAlpha)}; }
    // Values 0..255, truncated, as the bytes of one word (blue lowest).
    static std::uint32_t truncatedBytes(PixelD a) {
        const __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a.blueGreen), _mm_cvttpd_epi32(a.redAlpha));
        const __m128i w = _mm_packs_epi32(v, v);
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
    }
};

}  // namespace
