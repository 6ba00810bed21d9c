// The speed goals of the filters as one table: each filter's export against
// the floor at 4096 x 4096 and 1024 x 1024 (from the rows of the main table)
// and its cost per call against the pass called directly at 64 x 64 and
// 256 x 256, beside the goal it is held to. Goals stated against an earlier
// build are judged against that build's DLL, timed in the same run where the
// benchmark is given it (bench_wine.cpp's PREVIOUS); 0 where it was not.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"

namespace bench {

// The dispatched pass of each filter of the list, by name.
inline void (*dispatchedPass(const std::string& name))(const pixwash::BitmapView&, std::int32_t) {
#define PIXWASH_GOAL_PASS(Name, pass, ...) \
    if (name == #Name) return [](const pixwash::BitmapView& v, std::int32_t) { pixwash::pass(v); };
#define PIXWASH_GOAL_PASS_WITH_ARGUMENT(Name, pass, ...) \
    if (name == #Name) return [](const pixwash::BitmapView& v, std::int32_t a) { pixwash::pass(v, a); };
    PIXWASH_FILTERS(PIXWASH_GOAL_PASS, PIXWASH_GOAL_PASS_WITH_ARGUMENT)
#undef PIXWASH_GOAL_PASS
#undef PIXWASH_GOAL_PASS_WITH_ARGUMENT
    return nullptr;
}

inline const char* goalOf(const std::string& name) {
    if (name == "Brighten" || name == "Darken" || name == "Invert") return "<= 1.05 x floor at 4096^2";
    if (name == "Grayscale") return "<= 1.05 x floor at 4096^2, <= 1.3 x at 1024^2";
    if (name == "Emboss") return "<= 1.1 x floor at 4096^2, <= 1.3 x at 1024^2";
    if (name == "Monochrome") return "<= 1.1 x floor at 4096^2, <= 1.5 x at 1024^2";
    if (name == "Sepia") return "<= 1.6 x floor at 4096^2; <= 0.6 x the previous build's time at 1024^2";
    if (name == "Hcontrast") return "<= 0.6 x the previous build's time at 4096^2 and 1024^2";
    if (name == "Soften") return "<= 0.7 x the previous build's time at 4096^2 and 1024^2";
    if (name == "Sharpen" || name == "Frost") return "no slower than the previous build (<= 1.1 x)";
    return "";
}

// Seconds per call of f on bitmap b, the median of `rounds` batches of
// `calls` calls each on the restored bitmap (the restoring is not timed).
template <typename F>
double secondsPerCall(Bitmap& b, F f, int calls, int rounds) {
    std::vector<double> perCall;
    for (int i = 0; i < rounds; ++i) {
        b.restore();
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < calls; ++k) f();
        perCall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls);
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

// Export against pass at one small side, per filter, as a ratio.
struct CallCost {
    std::string filter;
    std::int32_t side;
    double exportSeconds, passSeconds;
};

inline std::string goalsTable(const std::vector<Row>& rows, const std::vector<CallCost>& costs) {
    auto floorRatio = [&](const std::string& filter, std::int32_t side) {
        for (const Row& r : rows)
            if (r.filter == filter && r.side == side) return r.exportSeconds / r.floorSeconds;
        return 0.0;
    };
    auto callRatio = [&](const std::string& filter, std::int32_t side, double* exportMicroseconds) {
        for (const CallCost& c : costs)
            if (c.filter == filter && c.side == side) {
                *exportMicroseconds = c.exportSeconds * 1e6;
                return c.exportSeconds / c.passSeconds;
            }
        return 0.0;
    };
    // Against the previous DLL's export, where it was timed in the same run.
    auto previousRatio = [&](const std::string& filter, std::int32_t side) {
        for (const Row& r : rows)
            if (r.filter == filter && r.side == side && r.previousSeconds > 0) return r.exportSeconds / r.previousSeconds;
        return 0.0;
    };
    std::string out =
        "| filter | 4096^2 x floor | 1024^2 x floor | 4096^2 ms | x previous 4096^2; 1024^2 | 64^2 export / pass (us) | "
        "256^2 export / pass (us) | goal |\n"
        "|---|---|---|---|---|---|---|---|\n";
    char line[400];
    for (const Filter& f : filters()) {
        double ms = 0, us64 = 0, us256 = 0;
        for (const Row& r : rows)
            if (r.filter == f.name && r.side == 4096) ms = r.exportSeconds * 1e3;
        const double r64 = callRatio(f.name, 64, &us64), r256 = callRatio(f.name, 256, &us256);
        std::snprintf(line, sizeof line,
                      "| %s | %.2f | %.2f | %.1f | %.2f; %.2f | %.2f (%.2f) | %.2f (%.1f) | %s; exports <= 1.2 x pass at 64^2, 256^2 |\n",
                      f.name, floorRatio(f.name, 4096), floorRatio(f.name, 1024), ms, previousRatio(f.name, 4096),
                      previousRatio(f.name, 1024), r64, us64, r256, us256, goalOf(f.name));
        out += line;
    }
    return out;
}

}  // namespace bench
