/*
 * Turns the program's arguments into a checked CommandLine, or throws a Failure of status 2 that
 * says how to put the mistake right. parseCommandLine works in two stages: a loop sorts the words
 * into options and positionals, then the positionals are read according to the form that the
 * options and the first word select. Checks that depend on more than one option wait for the
 * second stage, since options may come in any order. The helpers above it parse one kind of value
 * each and share no state. usage() is the text for the same options and has to be kept in step
 * with the loop by hand.
 */
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "batch.h"
#include "codecs.h"
#include "threads.h"

namespace pixhost {
namespace {

// Joins the names with ", " by putting the separator before each name but the first, so no
// trailing comma has to be removed.
std::string filterNames() {
    std::string out;
    for (const FilterInfo& f : filters()) out += std::string(out.empty() ? "" : ", ") + f.name;
    return out;
}

// Reads a whole decimal number or refuses the text. The test for an empty text is needed because
// strtoll then stops at once on the terminating zero, which looks like a complete parse of 0. Any
// left-over character, as in "40x", leaves end short of the terminator and is refused.
std::int32_t parseArgument(const FilterInfo& filter, const std::string& text) {
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would otherwise pass for ERANGE.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -2147483648LL || value > 2147483647LL)
        throw Failure(2, std::string(filter.name) + ": " + filter.argumentName + " must be a 32-bit integer, not '" +
                             text + "'");
    return static_cast<std::int32_t>(value);
}

// Like parseArgument, but unsigned and with inclusive bounds from the caller. Callers narrow the
// result to int or unsigned, which holds because the bound they pass fits the smaller type.
std::uint64_t parseCount(const std::string& option, const std::string& text, std::uint64_t low, std::uint64_t high) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // The minus sign is refused by hand because strtoull accepts it and negates modulo 2^64:
    // "-18446744073709551615" would read as 1 and pass the range check.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw Failure(2, option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                             ", not '" + text + "'");
    return value;
}

// A size in bytes: a whole number, optionally followed by K, M, G or T
// (powers of 1024), in either case.
std::uint64_t parseSize(const std::string& option, const std::string& text) {
    // Builds the Failure without throwing it, so that each place that refuses has its own visible
    // throw.
    const auto refuse = [&] {
        return Failure(2, option + " needs a size in bytes such as 800M or 4G (K, M, G, T: powers of 1024), not '" +
                              text + "'");
    };
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // At most 19 digits, and at most one character after them. The largest 19-digit number,
    // 9999999999999999999, is below 2^64, so the conversion further down cannot overflow and needs
    // no errno check.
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
    // Comparing with the limit shifted down, rather than the value shifted up, keeps the test
    // itself from overflowing. For G the limit is 2^62 >> 30 = 4294967296, so "4G" passes and
    // becomes 4 << 30 = 4294967296 bytes. Zero is refused, with or without a suffix.
    if (value == 0 || value > (std::uint64_t(1) << 62) >> shift) throw refuse();
    return std::uint64_t(value) << shift;
}

// Looks the name up, and on failure gives the most helpful message it can: the nearest filter,
// then the gallery command if at most 2 away by nameDistance, then the whole list. A near miss of
// a filter therefore wins over a near miss of gallery. Callers keep the address of the result in
// CommandLine or GallerySweep, so it must refer to an entry that outlives them, not to a
// temporary.
const FilterInfo& filterNamed(const std::string& name) {
    if (const FilterInfo* f = findFilter(name)) return *f;
    if (const FilterInfo* guess = nearestFilter(name))
        throw Failure(2, "unknown filter '" + name + "'; did you mean " + guess->name + "?");
    if (nameDistance(name, "gallery") <= 2)
        throw Failure(2, "unknown filter or command '" + name + "'; did you mean gallery?");
    throw Failure(2, "unknown filter '" + name + "'; the filters are: " + filterNames() + "; the command: gallery");
}

