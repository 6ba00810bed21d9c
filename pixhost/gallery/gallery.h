// gallery: every filter's result of one picture, with previews, a contact
// sheet and an index.html that links each preview to its full-size result.
#pragma once

#include <cstdint>
#include <string>

#include "filter_library.h"
#include "picture.h"

namespace pixhost {

struct GalleryOptions {
    std::uint64_t maxPixels;
    int quality;
};

// Writes the gallery into outDir, keeping only previews in memory besides
// the picture at hand: the file is read again for each filter (standard
// input is read once and kept). Progress goes to standard error.
void runGallery(const FilterLibrary& library, const std::string& in, const std::string& outDir,
                const GalleryOptions& options);

// The picture scaled down by averaging areas, its longest side at most
// `longest` pixels (never scaled up). The picture's rows are reversed for
// the resampler while it runs, and put back.
Picture preview(Picture& picture, int longest);

}  // namespace pixhost
