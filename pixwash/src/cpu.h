// What the CPU and the system let the passes use, asked once per process.
//
// The answer is kept in one word, the library's only state between calls:
// 0 until the first dispatched pass asks, then kKnown and the capabilities.
// Every call that finds 0 asks and stores the same value, so neither the
// order of the calls nor a race between threads changes what is kept; no
// lock is taken and nothing is done at load time.
#pragma once

#include <atomic>
#include <cstdint>

namespace pixwash {

namespace capability {
inline constexpr std::uint32_t kKnown = 1u << 0;  // the word has been filled
inline constexpr std::uint32_t kSse2 = 1u << 1;   // always: the target's baseline
inline constexpr std::uint32_t kAvx2 = 1u << 2;   // the instructions, and YMM state saved by the system
inline constexpr std::uint32_t kFma = 1u << 3;    // the same for FMA
// AVX-512 F, BW, DQ, VL and VNNI, with AVX2 and FMA (which the compiler may
// use beside them), and the opmask and ZMM state saved by the system.
inline constexpr std::uint32_t kAvx512 = 1u << 4;
}  // namespace capability

extern constinit std::atomic<std::uint32_t> keptCapabilities;

// What the capabilities are read from: the registers as cpuid and xgetbv
// give them.
struct CpuRegisters {
    std::uint32_t highestLeaf;  // cpuid leaf 0, eax; 0 when leaf 1 cannot be asked
    std::uint32_t leaf1Ecx;     // cpuid leaf 1, ecx: FMA (12), OSXSAVE (27), AVX (28)
    std::uint32_t leaf7Ebx;     // cpuid leaf 7 subleaf 0, ebx: AVX2 (5), AVX-512 F (16), DQ (17), BW (30),
                                // VL (31); 0 unless highestLeaf >= 7
    std::uint32_t leaf7Ecx;     // cpuid leaf 7 subleaf 0, ecx: AVX-512 VNNI (11); 0 unless highestLeaf >= 7
    std::uint64_t xcr0;         // xgetbv(0): SSE (1), YMM (2), opmask (5), upper halves of ZMM0-15 (6) and
                                // ZMM16-31 (7) state saved; 0 unless OSXSAVE
};

// Reads the registers above; xgetbv only where OSXSAVE says it exists.
CpuRegisters readCpuRegisters();

// The capability word (kKnown included) that the registers allow; a field
// that its leaf or OSXSAVE does not vouch for is ignored.
std::uint32_t capabilitiesOf(const CpuRegisters& registers);

// Asks the CPU (cpuid) and the system (xgetbv); keeps nothing.
std::uint32_t queryCapabilities();

// Asks, keeps the answer in keptCapabilities and returns it.
std::uint32_t rememberCapabilities();

inline std::uint32_t cpuCapabilities() {
    const std::uint32_t kept = keptCapabilities.load(std::memory_order_relaxed);
    return kept != 0 ? kept : rememberCapabilities();
}

inline bool cpuHasAvx2() { return (cpuCapabilities() & capability::kAvx2) != 0; }
inline bool cpuHasAvx512() { return (cpuCapabilities() & capability::kAvx512) != 0; }

// For the tests only (capability_mask.cpp, linked into the test programs
// and never into the library): the capabilities outside `mask` are taken
// away, so that dispatch picks the variants that remain.
void restrictCapabilities(std::uint32_t mask);
// Empties the word, as it is when the library is loaded.
void forgetCapabilities();

}  // namespace pixwash
