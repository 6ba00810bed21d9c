/*
 * Plans a filter run over many pictures, hands the planned ones to a pool of workers and adds up
 * what became of them. With an output folder, the folder's lock is taken before the final plan and
 * kept until the function returns, and each output is appended to the record from inside
 * filterFile. In place there is neither lock nor record. Workers, note sink and progress tick
 * share the tally, the bar and the done count under one mutex. The small functions ahead of the
 * batch supply memory figures and planning options.
 */
#include "batch.h"

#include <algorithm>
#include <new>
#include <optional>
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
    // A picture to be turned may be turned whole: its EXIF is not read here.
    if (autoOrient) return picture.turnNeed;
    // A streamNeed of 0 means there is no streaming figure, so it must not enter the minimum. Need
    // 400 with streamNeed 30 gives 30, but with streamNeed 0 it gives 400.
    return picture.streamNeed ? std::min(picture.need, picture.streamNeed) : picture.need;
}

std::uint64_t defaultMemoryBudget() {
    std::uint64_t physical = 0;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) physical = status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, so both values are checked before the unsigned casts.
    // Widening before the multiplication keeps the product from overflowing a 32-bit long.
    if (pages > 0 && size > 0) physical = std::uint64_t(pages) * std::uint64_t(size);
#endif
    const std::uint64_t gib = std::uint64_t(1) << 30;
    // When the system gave no figure, the budget is 1 GiB. A 32-bit build on a machine with 8 GiB
    // first gets 4 GiB here, then the cap brings it to 1 GiB.
    std::uint64_t budget = physical ? physical / 2 : gib;
    if (sizeof(void*) == 4 && budget > gib) budget = gib;
    return budget;
}

PlanOptions planOptions(const FilterJob& job, const BatchOptions& options) {
    // The values are matched by position, so their order must follow that of PlanOptions.
    return {options.outDir, options.format, options.force, job.filter.name, job.filter.takesArgument,
            job.argument,   job.quality,    job.pngLevel,  job.tiffLzw,     job.frame,
            job.autoOrient, job.lossless};
}

namespace {

// "3 redone: made by Darken -40", or with several reasons "5 redone: 3 made
// by Darken -40, 2 their input changed"; empty when none.
std::string redoneSummary(const std::vector<std::string>& reasons) {
    // A vector rather than a map keeps the reasons in the order they first occurred.
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const std::string& r : reasons) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == r; });
        if (it == counts.end())
            counts.emplace_back(r, 1);
        else
            ++it->second;
    }
    if (counts.empty()) return std::string();
    std::string text = std::to_string(reasons.size()) + " redone: ";
    for (std::size_t i = 0; i < counts.size(); ++i)
        text += (i ? ", " : "") + (counts.size() > 1 ? std::to_string(counts[i].second) + " " : std::string()) +
                counts[i].first;
    return text;
}

}  // namespace

