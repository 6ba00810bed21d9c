// The generator of the Windows C runtime (msvcrt.dll), computed here: a
// linear congruential generator on a 32-bit state,
//   state = state * 214013 + 2531011 (mod 2^32), draw = (state >> 16) & 0x7FFF,
// where srand(seed) makes the state the seed itself. Frost runs it inline
// once a call has seen the runtime give the same first draw.
#pragma once

#include <cstdint>

namespace pixwash {
namespace {  // a copy in every object, as the helpers of bitmap.h

namespace linear {

// x -> mul * x + add, modulo 2^32.
struct Steps {
    std::uint32_t mul, add;
};

inline constexpr Steps kOneStep{214013u, 2531011u};

constexpr std::uint32_t advance(Steps s, std::uint32_t state) { return s.mul * state + s.add; }

// `first`, then `second`.
constexpr Steps then(Steps first, Steps second) { return {second.mul * first.mul, second.mul * first.add + second.add}; }

// n steps at once, by squaring.
constexpr Steps stepsOf(std::uint64_t n) {
    Steps all{1, 0}, power = kOneStep;
    for (; n != 0; n >>= 1, power = then(power, power))
        if (n & 1) all = then(all, power);
    return all;
}

constexpr int drawOf(std::uint32_t state) { return static_cast<int>((state >> 16) & 0x7FFFu); }

constexpr bool stepsAgree() {
    std::uint32_t state = 12345;
    for (std::uint64_t n = 0; n <= 70; ++n, state = advance(kOneStep, state))
        if (advance(stepsOf(n), 12345) != state) return false;
    return true;
}
static_assert(stepsAgree(), "n steps at once are n single steps");

}  // namespace linear

}  // namespace
}  // namespace pixwash
