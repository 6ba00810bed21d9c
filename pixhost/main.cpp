// pixhost: applies a pixwash filter to a picture file, as a host would.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "files.h"
#include "filter_library.h"
#include "gallery.h"
#include "metadata.h"
#include "picture.h"
#include "pixwash_version.h"

using namespace pixhost;

namespace {

// Turns the command line into one filter run, a gallery run or a printed answer, and its outcome
// into an exit status. The entry point hands UTF-8-style argument strings to report, which calls
// run and is where exceptions become messages and statuses. In run, options and positionals are
// sorted first, then the filter, its argument and the output format are checked, and then the
// library and the picture are touched. One Picture passes through reading, optional turning,
// filtering and writing, in that order. Helpers signal bad input by throwing Failure with status
// 2. This text is itself a printf format with one %llu, so a literal percent sign added here must
// be doubled.
const char kUsage[] =
    "usage: pixhost [OPTIONS] FILTER [ARG] IN OUT\n"
    "       pixhost [OPTIONS] gallery IN OUTDIR\n"
    "       pixhost --list | --help | --version\n"
    "\n"
    "Applies one pixwash filter to the picture IN and writes it to OUT.\n"
    "IN is a PNG, JPEG or BMP file, told apart by its content. OUT's format\n"
    "comes from its name's ending (.png, .jpg or .jpeg, .bmp) or --format.\n"
    "\"-\" as IN reads standard input, as OUT writes standard output (PNG unless\n"
    "--format says otherwise). FILTER is matched regardless of case. ARG, an\n"
    "integer, is required for Brighten, Darken and Frost and refused for the\n"
    "others. gallery writes every filter's result, with previews, a contact\n"
    "sheet and an index.html, into OUTDIR.\n"
    "\n"
    "  --library PATH    the filter library to load (default: the one beside pixhost)\n"
    "  --format FORMAT   png, jpeg or bmp: the format of OUT, whatever its name\n"
    "  --quality N       JPEG quality, 1 to 100 (default 90)\n"
    "  --max-pixels N    refuse pictures of more than N pixels (default %llu)\n"
    "  --auto-orient     turn the picture the way up its EXIF orientation says\n"
    "                    before the filter (and reset the tag to 1)\n"
    "  --list            the filters and their arguments\n"
    "  --version         the version of pixhost\n"
    "  --help            this text\n"
    "  --                ends the options\n";

std::string filterNames() {
    std::string out;
    for (const FilterInfo& f : filters()) out += std::string(out.empty() ? "" : ", ") + f.name;
    return out;
}

std::int32_t parseArgument(const FilterInfo& filter, const std::string& text) {
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtoll then leaves end on the terminating zero, just
    // as after a full parse. "12x" stops at the x and is refused; "2147483648" fits a long long
    // but fails the 32-bit range.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -2147483648LL || value > 2147483647LL)
        throw Failure(2, std::string(filter.name) + ": " + filter.argumentName + " must be a 32-bit integer, not '" + text + "'");
    return static_cast<std::int32_t>(value);
}

std::uint64_t parseCount(const std::string& option, const std::string& text, std::uint64_t low, std::uint64_t high) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the result: "-18446744073709551615" would come back
    // as 1 and pass the range test, hence the check on the first character.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw Failure(2, option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                             ", not '" + text + "'");
    return value;
}

void listFilters() {
    for (const FilterInfo& f : filters()) {
        std::string head = std::string(f.name) + (f.takesArgument ? std::string(" ") + f.argumentName : "");
        // Pads name and argument to 20 columns; a longer head is not cut, it only pushes its
        // description to the right.
        std::printf("  %-20s %s\n", head.c_str(), f.description);
    }
}

const FilterInfo& filterNamed(const std::string& name) {
    if (const FilterInfo* f = findFilter(name)) return *f;
    // A near match is only suggested, never run. Both throws carry status 2, so the caller always
    // gets a real filter.
    if (const FilterInfo* guess = nearestFilter(name))
        throw Failure(2, "unknown filter '" + name + "'; did you mean " + guess->name + "?");
    throw Failure(2, "unknown filter '" + name + "'; the filters are: " + filterNames());
}

// Runs one stage of the work, turning running out of memory into a failure
// that names the file concerned.
template <class Work>
auto about(const std::string& file, Work work) -> decltype(work()) {
    try {
        // Returning the call directly works for void stages as well as for the one that yields a
        // Picture. Exceptions other than bad_alloc pass through unchanged.
        return work();
    } catch (const std::bad_alloc&) {
        throw Failure(1, (file == "-" ? std::string("standard input") : file) + ": not enough memory");
    }
}

