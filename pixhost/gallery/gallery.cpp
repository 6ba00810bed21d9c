#include "gallery.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "contact_sheet.h"
#include "files.h"
#include "interrupt.h"
#include "metadata.h"
#include "picture_job.h"
#include "progress.h"
#include "threads.h"

namespace pixhost {
namespace {

constexpr int kPreview = 240;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string join(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    const char last = dir.back();
    return last == '/' || last == '\\' ? dir + file : dir + "/" + file;
}

// The last part of a path, as the page names the picture.
std::string fileName(const std::string& path) {
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* formatName(Format format) {
    switch (format) {
        case Format::Png: return "PNG";
        case Format::Jpeg: return "JPEG";
        case Format::Bmp: return "BMP";
        case Format::Pnm: return "PNM";
        case Format::Tiff: return "TIFF";
    }
    return "?";
}

std::string duration(double seconds) {
    char text[32];
    if (seconds < 1)
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    else
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string image(const std::string& file, const std::string& alt, const Picture& picture,
                  const std::string& extra = "") {
    return "<img src=\"" + escape(file) + "\" alt=\"" + escape(alt) + "\" width=\"" + std::to_string(picture.width()) +
           "\" height=\"" + std::to_string(picture.height()) + "\"" + extra + ">";
}

// Writes the picture through a temporary file, giving up (Interrupted) as
// soon as a stop is asked for.
void save(const std::string& path, const Picture& picture, Format format, int quality) {
    OutputFile output(path);
    const WriteFn write = [&output](const void* src, std::size_t n) {
        checkForStop();
        output.write(src, n);
    };
    try {
        encodePicture(write, picture, format, quality, output.name());
    } catch (const std::bad_alloc&) {
        throw Failure(1, output.name() + ": not enough memory to write the picture");
    }
    checkForStop();
    output.commit();
}

// One picture of the gallery: the original, or a filter's result.
struct Step {
    std::string file, caption;
    const FilterInfo* filter = nullptr;  // none: the original
    Picture preview, crop;
    double filterSeconds = 0;
};

}  // namespace

void runGallery(const FilterLibrary& library, const std::string& in, const std::string& outDir,
                const GalleryOptions& options) {
    const Clock::time_point started = Clock::now();
    const std::string inName = in == "-" ? std::string("standard input") : in;

    Format inFormat = Format::Png;
    Picture picture;
    {
        InputFile input(in);
        const ReadFn read = [&input](void* dst, std::size_t n) {
            checkForStop();
            return input.read(dst, n);
        };
        try {
            picture = decodePicture(read, input.name(), options.maxPixels, &inFormat);
            picture.pages.clear();  // the first page of a multi-page file is the gallery's picture
            if (options.autoOrient) autoOrient(picture);
        } catch (const std::bad_alloc&) {
            throw Failure(1, input.name() + ": not enough memory");
        }
    }
    const double readSeconds = since(started);
    // Photographs stay JPEG at full size; everything else becomes PNG.
    const Format format = inFormat == Format::Jpeg ? Format::Jpeg : Format::Png;
    const std::string extension = extensionOf(format);
    std::error_code error;
    std::filesystem::create_directories(toPath(outDir), error);
    if (error) throw Failure(1, outDir + ": cannot create: " + error.message());

    std::vector<Step> steps(1 + filters().size());
    steps[0].file = steps[0].caption = "original";
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const FilterInfo& f = filters()[i - 1];
        steps[i].file = f.name;
        steps[i].caption = f.takesArgument ? std::string(f.name) + " " + std::to_string(f.galleryArgument) : f.name;
        steps[i].filter = &f;
    }
    Region region{};
    try {
        steps[0].preview = preview(picture, kPreview);
        region = detailRegion(steps[0].preview, picture.width(), picture.height(), kGalleryCrop);
    } catch (const std::bad_alloc&) {
        throw Failure(1, inName + ": not enough memory for the preview");
    }

    // The decoded picture stays in memory throughout; the copies in flight
    // share what the budget leaves beside it.
    RunnerLimits limits = options.limits;
    limits.memory = limits.memory > picture.size() ? limits.memory - picture.size() : 0;
    // Frost (a random draw for every pixel) and Sharpen take several times
    // as long as the other filters: started first, they end with the rest
    // rather than after them.
    std::vector<std::size_t> order;
    for (const bool slow : {true, false})
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const bool isSlow = steps[i].file == "Frost" || steps[i].file == "Sharpen";
            if (isSlow == slow) order.push_back(i);
        }
    std::vector<std::uint64_t> needs;
    // The original is written from the decoded picture; each filter needs
    // a copy.
    for (const std::size_t i : order) needs.push_back(steps[i].filter ? picture.size() : 0);

