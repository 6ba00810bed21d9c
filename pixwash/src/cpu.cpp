#include "cpu.h"

#include <cpuid.h>

namespace pixwash {

constinit std::atomic<std::uint32_t> keptCapabilities{0};

// AVX2 and FMA need their instructions (CPUID leaves 7 and 1) and a system
// that saves the YMM registers (OSXSAVE, then XCR0 bits 1 and 2).
std::uint32_t queryCapabilities() {
    std::uint32_t found = capability::kKnown | capability::kSse2;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return found;
    if (!(c & (1u << 27))) return found;  // no OSXSAVE: xgetbv is not there either
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) return found;
    const bool avx = (c & (1u << 28)) != 0;
    if (avx && (c & (1u << 12))) found |= capability::kFma;
    if (avx && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if (b & (1u << 5)) found |= capability::kAvx2;
    }
    return found;
}

std::uint32_t rememberCapabilities() {
    const std::uint32_t found = queryCapabilities();
    keptCapabilities.store(found, std::memory_order_relaxed);
    return found;
}

}  // namespace pixwash
