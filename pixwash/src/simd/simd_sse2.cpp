// SSE2 variants: always available on the target.
#include <cstddef>
#include <cstdint>

#include "../cpu.h"
#include "../linear_random.h"
#include "../passes.h"
#include "../sqrt.h"
#include "isa_sse2.h"

namespace pixwash::sse2 {

#include "kernels.inl"

}  // namespace pixwash::sse2
