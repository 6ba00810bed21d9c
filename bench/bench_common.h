// What both benchmark programs share: the filters, the bitmaps, the floor
// (one in-place read-modify-write of every byte) and the dependency chain of
// Sharpen, timed on their own.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu.h"
#include "host_records.h"
#include "passes.h"
#include "pixwash.h"

namespace bench {

struct Filter {
    const char* name;
    bool takesArgument;
    std::int32_t argument;  // the list's example
    void (*plain)(const pixwash::BitmapView&, std::int32_t);
    void (*dispatched)(const pixwash::BitmapView&, std::int32_t);  // the pass an export runs
    // The AVX2 and AVX-512 variants themselves, whichever dispatch picks.
    void (*avx2)(const pixwash::BitmapView&, std::int32_t);
    void (*avx512)(const pixwash::BitmapView&, std::int32_t);
};

// The filters of the list, with their plain and dispatched passes.
inline const std::vector<Filter>& filters() {
    using pixwash::BitmapView;
#define PIXWASH_BENCH_FILTER(Name, pass, ...)                                    \
    {#Name, false, 0, [](const BitmapView& v, std::int32_t) { pixwash::plain::pass(v); }, \
     [](const BitmapView& v, std::int32_t) { pixwash::pass(v); }, [](const BitmapView& v, std::int32_t) { pixwash::avx2::pass(v); }, \
     [](const BitmapView& v, std::int32_t) { pixwash::avx512::pass(v); }},
#define PIXWASH_BENCH_FILTER_WITH_ARGUMENT(Name, pass, ordinal, argument, example, ...)         \
    {#Name, true, example, [](const BitmapView& v, std::int32_t a) { pixwash::plain::pass(v, a); }, \
     [](const BitmapView& v, std::int32_t a) { pixwash::pass(v, a); }, \
     [](const BitmapView& v, std::int32_t a) { pixwash::avx2::pass(v, a); }, \
     [](const BitmapView& v, std::int32_t a) { pixwash::avx512::pass(v, a); }},
    static const std::vector<Filter> all = {PIXWASH_FILTERS(PIXWASH_BENCH_FILTER, PIXWASH_BENCH_FILTER_WITH_ARGUMENT)};
#undef PIXWASH_BENCH_FILTER
#undef PIXWASH_BENCH_FILTER_WITH_ARGUMENT
    return all;
}

// A random bitmap and a pristine copy to restore it from between runs.
struct Bitmap {
    std::int32_t side;
    std::vector<std::uint8_t> pristine, pixels;

    explicit Bitmap(std::int32_t s) : side(s), pristine(std::size_t(s) * s * 4), pixels(pristine.size()) {
        std::mt19937 rng(42);
        for (std::size_t i = 0; i < pristine.size(); i += 4) {
            const std::uint32_t v = rng();
            std::memcpy(&pristine[i], &v, 4);
        }
        restore();
    }
    void restore() { std::memcpy(pixels.data(), pristine.data(), pixels.size()); }
    pixwash::BitmapView view() { return {pixels.data() + std::size_t(side - 1) * side * 4, side, side}; }
};

// The floor: XOR of every pixel, in place, as wide as the CPU allows.
__attribute__((target("avx2"))) inline void floorAvx2(std::uint8_t* p, std::size_t bytes) {
    const __m256i k = _mm256_set1_epi32(0x00FFFFFF);
    for (std::size_t i = 0; i + 64 <= bytes; i += 64) {
        auto* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), k));
        _mm256_storeu_si256(q + 1, _mm256_xor_si256(_mm256_loadu_si256(q + 1), k));
    }
}

inline void floorSse2(std::uint8_t* p, std::size_t bytes) {
    const __m128i k = _mm_set1_epi32(0x00FFFFFF);
    for (std::size_t i = 0; i + 32 <= bytes; i += 32) {
        auto* q = reinterpret_cast<__m128i*>(p + i);
        _mm_storeu_si128(q, _mm_xor_si128(_mm_loadu_si128(q), k));
        _mm_storeu_si128(q + 1, _mm_xor_si128(_mm_loadu_si128(q + 1), k));
    }
}

inline void floorPass(Bitmap& b) {
    if (pixwash::cpuHasAvx2())
        floorAvx2(b.pixels.data(), b.pixels.size());
    else
        floorSse2(b.pixels.data(), b.pixels.size());
}

