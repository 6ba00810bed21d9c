// Sharpen's one pixel in one register of four doubles (blue, green, red and
// an idle alpha), for the vocabularies of AVX2 and AVX-512 alike: one pixel
// is one dependency chain, and a wider register would not shorten it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct AvxPixelD {
    using PixelD = __m256d;
    static PixelD widenPixel(const std::uint8_t* p) {
        std::uint32_t word;
        __builtin_memcpy(&word, p, 4);
        return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(word & 0x00FFFFFFu))));
    }
    static PixelD splatP(double x) { return _mm256_set1_pd(x); }
    static PixelD loadP(const double* p) { return _mm256_loadu_pd(p); }
    static void storeP(double* p, PixelD a) { _mm256_storeu_pd(p, a); }
    static PixelD addP(PixelD a, PixelD b) { return _mm256_add_pd(a, b); }
    static PixelD subP(PixelD a, PixelD b) { return _mm256_sub_pd(a, b); }
    static PixelD mulP(PixelD a, PixelD b) { return _mm256_mul_pd(a, b); }
    static PixelD divP(PixelD a, PixelD b) { return _mm256_div_pd(a, b); }
    static PixelD minP(PixelD a, PixelD b) { return _mm256_min_pd(a, b); }
    static PixelD maxP(PixelD a, PixelD b) { return _mm256_max_pd(a, b); }
    // Values 0..255, truncated, as the bytes of one word (blue lowest).
    static std::uint32_t truncatedBytes(PixelD a) {
        const __m128i v = _mm256_cvttpd_epi32(a);
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v)));
    }
};

}  // namespace
