// Sharpen for CPUs with FMA as well as AVX2. This file alone is compiled for
// both; the AVX2 Sharpen enters it only after the CPU and the system have
// said that FMA is usable.
//
// s / 3 by one multiply and one fused multiply-add, exactly: with
// t = RN(1/3) and t' = RN(1/3 - t),
//   q = RN(s t + RN(s t'))   (the fused operation; s t is not rounded).
// Why q = RN(s / 3) for every s >= 0 that is 0 or normal: write s = M 2^e
// with M a 53-bit whole number. s / 3 lies one or two binades below s, so in
// units of its last place it is M 2^k / 3 (k = 1 or 2): a whole number, or
// one plus 1/3 or 2/3; never nearer than 1/6 of a unit to a point halfway
// between two doubles. s t + RN(s t') differs from s / 3 by at most
// s 2^-107 (|1/3 - t| <= 2^-55, so t' and s t' are each rounded by at most
// s 2^-108): less than 3 x 2^-54 units, far inside that 1/6. Rounded once,
// it gives the double nearest s / 3, as the division does. The tests hold q
// to the division for every sum Sharpen forms over all 2^24 colours and
// random bitmaps, and for random doubles in [0, 510) and over the binades
// 2^-60 to 2^8.
//
// The chain of one pixel gets a multiply and a fused operation in place of
// the division's longer latency.
#include <cstddef>
#include <cstdint>

#include "../passes.h"
#include "isa_avx2.h"

namespace pixwash::avx2 {
namespace {

#include "sharpen.inl"

// t = m 2^-54 with m = (2^54 - 1) / 3, so 1/3 - t = 2^-54 / 3 and
// t' = RN(2^-54 / 3) = 2^-54 t.
constexpr double kThird = 1.0 / 3.0;
constexpr std::int64_t kThirdSignificand = ((std::int64_t{1} << 54) - 1) / 3;
static_assert(kThird * 0x1p54 == double(kThirdSignificand) && 3 * kThirdSignificand == (std::int64_t{1} << 54) - 1);
constexpr double kThirdRest = kThird * 0x1p-54;

}  // namespace

void sharpenWithFma(const BitmapView& view, RowRange rows, SharpenRunning& running) {
    const __m256d third = _mm256_set1_pd(kThird), rest = _mm256_set1_pd(kThirdRest);
    sharpenWith(view, rows, running, [&](__m256d s) { return _mm256_fmadd_pd(s, third, _mm256_mul_pd(s, rest)); });
}

}  // namespace pixwash::avx2
