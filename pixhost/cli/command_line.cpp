#include "command_line.h"

#include <cerrno>
#include <cstdlib>

#include "batch.h"
#include "threads.h"

namespace pixhost {
namespace {

std::string filterNames() {
    std::string out;
    for (const FilterInfo& f : filters()) out += std::string(out.empty() ? "" : ", ") + f.name;
    return out;
}

std::int32_t parseArgument(const FilterInfo& filter, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -2147483648LL || value > 2147483647LL)
        throw Failure(2, std::string(filter.name) + ": " + filter.argumentName + " must be a 32-bit integer, not '" +
                             text + "'");
    return static_cast<std::int32_t>(value);
}

std::uint64_t parseCount(const std::string& option, const std::string& text, std::uint64_t low, std::uint64_t high) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw Failure(2, option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                             ", not '" + text + "'");
    return value;
}

// A size in bytes: a whole number, optionally followed by K, M, G or T
// (powers of 1024), in either case.
std::uint64_t parseSize(const std::string& option, const std::string& text) {
    const auto refuse = [&] {
        return Failure(2, option + " needs a size in bytes such as 800M or 4G (K, M, G, T: powers of 1024), not '" +
                              text + "'");
    };
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 19 || text.size() > digits + 1) throw refuse();
    unsigned shift = 0;
    if (text.size() == digits + 1) {
        switch (text[digits]) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            case 't': case 'T': shift = 40; break;
            default: throw refuse();
        }
    }
    const unsigned long long value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    if (value == 0 || value > (std::uint64_t(1) << 62) >> shift) throw refuse();
    return std::uint64_t(value) << shift;
}

const FilterInfo& filterNamed(const std::string& name) {
    if (const FilterInfo* f = findFilter(name)) return *f;
    if (const FilterInfo* guess = nearestFilter(name))
        throw Failure(2, "unknown filter '" + name + "'; did you mean " + guess->name + "?");
    throw Failure(2, "unknown filter '" + name + "'; the filters are: " + filterNames());
}

std::string inMebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + "M"; }

}  // namespace