int run(const std::vector<std::string>& args) {
    std::string libraryPath;
    // Stays empty unless --format is given, which is how the later code knows to go by the
    // output's name.
    std::optional<Format> format;
    int quality = 90;
    std::uint64_t maxPixels = defaultMaxPixels();
    bool orient = false;
    std::vector<std::string> positional;
    bool options = true;
    // Takes i by reference and moves it onto the value, so the loop's own increment then skips
    // past it. The message is built before the move and so names the option.
    auto value = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) throw Failure(2, args[i] + " needs a value");
        return args[++i];
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A dash followed by a digit counts as positional, so "Brighten -20 a.png b.png" gives
        // four positionals without needing "--". A lone "-" stands for a standard stream, and
        // after "--" everything is positional.
        if (!options || a == "-" || (a.size() > 1 && a[0] == '-' && a[1] >= '0' && a[1] <= '9') || a.empty() ||
            a[0] != '-') {
            positional.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "--help" || a == "-h") {
            // Help, list and version return at once, so later arguments are not looked at and no
            // library is needed.
            std::printf(kUsage, static_cast<unsigned long long>(defaultMaxPixels()));
            return 0;
        } else if (a == "--list") {
            listFilters();
            return 0;
        } else if (a == "--version") {
            std::printf("pixhost %s\n", PIXWASH_VERSION_STRING);
            return 0;
        } else if (a == "--library") {
            if (i + 1 >= args.size()) throw Failure(2, "--library needs a PATH");
            libraryPath = args[++i];
        } else if (a == "--format") {
            const std::string& word = value(i);
            format = formatOfWord(word);
            if (!format) throw Failure(2, "--format must be png, jpeg or bmp, not '" + word + "'");
        } else if (a == "--quality") {
            quality = int(parseCount(a, value(i), 1, 100));
        } else if (a == "--max-pixels") {
            maxPixels = parseCount(a, value(i), 1, std::uint64_t(1) << 62);
        } else if (a == "--auto-orient") {
            orient = true;
        } else {
            throw Failure(2, "unknown option " + a);
        }
    }
    if (positional.empty()) throw Failure(2, "no filter given");
    if (libraryPath.empty()) libraryPath = FilterLibrary::besideProgram();

    if (positional[0] == "gallery") {
        if (positional.size() != 3) throw Failure(2, "gallery needs IN and OUTDIR");
        const FilterLibrary library(libraryPath);
        runGallery(library, positional[1], positional[2], {maxPixels, quality});
        return 0;
    }

    const FilterInfo& filter = filterNamed(positional[0]);
    // Counts the filter name too: with an argument IN and OUT are positional[2] and positional[3],
    // without one positional[1] and positional[2].
    const std::size_t want = filter.takesArgument ? 4 : 3;
    // Three positionals here most likely mean a forgotten argument, and four below a surplus one,
    // so these cases get precise messages before the general count check.
    if (filter.takesArgument && positional.size() == 3)
        throw Failure(2, std::string(filter.name) + " needs " + filter.argumentName + ", an integer");
    if (!filter.takesArgument && positional.size() == 4)
        throw Failure(2, std::string(filter.name) + " takes no argument, but got '" + positional[1] + "'");
    if (positional.size() != want) throw Failure(2, std::string(filter.name) + ": expected IN and OUT");
    const std::int32_t argument = filter.takesArgument ? parseArgument(filter, positional[1]) : 0;
    const std::string& in = positional[want - 2];
    const std::string& out = positional[want - 1];
    // The output's format is settled before any work.
    if (!format) format = out == "-" ? std::optional<Format>(Format::Png) : formatOfName(out);
    if (!format) throw Failure(1, out + ": unsupported output type (name it .png, .jpg, .jpeg or .bmp, or give --format)");
    const FilterLibrary library(libraryPath);
    Picture picture = about(in, [&] { return readPicture(in, maxPixels); });
    // Must come before the filter, which is to see the picture already upright.
    if (orient) about(in, [&] { autoOrient(picture); });
    about(in, [&] { library.apply(filter, argument, picture); });
    // Reached only when every earlier stage has succeeded; a shortage of memory from here on is
    // reported against the output.
    about(out, [&] { writePicture(out, picture, *format, quality); });
    return 0;
}

int report(const std::vector<std::string>& args) {
    try {
        return run(args);
    } catch (const Failure& f) {
        printText(stderr, std::string("pixhost: ") + f.what() + "\n");
        // Status 2 marks a mistake in the command line, so only that one earns the pointer to the
        // help.
        if (f.status == 2) printText(stderr, "Try 'pixhost --help'.\n");
        return f.status;
    } catch (const std::bad_alloc&) {
        // Prints a fixed string, since building a std::string could run out of memory again. This
        // handler must precede the std::exception one, which would otherwise catch bad_alloc.
        std::fputs("pixhost: not enough memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        printText(stderr, std::string("pixhost: ") + e.what() + "\n");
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
// The program name stays in args[0], which is why run starts reading at index 1.
int main(int argc, char** argv) { return report(std::vector<std::string>(argv, argv + argc)); }
#endif
