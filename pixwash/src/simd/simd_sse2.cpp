// SSE2 variants: always available on the target.
#include <cstddef>
#include <cstdint>

#include "../passes.h"
#include "isa_sse2.h"

namespace pixwash::sse2 {

#include "kernels.inl"

// Sharpen's three running values, blue and green in one register, red in
// another: the division chain is paid once per pixel for all channels.
void sharpen(const BitmapView& view) {
    if (emptyView(view)) return;
    const __m128d third = _mm_set1_pd(3.0), gain = _mm_set1_pd(0.8), cap = _mm_set1_pd(255.0), floor0 = _mm_setzero_pd();
    __m128d blueGreen = _mm_setzero_pd(), red = _mm_setzero_pd();
    const __m128i z = _mm_setzero_si128();
    auto widen = [&](const std::uint8_t* p, __m128d& bg, __m128d& ra) {
        std::int32_t word;
        __builtin_memcpy(&word, p, 4);
        const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), z), z);
        bg = _mm_cvtepi32_pd(v);
        ra = _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0x0E));
    };
    auto step = [&](__m128d s, __m128d x) {
        __m128d t = _mm_div_pd(s, third);
        t = _mm_sub_pd(x, t);
        t = _mm_mul_pd(t, gain);
        const __m128d v = _mm_add_pd(x, t);
        return _mm_max_pd(_mm_min_pd(v, cap), floor0);
    };
    for (std::int32_t r = 0; r < view.height; ++r) {
        std::uint8_t* row = rowOf(view, r);
        const std::uint8_t* partners = r + 1 >= view.height ? nullptr : r == 0 ? row : rowOf(view, r + 1);
        for (std::int32_t c = 0; c < view.width; ++c) {
            std::uint8_t* p = row + 4 * c;
            __m128d xbg, xra;
            widen(p, xbg, xra);
            if (partners && c + 1 < view.width) {
                __m128d pbg, pra;
                widen(partners + 4 * (c + 1), pbg, pra);
                blueGreen = _mm_add_pd(blueGreen, pbg);
                red = _mm_add_sd(red, pra);
            }
            blueGreen = step(blueGreen, xbg);
            red = step(red, xra);
            const __m128i bg = _mm_cvttpd_epi32(blueGreen), rr = _mm_cvttpd_epi32(red);
            p[0] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(bg));
            p[1] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(bg, 1)));
            p[2] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(rr));
        }
    }
}

}  // namespace pixwash::sse2