// Sharpen's recurrence for one pixel, on registers only: add the partner,
// divide by 3, subtract from the pixel, scale by 0.8, add the pixel, cap
// above and below. Returns nanoseconds per step.
inline double sharpenChainNanoseconds(std::int64_t steps) {
    __m128d s = _mm_setzero_pd();
    const __m128d third = _mm_set1_pd(3.0), gain = _mm_set1_pd(0.8), cap = _mm_set1_pd(255.0), zero = _mm_setzero_pd();
    const __m128d x = _mm_set1_pd(100.0), p = _mm_set1_pd(57.0);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < steps; ++i) {
        s = _mm_add_pd(s, p);
        __m128d t = _mm_div_pd(s, third);
        t = _mm_sub_pd(x, t);
        t = _mm_mul_pd(t, gain);
        s = _mm_max_pd(_mm_min_pd(_mm_add_pd(x, t), cap), zero);
        __asm__ volatile("" : "+x"(s));
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    volatile double sink = _mm_cvtsd_f64(s);
    (void)sink;
    return took.count() / double(steps);
}

// Nanoseconds per call of each of `a` and `b` (medians of `batches` batches
// of about 20 ms each, the two taking turns so that both see the same state
// of the machine), on a bitmap that is not restored between calls.
template <typename A, typename B>
std::pair<double, double> nanosecondsPerCall(A a, B b, int batches = 7) {
    auto callsPerBatch = [](auto f) {
        const auto start = std::chrono::steady_clock::now();
        std::int64_t calls = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) f(), ++calls;
        return calls;
    };
    auto batch = [](auto f, std::int64_t calls) {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < calls; ++i) f();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        return took.count() / double(calls);
    };
    const std::int64_t callsA = callsPerBatch(a), callsB = callsPerBatch(b);
    std::vector<double> timesA, timesB;
    for (int i = 0; i < batches; ++i) {
        timesA.push_back(batch(a, callsA));
        timesB.push_back(batch(b, callsB));
    }
    std::sort(timesA.begin(), timesA.end());
    std::sort(timesB.begin(), timesB.end());
    return {timesA[timesA.size() / 2], timesB[timesB.size() / 2]};
}

// The cost of a call through the export (resolving the records, the kept
// capabilities, dispatch) against the pass called directly, per filter and
// size.
struct CallRow {
    std::string filter;
    std::int32_t side;
    double exportNs, passNs;
};

inline std::string callTable(const std::vector<CallRow>& rows) {
    std::string out = "| filter | size | export ns/call | pass ns/call | export - pass ns | export / pass |\n|---|---|---|---|---|---|\n";
    char line[256];
    for (const CallRow& r : rows) {
        std::snprintf(line, sizeof line, "| %s | %d x %d | %.0f | %.0f | %.0f | %.3f |\n", r.filter.c_str(), r.side, r.side,
                      r.exportNs, r.passNs, r.exportNs - r.passNs, r.exportNs / r.passNs);
        out += line;
    }
    return out;
}

// The table of call costs: every export, found by `exportNamed`, against
// the same pass called in this program, at 64², 256² and 1024².
template <typename ExportNamed>
std::string callCosts(ExportNamed exportNamed, void* arena) {
    std::vector<CallRow> rows;
    for (std::int32_t side : {64, 256, 1024}) {
        Bitmap b(side);
        const std::int32_t id = pixwash::host::layRecords(arena, b.view().firstRow, side, side);
        for (const Filter& f : filters()) {
            void* symbol = exportNamed(f.name);
            const auto [exportNs, passNs] = nanosecondsPerCall(
                [&] {
                    if (f.takesArgument)
                        reinterpret_cast<PixwashFilterWithArgument>(symbol)(id, f.argument);
                    else
                        reinterpret_cast<PixwashFilter>(symbol)(id);
                },
                [&] { f.dispatched(b.view(), f.argument); });
            rows.push_back({f.name, side, exportNs, passNs});
        }
    }
    return callTable(rows);
}

