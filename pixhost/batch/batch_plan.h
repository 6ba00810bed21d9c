// What a batch is to do: every picture of its INs, each with its output
// name under the output folder and the memory its header declares, and what
// is left out (outputs newer than their inputs) or cannot be done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"

namespace pixhost {

struct PlannedPicture {
    std::string in, out;
    std::uint64_t need = 0;        // bytes, as the header declares (memoryNeeded)
    std::optional<Format> format;  // by the header; none: not a picture by its first bytes
    std::uint64_t turnNeed = 0;    // bytes when turned by its EXIF (turnedMemoryNeeded)
};

struct SkippedPicture {
    std::string in, out;  // out is newer than in
};

struct PlanFailure {
    std::string file;     // the IN, or the folder, at fault
    std::string message;  // naming that file, as the batch reports it
};

struct BatchPlan {
    std::vector<PlannedPicture> todo;
    std::vector<SkippedPicture> skipped;
    std::vector<PlanFailure> failures;
};

// Each IN is a file or a folder. A file's output is outDir/<its name>; a
// folder is walked (its entries in the order of their names, subfolders
// included, symbolic links to folders not followed) and the output of each
// picture found in it is outDir/<its path inside the folder>. In a folder,
// pictures are told apart by their content and other files are passed over;
// the output folder itself and pixhost's temporary files are never taken as
// input. A file named as IN is always taken, and fails if it is not a
// picture. With `format` the extension of each output name is replaced by
// the format's. An output newer than its input is skipped unless `force`.
// Two inputs with one output: the second fails, unless both are one file.
BatchPlan planBatch(const std::vector<std::string>& inputs, const std::string& outDir, std::optional<Format> format,
                    bool force);

// A file name with its extension (from its last dot, unless that is its
// first character) replaced by that of `format`, or added when it has none;
// unchanged without a format.
std::string outputName(const std::string& fileName, std::optional<Format> format);

}  // namespace pixhost
