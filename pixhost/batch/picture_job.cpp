#include "picture_job.h"

#include <new>
#include <optional>

#include "files.h"
#include "interrupt.h"
#include "metadata.h"
#include "threads.h"

namespace pixhost {
namespace {

// Runs one stage of the work, turning running out of memory into a failure
// that names the file concerned.
template <class Work>
auto about(const std::string& file, const char* what, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw Failure(1, file + ": not enough memory" + what);
    }
}

#if !defined(_WIN32)
// Frost draws from the runtime's generator, which is the process's own
// here (on Windows each thread has its own): one Frost at a time, so that
// each call's draws stay its own.
Mutex frostGenerator;
#endif

}  // namespace

void applyFilter(const FilterJob& job, Picture& picture) {
#if !defined(_WIN32)
    if (job.filter.name == std::string("Frost")) {
        Lock held(frostGenerator);
        job.library.apply(job.filter, job.argument, picture);
        return;
    }
#endif
    job.library.apply(job.filter, job.argument, picture);
}

std::string filterFile(const FilterJob& job, const std::string& in, const std::string& out,
                       std::optional<Format> format, const std::function<void(const std::string&)>& beforeRename) {
    try {
        if (format == Format::Gif) throw Failure(1, out + ": " + gifNotWritten());
        OutputFile output(out);
        // Closed once decoded: a picture replaced in place is not held open
        // (Windows refuses to replace an open file).
        std::optional<InputFile> input(std::in_place, in);
        const std::string inputName = input->name();
        const ReadFn read = [&input](void* dst, std::size_t n) {
            checkForStop();
            return input->read(dst, n);
        };
        Format decoded = Format::Png;
        Picture picture = about(inputName, "", [&] { return decodePicture(read, inputName, job.maxPixels, &decoded); });
        input.reset();
        checkForStop();
        const Format target = format.value_or(outputFormatOf(decoded));
        // Every page or frame as a picture of its own, the filter called on each.
        std::string note;
        const char* kind = picture.animated ? "frame" : "page";
        if (job.frame > 0) {
            if (job.frame > picture.pages.size() + 1)
                throw Failure(1, inputName + ": --frame " + std::to_string(job.frame) + ": the file has " +
                                     std::to_string(picture.pages.size() + 1) + " " + kind +
                                     (picture.pages.empty() ? "" : "s"));
            if (job.frame > 1) {
                Picture chosen = std::move(picture.pages[job.frame - 2]);
                if (picture.animated) {
                    // An animation's metadata is its first frame's.
                    chosen.exif = std::move(picture.exif);
                    chosen.iccProfile = std::move(picture.iccProfile);
                }
                picture = std::move(chosen);
            }
            picture.pages.clear();
            picture.animated = false;
        }
        if (!picture.pages.empty() && !formatKeepsFrames(target, picture.animated)) {
            note = inputName + ": " + std::to_string(picture.pages.size() + 1) + " " + kind +
                   "s; only the first is written, as " + output.name() + "'s format holds one picture" +
                   (picture.animated ? " (WebP keeps an animation; --frame N takes another frame)" : "");
            picture.pages.clear();
            picture.animated = false;
        }
        // An animation's frames turn as its first one's EXIF says.
        const int turn = job.autoOrient && picture.animated ? exifOrientation(picture.exif) : 0;
        for (std::size_t i = 0; i <= picture.pages.size(); ++i) {
            Picture& page = i == 0 ? picture : picture.pages[i - 1];
            if (job.autoOrient && (i == 0 || !picture.animated)) about(inputName, "", [&] { autoOrient(page); });
            if (i > 0 && turn >= 2) about(inputName, "", [&] { orientPicture(page, turn); });
            about(inputName, "", [&] { applyFilter(job, page); });
            checkForStop();
        }
        const WriteFn write = [&output](const void* src, std::size_t n) {
            checkForStop();
            output.write(src, n);
        };
        about(output.name(), " to write the picture",
              [&] { encodePicture(write, picture, target, job.quality, output.name(), job.pngLevel, job.pngRunner,
                                job.tiffLzw, job.lossless); });
        checkForStop();
        output.commit(beforeRename);
        return note;
    } catch (...) {
        if (stopRequested()) throw Interrupted();
        throw;
    }
}

}  // namespace pixhost
