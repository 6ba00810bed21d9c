// gallery: every filter's result of one picture, with previews, 1:1 crops,
// a contact sheet and an index.html that links each preview to its
// full-size result.
#pragma once

#include <cstdint>
#include <string>

#include "filter_library.h"
#include "picture.h"
#include "reduction.h"
#include "runner.h"

namespace pixhost {

struct GalleryOptions {
    std::uint64_t maxPixels;
    int quality;
    // Filters in flight, and the memory that the decoded picture and the
    // copies being filtered may take together.
    RunnerLimits limits;
    bool autoOrient = false;  // the picture turned as its EXIF says first
};

// The side of the crops shown beside each preview.
constexpr int kGalleryCrop = 160;

// Writes the gallery into outDir. The picture is decoded once; each filter
// runs on its own copy of it, on the batch runner's threads, admitted
// against the memory budget beside the decoded picture, and its files are
// written as it finishes. Progress goes to standard error. A stop asked for
// (Ctrl-C) ends it with Interrupted, no temporary file left; a failure, once
// the filters in flight have ended, with the first Failure.
void runGallery(const FilterLibrary& library, const std::string& in, const std::string& outDir,
                const GalleryOptions& options);

}  // namespace pixhost
