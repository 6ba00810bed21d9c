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

const char* formatWord(std::optional<Format> format) {
    if (!format) return "";
    switch (*format) {
        case Format::Png: return "png";
        case Format::Jpeg: return "jpeg";
        case Format::Bmp: return "bmp";
        case Format::Pnm: return "pnm";
        case Format::Tiff: return "tiff";
    }
    return "";
}

void field(std::string& out, const std::string& text) {
    out += text;
    out += '\0';
}

}  // namespace

std::string planRecords(const BatchPlan& plan, std::optional<Format> format) {
    std::string out;
    for (const PlannedPicture& p : plan.todo) {
        field(out, "todo");
        field(out, p.in);
        field(out, p.out);
        field(out, formatWord(format ? format : p.format));
    }
    for (const SkippedPicture& skipped : plan.skipped) {
        field(out, "skip");
        field(out, skipped.in);
        field(out, skipped.out);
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
    errno = 0;
    if (std::fwrite(records.data(), 1, records.size(), stdout) != records.size() || std::fflush(stdout) != 0)
        throw Failure(1, std::string("standard output: cannot write: ") +
                             (errno ? std::strerror(errno) : "the records were not all taken"));
}

}  // namespace pixhost