// Brighten and Darken take a negative AMOUNT as the library defines it: the
// other way, with wrap-around; so does a Brighten AMOUNT whose sum with a
// channel overflows. Refused unless asked for.
void checkWrapAround(const FilterInfo& filter, std::int32_t argument, bool wrap) {
    // Only these two names are looked at, so a negative argument of another filter, such as Frost,
    // passes through here unchanged.
    const std::string name = filter.name;
    if (wrap || (name != "Brighten" && name != "Darken")) return;
    // A channel is at most 255, so 2147483392 is the last AMOUNT whose sum still fits: 2147483392
    // + 255 = 2147483647. One more overflows a 32-bit integer.
    if (name == "Brighten" && argument > INT32_MAX - 255)
        throw Failure(2, "Brighten " + std::to_string(argument) +
                             " overflows and wraps bright pixels around to dark; use Brighten 255 (every channel "
                             "to white), or --wrap to ask for wrap-around");
    if (argument >= 0) return;
    // Widened before the sign is turned, because the opposite of -2147483648 does not fit in 32
    // bits.
    const long long amount = -static_cast<long long>(argument);
    const bool darken = name == "Darken";
    // The advice names the opposite filter with the positive amount, capped at 255, the full range
    // of a channel. "Darken -40" is told to use Brighten 40, and "Brighten -300" to use Darken
    // 255.
    throw Failure(2, name + " " + std::to_string(argument) + (darken ? " adds " : " subtracts ") +
                         std::to_string(amount) + " and wraps " +
                         (darken ? "bright pixels around to dark" : "dark pixels around to bright") + "; use " +
                         (darken ? "Brighten " : "Darken ") + std::to_string(std::min(amount, 255LL)) +
                         ", or --wrap to ask for wrap-around");
}

// A word that reads as a file's name rather than a number.
bool looksLikeFileName(const std::string& word) {
    // A guess used only to choose between error messages, so a wrong one costs clarity and not
    // correctness: "1.5" counts as a name because of its dot, while a bare "photo" does not.
    return word.find_first_of("./\\") != std::string::npos || word == "-";
}

// A filter with its argument, as the user typed it: "Invert", "Darken 40".
std::string filterWords(const FilterInfo& filter, const std::vector<std::string>& positional) {
    // The second word is repeated as typed, not parsed, so this can serve in messages thrown
    // before the argument has been checked.
    return std::string(filter.name) + (filter.takesArgument && positional.size() > 1 ? " " + positional[1] : "");
}

// --sweep NAME=V1,V2,...: a filter that takes an argument, and distinct
// 32-bit values of it.
GallerySweep parseSweep(const std::string& text) {
    const std::size_t equals = text.find('=');
    // Both sides of the first "=" must have something in them; without this, "=20" would go on to
    // a search for a filter with an empty name.
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw Failure(2, "--sweep needs FILTER=VALUE,VALUE,... such as Brighten=20,40,80, not '" + text + "'");
    GallerySweep sweep{&filterNamed(text.substr(0, equals)), {}};
    if (!sweep.filter->takesArgument)
        throw Failure(2, std::string("--sweep: ") + sweep.filter->name + " takes no argument");
    // Each round takes the text from at up to the next comma, or up to the end when there is none.
    // For "Brighten=20,40" at starts at 9, the comma is at 11 and gives 20; then at is 12, no
    // comma is left, comma becomes the size, 14, and gives 40. A doubled or trailing comma yields
    // an empty piece, which parseArgument refuses.
    for (std::size_t at = equals + 1;;) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::int32_t value = parseArgument(*sweep.filter, text.substr(at, comma - at));
        // Numbers are compared, not their spelling, so "20,020" is refused as a repeat too.
        for (const std::int32_t v : sweep.values)
            if (v == value)
                throw Failure(
                    2, "--sweep: " + std::string(sweep.filter->name) + " " + std::to_string(v) + " is given twice");
        sweep.values.push_back(value);
        if (comma == text.size()) break;
        at = comma + 1;
    }
    return sweep;
}

