// AVX-512 vocabulary of the shared kernels: 16 pixels a vector (F, BW, DQ,
// VL and VNNI). Only included by a translation unit compiled for AVX-512, and
// only run after the CPU and the system were asked.
//
// Comparisons give masks (k registers); where the kernels want a vector of
// all-ones lanes the mask is widened back. Unpacks, packs, byte shuffles and
// byte shifts work within each 128-bit quarter, as their SSE2 forms work
// within the register, so the layouts are those of the AVX2 vocabulary,
// repeated.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "pixel_avx.h"

namespace {

struct Isa : AvxPixelD {
    using Vi = __m512i;
    using Vf = __m512;
    using Vd = __m512d;
    static constexpr int kPixels = 16;
    // Whether Sharpen has a variant for FMA beside this one.
    static constexpr bool kHasFmaVariant = true;
    // Whether a row's last pixels can be taken by masked loads and stores.
    static constexpr bool kMaskedTails = true;
    // Whether it has dot products of four unsigned by four signed bytes
    // (VNNI).
    static constexpr bool kDotBytes = true;

    static Vi load(const void* p) { return _mm512_loadu_si512(p); }
    static void store(void* p, Vi v) { _mm512_storeu_si512(p, v); }
    // The first `count` pixels (count <= kPixels), zeros after them;
    // nothing past them is read or written.
    static __mmask16 first(std::size_t count) { return static_cast<__mmask16>(0xFFFFu >> (16 - count)); }
    static Vi loadFirst(const void* p, std::size_t count) { return _mm512_maskz_loadu_epi32(first(count), p); }
    static void storeFirst(void* p, Vi v, std::size_t count) { _mm512_mask_storeu_epi32(p, first(count), v); }
    static Vi zero() { return _mm512_setzero_si512(); }
    static Vi set32(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    static Vi set8(std::uint8_t x) { return _mm512_set1_epi8(static_cast<char>(x)); }
    static Vi set16(std::uint16_t x) { return _mm512_set1_epi16(static_cast<short>(x)); }

    static Vi and_(Vi a, Vi b) { return _mm512_and_si512(a, b); }
    static Vi or_(Vi a, Vi b) { return _mm512_or_si512(a, b); }
    static Vi xor_(Vi a, Vi b) { return _mm512_xor_si512(a, b); }
    static Vi andnot(Vi a, Vi b) { return _mm512_andnot_si512(a, b); }
    // Colour bytes of `fresh`, alpha bytes of `old`: one bitwise select
    // (the mask's bits taken from old, the others from fresh).
    static Vi keepAlpha(Vi fresh, Vi old) {
        return _mm512_ternarylogic_epi32(fresh, old, _mm512_set1_epi32(static_cast<int>(0xFF000000u)), 0xD8);
    }

    static Vi add8(Vi a, Vi b) { return _mm512_add_epi8(a, b); }
    static Vi sub8(Vi a, Vi b) { return _mm512_sub_epi8(a, b); }
    static Vi addsU8(Vi a, Vi b) { return _mm512_adds_epu8(a, b); }
    static Vi subsU8(Vi a, Vi b) { return _mm512_subs_epu8(a, b); }
    static Vi maxU8(Vi a, Vi b) { return _mm512_max_epu8(a, b); }
    static Vi minU8(Vi a, Vi b) { return _mm512_min_epu8(a, b); }
    static Vi abs8(Vi a) { return _mm512_abs_epi8(a); }
    static Vi cmpeq8(Vi a, Vi b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }

    static Vi add16(Vi a, Vi b) { return _mm512_add_epi16(a, b); }
    static Vi sub16(Vi a, Vi b) { return _mm512_sub_epi16(a, b); }
    static Vi madd16(Vi a, Vi b) { return _mm512_madd_epi16(a, b); }
    static Vi mulhiU16(Vi a, Vi b) { return _mm512_mulhi_epu16(a, b); }

    static Vi abs16(Vi a) { return _mm512_abs_epi16(a); }
    // a with the sign of b, for lanes where a is 0 whenever b is: negated
    // where b is negative.
    static Vi signOf16(Vi a, Vi b) { return _mm512_mask_sub_epi16(a, _mm512_movepi16_mask(b), _mm512_setzero_si512(), a); }
    static void greyPixels(Vi m, Vi& a, Vi& b) {
        a = _mm512_shuffle_epi8(m, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, -128, 2, 2, 2, -128, 4, 4, 4, -128, 6, 6, 6, -128)));
        b = _mm512_shuffle_epi8(m, _mm512_broadcast_i32x4(_mm_setr_epi8(8, 8, 8, -128, 10, 10, 10, -128, 12, 12, 12, -128, 14, 14, 14, -128)));
    }
    static Vi cmpeq16(Vi a, Vi b) { return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(a, b)); }
    template <int n> static Vi srli16(Vi a) { return _mm512_srli_epi16(a, n); }
    // Whether any lane of a mask (lanes of all ones or zeros) is set.
    static bool anySet(Vi a) { return _mm512_test_epi32_mask(a, a) != 0; }
    static Vi mullo16(Vi a, Vi b) { return _mm512_mullo_epi16(a, b); }
    static Vi upperHalfDown(Vi a) { return _mm512_bsrli_epi128(a, 8); }
    // Per 128 bits, the upper 64 bits of a, then the lower 64 bits of b.
    static Vi upperThenLower64(Vi a, Vi b) { return _mm512_alignr_epi8(b, a, 8); }
    static void sumBytes(Vi a, Vi b, Vi& lo, Vi& hi) {
        const Vi ones = _mm512_set1_epi8(1);
        lo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), ones);
        hi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), ones);
    }
    static Vi mulhi16(Vi a, Vi b) { return _mm512_mulhi_epi16(a, b); }
    // Blue, green and red of the pixels of a and then b (per 128 bits: the
    // four pixels of a, then the four of b), as 16-bit lanes.
    static void planes(Vi a, Vi b, Vi& blue, Vi& green, Vi& red) {
        const Vi byChannel = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        const Vi sa = _mm512_shuffle_epi8(a, byChannel), sb = _mm512_shuffle_epi8(b, byChannel);
        const Vi blueGreen = _mm512_unpacklo_epi32(sa, sb), redAlpha = _mm512_unpackhi_epi32(sa, sb);
        const Vi z = _mm512_setzero_si512();
        blue = _mm512_unpacklo_epi8(blueGreen, z);
        green = _mm512_unpackhi_epi8(blueGreen, z);
        red = _mm512_unpacklo_epi8(redAlpha, z);
    }
    static Vi withAlphaOf(Vi fresh, Vi old) { return keepAlpha(fresh, old); }
    // Hcontrast's d1² + d2² of each colour channel, as in the AVX2 form.
    static void squaredGradients(Vi x0, Vi x1, Vi y0, Vi y1, Vi& blue, Vi& green, Vi& red) {
        const Vi byChannel = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        auto distance = [](Vi a, Vi b) { return _mm512_or_si512(_mm512_subs_epu8(a, b), _mm512_subs_epu8(b, a)); };
        const Vi d1 = _mm512_shuffle_epi8(distance(x0, y1), byChannel);
        const Vi d2 = _mm512_shuffle_epi8(distance(y0, x1), byChannel);
        const Vi blueGreen = _mm512_unpacklo_epi8(d1, d2), redAlpha = _mm512_unpackhi_epi8(d1, d2);
        const Vi z = _mm512_setzero_si512();
        auto sumOfSquares = [](Vi pairs) { return _mm512_madd_epi16(pairs, pairs); };
        blue = sumOfSquares(_mm512_unpacklo_epi8(blueGreen, z));
        green = sumOfSquares(_mm512_unpackhi_epi8(blueGreen, z));
        red = sumOfSquares(_mm512_unpacklo_epi8(redAlpha, z));
    }
    // Pixels of blue, green and red 32-bit lanes 0..32767, each capped at
    // 255 by the saturating packs; alpha 0.
    static Vi pixelsOfCapped(Vi blue, Vi green, Vi red) {
        const Vi planar = _mm512_packus_epi16(_mm512_packs_epi32(blue, green), _mm512_packs_epi32(red, red));
        return _mm512_shuffle_epi8(planar, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, -128, 1, 5, 9, -128, 2, 6, 10, -128, 3, 7, 11, -128)));
    }

    static Vi unpackLo16(Vi a, Vi b) { return _mm512_unpacklo_epi16(a, b); }
    static Vi unpackHi16(Vi a, Vi b) { return _mm512_unpackhi_epi16(a, b); }
    static Vi min16(Vi a, Vi b) { return _mm512_min_epi16(a, b); }
    template <int n> static Vi slli16(Vi a) { return _mm512_slli_epi16(a, n); }
    template <int n> static Vi srai16(Vi a) { return _mm512_srai_epi16(a, n); }

    // acc + the dot product of the four unsigned bytes of u and the four
    // signed bytes of s, per 32-bit lane (no saturation).
    static Vi dotBytes(Vi acc, Vi u, Vi s) { return _mm512_dpbusd_epi32(acc, u, s); }
    // Masks of 32-bit lanes: where a & bits is not zero; where a == b among
    // the lanes of k.
    using Mask = __mmask16;
    static Mask nonzero32(Vi a, Vi bits) { return _mm512_test_epi32_mask(a, bits); }
    static Mask equal32(Mask k, Vi a, Vi b) { return _mm512_mask_cmpeq_epi32_mask(k, a, b); }
    static Mask orMasks(Mask a, Mask b) { return _kor_mask16(a, b); }
    static Mask gtMask32(Vi a, Vi b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static Mask ltMask(Vf a, Vf b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static Mask gtMask(Vf a, Vf b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    // a + b in the lanes of k, a elsewhere; a with the lanes of k zeroed.
    static Vi addWhere(Vi a, Mask k, Vi b) { return _mm512_mask_add_epi32(a, k, a, b); }
    static Vi zeroWhere(Mask k, Vi a) { return _mm512_maskz_mov_epi32(static_cast<Mask>(~k), a); }
    // Byte 0 of each 32-bit lane in bytes 0 to 2, byte 3 zero.
    static Vi lowByteThrice(Vi a) {
        return _mm512_shuffle_epi8(a, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128)));
    }
    static Vi or3(Vi a, Vi b, Vi c) { return _mm512_ternarylogic_epi32(a, b, c, 0xFE); }

    static Vi add32(Vi a, Vi b) { return _mm512_add_epi32(a, b); }
    static Vi sub32(Vi a, Vi b) { return _mm512_sub_epi32(a, b); }
    static Vi cmpgt32(Vi a, Vi b) { return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b)); }
    static Vi min32(Vi a, Vi b) { return _mm512_min_epi32(a, b); }
    static Vi mullo32(Vi a, Vi b) { return _mm512_mullo_epi32(a, b); }
    template <int n> static Vi slli32(Vi a) { return _mm512_slli_epi32(a, n); }
    template <int n> static Vi srli32(Vi a) { return _mm512_srli_epi32(a, n); }

    // The 128-bit quarters of a vector, and a vector made of them.
    static constexpr int kHalves = 4;
    static __m128i half(Vi a, int i) {
        switch (i) {
            case 0: return _mm512_castsi512_si128(a);
            case 1: return _mm512_extracti32x4_epi32(a, 1);
            case 2: return _mm512_extracti32x4_epi32(a, 2);
            default: return _mm512_extracti32x4_epi32(a, 3);
        }
    }
    static Vi fromHalves(const __m128i* h) {
        const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(h[0]), h[1], 1);
        const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(h[2]), h[3], 1);
        return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    }

    static Vf toFloat(Vi a) { return _mm512_cvtepi32_ps(a); }
    static Vf sqrtF(Vf a) { return _mm512_sqrt_ps(a); }
    static Vf addF(Vf a, Vf b) { return _mm512_add_ps(a, b); }
    static Vf setF(float x) { return _mm512_set1_ps(x); }
    static Vi ltF(Vf a, Vf b) { return _mm512_movm_epi32(_mm512_cmp_ps_mask(a, b, _CMP_LT_OQ)); }
    static Vi gtF(Vf a, Vf b) { return _mm512_movm_epi32(_mm512_cmp_ps_mask(a, b, _CMP_GT_OQ)); }
    static Vi truncF(Vf a) { return _mm512_cvttps_epi32(a); }
    static int maskOf32(Vi a) { return _mm512_movepi32_mask(a); }

    static Vd toDoubleLo(Vi a) { return _mm512_cvtepi32_pd(_mm512_castsi512_si256(a)); }
    static Vd toDoubleHi(Vi a) { return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(a, 1)); }
    static Vd mulD(Vd a, Vd b) { return _mm512_mul_pd(a, b); }
    static Vd addD(Vd a, Vd b) { return _mm512_add_pd(a, b); }
    static Vd minD(Vd a, Vd b) { return _mm512_min_pd(a, b); }
    static Vd setD(double x) { return _mm512_set1_pd(x); }
    static Vi truncPackD(Vd lo, Vd hi) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
    }
};

}  // namespace
