// AVX-512 variants. This file alone is compiled for AVX-512 (F, BW, DQ, VL,
// VNNI);
// it runs only after the CPU and the system have said that AVX-512 is usable.
#include <cstddef>
#include <cstdint>

#include "../cpu.h"
#include "../linear_random.h"
#include "../passes.h"
#include "../sqrt.h"
#include "isa_avx512.h"

namespace pixwash::avx512 {

#include "kernels.inl"

}  // namespace pixwash::avx512
