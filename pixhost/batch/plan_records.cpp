/*
 * Flattens a plan into one string of NUL-ended fields and sends it to standard output. The string
 * is built in full before the first byte is written, and the plan itself is only read.
 */
#include "plan_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace pixhost {
namespace {

// Appends the NUL as a char: as a string literal it would end at once and add nothing.
void field(std::string& out, const std::string& text) {
    out += text;
    out += '\0';
}

}  // namespace

std::string planRecords(const BatchPlan& plan, std::optional<Format> format) {
    std::string out;
    for (const PlannedPicture& p : plan.todo) {
        field(out, p.redo.empty() ? "todo" : "redo");
        field(out, p.in);
        field(out, p.out);
        // The batch's format wins over the picture's own; with neither, the field is written
        // empty, so FORMAT keeps its place.
        const std::optional<Format> written =
            format ? format : p.format ? std::optional(outputFormatOf(*p.format)) : std::nullopt;
        field(out, written ? formatWord(*written) : "");
        if (!p.redo.empty()) field(out, p.redo);
    }
    for (const SkippedPicture& skipped : plan.skipped) {
        field(out, "skip");
        field(out, skipped.in);
        field(out, skipped.out);
    }
    for (const PassedOver& passed : plan.passedOver) {
        field(out, "pass");
        field(out, passed.file);
        field(out, passed.kind);
    }
    for (const PlanFailure& failure : plan.failures) {
        field(out, "fail");
        field(out, failure.file);
        field(out, failure.message);
    }
    return out;
}

void printPlan(const BatchPlan& plan, std::optional<Format> format) {
    const std::string records = planRecords(plan, format);
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Cleared so that a short write that sets no errno is not blamed on an older error.
    errno = 0;
    // The flush brings out errors that buffering would hide from fwrite.
    if (std::fwrite(records.data(), 1, records.size(), stdout) != records.size() || std::fflush(stdout) != 0)
        throw Failure(1, std::string("standard output: cannot write: ") +
                             (errno ? std::strerror(errno) : "the records were not all taken"));
}

}  // namespace pixhost
