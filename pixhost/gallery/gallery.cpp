#include "gallery.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "files.h"
#include "gallery_files.h"
#include "gallery_page.h"
#include "interrupt.h"
#include "metadata.h"
#include "picture_job.h"
#include "pixwash_version.h"
#include "progress.h"
#include "rows.h"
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

// The decoded picture given a few rows at a time, as a file's reader gives
// them: each filter's result is made from it band by band.
class HeldRows : public RowReader {
public:
    HeldRows(const Picture& picture, bool grey) : picture_(picture) {
        width_ = picture.width();
        height_ = picture.height();
        grey_ = grey;
        metadata_.hasAlpha = picture.hasAlpha;
        metadata_.iccProfile = picture.iccProfile;
        metadata_.exif = picture.exif;
    }
    void read(std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        checkForStop();
        for (int i = 0; i < count && next_ < height_; ++i, ++next_)
            std::memcpy(top + std::ptrdiff_t(i) * stride, picture_.row(next_), picture_.stride());
    }
    bool finish() override { return false; }

private:
    const Picture& picture_;
    int next_ = 0;
};

// A result's preview and crops, taken from its rows as they are finished.
class SmallPictures {
public:
    SmallPictures(const Picture& like, Size preview, const std::vector<Region>& cut) : cut_(cut) {
        const int width = like.width(), height = like.height();
        if (preview.width != width || preview.height != height)
            reduction_.emplace(width, height, like.hasAlpha, preview.width, preview.height);
        else
            same_.allocate(width, height);  // as small as a preview: kept whole
        for (const Region& r : cut) {
            crops_.emplace_back();
            crops_.back().allocate(r.width, r.height);
        }
        hasAlpha_ = like.hasAlpha;
        iccProfile_ = like.iccProfile;
    }
    // The memory it holds for a picture of width x height.
    static std::uint64_t memory(int width, int height, Size preview, const std::vector<Region>& cut) {
        std::uint64_t bytes = std::uint64_t(preview.width) * std::uint64_t(preview.height) * 4 +
                              std::uint64_t(width) * 4 * sizeof(std::uint64_t);
        if (preview.width == width && preview.height == height)
            bytes += std::uint64_t(width) * std::uint64_t(height) * 4;
        for (const Region& r : cut) bytes += std::uint64_t(r.width) * std::uint64_t(r.height) * 4;
        return bytes;
    }
    void add(const std::uint8_t* top, std::ptrdiff_t stride, int count) {
        if (reduction_) reduction_->add(top, stride, count);
        const std::size_t rowBytes = std::size_t(std::abs(stride));
        for (int i = 0; i < count; ++i, ++next_) {
            const std::uint8_t* row = top + std::ptrdiff_t(i) * stride;
            if (!reduction_) std::memcpy(same_.row(next_), row, rowBytes);
            for (std::size_t k = 0; k < cut_.size(); ++k) {
                const Region& r = cut_[k];
                if (next_ >= r.y && next_ < r.y + r.height)
                    std::memcpy(crops_[k].row(next_ - r.y), row + std::size_t(r.x) * 4, crops_[k].stride());
            }
        }
    }
    Picture preview() {
        Picture small = reduction_ ? reduction_->take() : std::move(same_);
        small.hasAlpha = hasAlpha_;
        small.iccProfile = iccProfile_;
        return small;
    }
    Picture crop(std::size_t k) {
        crops_[k].hasAlpha = hasAlpha_;
        crops_[k].iccProfile = iccProfile_;
        return std::move(crops_[k]);
    }

private:
    const std::vector<Region>& cut_;
    std::optional<RowReduction> reduction_;
    Picture same_;
    std::vector<Picture> crops_;
    int next_ = 0;
    bool hasAlpha_ = false;
    std::vector<std::uint8_t> iccProfile_;
};

