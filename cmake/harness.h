// The bookkeeping of the plain test harnesses (the Windows programs that run
// under Wine without GoogleTest): check() counts, and finish() prints the
// closing line "N passed, M failed" that ctest waits for. A harness that
// stops before that line, or prints it with failures, fails.
#pragma once

#include <cstdio>
#include <string>

namespace harness {

inline int passed = 0, failed = 0;

inline void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// The closing line and the exit status of the harness.
inline int finish() {
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

}  // namespace harness
