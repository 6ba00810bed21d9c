// The benchmark natively, with Google Benchmark: every export of
// libpixwash.so (loaded as a host loads it), the floor and the plain passes
// on the same random bitmaps; a table of the medians follows the report.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <map>

#define PIXWASH_NO_PROTOTYPES
#include "bands.h"
#include "bench_common.h"
#include "host_records.h"
#include "pixwash.h"

namespace {

// Times the exports of the loaded library, the floor, the plain passes and the banded passes with
// Google Benchmark, then prints tables worked out from the medians. main opens the library and the
// record arena first, because the benchmark functions reach both through these globals. It
// registers the benchmarks under names it later rebuilds to look the medians up in the reporter.
// The per-call mode ends before anything is registered.
void* library;
void* arena;
// Pointers, so an entry's pixel buffer stays put for the whole run and the addresses laid in the
// records remain good.
std::map<std::int32_t, bench::Bitmap*> bitmaps;

// A missing side gives a null entry, filled on first use and kept. Side 4096 holds two buffers of
// 4096 * 4096 * 4 bytes, 128 MiB together, shared by every benchmark of that side.
bench::Bitmap& bitmapOf(std::int32_t side) {
    auto& b = bitmaps[side];
    if (!b) b = new bench::Bitmap(side);
    return *b;
}

template <typename F>
void timed(benchmark::State& state, bench::Bitmap& b, F f) {
    // Restoring falls outside the timed part, and each call starts from the same random pixels
    // instead of the previous call's output.
    for (auto _ : state) {
        state.PauseTiming();
        b.restore();
        state.ResumeTiming();
        f();
    }
    // The value is for one iteration, 1.048576 at side 1024; the flag multiplies it by the
    // iterations and divides by the time.
    state.counters["Mpixel/s"] = benchmark::Counter(double(b.side) * b.side * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void floorBenchmark(benchmark::State& state) {
    bench::Bitmap& b = bitmapOf(std::int32_t(state.range(0)));
    timed(state, b, [&] { bench::floorPass(b); });
}

void exportBenchmark(benchmark::State& state, const bench::Filter* f) {
    bench::Bitmap& b = bitmapOf(std::int32_t(state.range(0)));
    // The export receives only this id, so the records must describe this bitmap before the first
    // call.
    const std::int32_t id = pixwash::host::layRecords(arena, b.view().firstRow, b.side, b.side);
    void* symbol = dlsym(library, f->name);
    const bool withArgument = f->takesArgument;
    timed(state, b, [&] {
        if (withArgument)
            reinterpret_cast<PixwashFilterWithArgument>(symbol)(id, f->argument);
        else
            reinterpret_cast<PixwashFilter>(symbol)(id);
    });
}

void plainBenchmark(benchmark::State& state, const bench::Filter* f) {
    bench::Bitmap& b = bitmapOf(std::int32_t(state.range(0)));
    timed(state, b, [&] { f->plain(b.view(), f->argument); });
}

// The same pass band after band over the bitmap in place, as a streaming
// host runs it (without the host's copies into its window).
void bandsBenchmark(benchmark::State& state, const bench::Filter* f) {
    bench::Bitmap& b = bitmapOf(std::int32_t(state.range(0)));
    const auto rows = std::int32_t(state.range(1));
    // The position in the list serves as the enumerator, so f must point into the vector that
    // filters() returns, not at a copy.
    const auto filter = static_cast<pixwash::Filter>(f - bench::filters().data());
    timed(state, b, [&] {
        // The first row is the last in memory, so later bands start at lower addresses: at side
        // 1024, row 16 lies 65536 bytes below it. The loop relies on runBand advancing walk.next.
        pixwash::BandWalk walk = pixwash::beginBands(filter, f->argument, b.side, b.side);
        while (walk.next < b.side) runBand(walk, b.view().firstRow - std::size_t(walk.next) * b.side * 4, rows);
        endBands(walk);
    });
}

// Collects the medians while the console reporter prints as usual.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    // Keyed by the run name without the aggregate's suffix.
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        // The reported time is in the run's own unit, so 2.5 ms is divided by 1000 and kept as
        // 0.0025 s.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                seconds[run.run_name.str()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    library = dlopen(PIXWASH_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    arena = pixwash::host::allocateRecordArena(4096);
    if (!library || !arena) {
        std::fprintf(stderr, "cannot load %s\n", PIXWASH_LIBRARY_PATH);
        return 1;
    }
    auto exportOf = [](const char* name) { return dlsym(library, name); };
    // --per-call: only the cost of a call, export against pass.
    if (argc > 1 && std::string(argv[1]) == "--per-call") {
        std::printf("libpixwash.so, per call, medians of 7 batches\n\n%s", bench::callCosts(exportOf, arena).c_str());
        return 0;
    }
    const std::int64_t sides[] = {1024, 4096};
    auto configure = [&](benchmark::internal::Benchmark* b) {
        for (std::int64_t side : sides) b->Arg(side);
        b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime();
    };
    configure(benchmark::RegisterBenchmark("floor", floorBenchmark));
    for (const bench::Filter& f : bench::filters()) {
        // Passing &f is sound because the list is static and outlives the run.
        configure(benchmark::RegisterBenchmark((std::string("export/") + f.name).c_str(), exportBenchmark, &f));
        configure(benchmark::RegisterBenchmark((std::string("plain/") + f.name).c_str(), plainBenchmark, &f));
    }
    // Bands of 16 and 64 rows beside the whole pass (--benchmark_filter=bands).
    for (const bench::Filter& f : bench::filters()) {
        auto* b = benchmark::RegisterBenchmark((std::string("bands/") + f.name).c_str(), bandsBenchmark, &f);
        for (std::int64_t side : sides)
            for (std::int64_t rows : {16, 64}) b->Args({side, rows});
        b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<bench::Row> rows;
    for (std::int64_t side : sides) {
        // Must spell the suffix the library builds from the settings in configure, as in
        // "floor/1024/min_time:0.200/repeats:5/real_time". Change the two together: a name not
        // found reads as 0 seconds.
        const std::string size = "/" + std::to_string(side) + "/min_time:0.200/repeats:5/real_time";
        const double floorSeconds = reporter.seconds["floor" + size];
        for (const bench::Filter& f : bench::filters())
            rows.push_back({f.name, std::int32_t(side), reporter.seconds[std::string("export/") + f.name + size],
                            reporter.seconds[std::string("plain/") + f.name + size], floorSeconds});
    }
    std::printf("\nlibpixwash.so, AVX2 %s, AVX-512 %s, medians of 5 repetitions\n\n%s", pixwash::cpuHasAvx2() ? "used" : "not available",
                pixwash::cpuHasAvx512() ? "used" : "not available", bench::table(rows, bench::sharpenChainNanoseconds(50000000)).c_str());
    std::printf("\nAVX2 beside AVX-512, the passes called directly (medians of 11 calls)\n\n%s\n%s", bench::variantTable(11).c_str(),
                bench::clockTable(9).c_str());
    std::printf("\nPer call, medians of 7 batches\n\n%s", bench::callCosts(exportOf, arena).c_str());
    return 0;
}
