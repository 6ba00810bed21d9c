// What a batch is to do: every picture of its INs, each with its output
// name under the output folder and the memory its header declares, and what
// is left out (outputs up to date, files that are no pictures) or cannot be
// done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch_record.h"
#include "picture.h"

namespace pixhost {

struct PlannedPicture {
    std::string in, out;
    std::uint64_t need = 0;        // bytes, as the header declares (memoryNeeded)
    std::optional<Format> format;  // by the header; none: not a picture by its first bytes
    std::uint64_t turnNeed = 0;    // bytes when turned by its EXIF (turnedMemoryNeeded)
    std::uint64_t streamNeed = 0;  // bytes when it streams (streamingMemoryNeeded); 0: it does not
    std::string redo;              // why an output there is made again ("made by Darken -40"); empty: none there
};

struct SkippedPicture {
    std::string in, out;  // out is up to date: made from in, as it is, the same way
};

struct PassedOver {
    std::string file;  // found in a folder, and no picture pixhost reads
    std::string kind;  // "GIF", "WebP", ..., or "other"
};

struct PlanFailure {
    std::string file;     // the IN, or the folder, at fault
    std::string message;  // naming that file, as the batch reports it
};

struct BatchPlan {
    std::vector<PlannedPicture> todo;
    std::vector<SkippedPicture> skipped;
    std::vector<PlanFailure> failures;
    std::vector<PassedOver> passedOver;
};

// How the outputs are to be made.
struct PlanOptions {
    std::string outDir;  // empty: each picture replaced in place
    std::optional<Format> format;
    bool force = false;
    // The recipe, less the output's format (each input's own by default).
    std::string filter;
    bool takesArgument = false;
    std::int32_t argument = 0;
    int quality = 90;
    int pngLevel = kDefaultPngLevel;
    bool tiffLzw = false;
    unsigned frame = 0;
    bool autoOrient = false;
    bool lossless = false;
};

// Each IN is a file or a folder. A file's output is outDir/<its name>; a
// folder is walked (its entries in the order of their names, subfolders
// included, symbolic links to folders not followed) and the output of each
// picture found in it is outDir/<its path inside the folder>. In a folder,
// pictures are told apart by their content and other files are passed over;
// the output folder itself and pixhost's temporary files are never taken as
// input. A file named as IN is always taken, and fails if it is not a
// picture. With `format` the extension of each output name is replaced by
// the format's. Two inputs with one output: the second fails, unless both
// are one file.
//
// An output already there is up to date, and skipped, when the record says
// that pixhost wrote it, from this input as it is now, the same way; made
// otherwise, it is redone, with the reason. A file there that pixhost did
// not write is a clash: it fails and is kept. `force` redoes every output
// and replaces such files.
//
// Throws a Failure of status 2, before anything is written, when an output
// would be the same file as an input (by its identity, through links), and
// so would replace it. Without an output folder, each picture is its own
// output (the explicit form that replaces pictures), never skipped.
BatchPlan planBatch(const std::vector<std::string>& inputs, const PlanOptions& options, const BatchRecord& record);

// "12 passed over: 10 GIF, 2 other", the kinds the more frequent first;
// empty when nothing was.
std::string passedOverSummary(const std::vector<PassedOver>& passed);

// A file name with its extension (from its last dot, unless that is its
// first character) replaced by that of `format`, or added when it has none;
// unchanged without a format.
std::string outputName(const std::string& fileName, std::optional<Format> format);

}  // namespace pixhost