BatchTally runBatch(const FilterJob& job, const std::vector<std::string>& inputs, const BatchOptions& options) {
    const PlanOptions planning = planOptions(job, options);
    const bool inPlace = options.outDir.empty();
    const BatchRecord record = inPlace ? BatchRecord() : BatchRecord::load(options.outDir);
    BatchPlan plan = planBatch(inputs, planning, record);
    // Declared outside the block so that the lock outlives it and still covers the record's
    // compaction at the end.
    std::optional<OutDirLock> lock;
    if (!inPlace) {
        const std::string made = makeFolders(options.outDir);
        if (!made.empty()) throw Failure(1, printable(options.outDir) + ": cannot make the output folder: " + made);
        lock.emplace(options.outDir, false);
        // Planned before the lock was taken: again if another batch changed the record meanwhile.
        const BatchRecord locked = BatchRecord::load(options.outDir);
        if (!(locked == record)) plan = planBatch(inputs, planning, locked);
    }
    // What runs killed before they could clean up left beside the outputs.
    std::set<std::string> folders;
    // Added by itself because the planned outputs may all lie in subfolders.
    if (!inPlace) folders.insert(options.outDir);
    const auto folderOfOutput = [](const std::string& out) {
        // A bare file name has an empty parent path, which stands for the current folder.
        const std::string folder = fromPath(toPath(out).parent_path());
        return folder.empty() ? std::string(".") : folder;
    };
    for (const PlannedPicture& p : plan.todo) folders.insert(folderOfOutput(p.out));
    for (const SkippedPicture& p : plan.skipped) folders.insert(folderOfOutput(p.out));
    // Done before any worker starts, so this batch has no temporaries of its own yet.
    for (const std::string& folder : folders) removeStaleTemporaries(folder);

    BatchTally tally;
    tally.skipped = plan.skipped.size();
    tally.failed = plan.failures.size();
    Mutex mutex;  // the tally, the record and standard error
    ProgressBar bar(plan.todo.size(), standardErrorIsTerminal());
    if (options.verbose)
        for (const PassedOver& passed : plan.passedOver)
            bar.line("pixhost: passed over: " + printable(passed.file) + " (" + passed.kind + ")\n");
    for (const PlanFailure& failure : plan.failures) bar.line("pixhost: " + printable(failure.message) + "\n");
    std::vector<std::string> redone;

    std::vector<std::uint64_t> needs;
    for (const PlannedPicture& p : plan.todo) needs.push_back(admissionNeed(p, job.autoOrient));
    std::size_t done = 0;
    auto work = [&](std::size_t i) {
        const PlannedPicture& p = plan.todo[i];
        std::string failure, note;
        bool stopped = false;
        try {
            const std::string folder = fromPath(toPath(p.out).parent_path());
            const std::string made = folder.empty() ? std::string() : makeFolders(folder);
            if (!made.empty()) throw Failure(1, printable(p.out) + ": cannot make its folder: " + made);
            if (inPlace) {
                note = filterFile(job, p.in, p.out, options.format);
            } else {
                // The input as it is before it is read: one changed meanwhile is redone next time.
                const std::optional<FileStamp> input = fileStamp(p.in);
                const Recipe recipe = makeRecipe(job.filter.name, job.filter.takesArgument, job.argument,
                                                 options.format.value_or(outputFormatOf(p.format.value_or(Format::Png))),
                                                 job.quality, job.pngLevel, job.tiffLzw, job.frame, job.autoOrient,
                                                 job.lossless);
                // The callback stamps the temporary file but records it under the final output's
                // key. A Failure thrown here makes the picture count as failed.
                note = filterFile(job, p.in, p.out, options.format, [&](const std::string& temporary) {
                    const std::optional<FileStamp> output = fileStamp(temporary);
                    if (!input || !output) throw Failure(1, p.out + ": cannot write: " + lastSystemError());
                    // The workers append to one record, so appends take turns. The mutex is free
                    // at this point because work locks it only after filterFile has returned.
                    Lock held(mutex);
                    appendToRecord(options.outDir, {recordKey(options.outDir, p.out), recordedInput(p.in), *input,
                                                    *output, recipe});
                });
            }
        } catch (const Interrupted&) {
            stopped = true;
        } catch (const Failure& f) {
            failure = f.what();
        } catch (const std::bad_alloc&) {
            failure = printable(p.in) + ": not enough memory";
        } catch (const std::exception& e) {
            failure = printable(p.in) + ": " + e.what();
        }
        // An error that surfaces once a stop was requested counts as not done rather than failed.
        // A picture that finished without error still counts as written.
        if (!stopped && stopRequested() && !failure.empty()) stopped = true;
        Lock held(mutex);
        if (stopped) {
            ++tally.notDone;
            return;
        }
        ++done;
        if (failure.empty()) {
            ++tally.written;
            if (!p.redo.empty()) redone.push_back(p.redo);
            if (!note.empty()) bar.line("pixhost: " + note + "\n");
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
    // Declared after the mutex and the bar, so it is destroyed before them, and the sink is
    // removed while what it captured still exists, on an exception too.
    struct Unset {
        ~Unset() { setNoteSink(nullptr); }
    } unset;
    auto tick = [&] {
        Lock held(mutex);
        bar.show(done);
    };
    // The locals captured by reference and the unlocked reads below require that no worker is
    // still running when this returns.
    const std::size_t admitted = runAdmitted(needs, options.limits, work, tick);
    // Adds the pictures never started to those that work counted as stopped. With 10 planned, 7
    // admitted and 2 of these stopped, 2 + 3 gives 5 not done.
    tally.notDone += plan.todo.size() - admitted;
    tally.interrupted = stopRequested();
    // Cleared first, since the closing lines go to standard error directly and not through the
    // bar.
    bar.clear();
    if (!inPlace) {
        try {
            compactRecord(options.outDir);
        } catch (const Failure& f) {
            // The record as appended stays, and is as good.
            printText(stderr, "pixhost: " + printable(f.what()) + "\n");
        }
    }
    if (tally.interrupted)
        printText(stderr, "pixhost: interrupted; " + std::to_string(tally.notDone) + " of " +
                              std::to_string(plan.todo.size()) + " pictures not done\n");
    if (const std::string text = redoneSummary(redone); !text.empty()) printText(stderr, text + "\n");
    if (const std::string text = passedOverSummary(plan.passedOver); !text.empty()) printText(stderr, text + "\n");
    printText(stderr, std::to_string(tally.written) + " written, " + std::to_string(tally.skipped) + " skipped, " +
                          std::to_string(tally.failed) + " failed\n");
    return tally;
}

}  // namespace pixhost