std::string usage() {
    return "usage: pixhost [OPTIONS] FILTER [ARG] IN OUT\n"
           "       pixhost [OPTIONS] FILTER [ARG] --out-dir DIR IN...\n"
           "       pixhost [OPTIONS] gallery IN OUTDIR\n"
           "       pixhost --list | --help | --version\n"
           "\n"
           "Applies one pixwash filter to the picture IN and writes it to OUT.\n"
           "IN is a PNG, JPEG, TIFF, BMP or PNM (PBM, PGM, PPM, PAM) file, told apart\n"
           "by its content. OUT's format comes from its name's ending (.png, .jpg or\n"
           ".jpeg, .tif or .tiff, .bmp, .pnm, .ppm, .pgm, .pbm, .pam) or --format.\n"
           "Every page of a multi-page TIFF is filtered and kept when OUT is a TIFF;\n"
           "other formats get the first page, with a note.\n"
           "\"-\" as IN reads standard input, as OUT writes standard output (PNG unless\n"
           "--format says otherwise; never to a terminal). FILTER is matched\n"
           "regardless of case. ARG, an integer (negative ones too), is required for\n"
           "Brighten, Darken and Frost and refused for the others.\n"
           "With --out-dir, every IN (a file, or a folder whose pictures are found\n"
           "by their content, subfolders included) is written into DIR under its\n"
           "own name, or its path inside the folder, in its own format unless\n"
           "--format says otherwise; outputs newer than their input are skipped.\n"
           "gallery writes every filter's result, with previews, 1:1 crops, a contact\n"
           "sheet and an index.html, into OUTDIR; --jobs and --memory apply to it.\n"
           "\n"
           "  --library PATH    the filter library to load (default: the one beside pixhost)\n"
           "  --format FORMAT   png, jpeg, tiff, bmp or pnm: the format of OUT (or of\n"
           "                    every output); TIFF is written 8-bit with Deflate,\n"
           "                    PNM as P5, P6 or, with alpha, P7\n"
           "  --quality N       JPEG quality, 1 to 100 (default 90)\n"
           "  --max-pixels N    refuse pictures of more than N pixels (default " +
           std::to_string(defaultMaxPixels()) +
           ")\n"
           "  --png-level N     PNG compression, 0 (none, fastest) to 9 (smallest), default " +
           std::to_string(kDefaultPngLevel) +
           "\n"
           "  --tiff-compression deflate|lzw\n"
           "                    TIFF output's compression, with the predictor either\n"
           "                    way (default deflate)\n"
           "  --frame N         only page N (from 1) of a multi-page file, alone\n"
           "  --auto-orient     turn the picture the way up its EXIF orientation says\n"
           "                    before the filter (and reset the tag to 1)\n"
           "  --out-dir DIR     the batch form: write the outputs into DIR, made if missing\n"
           "  --jobs N          pictures (gallery: filters) in flight at once (default:\n"
           "                    every core, here " +
           std::to_string(processorCount()) +
           ")\n"
           "  --memory SIZE     what the pictures in flight may take together, as their\n"
           "                    headers declare, e.g. 800M or 4G (default: half the\n"
           "                    machine's memory, here " +
           inMebibytes(defaultMemoryBudget()) +
           "); a larger picture runs alone\n"
           "  --force           redo outputs that are newer than their input\n"
           "  --plan            with --out-dir: print what the batch would do, records of\n"
           "                    NUL-ended fields for programs (todo IN OUT FORMAT, skip\n"
           "                    IN OUT, fail FILE MESSAGE), and do none of it\n"
           "  --list            the filters and their arguments\n"
           "  --version         the version of pixhost\n"
           "  --help            this text\n"
           "  --                ends the options\n";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine c;
    c.maxPixels = defaultMaxPixels();
    std::vector<std::string> positional;
    std::vector<std::string> batchOnly;
    bool options = true, jobsGiven = false, memoryGiven = false, plan = false;
    auto value = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) throw Failure(2, args[i] + " needs a value");
        return args[++i];
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options || a.empty() || a[0] != '-' || a == "-" || (a[1] >= '0' && a[1] <= '9')) {
            positional.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "--help" || a == "-h") {
            c.form = CommandLine::Form::Help;
            return c;
        } else if (a == "--list") {
            c.form = CommandLine::Form::List;
            return c;
        } else if (a == "--version") {
            c.form = CommandLine::Form::Version;
            return c;
        } else if (a == "--library") {
            if (i + 1 >= args.size()) throw Failure(2, "--library needs a PATH");
            c.libraryPath = args[++i];
        } else if (a == "--format") {
            const std::string& word = value(i);
            c.format = formatOfWord(word);
            if (!c.format) throw Failure(2, "--format must be png, jpeg, tiff, bmp or pnm, not '" + word + "'");
        } else if (a == "--quality") {
            c.quality = int(parseCount(a, value(i), 1, 100));
        } else if (a == "--max-pixels") {
            c.maxPixels = parseCount(a, value(i), 1, std::uint64_t(1) << 62);
        } else if (a == "--png-level") {
            c.pngLevel = int(parseCount(a, value(i), 0, 9));
        } else if (a == "--tiff-compression") {
            const std::string& word = value(i);
            if (word != "deflate" && word != "lzw")
                throw Failure(2, "--tiff-compression must be deflate or lzw, not '" + word + "'");
            c.tiffLzw = word == "lzw";
        } else if (a == "--frame") {
            c.frame = unsigned(parseCount(a, value(i), 1, 1u << 30));
        } else if (a == "--auto-orient") {
            c.autoOrient = true;
        } else if (a == "--out-dir") {
            c.outDir = value(i);
            if (c.outDir.empty()) throw Failure(2, "--out-dir needs a folder");
        } else if (a == "--jobs") {
            c.jobs = unsigned(parseCount(a, value(i), 1, 1024));
            jobsGiven = true;
            batchOnly.push_back(a);
        } else if (a == "--memory") {
            c.memory = parseSize(a, value(i));
            memoryGiven = true;
            batchOnly.push_back(a);
        } else if (a == "--force") {
            c.force = true;
            batchOnly.push_back(a);
        } else if (a == "--plan") {
            plan = true;
            batchOnly.push_back(a);
        } else {
            throw Failure(2, "unknown option " + a);
        }
    }
    if (positional.empty()) throw Failure(2, "no filter given");

    if (positional[0] == "gallery") {
        if (!c.outDir.empty()) throw Failure(2, "gallery takes OUTDIR, not --out-dir");
        if (c.force) throw Failure(2, "--force works only with --out-dir");
        if (positional.size() != 3) throw Failure(2, "gallery needs IN and OUTDIR");
        c.form = CommandLine::Form::Gallery;
        c.inputs = {positional[1]};
        c.output = positional[2];
        if (!jobsGiven) c.jobs = processorCount();
        if (!memoryGiven) c.memory = defaultMemoryBudget();
        return c;
    }

    c.filter = &filterNamed(positional[0]);
    const FilterInfo& filter = *c.filter;
    const std::size_t first = filter.takesArgument ? 2 : 1;  // the first IN
    const auto needsArgument = [&] {
        return Failure(2, std::string(filter.name) + " needs " + filter.argumentName + ", an integer");
    };

    if (!c.outDir.empty()) {
        c.form = plan ? CommandLine::Form::Plan : CommandLine::Form::Batch;
        if (filter.takesArgument && positional.size() < 2) throw needsArgument();
        if (filter.takesArgument) c.argument = parseArgument(filter, positional[1]);
        c.inputs.assign(positional.begin() + std::ptrdiff_t(first), positional.end());
        if (c.inputs.empty()) throw Failure(2, std::string(filter.name) + ": --out-dir needs at least one IN");
        for (const std::string& in : c.inputs)
            if (in == "-") throw Failure(2, "standard input (\"-\") cannot be an IN of --out-dir");
        if (!jobsGiven) c.jobs = processorCount();
        if (!memoryGiven) c.memory = defaultMemoryBudget();
        return c;
    }
    if (!batchOnly.empty()) throw Failure(2, batchOnly[0] + " works only with --out-dir");
    if (filter.takesArgument && positional.size() == 3) throw needsArgument();
    if (!filter.takesArgument && positional.size() == 4)
        throw Failure(2, std::string(filter.name) + " takes no argument, but got '" + positional[1] + "'");
    if (positional.size() != first + 2) throw Failure(2, std::string(filter.name) + ": expected IN and OUT");
    if (filter.takesArgument) c.argument = parseArgument(filter, positional[1]);
    c.form = CommandLine::Form::Picture;
    c.inputs = {positional[first]};
    c.output = positional[first + 1];
    return c;
}

}  // namespace pixhost
