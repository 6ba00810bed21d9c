#include "picture_job.h"

#include <cstring>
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

enum class Stream { NotTried, Done, Whole };

// The picture `in` streamed through the job's filter into `output`, when
// its reader and OUT's writer take rows and nothing asks for the whole
// picture. NotTried: nothing was written; Whole: it must be done whole
// after all, and what was written is to be thrown away.
Stream streamFile(const FilterJob& job, const std::string& in, OutputFile& output, std::optional<Format> format) {
    if (!job.stream || in == "-" || output.name() == "-" || job.frame > 1) return Stream::NotTried;
    // Its notes are told once it is done: redone whole, it notes them again.
    HeldNotes notes;
    InputFile input(in);
    const std::string inputName = input.name();
    const ReadFn read = [&input](void* dst, std::size_t n) {
        checkForStop();
        return input.read(dst, n);
    };
    const WriteFn write = [&output](const void* src, std::size_t n) {
        checkForStop();
        output.write(src, n);
    };
    const ReadAtFn readAt = [&input](void* dst, std::size_t n, std::uint64_t offset) {
        checkForStop();
        return input.readAt(dst, n, offset);
    };
    WriteAtFn writeAt;
    if (output.seekable())
        writeAt = [&output](const void* src, std::size_t n, std::uint64_t offset) {
            checkForStop();
            output.writeAt(src, n, offset);
        };
    Streamed done = Streamed::Whole;
    try {
        Format decoded = Format::Png;
        const std::unique_ptr<RowReader> reader =
            about(inputName, "", [&] { return openRowReader(read, inputName, job.maxPixels, &decoded, readAt); });
        if (!reader) return Stream::NotTried;
        const Format to = format.value_or(outputFormatOf(decoded));
        // Only a format written a row at a time streams, and a picture
        // turned as its EXIF says is turned whole.
        if (!rowWriterTakes(to) || (to == Format::Bmp && !writeAt) ||
            (job.autoOrient && exifOrientation(reader->metadata().exif) > 1))
            return Stream::NotTried;
        done = about(inputName, "", [&] { return streamRows(job, *reader, write, to, output.name(), writeAt); });
    } catch (...) {
        notes.release();  // told before the failure, as when done whole
        throw;
    }
    if (done == Streamed::Whole) return Stream::Whole;
    notes.release();
    return Stream::Done;
}

}  // namespace

Streamed streamRows(const FilterJob& job, RowReader& reader, const WriteFn& write, Format format,
                    const std::string& outName, const WriteAtFn& writeAt, const AroundWriter& around) {
    const Picture& metadata = reader.metadata();
    const pixwash::Filter filter = bandFilter(job.filter);
    const bool rgbProfile = !metadata.iccProfile.empty() &&
                            iccProfileSpace(metadata.iccProfile.data(), metadata.iccProfile.size()) == IccSpace::Rgb;
    const bool grey = filterMakesGrey(filter) || (reader.grey() && filterKeepsGrey(filter));
    RowWriterOptions options;
    options.quality = job.quality;
    options.pngLevel = job.pngLevel;
    options.tiffLzw = job.tiffLzw;
    options.writeAt = writeAt;
    options.threads = job.pngRunner ? processorCount() : 0;
    const auto openWriter = [&](bool asGrey) {
        std::unique_ptr<RowWriter> writer =
            openRowWriter(write, metadata, reader.width(), reader.height(), asGrey, format, options, outName);
        return around && writer ? around(std::move(writer)) : std::move(writer);
    };
#if !defined(_WIN32)
    std::optional<Lock> frost;
    if (filter == pixwash::Filter::Frost && !job.bands.random) frost.emplace(frostGenerator);
#endif
    return streamPicture(reader, filter, job.argument, grey, rgbProfile, openWriter, job.bands);
}

pixwash::Filter bandFilter(const FilterInfo& filter) {
#define PIXHOST_BAND_NAME(Name, ...) #Name,
    static const char* const kNames[] = {PIXWASH_FILTERS(PIXHOST_BAND_NAME, PIXHOST_BAND_NAME)};
#undef PIXHOST_BAND_NAME
    for (std::size_t i = 0; i < sizeof kNames / sizeof *kNames; ++i)
        if (std::strcmp(kNames[i], filter.name) == 0) return pixwash::Filter(i);
    throw std::logic_error(std::string("no band form of ") + filter.name);
}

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
        std::optional<OutputFile> outputFile(std::in_place, out);
        switch (streamFile(job, in, *outputFile, format)) {
            case Stream::Done:
                checkForStop();
                outputFile->commit(beforeRename);
                return std::string();
            case Stream::Whole:
                // A new temporary file; the one begun goes.
                outputFile.reset();
                outputFile.emplace(out);
                break;
            case Stream::NotTried: break;
        }
        OutputFile& output = *outputFile;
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
        // Pages go to TIFF, an animation's frames to WebP or an APNG.
        if (!picture.pages.empty() && !formatKeepsFrames(target, picture.animated)) {
            note = inputName + ": " + std::to_string(picture.pages.size() + 1) + " " + kind +
                   "s; only the first is written, as " + output.name() + "'s format holds one picture" +
                   (picture.animated ? " (WebP and PNG keep an animation; --frame N takes another frame)" : "");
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
