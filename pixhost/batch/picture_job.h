// The work on one picture file, as both forms of the command do it: OUT's
// temporary file first, then the picture decoded, filtered, encoded into it
// and renamed into place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "band_pipeline.h"
#include "filter_library.h"
#include "picture.h"

namespace pixhost {

struct FilterJob {
    const FilterLibrary& library;
    const FilterInfo& filter;
    std::int32_t argument = 0;
    int quality = 90;
    std::uint64_t maxPixels = 0;
    bool autoOrient = false;  // the picture turned as its EXIF says before the filter
    int pngLevel = kDefaultPngLevel;
    // Compresses a large PNG's strips side by side; empty: on the worker's
    // own thread (a batch runs its pictures side by side instead).
    TaskRunner pngRunner;
    bool tiffLzw = false;  // TIFF output compressed with LZW, not Deflate
    unsigned frame = 0;    // only this page or frame of the file (from 1); 0: every one
    bool lossless = false;  // WebP output lossless, not at `quality`
    // A picture whose reader and writer take rows streams through the
    // filter's band form in bounded memory; false: every picture whole,
    // through the library's export.
    bool stream = true;
    BandOptions bands = {};  // the band height, and Frost's clock for tests
};

// The reader's rows through the job's filter (its band form) into a writer
// of `format` on `write`, named outName in messages: streamPicture with the
// guess of grey that the reader and the filter give; `writeAt` writes the
// same output at offsets (a BMP's rows). Whole: nothing is finished, and
// the picture is to be done whole. `around`, when given, gets the writer
// made and returns the one the rows go to (one that also looks at them,
// say).
using AroundWriter = std::function<std::unique_ptr<RowWriter>(std::unique_ptr<RowWriter>)>;
Streamed streamRows(const FilterJob& job, RowReader& reader, const WriteFn& write, Format format,
                    const std::string& outName, const WriteAtFn& writeAt = {}, const AroundWriter& around = {});

// The filter's band form, by its name.
pixwash::Filter bandFilter(const FilterInfo& filter);

// Runs the job's filter over the picture in place; safe to call from
// several threads at once.
void applyFilter(const FilterJob& job, Picture& picture);

// Filters the picture `in` into `out`, written as `format` or, when none is
// given, in the format `in` has. OUT's temporary file is made before
// anything is decoded, so that a fault of OUT (a missing folder, no
// permission) shows first. Throws a Failure naming the file at fault, with
// nothing left behind; after a stop was asked for, Interrupted.
// `beforeRename`, when given, is called with the complete temporary file's
// name just before it is renamed onto OUT (see OutputFile::commit). Returns
// a note for the user (empty: none): that only the first of the file's pages
// or frames was written, when OUT's format holds one picture. A GIF read is
// written as PNG unless `format` says otherwise; GIF output is refused.
std::string filterFile(const FilterJob& job, const std::string& in, const std::string& out,
                       std::optional<Format> format,
                       const std::function<void(const std::string& temporary)>& beforeRename = {});

}  // namespace pixhost
