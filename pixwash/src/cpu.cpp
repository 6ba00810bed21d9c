#include "cpu.h"

#include <cpuid.h>

namespace pixwash {

constinit std::atomic<std::uint32_t> keptCapabilities{0};

namespace {
constexpr std::uint32_t bit(int n) { return 1u << n; }
}  // namespace

CpuRegisters readCpuRegisters() {
    CpuRegisters r{0, 0, 0, 0, 0};
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return r;
    r.highestLeaf = __get_cpuid_max(0, nullptr);
    r.leaf1Ecx = c;
    // Without OSXSAVE the instruction itself is missing.
    if (c & bit(27)) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        r.xcr0 = (std::uint64_t{hi} << 32) | lo;
    }
    if (r.highestLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        r.leaf7Ebx = b;
        r.leaf7Ecx = c;
    }
    return r;
}

// AVX2 and FMA need their instructions (CPUID leaves 7 and 1), AVX itself,
// and a system that saves the YMM registers: OSXSAVE, then XCR0 bits 1
// (SSE state) and 2 (the upper halves of the YMM registers). Without the
// last the first AVX2 instruction faults.
std::uint32_t capabilitiesOf(const CpuRegisters& r) {
    std::uint32_t found = capability::kKnown | capability::kSse2;
    if (r.highestLeaf < 1) return found;
    if (!(r.leaf1Ecx & bit(27))) return found;
    if ((r.xcr0 & (bit(1) | bit(2))) != (bit(1) | bit(2))) return found;
    if (!(r.leaf1Ecx & bit(28))) return found;
    if (r.leaf1Ecx & bit(12)) found |= capability::kFma;
    if (r.highestLeaf >= 7 && (r.leaf7Ebx & bit(5))) found |= capability::kAvx2;
    // AVX-512: the subsets its variants are built for (F, DQ, BW, VL, and
    // VNNI in leaf 7's ecx), and a
    // system that saves the opmask registers (XCR0 bit 5) and the ZMM
    // registers (bits 6 and 7: the upper halves of ZMM0-15 and ZMM16-31;
    // 32-bit code has only ZMM0-7, but no system saves one without the
    // other). The compiler may use AVX2 and FMA in the same code, so they
    // must be there too.
    constexpr std::uint32_t kAvx512Subsets = bit(16) | bit(17) | bit(30) | bit(31);
    constexpr std::uint64_t kZmmState = bit(5) | bit(6) | bit(7);
    if ((found & capability::kAvx2) && (found & capability::kFma) && (r.leaf7Ebx & kAvx512Subsets) == kAvx512Subsets &&
        (r.leaf7Ecx & bit(11)) && (r.xcr0 & kZmmState) == kZmmState)
        found |= capability::kAvx512;
    return found;
}

std::uint32_t queryCapabilities() { return capabilitiesOf(readCpuRegisters()); }

std::uint32_t rememberCapabilities() {
    const std::uint32_t found = queryCapabilities();
    keptCapabilities.store(found, std::memory_order_relaxed);
    return found;
}

}  // namespace pixwash
