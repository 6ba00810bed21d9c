// Steers dispatch in the test programs; the library itself has no way to
// change what it keeps.
#include "cpu.h"

namespace pixwash {

void restrictCapabilities(std::uint32_t mask) {
    keptCapabilities.store(queryCapabilities() & (mask | capability::kKnown), std::memory_order_relaxed);
}

void forgetCapabilities() { keptCapabilities.store(0, std::memory_order_relaxed); }

}  // namespace pixwash
