#include "gallery.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "files.h"
#include "gallery_files.h"
#include "gallery_page.h"
#include "interrupt.h"
#include "metadata.h"
#include "picture_job.h"
#include "pixwash_version.h"
#include "progress.h"
#include "threads.h"

namespace pixhost {
namespace {

// The previews' longest side, and that of the reduction on which the
// crops' regions are chosen.
constexpr int kPreview = 360;
constexpr int kAnalysis = 512;
// The previews and crops are the page's, written fast: at the default
// level their compression took a third of a large picture's gallery.
constexpr int kSmallPngLevel = 1;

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
        case Format::Webp: return "WebP";
        case Format::Gif: return "GIF";
        case Format::Heif: return "HEIF";
        case Format::Avif: return "AVIF";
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

// Writes the picture through a temporary file, giving up (Interrupted) as
// soon as a stop is asked for.
void save(const std::string& path, const Picture& picture, Format format, int quality,
          int pngLevel = kDefaultPngLevel) {
    OutputFile output(path);
    const WriteFn write = [&output](const void* src, std::size_t n) {
        checkForStop();
        output.write(src, n);
    };
    try {
        encodePicture(write, picture, format, quality, output.name(), pngLevel);
    } catch (const std::bad_alloc&) {
        throw Failure(1, output.name() + ": not enough memory to write the picture");
    }
    checkForStop();
    output.commit();
}

// One picture of the gallery: the original, or a filter's result.
struct Step {
    std::string file;  // FILE.ext, FILE-preview.png, FILE-crop-N.png
    std::string caption;
    const FilterInfo* filter = nullptr;  // none: the original
    std::int32_t argument = 0;
    double filterSeconds = 0;
};

// The original, then every filter: with its example argument, or with each
// value of its sweep side by side.
std::vector<Step> stepsOf(const GalleryOptions& options) {
    std::vector<Step> steps(1);
    steps[0].file = "original";
    steps[0].caption = "Original";
    for (const FilterInfo& f : filters()) {
        const GallerySweep* sweep = nullptr;
        for (const GallerySweep& s : options.sweeps)
            if (s.filter == &f) sweep = &s;
        if (!f.takesArgument) {
            steps.push_back({f.name, f.name, &f, 0});
        } else if (!sweep) {
            steps.push_back(
                {f.name, std::string(f.name) + " " + std::to_string(f.galleryArgument), &f, f.galleryArgument});
        } else {
            for (const std::int32_t v : sweep->values)
                steps.push_back({std::string(f.name) + "-" + std::to_string(v),
                                 std::string(f.name) + " " + std::to_string(v), &f, v});
        }
    }
    return steps;
}

std::string cropFile(const Step& step, std::size_t k) { return step.file + "-crop-" + std::to_string(k + 1) + ".png"; }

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
    const int width = picture.width(), height = picture.height();
    // The previews and crops are shown upright, whatever the full-size
    // pictures keep (turned with --auto-orient, else as stored, with EXIF).
    const int orientation = std::max(1, exifOrientation(picture.exif));
    const Size shown = shownSize(width, height, orientation);

    std::vector<Step> steps = stepsOf(options);
    // The regions: chosen on the upright picture, cut from the stored one.
    std::vector<Region> regions, cut;
    try {
        Picture analysis = preview(picture, kAnalysis);
        orientPicture(analysis, orientation);
        regions = detailRegions(analysis, shown.width, shown.height, kGalleryCrop, kGalleryRegions);
    } catch (const std::bad_alloc&) {
        throw Failure(1, inName + ": not enough memory for the preview");
    }
    for (const Region& r : regions) cut.push_back(storedRegion(r, width, height, orientation));

    // Every name it writes, checked before anything is written.
    std::vector<std::string> names;
    for (const Step& step : steps) {
        names.push_back(step.file + extension);
        names.push_back(step.file + "-preview.png");
        for (std::size_t k = 0; k < regions.size(); ++k) names.push_back(cropFile(step, k));
    }
    names.push_back("index.html");
    GalleryFiles files(outDir);
    files.check(names, in);
    std::error_code error;
    std::filesystem::create_directories(toPath(outDir), error);
    if (error) throw Failure(1, outDir + ": cannot create: " + error.message());
    files.recordPlanned(names);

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
            const std::string name = steps[i].filter ? steps[i].filter->name : "";
            if ((name == "Frost" || name == "Sharpen") == slow) order.push_back(i);
        }
    std::vector<std::uint64_t> needs;
    // The original is written from the decoded picture; each filter needs
    // a copy.
    for (const std::size_t i : order) needs.push_back(steps[i].filter ? picture.size() : 0);

