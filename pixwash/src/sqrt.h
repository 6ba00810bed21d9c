// Correctly rounded double-precision square root: the SSE2 instruction,
// never a library call and never x87.
#pragma once

#include <emmintrin.h>

namespace pixwash {
namespace {  // a copy in every object, as the helpers of bitmap.h

inline double squareRoot(double x) {
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
}

}  // namespace
}  // namespace pixwash
