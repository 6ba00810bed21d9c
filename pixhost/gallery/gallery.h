// gallery: every filter's result of one picture, with previews, 1:1 crops
// of a few detailed regions, and an index.html to look at them: an even
// grid of the original and every result, and a before-and-after view of
// each result at 1:1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter_library.h"
#include "picture.h"
#include "reduction.h"
#include "runner.h"

namespace pixhost {

// The values that one filter's argument takes in a gallery, side by side
// (--sweep Brighten=20,40,80), in place of its one example value.
struct GallerySweep {
    const FilterInfo* filter;
    std::vector<std::int32_t> values;
};

struct GalleryOptions {
    std::uint64_t maxPixels;
    int quality;
    // Filters in flight, and the memory that the decoded picture and the
    // results being made may take together.
    RunnerLimits limits;
    bool autoOrient = false;  // the picture turned as its EXIF says first
    std::vector<GallerySweep> sweeps;
};

// The side of the crops, and the most regions cropped.
constexpr int kGalleryCrop = 480;
constexpr int kGalleryRegions = 3;

// Writes the gallery into outDir. The picture is decoded once; each
// filter's result is made from it band by band, on the batch runner's
// threads, admitted against the memory budget beside the decoded picture by
// the memory of its bands, and its files are written as its rows are done. Progress goes to standard error. Before anything
// is written, every name the gallery will write is checked: it never
// replaces its input, nor a file in outDir that no gallery wrote (Failure).
// A stop asked for (Ctrl-C) ends it with Interrupted, no temporary file
// left; a failure, once the filters in flight have ended, with the first
// Failure.
void runGallery(const FilterLibrary& library, const std::string& in, const std::string& outDir,
                const GalleryOptions& options);

}  // namespace pixhost