// A result's writer that also gives its rows to the small pictures, and
// keeps the time both take, so that the pass's own can be told apart.
class ResultWriter : public RowWriter {
public:
    ResultWriter(std::unique_ptr<RowWriter> writer, SmallPictures& smalls, double& seconds)
        : writer_(std::move(writer)), smalls_(smalls), seconds_(seconds) {}
    void write(const std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        const Clock::time_point begun = Clock::now();
        smalls_.add(top, stride, count);
        writer_->write(top, stride, count);
        seconds_ += since(begun);
    }
    void finish() override {
        const Clock::time_point begun = Clock::now();
        writer_->finish();
        seconds_ += since(begun);
    }

private:
    std::unique_ptr<RowWriter> writer_;
    SmallPictures& smalls_;
    double& seconds_;
};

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
    // The original is written from the decoded picture; each filter's
    // result is made from it a band at a time, written and reduced as its
    // rows are finished, in the memory of a few bands, its writer's and its
    // small pictures.
    const Size previewTarget = previewSize(width, height, kPreview);
    const std::uint64_t smallMemory = SmallPictures::memory(width, height, previewTarget, cut);
    std::vector<std::uint64_t> needs;
    for (const std::size_t i : order) {
        const FilterInfo* f = steps[i].filter;
        needs.push_back(f ? bandMemory(width, height, bandFilter(*f), {}) + rowWriterMemory(format, width, {}) +
                                smallMemory
                          : 0);
    }
    // Whether the picture is grey, the writers' guess for the filters that
    // keep it so; asked once, when the first result needs it.
    std::once_flag greyAsked;
    bool grey = false;

    Mutex mutex;  // what follows, and standard error
    // A result that cannot stream after all (grey where its writer guessed
    // colour) is made on a copy of the picture, one such copy at a time.
    Mutex wholly;
    ProgressBar bar(steps.size(), standardErrorIsTerminal());
    std::size_t done = 0;
    std::string failure;
    Size previewShown{};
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
            Picture small;
            std::vector<Picture> parts;
            const std::string full = join(outDir, step.file + extension);
            bool streamed = false;
            if (step.filter) {
                const FilterJob job{library, *step.filter, step.argument, options.quality, options.maxPixels,
                                    false,   kDefaultPngLevel, {},           false,           0,
                                    true,    {}};
                const pixwash::Filter filter = bandFilter(*step.filter);
                if (!filterMakesGrey(filter) && filterKeepsGrey(filter))
                    std::call_once(greyAsked, [&] { grey = pictureIsGrey(picture); });
                SmallPictures smalls(picture, previewTarget, cut);
                double writing = 0;
                const Clock::time_point pass = Clock::now();
                {
                    OutputFile output(full);
                    const WriteFn write = [&output](const void* src, std::size_t n) {
                        checkForStop();
                        output.write(src, n);
                    };
                    HeldRows rows(picture, grey);
                    const AroundWriter around = [&](std::unique_ptr<RowWriter> writer) -> std::unique_ptr<RowWriter> {
                        return std::make_unique<ResultWriter>(std::move(writer), smalls, writing);
                    };
                    try {
                        streamed = streamRows(job, rows, write, format, output.name(), {}, around) == Streamed::Done;
                    } catch (const std::bad_alloc&) {
                        throw Failure(1, inName + ": not enough memory to filter " + step.caption);
                    }
                    checkForStop();
                    if (streamed) output.commit();
                }  // else the file begun goes
                if (streamed) {
                    step.filterSeconds = std::max(0.0, since(pass) - writing);
                    small = smalls.preview();
                    for (std::size_t k = 0; k < cut.size(); ++k) parts.push_back(smalls.crop(k));
                } else {
                    Lock one(wholly);
                    Picture copy;
                    try {
                        copy.allocate(width, height);
                    } catch (const std::bad_alloc&) {
                        throw Failure(1, inName + ": not enough memory for a copy to filter");
                    }
                    std::memcpy(copy.data(), picture.data(), picture.size());
                    copy.hasAlpha = picture.hasAlpha;
                    copy.iccProfile = picture.iccProfile;
                    copy.exif = picture.exif;
                    const Clock::time_point begun = Clock::now();
                    applyFilter(job, copy);
                    step.filterSeconds = since(begun);
                    checkForStop();
                    save(full, copy, format, options.quality);
                    small = preview(copy, kPreview);
                    for (const Region& r : cut) parts.push_back(crop(copy, r));
                }
            } else {
                save(full, picture, format, options.quality);
                small = preview(picture, kPreview);
                for (const Region& r : cut) parts.push_back(crop(picture, r));
            }
            orientPicture(small, orientation);
            save(join(outDir, step.file + "-preview.png"), small, Format::Png, options.quality, kSmallPngLevel);
            for (std::size_t k = 0; k < parts.size(); ++k) {
                orientPicture(parts[k], orientation);
                save(join(outDir, cropFile(step, k)), parts[k], Format::Png, options.quality, kSmallPngLevel);
            }
            Lock held(mutex);
            previewShown = {small.width(), small.height()};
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
                " results, each made from it band by band, up to " + std::to_string(jobs) + " at once, in " +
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
