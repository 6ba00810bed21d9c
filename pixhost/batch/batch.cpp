#include "batch.h"

#include <new>
#include <set>

#include "batch_plan.h"
#include "files.h"
#include "interrupt.h"
#include "progress.h"
#include "threads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace pixhost {

std::uint64_t admissionNeed(const PlannedPicture& picture, bool autoOrient) {
    return autoOrient ? picture.turnNeed : picture.need;
}

std::uint64_t defaultMemoryBudget() {
    std::uint64_t physical = 0;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) physical = status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) physical = std::uint64_t(pages) * std::uint64_t(size);
#endif
    const std::uint64_t gib = std::uint64_t(1) << 30;
    std::uint64_t budget = physical ? physical / 2 : gib;
    if (sizeof(void*) == 4 && budget > gib) budget = gib;
    return budget;
}

BatchTally runBatch(const FilterJob& job, const std::vector<std::string>& inputs, const BatchOptions& options) {
    const std::string made = makeFolders(options.outDir);
    if (!made.empty()) throw Failure(1, printable(options.outDir) + ": cannot make the output folder: " + made);
    BatchPlan plan = planBatch(inputs, options.outDir, options.format, options.force);
    // What runs killed before they could clean up left beside the outputs.
    std::set<std::string> folders{options.outDir};
    for (const PlannedPicture& p : plan.todo) folders.insert(fromPath(toPath(p.out).parent_path()));
    for (const SkippedPicture& p : plan.skipped) folders.insert(fromPath(toPath(p.out).parent_path()));
    for (const std::string& folder : folders) removeStaleTemporaries(folder);

    BatchTally tally;
    tally.skipped = plan.skipped.size();
    tally.failed = plan.failures.size();
    Mutex mutex;  // the tally and standard error
    ProgressBar bar(plan.todo.size(), standardErrorIsTerminal());
    for (const PlanFailure& failure : plan.failures) bar.line("pixhost: " + printable(failure.message) + "\n");

    std::vector<std::uint64_t> needs;
    for (const PlannedPicture& p : plan.todo) needs.push_back(admissionNeed(p, job.autoOrient));
    std::size_t done = 0;
    auto work = [&](std::size_t i) {
        const PlannedPicture& p = plan.todo[i];
        std::string failure;
        bool stopped = false;
        try {
            const std::string folder = fromPath(toPath(p.out).parent_path());
            const std::string made = folder.empty() ? std::string() : makeFolders(folder);
            if (!made.empty()) throw Failure(1, printable(p.out) + ": cannot make its folder: " + made);
            filterFile(job, p.in, p.out, options.format);
        } catch (const Interrupted&) {
            stopped = true;
        } catch (const Failure& f) {
            failure = f.what();
        } catch (const std::bad_alloc&) {
            failure = printable(p.in) + ": not enough memory";
        } catch (const std::exception& e) {
            failure = printable(p.in) + ": " + e.what();
        }
        if (!stopped && stopRequested() && !failure.empty()) stopped = true;
        Lock held(mutex);
        if (stopped) {
            ++tally.notDone;
            return;
        }
        ++done;
        if (failure.empty()) {
            ++tally.written;
            bar.show(done);
        } else {
            ++tally.failed;
            bar.line("pixhost: " + printable(failure) + "\n");
        }
    };
    setNoteSink([&](const std::string& text) {
        Lock held(mutex);
        bar.line(text);
    });
    struct Unset {
        ~Unset() { setNoteSink(nullptr); }
    } unset;
    auto tick = [&] {
        Lock held(mutex);
        bar.show(done);
    };
    const std::size_t admitted = runAdmitted(needs, options.limits, work, tick);
    tally.notDone += plan.todo.size() - admitted;
    tally.interrupted = stopRequested();
    bar.clear();
    if (tally.interrupted)
        printText(stderr, "pixhost: interrupted; " + std::to_string(tally.notDone) + " of " +
                              std::to_string(plan.todo.size()) + " pictures not done\n");
    printText(stderr, std::to_string(tally.written) + " written, " + std::to_string(tally.skipped) + " skipped, " +
                          std::to_string(tally.failed) + " failed\n");
    return tally;
}

}  // namespace pixhost
