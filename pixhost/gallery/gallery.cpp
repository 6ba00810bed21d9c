#include "gallery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "contact_sheet.h"
#include "files.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#define STBIR_DEFAULT_FILTER_DOWNSAMPLE STBIR_FILTER_BOX
#include <stb_image_resize.h>

namespace pixhost {
namespace {

std::filesystem::path fsPath(const std::string& utf8) {
#if defined(_WIN32)
    return std::filesystem::path(widen(utf8));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string join(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    const char last = dir.back();
    return last == '/' || last == '\\' ? dir + file : dir + "/" + file;
}

// One line per step with its time; on a terminal also a bar that the next
// line overwrites.
class Progress {
    static constexpr std::size_t kLine = 72;  // the bar's width, blanks included

public:
    explicit Progress(int steps) : steps_(steps), bar_(standardErrorIsTerminal()) {}
    void start(int step, const std::string& label) {
        started_ = std::chrono::steady_clock::now();
        if (!bar_) return;
        const int width = 30, filled = width * step / steps_;
        std::string line(1, '\r');
        line.append(1, '[').append(std::size_t(filled), '#').append(std::size_t(width - filled), '.').append("] ");
        line.append(std::to_string(step)).append(1, '/').append(std::to_string(steps_)).append(1, ' ');
        line.append(label).append("...");
        line.resize(kLine + 1, ' ');
        printText(stderr, line);
    }
    void done(int step, const std::string& label) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        char line[160];
        std::snprintf(line, sizeof line, "%2d/%d %-14s %6.2f s\n", step + 1, steps_, label.c_str(), seconds);
        std::string text;
        if (bar_) text.append(1, '\r').append(kLine, ' ').append(1, '\r');
        printText(stderr, text.append(line));
    }

private:
    int steps_;
    bool bar_;
    std::chrono::steady_clock::time_point started_;
};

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

}  // namespace

namespace {

// The rows' order reversed in place, so that the lowest address holds the
// top row, as the resampler takes a picture.
void reverseRows(Picture& picture) {
    for (int top = 0, bottom = picture.height() - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(picture.row(top), picture.row(top) + picture.stride(), picture.row(bottom));
}

}  // namespace

Picture preview(Picture& picture, int longest) {
    const double scale = std::min(1.0, double(longest) / std::max(picture.width(), picture.height()));
    Picture out;
    out.allocate(std::max(1, int(picture.width() * scale + 0.5)), std::max(1, int(picture.height() * scale + 0.5)));
    out.hasAlpha = picture.hasAlpha;
    if (out.width() == picture.width() && out.height() == picture.height()) {
        std::memcpy(out.data(), picture.data(), picture.size());
        return out;
    }
    reverseRows(picture);
    const int done = stbir_resize_uint8_generic(picture.data(), picture.width(), picture.height(), int(picture.stride()),
                                                out.data(), out.width(), out.height(), int(out.stride()), 4,
                                                picture.hasAlpha ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                                STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
    reverseRows(picture);
    if (!done) throw std::bad_alloc();
    reverseRows(out);
    return out;
}

void runGallery(const FilterLibrary& library, const std::string& in, const std::string& outDir,
                const GalleryOptions& options) {
    constexpr int kPreview = 240;
    const std::string inName = in == "-" ? std::string("standard input") : in;
    const int steps = 1 + int(filters().size());
    Progress progress(steps);

    progress.start(0, "original");
    Format inFormat = Format::Png;
    Picture picture = readPicture(in, options.maxPixels, &inFormat);
    // Photographs stay JPEG at full size; everything else becomes PNG.
    const Format format = inFormat == Format::Jpeg ? Format::Jpeg : Format::Png;
    const std::string extension = extensionOf(format);
    std::unique_ptr<Picture> kept;
    if (in == "-") {
        try {
            kept = std::make_unique<Picture>(picture);
        } catch (const std::bad_alloc&) {
            throw Failure(1, inName + ": not enough memory to keep a copy of standard input");
        }
    }
    std::error_code error;
    std::filesystem::create_directories(fsPath(outDir), error);
    if (error) throw Failure(1, outDir + ": cannot create: " + error.message());

    std::vector<SheetEntry> sheet;
    std::string figures;
    auto publish = [&](const std::string& file, const std::string& caption, Picture& full) {
        writePicture(join(outDir, file + extension), full, format, options.quality);
        Picture small;
        try {
            small = preview(full, kPreview);
        } catch (const std::bad_alloc&) {
            throw Failure(1, inName + ": not enough memory for the preview");
        }
        writePicture(join(outDir, file + "-preview.png"), small, Format::Png);
        figures += "<figure><a href=\"" + escape(file + extension) + "\"><img src=\"" + escape(file + "-preview.png") +
                   "\" alt=\"" + escape(caption) + "\" width=\"" + std::to_string(small.width()) + "\" height=\"" +
                   std::to_string(small.height()) + "\"></a><figcaption>" + escape(caption) + "</figcaption></figure>\n";
        sheet.push_back({caption, std::move(small)});
    };

    publish("original", "original", picture);
    progress.done(0, "original");
    int step = 1;
    for (const FilterInfo& f : filters()) {
        const std::string caption =
            f.takesArgument ? std::string(f.name) + " " + std::to_string(f.galleryArgument) : std::string(f.name);
        progress.start(step, caption);
        if (step > 1) {
            picture = Picture();
            if (kept) {
                try {
                    picture = *kept;
                } catch (const std::bad_alloc&) {
                    throw Failure(1, inName + ": not enough memory");
                }
            } else {
                picture = readPicture(in, options.maxPixels);
            }
        }
        library.apply(f, f.galleryArgument, picture);
        publish(f.name, caption, picture);
        progress.done(step, caption);
        ++step;
    }
    picture = Picture();
    kept.reset();

    writePicture(join(outDir, "contact-sheet.png"), contactSheet(sheet), Format::Png);
    const std::string html =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>pixwash gallery</title>\n"
        "<style>body{font-family:sans-serif;background:#eee}figure{display:inline-block;margin:8px;"
        "text-align:center}img{display:block;border:1px solid #999}</style></head>\n<body>\n"
        "<h1>pixwash gallery</h1>\n<p>Each picture links to its full-size result.</p>\n" +
        figures +
        "<p><img src=\"contact-sheet.png\" alt=\"contact sheet\"></p>\n</body></html>\n";
    OutputFile index(join(outDir, "index.html"));
    index.write(html.data(), html.size());
    index.commit();
    printText(stdout, "gallery of " + inName + " written to " + outDir + " (index.html)\n");
}

}  // namespace pixhost
