// pixhost's command line: its forms, its options and their checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter_library.h"
#include "gallery.h"
#include "picture.h"

namespace pixhost {

struct CommandLine {
    enum class Form { Picture, Batch, Plan, Gallery, Help, List, Version } form = Form::Picture;
    std::string libraryPath;  // empty: the library beside pixhost
    std::optional<Format> format;
    int quality = 90;
    std::uint64_t maxPixels = 0;
    bool autoOrient = false;  // EXIF orientation applied before the filter
    int pngLevel = kDefaultPngLevel;
    bool tiffLzw = false;  // --tiff-compression lzw
    unsigned frame = 0;    // --frame N; 0: every page or frame
    bool lossless = false;  // --lossless: WebP output lossless
    const FilterInfo* filter = nullptr;
    std::int32_t argument = 0;
    std::vector<std::string> inputs;  // IN, or the batch's INs
    std::string output;               // OUT, or gallery's OUTDIR
    bool wrap = false;  // a negative Brighten or Darken AMOUNT taken as the library does
    // The batch form: into outDir, or each picture replaced (inPlace).
    std::string outDir;
    bool inPlace = false;
    unsigned jobs = 0;
    std::uint64_t memory = 0;
    bool force = false;  // the plan's too
    bool verbose = false;
    // The one-picture form, for programs that run a batch's pictures their
    // own way: OUT noted in the record of recordInto as its output recordAs.
    std::string recordInto, recordAs;
    std::vector<GallerySweep> sweeps;  // gallery: --sweep
};

// Reads the arguments (args[0] is the program). Options may come anywhere
// before "--"; an argument that starts with "-" and a digit is a value (a
// negative ARG), never an option. Throws a Failure of status 2 for a usage
// error. Defaults come from the machine.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string usage();

}  // namespace pixhost