    Mutex mutex;  // what follows, and standard error
    ProgressBar bar(steps.size(), standardErrorIsTerminal());
    std::size_t done = 0;
    std::string failure;
    // Copies whose filter is done, for the next ones: memory already in
    // place is filled faster than new memory, and is never more than the
    // copies in flight at once.
    std::vector<Picture> spares;
    {
        char figures[64];
        std::snprintf(figures, sizeof figures, ": %d x %d, %.2f s\n", picture.width(), picture.height(), readSeconds);
        bar.line("read " + inName + figures);
    }
    const Clock::time_point filtering = Clock::now();
    auto work = [&](std::size_t piece) {
        const std::size_t i = order[piece];
        {
            Lock held(mutex);
            if (!failure.empty()) return;  // the gallery fails anyway
        }
        Step& step = steps[i];
        const Clock::time_point begun = Clock::now();
        std::string failed;
        try {
            Picture copy;
            if (step.filter) {
                {
                    Lock held(mutex);
                    if (!spares.empty()) copy = std::move(spares.back()), spares.pop_back();
                }
                try {
                    if (!copy.data()) copy.allocate(picture.width(), picture.height());
                } catch (const std::bad_alloc&) {
                    throw Failure(1, inName + ": not enough memory for a copy to filter");
                }
                std::memcpy(copy.data(), picture.data(), picture.size());
                copy.hasAlpha = picture.hasAlpha;
                copy.iccProfile = picture.iccProfile;
                copy.exif = picture.exif;
                const Clock::time_point pass = Clock::now();
                applyFilter({library, *step.filter, step.filter->galleryArgument, options.quality, options.maxPixels},
                            copy);
                step.filterSeconds = since(pass);
                checkForStop();
            }
            const Picture& result = step.filter ? copy : picture;
            save(join(outDir, step.file + extension), result, format, options.quality);
            if (step.filter) step.preview = preview(result, kPreview);
            save(join(outDir, step.file + "-preview.png"), step.preview, Format::Png, options.quality);
            step.crop = crop(result, region);
            save(join(outDir, step.file + "-crop.png"), step.crop, Format::Png, options.quality);
            if (step.filter) {
                Lock held(mutex);
                spares.push_back(std::move(copy));
            }
        } catch (const Interrupted&) {
            return;
        } catch (const Failure& f) {
            failed = f.what();
        } catch (const std::bad_alloc&) {
            failed = inName + ": not enough memory for " + step.caption;
        } catch (const std::exception& e) {
            failed = inName + ": " + step.caption + ": " + e.what();
        }
        const double seconds = since(begun);
        Lock held(mutex);
        if (!failed.empty()) {
            if (failure.empty()) failure = failed;
            return;
        }
        ++done;
        char line[160];
        std::snprintf(line, sizeof line, "%2d/%d %-14s %6.2f s\n", int(i + 1), int(steps.size()), step.caption.c_str(),
                      seconds);
        bar.line(line);
        bar.show(done);
    };
    auto tick = [&] {
        Lock held(mutex);
        bar.show(done);
    };
    runAdmitted(needs, limits, work, tick);
    const double filterSeconds = since(filtering);
    bar.clear();
    if (stopRequested()) {
        printText(stderr, "pixhost: interrupted; the gallery in " + outDir + " is not complete\n");
        throw Interrupted();
    }
    if (!failure.empty()) throw Failure(1, failure);
    const int width = picture.width(), height = picture.height();
    picture = Picture();
    spares.clear();

    std::vector<SheetEntry> sheet;
    std::string figures;
    const Step& original = steps[0];
    for (Step& step : steps) {
        figures += "<figure><a href=\"" + escape(step.file + extension) + "\">" +
                   image(step.file + "-preview.png", step.caption, step.preview) + "</a>";
        if (step.filter)
            figures += image(original.file + "-crop.png", "original, 1:1", original.crop, " class=\"crop\"");
        figures += image(step.file + "-crop.png", step.caption + ", 1:1", step.crop, " class=\"crop\"") +
                   "<figcaption>" + escape(step.caption) +
                   (step.filter ? " &middot; " + duration(step.filterSeconds) : std::string()) +
                   "</figcaption></figure>\n";
        sheet.push_back({step.caption, std::move(step.preview)});
    }
    const Picture contact = contactSheet(sheet);
    save(join(outDir, "contact-sheet.png"), contact, Format::Png, options.quality);

    const unsigned jobs = unsigned(std::min<std::size_t>(std::max(options.limits.jobs, 1u), filters().size()));
    char about[1024];
    std::snprintf(about, sizeof about,
                  "%d &times; %d pixels (%.1f megapixels), %s, decoded once in %s. The %d filters, each on a copy of "
                  "its own and up to %u at once, took %s with the writing of every picture. Each preview links to its "
                  "full-size result; beside it, at 1:1, the %d &times; %d pixels at (%d, %d) of the original and of "
                  "the result, where the original's preview shows the most detail. The time under a filter is its "
                  "pass over the whole picture.",
                  width, height, double(width) * height / 1e6, formatName(inFormat), duration(readSeconds).c_str(),
                  int(filters().size()), jobs, duration(filterSeconds).c_str(), region.width, region.height,
                  region.x, region.y);
    const std::string name = escape(fileName(inName));
    std::string html = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>pixwash gallery of " +
                       name +
                       "</title>\n<style>body{font-family:sans-serif;background:#eee}figure{display:inline-block;"
                       "margin:8px;vertical-align:top;text-align:center}figure img{vertical-align:top;border:1px solid "
                       "#999;margin:0 2px}img.crop{image-rendering:pixelated}</style></head>\n<body>\n<h1>pixwash "
                       "gallery of " +
                       name + "</h1>\n<p>" + name + ": " + about + "</p>\n";
    html += figures;
    html += "<p>" + image("contact-sheet.png", "contact sheet", contact) + "</p>\n</body></html>\n";
    OutputFile index(join(outDir, "index.html"));
    index.write(html.data(), html.size());
    index.commit();
    printText(stdout, "gallery of " + inName + " written to " + outDir + " (index.html)\n");
}

}  // namespace pixhost