// The AVX2 and AVX-512 variant of every filter side by side, each called
// directly (the one that dispatch picks marked), at 1024² and 4096²: the
// median of `runs` calls of each, in turn, on the restored bitmap.
inline std::string variantTable(int runs) {
    if (!pixwash::cpuHasAvx512()) return "AVX-512 not available: no AVX-512 variants timed\n";
    std::string out = "| filter | size | AVX2 ms | AVX-512 ms | AVX-512 / AVX2 | dispatched |\n|---|---|---|---|---|---|\n";
    char line[256];
    for (std::int32_t side : {1024, 4096}) {
        Bitmap b(side);
        for (const Filter& f : filters()) {
            std::vector<double> wide, narrow;
            auto time = [&](auto pass) {
                b.restore();
                const auto start = std::chrono::steady_clock::now();
                pass(b.view(), f.argument);
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            };
            for (int i = 0; i < runs; ++i) {
                narrow.push_back(time(f.avx2));
                wide.push_back(time(f.avx512));
            }
            std::sort(wide.begin(), wide.end());
            std::sort(narrow.begin(), narrow.end());
            const double w = wide[wide.size() / 2], n = narrow[narrow.size() / 2];
            char pass[32];
            std::size_t length = 0;
            for (const char* ch = f.name; *ch && length + 1 < sizeof pass; ++ch)
                pass[length++] = char(std::tolower(static_cast<unsigned char>(*ch)));
            const bool dispatchedWide = pixwash::takesAvx512(std::string_view(pass, length));
            std::snprintf(line, sizeof line, "| %s | %d x %d | %.2f | %.2f | %.2f | %s |\n", f.name, side, side, n, w, w / n,
                          dispatchedWide ? "AVX-512" : "AVX2");
            out += line;
        }
    }
    return out;
}

// Whether 512-bit instructions slow the other work of the thread that ran
// them (a lower clock for a while after them, as on some CPUs): a scalar
// loop timed alone, right after 20 ms of AVX2 Sepia and right after 20 ms
// of AVX-512 Sepia, in turn; medians of `rounds` rounds, ns per step.
struct ClockAfter {
    double alone, afterAvx2, afterAvx512;
};

inline double scalarStepNanoseconds() {
    std::uint32_t x = 1;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000000; ++i) {
        x = x * 1664525u + 1013904223u;
        __asm__ volatile("" : "+r"(x));
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / 2000000.0;
}

inline ClockAfter clockAfterWideVectors(int rounds) {
    Bitmap b(1024);
    auto burst = [&](void (*pass)(const pixwash::BitmapView&)) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) pass(b.view());
    };
    std::vector<double> alone, afterAvx2, afterAvx512;
    for (int i = 0; i < rounds; ++i) {
        alone.push_back(scalarStepNanoseconds());
        burst(pixwash::avx2::sepia);
        afterAvx2.push_back(scalarStepNanoseconds());
        burst(pixwash::avx512::sepia);
        afterAvx512.push_back(scalarStepNanoseconds());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(alone), median(afterAvx2), median(afterAvx512)};
}

inline std::string clockTable(int rounds) {
    if (!pixwash::cpuHasAvx512()) return "";
    const ClockAfter c = clockAfterWideVectors(rounds);
    char out[400];
    std::snprintf(out, sizeof out,
                  "Scalar work on the same thread, ns per step (medians of %d rounds): alone %.3f, right after AVX2 %.3f, "
                  "right after AVX-512 %.3f (x %.3f)\n",
                  rounds, c.alone, c.afterAvx2, c.afterAvx512, c.afterAvx512 / c.alone);
    return out;
}

struct Row {
    std::string filter;
    std::int32_t side;
    double exportSeconds, plainSeconds, floorSeconds;
    double previousSeconds = 0;  // the previous DLL's export, where it was timed
};

inline std::string table(const std::vector<Row>& rows, double chainNs) {
    std::string out = "| filter | size | export Mpixel/s | x floor | speed-up over plain |\n|---|---|---|---|---|\n";
    char line[256];
    for (const Row& r : rows) {
        const double pixels = double(r.side) * r.side;
        std::snprintf(line, sizeof line, "| %s | %d x %d | %.0f | %.2f | %.1f |\n", r.filter.c_str(), r.side, r.side,
                      pixels / r.exportSeconds / 1e6, r.exportSeconds / r.floorSeconds, r.plainSeconds / r.exportSeconds);
        out += line;
    }
    for (const Row& r : rows) {
        if (r.filter != "Sharpen") continue;
        const double perPixelNs = r.exportSeconds / (double(r.side) * r.side) * 1e9;
        std::snprintf(line, sizeof line, "\nSharpen %d x %d: %.2f ns per pixel; its dependency chain alone: %.2f ns per step (x %.2f)\n",
                      r.side, r.side, perPixelNs, chainNs, perPixelNs / chainNs);
        out += line;
    }
    return out;
}

}  // namespace bench
