// AVX2 variants. This file alone is compiled for AVX2; it runs only after
// the CPU and the system have said that AVX2 is usable.
#include <cstddef>
#include <cstdint>

#include "../passes.h"
#include "isa_avx2.h"

namespace pixwash::avx2 {

#include "kernels.inl"

// Sharpen's three running values in one register (blue, green, red and an
// idle lane): the chain of one pixel is paid once for all channels.
void sharpen(const BitmapView& view) {
    if (emptyView(view)) return;
    const __m256d third = _mm256_set1_pd(3.0), gain = _mm256_set1_pd(0.8), cap = _mm256_set1_pd(255.0);
    const __m256d floor0 = _mm256_setzero_pd();
    __m256d running = _mm256_setzero_pd();
    auto widen = [](const std::uint8_t* p) {
        std::int32_t word;
        __builtin_memcpy(&word, p, 4);
        // The alpha lane is cleared so it stays an idle 0.
        return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word & 0x00FFFFFF)));
    };
    for (std::int32_t r = 0; r < view.height; ++r) {
        std::uint8_t* row = rowOf(view, r);
        const std::uint8_t* partners = r + 1 >= view.height ? nullptr : r == 0 ? row : rowOf(view, r + 1);
        for (std::int32_t c = 0; c < view.width; ++c) {
            std::uint8_t* p = row + 4 * c;
            const __m256d x = widen(p);
            if (partners && c + 1 < view.width) running = _mm256_add_pd(running, widen(partners + 4 * (c + 1)));
            __m256d t = _mm256_div_pd(running, third);
            t = _mm256_sub_pd(x, t);
            t = _mm256_mul_pd(t, gain);
            running = _mm256_max_pd(_mm256_min_pd(_mm256_add_pd(x, t), cap), floor0);
            const __m128i v = _mm256_cvttpd_epi32(running);
            const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v)));
            p[0] = static_cast<std::uint8_t>(bytes);
            p[1] = static_cast<std::uint8_t>(bytes >> 8);
            p[2] = static_cast<std::uint8_t>(bytes >> 16);
        }
    }
}

}  // namespace pixwash::avx2
