// The benchmark as a Windows program under Wine, 32-bit or x64: every export
// of the real pixwash.dll of its kind, against the floor and the plain
// passes, on the same random bitmaps. Prints medians of several runs; with
// ROWS, also writes the main table's figures there, one line per filter and
// size, for side_by_side.sh to set the two kinds of DLL beside each other.
// With PREVIOUS, the exports of that DLL (an earlier build) are timed in
// turn with the others, and the goals table sets each filter's time against
// its time there.
//
//   pixwash_bench_win32 PATH\TO\pixwash.dll [RUNS [ROWS [PREVIOUS]] | per-call]
//   pixwash_bench_win64 PATH\TO\pixwash.dll [RUNS [ROWS [PREVIOUS]] | per-call]
#include <windows.h>

#include <cstdio>

#define PIXWASH_NO_PROTOTYPES
#include "bench_common.h"
#include "goals.h"
#include "host_records.h"
#include "pixwash.h"

namespace {

template <typename F>
double secondsOf(bench::Bitmap& b, F f) {
    b.restore();
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#if defined(_WIN64)
constexpr const char* kDll = "x64 pixwash.dll";
#else
constexpr const char* kDll = "32-bit pixwash.dll";
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pixwash_bench PIXWASH.DLL [RUNS [ROWS] | per-call]\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    void* arena = pixwash::host::allocateRecordArena(4096);
    auto exportOf = [dll](const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll, name)); };
    // per-call: only the cost of a call, export against pass.
    if (argc > 2 && std::string(argv[2]) == "per-call") {
        std::printf("%s under Wine, per call, medians of 7 batches\n\n%s", kDll, bench::callCosts(exportOf, arena).c_str());
        return 0;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    HMODULE previous = nullptr;
    if (argc > 4 && !(previous = LoadLibraryA(argv[4]))) {
        std::fprintf(stderr, "cannot load %s\n", argv[4]);
        return 1;
    }
    std::vector<bench::Row> rows;
    for (std::int32_t side : {1024, 4096}) {
        bench::Bitmap b(side);
        const std::int32_t id = pixwash::host::layRecords(arena, b.view().firstRow, side, side);
        for (const bench::Filter& f : bench::filters()) {
            const bool withArgument = f.takesArgument;
            auto exportCall = [&](HMODULE from) {
                void* symbol = reinterpret_cast<void*>(GetProcAddress(from, f.name));
                return [symbol, withArgument, id, &f] {
                    if (withArgument)
                        reinterpret_cast<PixwashFilterWithArgument>(symbol)(id, f.argument);
                    else
                        reinterpret_cast<PixwashFilter>(symbol)(id);
                };
            };
            const auto callExport = exportCall(dll);
            // Floor, export, plain pass (and the previous DLL's export) in
            // turn, so that all see the same state of the machine.
            std::vector<double> floorTimes, exportTimes, plainTimes, previousTimes = {0.0};
            callExport();
            if (previous) previousTimes.clear();
            for (int i = 0; i < runs; ++i) {
                floorTimes.push_back(secondsOf(b, [&] { bench::floorPass(b); }));
                exportTimes.push_back(secondsOf(b, callExport));
                plainTimes.push_back(secondsOf(b, [&] { f.plain(b.view(), f.argument); }));
                if (previous) previousTimes.push_back(secondsOf(b, exportCall(previous)));
            }
            rows.push_back({f.name, side, median(exportTimes), median(plainTimes), median(floorTimes), median(previousTimes)});
            std::fprintf(stderr, "%s %d done\n", f.name, side);
        }
    }
    // The cost of a call on small bitmaps: export against the pass itself.
    std::vector<bench::CallCost> costs;
    for (std::int32_t side : {64, 256}) {
        bench::Bitmap b(side);
        const std::int32_t id = pixwash::host::layRecords(arena, b.view().firstRow, side, side);
        const int calls = side == 64 ? 200 : 20;
        for (const bench::Filter& f : bench::filters()) {
            void* symbol = reinterpret_cast<void*>(GetProcAddress(dll, f.name));
            const auto pass = bench::dispatchedPass(f.name);
            auto callExport = [&] {
                if (f.takesArgument)
                    reinterpret_cast<PixwashFilterWithArgument>(symbol)(id, f.argument);
                else
                    reinterpret_cast<PixwashFilter>(symbol)(id);
            };
            std::vector<double> exportTimes, passTimes;
            for (int i = 0; i < runs; ++i) {
                exportTimes.push_back(bench::secondsPerCall(b, callExport, calls, 5));
                passTimes.push_back(bench::secondsPerCall(b, [&] { pass(b.view(), f.argument); }, calls, 5));
            }
            costs.push_back({f.name, side, median(exportTimes), median(passTimes)});
        }
    }
    const double chain = bench::sharpenChainNanoseconds(50000000);
    if (argc > 3) {
        FILE* out = std::fopen(argv[3], "w");
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", argv[3]);
            return 1;
        }
        for (const bench::Row& r : rows)
            std::fprintf(out, "%s %d %.9g %.9g %.9g\n", r.filter.c_str(), r.side, r.exportSeconds, r.plainSeconds, r.floorSeconds);
        std::fclose(out);
    }
    std::printf("%s under Wine, AVX2 %s, FMA %s, AVX-512 %s, medians of %d runs\n\n%s", kDll,
                pixwash::cpuHasAvx2() ? "used" : "not available",
                (pixwash::cpuCapabilities() & pixwash::capability::kFma) ? "used" : "not available",
                pixwash::cpuHasAvx512() ? "used" : "not available", runs, bench::table(rows, chain).c_str());
    std::printf("\nAVX2 beside AVX-512, the passes called directly (medians of %d calls)\n\n%s\n%s", 2 * runs + 1,
                bench::variantTable(2 * runs + 1).c_str(), bench::clockTable(9).c_str());
    std::printf("\nGoals (medians of %d runs; \"x previous\": against the PREVIOUS DLL, timed in turn with this one)\n\n%s", runs,
                bench::goalsTable(rows, costs).c_str());
    std::printf("\nPer call, medians of 7 batches\n\n%s", bench::callCosts(exportOf, arena).c_str());
    return 0;
}
