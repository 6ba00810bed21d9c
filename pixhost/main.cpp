// pixhost: applies a pixwash filter to a picture file, as a host would.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "filter_library.h"
#include "picture.h"

using namespace pixhost;

namespace {

const char kUsage[] =
    "usage: pixhost [--library PATH] FILTER [ARG] IN OUT\n"
    "       pixhost [--library PATH] gallery IN OUTDIR\n"
    "       pixhost --list | --help\n"
    "\n"
    "Applies one pixwash filter to the picture IN and writes it to OUT.\n"
    "IN and OUT are PNG or BMP files, chosen by their names' endings.\n"
    "ARG, an integer, is required for Brighten, Darken and Frost and refused\n"
    "for the others. gallery writes every filter's result, the original, a\n"
    "contact sheet and an index.html into OUTDIR.\n"
    "\n"
    "  --library PATH  the filter library to load (default: the one beside pixhost)\n"
    "  --list          the filters and their arguments\n"
    "  --help          this text\n";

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
        throw Failure(2, std::string(filter.name) + ": " + filter.argumentName + " must be a 32-bit integer, not '" + text + "'");
    return static_cast<std::int32_t>(value);
}

void listFilters() {
    for (const FilterInfo& f : filters()) {
        std::string head = std::string(f.name) + (f.takesArgument ? std::string(" ") + f.argumentName : "");
        std::printf("  %-20s %s\n", head.c_str(), f.description);
    }
}

void runGallery(const FilterLibrary& library, const std::string& in, const std::string& outDir) {
    const Picture original = readPicture(in);
    std::error_code error;
    std::filesystem::create_directories(outDir, error);
    if (error) throw Failure(1, outDir + ": cannot create: " + error.message());
    const std::filesystem::path dir(outDir);
    std::vector<SheetEntry> sheet{{"original", original}};
    writePicture((dir / "original.png").string(), original);
    std::string html =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>pixwash gallery</title>\n"
        "<style>body{font-family:sans-serif;background:#eee}figure{display:inline-block;margin:8px;"
        "text-align:center}img{display:block;max-width:320px;border:1px solid #999}</style></head>\n<body>\n"
        "<h1>pixwash gallery</h1>\n<figure><img src=\"original.png\" alt=\"original\"><figcaption>original"
        "</figcaption></figure>\n";
    for (const FilterInfo& f : filters()) {
        Picture picture = original;
        library.apply(f, f.galleryArgument, picture);
        const std::string file = std::string(f.name) + ".png";
        writePicture((dir / file).string(), picture);
        const std::string caption = f.takesArgument ? std::string(f.name) + " " + std::to_string(f.galleryArgument) : f.name;
        html += "<figure><img src=\"" + file + "\" alt=\"" + f.name + "\"><figcaption>" + caption + "</figcaption></figure>\n";
        sheet.push_back({caption, std::move(picture)});
    }
    html += "<p><img src=\"contact-sheet.png\" alt=\"contact sheet\" style=\"max-width:none\"></p>\n</body></html>\n";
    writePicture((dir / "contact-sheet.png").string(), contactSheet(sheet));
    const std::filesystem::path index = dir / "index.html";
    std::ofstream out(index, std::ios::binary);
    out << html;
    out.close();
    if (!out) throw Failure(1, index.string() + ": cannot write");
    std::printf("gallery of %s written to %s (index.html)\n", in.c_str(), outDir.c_str());
}

int run(int argc, char** argv) {
    std::string libraryPath;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--list") {
            listFilters();
            return 0;
        }
        if (a == "--library") {
            if (i + 1 >= argc) throw Failure(2, "--library needs a PATH");
            libraryPath = argv[++i];
        } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            throw Failure(2, "unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) throw Failure(2, "no filter given");
    if (libraryPath.empty()) libraryPath = FilterLibrary::besideProgram();

    if (positional[0] == "gallery") {
        if (positional.size() != 3) throw Failure(2, "gallery needs IN and OUTDIR");
        const FilterLibrary library(libraryPath);
        runGallery(library, positional[1], positional[2]);
        return 0;
    }

    const FilterInfo* filter = findFilter(positional[0]);
    if (!filter) throw Failure(2, "unknown filter '" + positional[0] + "'; the filters are: " + filterNames());
    const std::size_t want = filter->takesArgument ? 4 : 3;
    if (filter->takesArgument && positional.size() == 3)
        throw Failure(2, std::string(filter->name) + " needs " + filter->argumentName + ", an integer");
    if (!filter->takesArgument && positional.size() == 4)
        throw Failure(2, std::string(filter->name) + " takes no argument, but got '" + positional[1] + "'");
    if (positional.size() != want) throw Failure(2, std::string(filter->name) + ": expected IN and OUT");
    const std::int32_t argument = filter->takesArgument ? parseArgument(*filter, positional[1]) : 0;
    const std::string& in = positional[want - 2];
    const std::string& out = positional[want - 1];
    formatOf(out);  // refuse an unknown output type before any work
    Picture picture = readPicture(in);
    const FilterLibrary library(libraryPath);
    library.apply(*filter, argument, picture);
    writePicture(out, picture);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& f) {
        std::fprintf(stderr, "pixhost: %s\n", f.what());
        if (f.status == 2) std::fputs("Try 'pixhost --help'.\n", stderr);
        return f.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pixhost: %s\n", e.what());
        return 1;
    }
}
