// AVX2 variants. This file alone is compiled for AVX2; it runs only after
// the CPU and the system have said that AVX2 is usable.
#include <cstddef>
#include <cstdint>

#include "../cpu.h"
#include "../linear_random.h"
#include "../passes.h"
#include "../sqrt.h"
#include "isa_avx2.h"

namespace pixwash::avx2 {

#include "kernels.inl"

}  // namespace pixwash::avx2
