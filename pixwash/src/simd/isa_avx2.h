// AVX2 vocabulary of the shared kernels: 8 pixels a vector. Only included
// by a translation unit compiled for AVX2, and only run after the CPU and
// the system were asked.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "pixel_avx.h"

namespace {

struct Isa : AvxPixelD {
    using Vi = __m256i;
    using Vf = __m256;
    using Vd = __m256d;
    static constexpr int kPixels = 8;
    // Whether Sharpen has a variant for FMA beside this one.
    static constexpr bool kHasFmaVariant = true;
    // Whether a row's last pixels can be taken by masked loads and stores.
    static constexpr bool kMaskedTails = false;
    // Whether it has dot products of four unsigned by four signed bytes.
    static constexpr bool kDotBytes = false;

    static Vi load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, Vi v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static Vi zero() { return _mm256_setzero_si256(); }
    static Vi set32(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static Vi set8(std::uint8_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }
    static Vi set16(std::uint16_t x) { return _mm256_set1_epi16(static_cast<short>(x)); }

    static Vi and_(Vi a, Vi b) { return _mm256_and_si256(a, b); }
    static Vi or_(Vi a, Vi b) { return _mm256_or_si256(a, b); }
    static Vi xor_(Vi a, Vi b) { return _mm256_xor_si256(a, b); }
    static Vi andnot(Vi a, Vi b) { return _mm256_andnot_si256(a, b); }
    // Colour bytes of `fresh`, alpha bytes of `old`: one blend.
    static Vi keepAlpha(Vi fresh, Vi old) {
        return _mm256_blendv_epi8(fresh, old, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
    }

    static Vi add8(Vi a, Vi b) { return _mm256_add_epi8(a, b); }
    static Vi sub8(Vi a, Vi b) { return _mm256_sub_epi8(a, b); }
    static Vi addsU8(Vi a, Vi b) { return _mm256_adds_epu8(a, b); }
    static Vi subsU8(Vi a, Vi b) { return _mm256_subs_epu8(a, b); }
    static Vi maxU8(Vi a, Vi b) { return _mm256_max_epu8(a, b); }
    static Vi minU8(Vi a, Vi b) { return _mm256_min_epu8(a, b); }
    static Vi abs8(Vi a) { return _mm256_abs_epi8(a); }
    static Vi cmpeq8(Vi a, Vi b) { return _mm256_cmpeq_epi8(a, b); }

    // Unpacks, packs, byte shuffles and byte shifts work within each 128-bit
    // half, as their SSE2 forms work within the register.
    static Vi add16(Vi a, Vi b) { return _mm256_add_epi16(a, b); }
    static Vi sub16(Vi a, Vi b) { return _mm256_sub_epi16(a, b); }
    static Vi madd16(Vi a, Vi b) { return _mm256_madd_epi16(a, b); }
    static Vi mulhiU16(Vi a, Vi b) { return _mm256_mulhi_epu16(a, b); }

    static Vi abs16(Vi a) { return _mm256_abs_epi16(a); }
    static Vi signOf16(Vi a, Vi b) { return _mm256_sign_epi16(a, b); }
    static void greyPixels(Vi m, Vi& a, Vi& b) {
        a = _mm256_shuffle_epi8(m, _mm256_setr_epi8(0, 0, 0, -128, 2, 2, 2, -128, 4, 4, 4, -128, 6, 6, 6, -128,
                                                    0, 0, 0, -128, 2, 2, 2, -128, 4, 4, 4, -128, 6, 6, 6, -128));
        b = _mm256_shuffle_epi8(m, _mm256_setr_epi8(8, 8, 8, -128, 10, 10, 10, -128, 12, 12, 12, -128, 14, 14, 14, -128,
                                                    8, 8, 8, -128, 10, 10, 10, -128, 12, 12, 12, -128, 14, 14, 14, -128));
    }
    static Vi cmpeq16(Vi a, Vi b) { return _mm256_cmpeq_epi16(a, b); }
    template <int n> static Vi srli16(Vi a) { return _mm256_srli_epi16(a, n); }
    static Vi mullo16(Vi a, Vi b) { return _mm256_mullo_epi16(a, b); }
    // Whether any lane of a mask (lanes of all ones or zeros) is set.
    static bool anySet(Vi a) { return _mm256_movemask_epi8(a) != 0; }
    static Vi upperHalfDown(Vi a) { return _mm256_srli_si256(a, 8); }
    // Per 128 bits, the upper 64 bits of a, then the lower 64 bits of b.
    static Vi upperThenLower64(Vi a, Vi b) { return _mm256_alignr_epi8(b, a, 8); }
    // Interleaved, then each pair of bytes added by one multiply-add by 1.
    static void sumBytes(Vi a, Vi b, Vi& lo, Vi& hi) {
        const Vi ones = _mm256_set1_epi8(1);
        lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), ones);
        hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), ones);
    }
    static Vi mulhi16(Vi a, Vi b) { return _mm256_mulhi_epi16(a, b); }
    // Blue, green and red of the pixels of a and then b (per 128 bits: the
    // four pixels of a, then the four of b), as 16-bit lanes.
    static void planes(Vi a, Vi b, Vi& blue, Vi& green, Vi& red) {
        const Vi byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                              0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const Vi sa = _mm256_shuffle_epi8(a, byChannel), sb = _mm256_shuffle_epi8(b, byChannel);
        const Vi blueGreen = _mm256_unpacklo_epi32(sa, sb), redAlpha = _mm256_unpackhi_epi32(sa, sb);
        const Vi z = _mm256_setzero_si256();
        blue = _mm256_unpacklo_epi8(blueGreen, z);
        green = _mm256_unpackhi_epi8(blueGreen, z);
        red = _mm256_unpacklo_epi8(redAlpha, z);
    }
    static Vi withAlphaOf(Vi fresh, Vi old) { return keepAlpha(fresh, old); }
    // Hcontrast's d1² + d2² of each colour channel, as 32-bit lanes in the
    // order of the pixels, for the 2 x 2 blocks that the pixels of x0 open
    // (x1 the pixels to their right, y0 and y1 those below them). |d1| and
    // |d2| are bytes, the larger minus the smaller; laid out by channel and
    // interleaved, each pair of them widens to one multiply-add.
    static void squaredGradients(Vi x0, Vi x1, Vi y0, Vi y1, Vi& blue, Vi& green, Vi& red) {
        const Vi byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                              0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        auto distance = [](Vi a, Vi b) { return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)); };
        const Vi d1 = _mm256_shuffle_epi8(distance(x0, y1), byChannel);
        const Vi d2 = _mm256_shuffle_epi8(distance(y0, x1), byChannel);
        const Vi blueGreen = _mm256_unpacklo_epi8(d1, d2), redAlpha = _mm256_unpackhi_epi8(d1, d2);
        const Vi z = _mm256_setzero_si256();
        auto sumOfSquares = [](Vi pairs) { return _mm256_madd_epi16(pairs, pairs); };
        blue = sumOfSquares(_mm256_unpacklo_epi8(blueGreen, z));
        green = sumOfSquares(_mm256_unpackhi_epi8(blueGreen, z));
        red = sumOfSquares(_mm256_unpacklo_epi8(redAlpha, z));
    }
    // Pixels of blue, green and red 32-bit lanes 0..32767, each capped at
    // 255 by the saturating packs; alpha 0.
    static Vi pixelsOfCapped(Vi blue, Vi green, Vi red) {
        const Vi planar = _mm256_packus_epi16(_mm256_packs_epi32(blue, green), _mm256_packs_epi32(red, red));
        return _mm256_shuffle_epi8(planar, _mm256_setr_epi8(0, 4, 8, -128, 1, 5, 9, -128, 2, 6, 10, -128, 3, 7, 11, -128,
                                                            0, 4, 8, -128, 1, 5, 9, -128, 2, 6, 10, -128, 3, 7, 11, -128));
    }

    static Vi unpackLo16(Vi a, Vi b) { return _mm256_unpacklo_epi16(a, b); }
    static Vi unpackHi16(Vi a, Vi b) { return _mm256_unpackhi_epi16(a, b); }
    static Vi min16(Vi a, Vi b) { return _mm256_min_epi16(a, b); }
    template <int n> static Vi slli16(Vi a) { return _mm256_slli_epi16(a, n); }
    template <int n> static Vi srai16(Vi a) { return _mm256_srai_epi16(a, n); }

    static Vi add32(Vi a, Vi b) { return _mm256_add_epi32(a, b); }
    static Vi sub32(Vi a, Vi b) { return _mm256_sub_epi32(a, b); }
    static Vi cmpgt32(Vi a, Vi b) { return _mm256_cmpgt_epi32(a, b); }
    static Vi min32(Vi a, Vi b) { return _mm256_min_epi32(a, b); }
    static Vi mullo32(Vi a, Vi b) { return _mm256_mullo_epi32(a, b); }
    template <int n> static Vi slli32(Vi a) { return _mm256_slli_epi32(a, n); }
    template <int n> static Vi srli32(Vi a) { return _mm256_srli_epi32(a, n); }

    // The 128-bit halves of a vector, and a vector made of them.
    static constexpr int kHalves = 2;
    static __m128i half(Vi a, int i) { return i == 0 ? _mm256_castsi256_si128(a) : _mm256_extracti128_si256(a, 1); }
    static Vi fromHalves(const __m128i* h) { return _mm256_inserti128_si256(_mm256_castsi128_si256(h[0]), h[1], 1); }

    static Vf toFloat(Vi a) { return _mm256_cvtepi32_ps(a); }
    static Vf sqrtF(Vf a) { return _mm256_sqrt_ps(a); }
    static Vf addF(Vf a, Vf b) { return _mm256_add_ps(a, b); }
    static Vf setF(float x) { return _mm256_set1_ps(x); }
    static Vi ltF(Vf a, Vf b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_LT_OQ)); }
    static Vi gtF(Vf a, Vf b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_GT_OQ)); }
    static Vi truncF(Vf a) { return _mm256_cvttps_epi32(a); }
    static int maskOf32(Vi a) { return _mm256_movemask_ps(_mm256_castsi256_ps(a)); }

    static Vd toDoubleLo(Vi a) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(a)); }
    static Vd toDoubleHi(Vi a) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)); }
    static Vd mulD(Vd a, Vd b) { return _mm256_mul_pd(a, b); }
    static Vd addD(Vd a, Vd b) { return _mm256_add_pd(a, b); }
    static Vd minD(Vd a, Vd b) { return _mm256_min_pd(a, b); }
    static Vd setD(double x) { return _mm256_set1_pd(x); }
    static Vi truncPackD(Vd lo, Vd hi) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(lo)), _mm256_cvttpd_epi32(hi), 1);
    }
};

}  // namespace
