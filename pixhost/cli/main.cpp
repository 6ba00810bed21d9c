// pixhost: applies a pixwash filter to picture files, as a host would.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "batch.h"
#include "batch_record.h"
#include "command_line.h"
#include "files.h"
#include "filter_library.h"
#include "gallery.h"
#include "interrupt.h"
#include "picture.h"
#include "picture_job.h"
#include "plan_records.h"
#include "pixwash_version.h"
#include "task_runner.h"
#include "threads.h"

using namespace pixhost;

namespace {

// The filter and its argument's name are padded to 20 columns so that the descriptions line up.
// The string joined from "; " and the range is a temporary, but it lives until the end of the
// printf statement, so its c_str() stays valid during the call.
void listFilters() {
    for (const FilterInfo& f : filters()) {
        std::string head = std::string(f.name) + (f.takesArgument ? std::string(" ") + f.argumentName : "");
        const std::string range = argumentRange(f);
        std::printf("  %-20s %s%s\n", head.c_str(), f.description, range.empty() ? "" : ("; " + range).c_str());
    }
}

// Carries out one command line and returns the exit status; errors leave as exceptions, which
// report() turns into messages. Forms that need less come first: help, list, version and plan
// finish before a filter library is loaded.
int run(const std::vector<std::string>& args) {
    const CommandLine c = parseCommandLine(args);
    switch (c.form) {
        case CommandLine::Form::Help: std::fputs(usage().c_str(), stdout); return 0;
        case CommandLine::Form::List: listFilters(); return 0;
        case CommandLine::Form::Version: std::printf("pixhost %s\n", PIXWASH_VERSION_STRING); return 0;
        default: break;
    }
    if (c.form == CommandLine::Form::Plan) {
        // The fields are filled by position, so the order must follow the declaration of
        // PlanOptions. A swap of neighbours of the same type, such as the two last flags, would
        // still compile. The FilterJob lists below need the same care.
        const PlanOptions options{c.outDir,   c.format,  c.force,    c.filter->name, c.filter->takesArgument,
                                  c.argument, c.quality, c.pngLevel, c.tiffLzw,      c.frame,
                                  c.autoOrient, c.lossless};
        const BatchPlan plan = planBatch(c.inputs, options, BatchRecord::load(c.outDir));
        printPlan(plan, c.format);
        return plan.failures.empty() ? 0 : 1;
    }
    const std::string libraryPath = c.libraryPath.empty() ? FilterLibrary::besideProgram() : c.libraryPath;

    // Comes before the library is loaded and before the gallery, batch and one-picture forms start
    // their work, so that it covers all three.
    catchInterruptions();
    if (c.form == CommandLine::Form::Gallery) {
        const FilterLibrary library(libraryPath);
        runGallery(library, c.inputs[0], c.output,
                   {c.maxPixels, c.quality, {c.jobs, c.memory}, c.autoOrient, c.sweeps});
        return 0;
    }
    if (c.form == CommandLine::Form::Batch) {
        const FilterLibrary library(libraryPath);
        // The runner's place is left empty here, while the one-picture form passes
        // threadRunner(processorCount()). In a batch, c.jobs sets how many pictures are in flight
        // at once.
        const FilterJob job{library,    *c.filter, c.argument, c.quality, c.maxPixels, c.autoOrient,
                            c.pngLevel, {},        c.tiffLzw,  c.frame,     c.lossless};
        const BatchTally tally =
            runBatch(job, c.inputs, {c.outDir, c.format, c.force, {c.jobs, c.memory}, c.verbose});
        // Looked at before the failures, so a batch that was interrupted and also had failures is
        // handled as interrupted.
        if (tally.interrupted) endAsInterrupted();
        return tally.failed ? 1 : 0;
    }

    const std::string& out = c.output;
    // A trailing slash marks a folder even if it does not exist yet; fileStatus finds an existing
    // one named without a slash. The message rebuilds the command in its batch form: "Darken 40
    // in.jpg out/" is answered with "pixhost Darken 40 --out-dir out/ in.jpg".
    if (out != "-" && (out.back() == '/' || out.back() == '\\' || fileStatus(out, true).kind == FileStatus::Kind::Folder))
        throw Failure(2, out + " is a folder: OUT is the file to write; to write the pictures into a folder, use "
                               "--out-dir: pixhost " + std::string(c.filter->name) +
                               (c.filter->takesArgument ? " " + std::to_string(c.argument) : std::string()) +
                               " --out-dir " + out + " " + c.inputs[0]);
    // The output's format is settled before any work.
    std::optional<Format> format = c.format;
    // An explicit --format wins over the name's ending. Standard output has no ending to go by, so
    // it falls back to PNG.
    if (!format) format = out == "-" ? std::optional<Format>(Format::Png) : formatOfName(out);
    if (!format)
        throw Failure(1, out + ": unsupported output type (name it .png, .jpg, .tif, .webp, .bmp or .pnm, or give "
                               "--format)");
    // Reached through a name that ends in GIF's extension; --format gif was already refused while
    // parsing.
    if (format == Format::Gif) throw Failure(2, out + ": " + gifNotWritten());
    const FilterLibrary library(libraryPath);
    const FilterJob job{library,    *c.filter, c.argument, c.quality, c.maxPixels, c.autoOrient,
                        c.pngLevel, threadRunner(processorCount()), c.tiffLzw, c.frame, c.lossless};
    std::string note;
    if (c.recordInto.empty()) {
        note = filterFile(job, c.inputs[0], out, format);
    } else {
        // Noted in a batch's record as its output recordAs: the input as it
        // is before it is read, and the file written, just before it takes
        // its name.
        const std::optional<FileStamp> input = fileStamp(c.inputs[0]);
        note = filterFile(job, c.inputs[0], out, format, [&](const std::string& temporary) {
            // The temporary file is stamped because out does not yet name the new contents at this
            // point.
            const std::optional<FileStamp> output = fileStamp(temporary);
            if (!input || !output) throw Failure(1, out + ": cannot write: " + lastSystemError());
            // Held until the callback returns, so the record is appended to under the lock.
            const OutDirLock lock(c.recordInto, true);
            appendToRecord(c.recordInto,
                           {recordKey(c.recordInto, c.recordAs), recordedInput(c.inputs[0]), *input, *output,
                            makeRecipe(c.filter->name, c.filter->takesArgument, c.argument, *format, c.quality,
                                       c.pngLevel, c.tiffLzw, c.frame, c.autoOrient, c.lossless)});
        });
    }
    // Goes to standard error because standard output may be carrying the picture itself.
    if (!note.empty()) printText(stderr, "pixhost: " + note + "\n");
    return 0;
}

// Turns every outcome into an exit status. The order of the handlers matters: std::bad_alloc
// derives from std::exception, so it must be caught before it. Only status 2, a usage error, adds
// the hint about --help.
int report(const std::vector<std::string>& args) {
    try {
        return run(args);
    } catch (const Interrupted&) {
        endAsInterrupted();
    } catch (const Failure& f) {
        printText(stderr, "pixhost: " + printable(f.what()) + "\n");
        if (f.status == 2) printText(stderr, "Try 'pixhost --help'.\n");
        return f.status;
    } catch (const std::bad_alloc&) {
        // Writes a fixed text and builds no string, since another allocation could fail as well.
        std::fputs("pixhost: not enough memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        printText(stderr, "pixhost: " + printable(e.what()) + "\n");
        return 1;
    }
}

}  // namespace

#if defined(_WIN32)
// The command line as UTF-16, so that every file name arrives whole.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    return report(args);
}
#else
// The program's name is kept as the first element, because parseCommandLine starts reading at
// index 1.
int main(int argc, char** argv) { return report(std::vector<std::string>(argv, argv + argc)); }
#endif