    Mutex mutex;  // what follows, and standard error
    ProgressBar bar(steps.size(), standardErrorIsTerminal());
    std::size_t done = 0;
    std::string failure;
    Size previewShown{};
    // Copies whose filter is done, for the next ones: memory already in
    // place is filled faster than new memory, and is never more than the
    // copies in flight at once.
    std::vector<Picture> spares;
    {
        char figures[64];
        std::snprintf(figures, sizeof figures, ": %d x %d, %.2f s\n", width, height, readSeconds);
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
                    if (!copy.data()) copy.allocate(width, height);
                } catch (const std::bad_alloc&) {
                    throw Failure(1, inName + ": not enough memory for a copy to filter");
                }
                std::memcpy(copy.data(), picture.data(), picture.size());
                copy.hasAlpha = picture.hasAlpha;
                copy.iccProfile = picture.iccProfile;
                copy.exif = picture.exif;
                const Clock::time_point pass = Clock::now();
                applyFilter({library,
                             *step.filter,
                             step.argument,
                             options.quality,
                             options.maxPixels,
                             false,
                             kDefaultPngLevel,
                             {}},
                            copy);
                step.filterSeconds = since(pass);
                checkForStop();
            }
            const Picture& result = step.filter ? copy : picture;
            save(join(outDir, step.file + extension), result, format, options.quality);
            Picture small = preview(result, kPreview);
            orientPicture(small, orientation);
            save(join(outDir, step.file + "-preview.png"), small, Format::Png, options.quality, kSmallPngLevel);
            for (std::size_t k = 0; k < cut.size(); ++k) {
                Picture part = crop(result, cut[k]);
                orientPicture(part, orientation);
                save(join(outDir, cropFile(step, k)), part, Format::Png, options.quality, kSmallPngLevel);
            }
            Lock held(mutex);
            previewShown = {small.width(), small.height()};
            if (step.filter) spares.push_back(std::move(copy));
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
    const bool alpha = picture.hasAlpha;
    picture = Picture();
    spares.clear();

    PageContent page;
    page.title = fileName(inName);
    page.extension = extension;
    page.about = std::to_string(shown.width) + " \u00d7 " + std::to_string(shown.height) + " pixels \u00b7 " +
                 formatName(inFormat) + (alpha ? " with alpha" : "") + " \u00b7 " + std::to_string(steps.size() - 1) +
                 " results";
    page.alpha = alpha;
    page.preview = previewShown;
    page.crop = {regions.front().width, regions.front().height};
    page.regions = regions;
    page.shown = shown;
    const unsigned jobs = unsigned(std::min<std::size_t>(std::max(options.limits.jobs, 1u), steps.size() - 1));
    std::string passes;
    for (const Step& step : steps) {
        if (!step.filter) {
            page.steps.push_back(
                {step.file, "Original", "",
                 std::to_string(shown.width) + " \u00d7 " + std::to_string(shown.height) + ", " + formatName(inFormat),
                 0});
            continue;
        }
        page.steps.push_back({step.file, step.filter->name,
                              step.filter->takesArgument ? std::to_string(step.argument) : std::string(),
                              step.filter->description, step.filterSeconds});
        passes += (passes.empty() ? "" : ", ") + step.caption + " " + duration(step.filterSeconds);
    }
    page.foot = std::string("pixhost ") + PIXWASH_VERSION_STRING + " \u00b7 " + fileName(inName) + " decoded once in " +
                duration(readSeconds) + " \u00b7 " + std::to_string(steps.size() - 1) +
                " results, each on a copy of its own, up to " + std::to_string(jobs) + " at once, in " +
                duration(filterSeconds) +
                " with every file written \u00b7 the passes over the whole picture: " + passes +
                (orientation != 1 ? " \u00b7 previews and crops turned upright as its EXIF says" : "");
    const std::string html = galleryPage(page);
    OutputFile index(join(outDir, "index.html"));
    index.write(html.data(), html.size());
    index.commit();
    files.recordWritten();
    printText(stdout, "gallery of " + inName + " written to " + outDir + " (index.html)\n");
}

}  // namespace pixhost