// Rounds down to whole mebibytes, and writes the result with a suffix that parseSize reads back:
// 8589934592 bytes give "8192M".
std::string inMebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + "M"; }

}  // namespace

// Three of the defaults shown are computed on each call: the pixel limit, the processor count and
// the memory budget. The text can therefore differ from one machine to the next and cannot be a
// single constant.
std::string usage() {
    return "usage: pixhost [OPTIONS] FILTER [ARG] IN OUT\n"
           "       pixhost [OPTIONS] FILTER [ARG] --out-dir DIR IN...\n"
           "       pixhost [OPTIONS] FILTER [ARG] --in-place IN...\n"
           "       pixhost [OPTIONS] gallery IN OUTDIR\n"
           "       pixhost --list | --help | --version\n"
           "\n"
           "Applies one pixwash filter to the picture IN and writes it to OUT.\n"
           "IN is a PNG (animated too), JPEG, TIFF, WebP, GIF, BMP or PNM (PBM, PGM,\n"
           "PPM, PAM) file, or HEIF/HEIC or AVIF (Linux build only), told apart by its\n"
           "content. OUT's format comes from its name's ending (.png, .jpg or .jpeg,\n"
           ".tif or .tiff, .webp, .bmp, .pnm, .ppm, .pgm, .pbm, .pam, .avif) or\n"
           "--format; GIF and HEIC are read but not written. Every page of a\n"
           "multi-page TIFF is filtered and kept when OUT is a TIFF, every frame of an\n"
           "animated PNG, GIF or WebP when OUT is a PNG or a WebP; other formats get\n"
           "the first one, with a note.\n"
           "\"-\" as IN reads standard input, as OUT writes standard output (PNG unless\n"
           "--format says otherwise; never to a terminal). FILTER is matched\n"
           "regardless of case. ARG, an integer, is required for Brighten and Darken\n"
           "(AMOUNT, useful from 1 to 255) and Frost (COPYCOUNT, 1) and refused for\n"
           "the others; see --list. A negative AMOUNT is refused unless --wrap.\n"
           "With --out-dir, every IN (a file, or a folder whose pictures are found\n"
           "by their content, subfolders included) is written into DIR under its\n"
           "own name, or its path inside the folder, in its own format unless\n"
           "--format says otherwise. DIR keeps a record of what pixhost wrote there:\n"
           "an output made the same way from its input as it is is skipped, one made\n"
           "otherwise is redone, and a file pixhost did not write is never replaced.\n"
           "No output ever replaces an input; --in-place replaces the pictures.\n"
           "\n"
           "  pixhost Darken 40 photo.jpg darker.jpg\n"
           "  pixhost Brighten 30 --out-dir brighter/ holiday/\n"
           "\n"
           "gallery writes every filter's result, with previews, 1:1 crops of a few\n"
           "regions where the picture has detail and an index.html to look at them,\n"
           "into OUTDIR; --jobs and --memory apply to it, and --sweep FILTER=V1,V2,...\n"
           "shows each value of the filter's argument side by side\n"
           "(--sweep Brighten=20,40,80 --sweep Frost=1,3).\n"
           "\n"
           "  --library PATH    the filter library to load (default: the one beside pixhost)\n"
           "  --format FORMAT   png, jpeg, tiff, webp, bmp, pnm or avif: the format of\n"
           "                    OUT (or of every output); TIFF is written 8-bit with\n"
           "                    Deflate, PNM as P5, P6 or, with alpha, P7, AVIF\n"
           "                    (Linux build) 8-bit. GIF is read, not written (256\n"
           "                    colours): a GIF's output is PNG unless told otherwise,\n"
           "                    and PNG and WebP keep its frames\n"
           "  --quality N       JPEG, AVIF and lossy WebP quality, 1 to 100 (default 90)\n"
           "  --lossless        WebP output lossless rather than at --quality\n"
           "  --max-pixels N    refuse pictures of more than N pixels (default " +
           std::to_string(defaultMaxPixels()) +
           ")\n"
           "  --png-level N     PNG compression, 0 (none, fastest) to 9 (smallest); by\n"
           "                    default each band of rows takes 4 where that is as\n"
           "                    small as 6, and 6 otherwise\n"
           "  --tiff-compression deflate|lzw\n"
           "                    TIFF output's compression, with the predictor either\n"
           "                    way (default deflate)\n"
           "  --frame N         only page or frame N (from 1) of a multi-page TIFF or an\n"
           "                    animation (APNG, GIF, WebP), alone; otherwise every\n"
           "                    page is filtered, and kept where the output's format\n"
           "                    holds it (TIFF pages, APNG and WebP frames)\n"
           "  --auto-orient     turn the picture the way up its EXIF orientation says\n"
           "                    before the filter (and reset the tag to 1)\n"
           "  --out-dir DIR     the batch form: write the outputs into DIR, made if missing\n"
           "  --in-place        the batch form without DIR: replace each picture, whole\n"
           "                    and at once, by its result (its permissions kept)\n"
           "  --jobs N          pictures (gallery: filters) in flight at once (default:\n"
           "                    every core, here " +
           std::to_string(processorCount()) +
           ")\n"
           "  --memory SIZE     what the pictures in flight may take together, as their\n"
           "                    headers declare, e.g. 800M or 4G (default: half the\n"
           "                    machine's memory, here " +
           inMebibytes(defaultMemoryBudget()) +
           "); a larger picture runs alone\n"
           "  --force           redo outputs that are up to date, and replace files in\n"
           "                    DIR that pixhost did not write\n"
           "  --wrap            take a negative Brighten or Darken AMOUNT as the library\n"
           "                    does: the other way, with wrap-around\n"
           "  --verbose         name every file of a folder that is passed over\n"
           "  --plan            with --out-dir: print what the batch would do, records of\n"
           "                    NUL-ended fields for programs (todo IN OUT FORMAT, redo\n"
           "                    IN OUT FORMAT WHY, skip IN OUT, pass FILE KIND, fail\n"
           "                    FILE MESSAGE), and do none of it\n"
           "  --list            the filters, their arguments and each one's useful range\n"
           "  --version         the version of pixhost\n"
           "  --help            this text\n"
           "  --                ends the options\n";
}

