// The batch form: one filter over many pictures, into an output folder, on
// every core and within a memory budget.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "picture.h"
#include "picture_job.h"
#include "runner.h"

namespace pixhost {

struct BatchOptions {
    std::string outDir;            // empty: each picture replaced in place
    std::optional<Format> format;  // none: each output in its input's format
    bool force = false;            // redo outputs up to date, replace files pixhost did not write
    RunnerLimits limits;
    bool verbose = false;          // name each file passed over
};

struct BatchTally {
    std::size_t written = 0, skipped = 0, failed = 0, notDone = 0;
    bool interrupted = false;
};

// Plans the batch (batch_plan.h), makes the output folder, takes its lock
// and runs the pictures (runner.h), noting each output in the folder's
// record (batch_record.h) as it is put in place. Each failure is reported on
// standard error as it comes, naming its file, and the others are still
// done; a live bar shows on a terminal; the last lines say why outputs were
// redone ("3 redone: made by Darken -40"), what was passed over ("12 passed
// over: 10 GIF, 2 other") and "N written, N skipped, N failed". After a
// stop, the pictures in flight are abandoned (their temporary files go) and
// the outputs already written stay. A batch refused by its plan (an output
// that is an input) writes nothing.
PlanOptions planOptions(const FilterJob& job, const BatchOptions& options);
BatchTally runBatch(const FilterJob& job, const std::vector<std::string>& inputs, const BatchOptions& options);

// The memory a picture is admitted by: what its header declares, or for
// one that streams its bands' memory when that is less; with --auto-orient
// what its turn holds besides.
std::uint64_t admissionNeed(const PlannedPicture& picture, bool autoOrient);

// The memory budget when none is given: half the machine's memory, and at
// most 1 GiB on a 32-bit build, whose address space holds it beside the
// library and the codecs.
std::uint64_t defaultMemoryBudget();

}  // namespace pixhost