// The first of --help, --list and --version ends the reading at once: later words go unchecked and
// no filter is needed, though an error in an earlier word is still thrown first. In the other
// forms jobs and memory get their machine defaults only for the gallery and the batch; the
// one-picture form leaves both at 0.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine c;
    c.maxPixels = defaultMaxPixels();
    std::vector<std::string> positional;
    // Options that the one-picture form refuses. They are noted here and judged after the loop,
    // because the --out-dir that makes them valid may still follow. The first one noted is the one
    // named in the error.
    std::vector<std::string> batchOnly;
    bool options = true, jobsGiven = false, memoryGiven = false, plan = false;
    // Takes i by reference and moves it onto the value, so the loop does not read that word again
    // as an option. The next word is taken whatever it looks like, even if it starts with "-". The
    // reference returned points into args, which outlives the loop.
    auto value = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) throw Failure(2, args[i] + " needs a value");
        return args[++i];
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The order matters: the empty test comes before a[0] is read. "-40" is kept as a
        // positional for a negative AMOUNT and "-" for a standard stream, while "-x.jpg" counts as
        // a name only after "--". A second "--" is then a positional as well.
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
            if (!c.format)
                throw Failure(2, "--format must be png, jpeg, tiff, webp, bmp, pnm or avif, not '" + word + "'");
            // Gif and Heif are words that formatOfWord can recognise, yet they are not output
            // formats, so each gets its own message in place of the general one above.
            if (c.format == Format::Gif) throw Failure(2, "--format gif: " + gifNotWritten());
            if (c.format == Format::Heif)
                throw Failure(2, "--format " + word + ": HEIC is read, not written; --format avif writes AVIF");
            if (c.format == Format::Avif && !heifSupported())
                throw Failure(2, "--format avif: this build of pixhost does not write AVIF (the Linux build does)");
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
            // Counting from 1 leaves 0 free to mean every page or frame, the field's default.
            c.frame = unsigned(parseCount(a, value(i), 1, 1u << 30));
        } else if (a == "--lossless") {
            c.lossless = true;
        } else if (a == "--auto-orient") {
            c.autoOrient = true;
        } else if (a == "--out-dir") {
            c.outDir = value(i);
            // An empty outDir stands for "not given" in the checks below. If an empty value were
            // let through, a batch would be taken for the one-picture form.
            if (c.outDir.empty()) throw Failure(2, "--out-dir needs a folder");
        } else if (a == "--jobs") {
            c.jobs = unsigned(parseCount(a, value(i), 1, 1024));
            jobsGiven = true;
            batchOnly.push_back(a);
        } else if (a == "--memory") {
            c.memory = parseSize(a, value(i));
            memoryGiven = true;
            batchOnly.push_back(a);
        } else if (a == "--in-place") {
            c.inPlace = true;
        } else if (a == "--wrap") {
            c.wrap = true;
        } else if (a == "--verbose") {
            c.verbose = true;
            batchOnly.push_back(a);
        } else if (a == "--record-into") {
            c.recordInto = value(i);
        } else if (a == "--record-as") {
            c.recordAs = value(i);
        } else if (a == "--sweep") {
            GallerySweep sweep = parseSweep(value(i));
            // Filters are compared by address, which relies on a lookup of the same filter giving
            // the same entry. All values of one filter have to go into a single --sweep.
            for (const GallerySweep& s : c.sweeps)
                if (s.filter == sweep.filter)
                    throw Failure(2, std::string("--sweep: ") + s.filter->name + " is swept twice");
            c.sweeps.push_back(std::move(sweep));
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

    // From here on the checks combine options, so they must stay after the loop. They come before
    // the filter's name is looked up, and a clash of options is thus reported ahead of a misspelt
    // filter.
    if (c.inPlace && !c.outDir.empty()) throw Failure(2, "--in-place and --out-dir do not go together");
    if (c.inPlace && c.format) throw Failure(2, "--in-place keeps each picture's format: --format does not go with it");
    if (c.inPlace && (c.force || plan))
        throw Failure(2, std::string(c.force ? "--force" : "--plan") + " works only with --out-dir");
    // Compares the two emptinesses, so it fails when just one is set. An empty value counts as not
    // given.
    if (c.recordInto.empty() != c.recordAs.empty()) throw Failure(2, "--record-into and --record-as go together");

    // Matched exactly, in lower case. Any other spelling goes on to filterNamed as if it were a
    // filter.
    if (positional[0] == "gallery") {
        if (!c.outDir.empty()) throw Failure(2, "gallery takes OUTDIR, not --out-dir");
        if (c.inPlace) throw Failure(2, "gallery takes OUTDIR, not --in-place");
        if (c.force) throw Failure(2, "--force works only with --out-dir");
        if (positional.size() != 3) throw Failure(2, "gallery needs IN and OUTDIR");
        // Done here rather than in parseSweep because --wrap may come after --sweep on the command
        // line.
        for (const GallerySweep& s : c.sweeps)
            for (const std::int32_t v : s.values) checkWrapAround(*s.filter, v, c.wrap);
        c.form = CommandLine::Form::Gallery;
        c.inputs = {positional[1]};
        c.output = positional[2];
        if (!jobsGiven) c.jobs = processorCount();
        if (!memoryGiven) c.memory = defaultMemoryBudget();
        return c;
    }
    if (!c.sweeps.empty()) throw Failure(2, "--sweep works only with gallery");

    c.filter = &filterNamed(positional[0]);
    const FilterInfo& filter = *c.filter;
    // For "Darken 40 a.jpg b.jpg" the names start at index 2, for "Invert a.jpg b.jpg" at index 1.
    // The checks and ranges below are all built on this.
    const std::size_t first = filter.takesArgument ? 2 : 1;  // the first IN
    const auto needsArgument = [&] {
        return Failure(2, std::string(filter.name) + " needs " + filter.argumentName + ", an integer");
    };

    if (!c.outDir.empty() || c.inPlace) {
        const std::string form = c.inPlace ? "--in-place" : "--out-dir";
        if (!c.recordInto.empty()) throw Failure(2, "--record-into works only without " + form);
        c.form = plan ? CommandLine::Form::Plan : CommandLine::Form::Batch;
        // Has to come before positional[1] is read. It also ensures at least first words, so the
        // range assigned to inputs cannot start beyond the end of the vector.
        if (filter.takesArgument && positional.size() < 2) throw needsArgument();
        if (filter.takesArgument) c.argument = parseArgument(filter, positional[1]);
        // For a filter without an argument c.argument is still 0 here, and the check lets it pass.
        checkWrapAround(filter, c.argument, c.wrap);
        c.inputs.assign(positional.begin() + std::ptrdiff_t(first), positional.end());
        if (c.inputs.empty()) throw Failure(2, std::string(filter.name) + ": " + form + " needs at least one IN");
        for (const std::string& in : c.inputs)
            if (in == "-") throw Failure(2, "standard input (\"-\") cannot be an IN of " + form);
        // The flags record that the user gave a value, so the machine is asked for a default only
        // when it is needed.
        if (!jobsGiven) c.jobs = processorCount();
        if (!memoryGiven) c.memory = defaultMemoryBudget();
        return c;
    }
    if (!batchOnly.empty()) throw Failure(2, batchOnly[0] + " works only with --out-dir");
    // A filter with an argument needs four words in this form, so three mean that one is missing.
    // In "Darken in.jpg out.jpg" the second word looks like a file, and the message can then show
    // where the argument belongs.
    if (filter.takesArgument && positional.size() == 3) {
        if (looksLikeFileName(positional[1]))
            throw Failure(2, std::string(filter.name) + " needs " + filter.argumentName +
                                 ", an integer, before IN: pixhost " + filter.name + " " + filter.argumentName +
                                 " IN OUT");
        throw needsArgument();
    }
    // Too many words. "Invert 5 in.jpg out.jpg" is told that Invert takes no argument, because "5"
    // does not look like a file; "Invert a.jpg b.jpg c.jpg" is taken as several pictures and
    // pointed to --out-dir.
    if (positional.size() > first + 2 || (!filter.takesArgument && positional.size() == 4)) {
        // Names where one IN and one OUT go: as a shell's *.JPG gives them.
        if (!filter.takesArgument && positional.size() == 4 && !looksLikeFileName(positional[1]))
            throw Failure(2, std::string(filter.name) + " takes no argument, but got '" + positional[1] + "'");
        // The count leaves out the filter and its argument: "Darken 40 a.jpg b.jpg c.jpg" has 5
        // words, so 5 - 2 = 3 names.
        throw Failure(2, filterWords(filter, positional) + " reads one IN and writes one OUT (" +
                             filterWords(filter, positional) + " IN OUT), but got " +
                             std::to_string(positional.size() - first) +
                             " names; for several pictures give the folder of the outputs: pixhost " +
                             filterWords(filter, positional) + " --out-dir DIR IN...");
    }
    // Only too few words can fail here, the surplus having been handled above. After it, the reads
    // of positional[1], positional[first] and positional[first + 1] are all within bounds.
    if (positional.size() != first + 2) throw Failure(2, std::string(filter.name) + ": expected IN and OUT");
    if (filter.takesArgument) c.argument = parseArgument(filter, positional[1]);
    checkWrapAround(filter, c.argument, c.wrap);
    c.form = CommandLine::Form::Picture;
    c.inputs = {positional[first]};
    c.output = positional[first + 1];
    return c;
}

}  // namespace pixhost
