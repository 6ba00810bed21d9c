/*
 * Matches pictures to codecs: input by its leading bytes, output by the format asked for. Whole
 * pictures go through decodePicture and encodePicture, with readPicture and writePicture putting
 * files around them; rows go through openRowReader and openRowWriter, which answer null where a
 * format or picture has no row path. Both readers pull up to 64 bytes ahead to test signatures,
 * then hand the codec a stream that gives those bytes back first, so the input need not seek. The
 * remaining functions translate between formats, names and words, or say what each format can
 * hold.
 */
#include "picture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bmp.h"
#include "codecs.h"
#include "files.h"
#include "metadata.h"
#include "pnm.h"
#include "png_writer.h"
#include "rows.h"

namespace pixhost {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char outside ASCII may have.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The size test must come first: with a tail longer than s the subtraction would wrap round to a
// huge position, and compare would throw.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The first bytes of a file, given back before the rest of it.
class Replay {
public:
    static constexpr std::size_t kHead = 64;
    // Keeps asking until 64 bytes are held or a read returns 0, so a source that delivers in small
    // pieces still fills the head. For a file of 10 bytes size_ ends at 10.
    explicit Replay(const ReadFn& read) : read_(read) {
        while (size_ < kHead) {
            const std::size_t got = read_(head_ + size_, kHead - size_);
            if (got == 0) break;
            size_ += got;
        }
    }
    const std::uint8_t* head() const { return head_; }
    std::size_t size() const { return size_; }
    // Serves what is left of the head, then passes the rest of the request to the source. With 64
    // bytes held, a first request for 8 copies 8; a second for 100 copies the other 56 and asks
    // the source for 44. Once at_ reaches size_, requests go straight through.
    std::size_t operator()(void* dst, std::size_t n) {
        std::size_t done = 0;
        if (at_ < size_) {
            done = std::min(n, size_ - at_);
            std::memcpy(dst, head_ + at_, done);
            at_ += done;
        }
        if (done < n) done += read_(static_cast<std::uint8_t*>(dst) + done, n - done);
        return done;
    }

private:
    // A reference, not a copy: the caller's function has to outlive this object, and with it a row
    // reader built on it.
    const ReadFn& read_;
    // Not cleared. Only the first size_ bytes hold data, so signature tests need size() along with
    // head().
    std::uint8_t head_[kHead];
    std::size_t size_ = 0, at_ = 0;
};

void noteProfileLeftOut(const std::string& space, const std::string& file) {
    note(file + ": its " + space + " colour profile cannot describe the RGB pixels written, and is left out");
}

}  // namespace

// Grows by 1 MiB at a time, and by half of what it holds once that is more: at 4 MiB the next step
// is 2 MiB. A short read does not end the loop, only one of 0 bytes does, so an empty stream gives
// an empty vector.
std::vector<std::uint8_t> readWholeStream(const ReadFn& read) {
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::size_t at = bytes.size(), step = std::max<std::size_t>(1 << 20, at / 2);
        bytes.resize(at + step);
        const std::size_t got = read(bytes.data() + at, step);
        // Cuts off the part the read did not fill, so that the next round appends right after the
        // real data and no padding is returned.
        bytes.resize(at + got);
        if (got == 0) break;
    }
    return bytes;
}

// The two-argument overload decides; this one adds a note for the user when a refused profile
// names its colour space.
bool iccProfileKept(const std::uint8_t* profile, std::size_t size, const std::string& file) {
    if (iccProfileKept(profile, size)) return true;
    // Bytes that are no whole profile name no colour space: dropped as they are.
    if (const std::string space = iccSpaceName(profile, size); !space.empty()) noteProfileLeftOut(space, file);
    return false;
}

// Null means that no profile is to be written. A picture that has none gets null without a note.
const std::vector<std::uint8_t>* iccProfileToWrite(const Picture& picture, bool grey, const std::string& file) {
    const std::vector<std::uint8_t>* kept = iccProfileToWrite(picture, grey);
    // From the readers, only a grey profile on pixels of colour is left out
    // here: they keep no other, and a picture with an RGB one is written in
    // colour.
    if (!kept && !picture.iccProfile.empty())
        if (const std::string space = iccSpaceName(picture.iccProfile.data(), picture.iccProfile.size()); !space.empty())
            noteProfileLeftOut(space, file);
    return kept;
}

// Looks only at the end of the path, whatever its case: "a.b.PNG" is PNG, and a name without a
// known ending gives nullopt. The file is not opened.
std::optional<Format> formatOfName(const std::string& path) {
    const std::string name = lower(path);
    if (endsWith(name, ".png")) return Format::Png;
    if (endsWith(name, ".bmp")) return Format::Bmp;
    if (endsWith(name, ".jpg") || endsWith(name, ".jpeg")) return Format::Jpeg;
    if (endsWith(name, ".tif") || endsWith(name, ".tiff")) return Format::Tiff;
    if (endsWith(name, ".webp")) return Format::Webp;
    if (endsWith(name, ".gif")) return Format::Gif;
    for (const char* pnm : {".pnm", ".ppm", ".pgm", ".pbm", ".pam"})
        if (endsWith(name, pnm)) return Format::Pnm;
    if (endsWith(name, ".heic") || endsWith(name, ".heif")) return Format::Heif;
    if (endsWith(name, ".avif")) return Format::Avif;
    return std::nullopt;
}

std::optional<Format> formatOfWord(const std::string& word) {
    const std::string w = lower(word);
    if (w == "png") return Format::Png;
    if (w == "bmp") return Format::Bmp;
    if (w == "jpeg" || w == "jpg") return Format::Jpeg;
    if (w == "tiff" || w == "tif") return Format::Tiff;
    if (w == "webp") return Format::Webp;
    if (w == "gif") return Format::Gif;
    if (w == "pnm" || w == "ppm" || w == "pgm" || w == "pam") return Format::Pnm;
    if (w == "heif" || w == "heic") return Format::Heif;
    if (w == "avif") return Format::Avif;
    return std::nullopt;
}

// Each word returned here is one that formatOfWord takes back to the same format; keep the two in
// step. There is no default label, so a compiler that checks switches over enums can point out a
// missing format.
const char* formatWord(Format format) {
    switch (format) {
        case Format::Png: return "png";
        case Format::Bmp: return "bmp";
        case Format::Jpeg: return "jpeg";
        case Format::Pnm: return "pnm";
        case Format::Tiff: return "tiff";
        case Format::Webp: return "webp";
        case Format::Gif: return "gif";
        case Format::Heif: return "heif";
        case Format::Avif: return "avif";
    }
    return "";
}

// Likewise, formatOfName maps each of these endings back to its format.
const char* extensionOf(Format format) {
    switch (format) {
        case Format::Png: return ".png";
        case Format::Bmp: return ".bmp";
        case Format::Jpeg: return ".jpg";
        case Format::Pnm: return ".pnm";
        case Format::Tiff: return ".tif";
        case Format::Webp: return ".webp";
        case Format::Gif: return ".gif";
        case Format::Heif: return ".heic";
        case Format::Avif: return ".avif";
    }
    return "";
}

std::uint64_t defaultMaxPixels() {
    // 32-bit: 2^28 pixels, a 1 GiB picture, which a large-address-aware
    // process under a 64-bit system holds beside the library and the
    // codecs' buffers (where it cannot, the allocation fails cleanly).
    // 64-bit: 2^30 pixels, a 4 GiB picture.
    return sizeof(void*) == 4 ? std::uint64_t(1) << 28 : std::uint64_t(1) << 30;
}

// `format` is set before the codec runs, so it holds the recognised format even if the codec then
// throws; it is left untouched when no signature matches.
Picture decodePicture(const ReadFn& read, const std::string& name, std::uint64_t maxPixels, Format* format) {
    Replay replay(read);
    // std::function copies what it is given. The reference wrapper makes such copies share one
    // Replay and so one position; separate copies would each give the head out again.
    const ReadFn fromStart = std::ref(replay);
    const std::uint8_t* head = replay.head();
    const std::size_t n = replay.size();
    if (looksLikePng(head, n)) {
        if (format) *format = Format::Png;
        return readPng(fromStart, name, maxPixels);
    }
    if (looksLikeJpeg(head, n)) {
        if (format) *format = Format::Jpeg;
        return readJpeg(fromStart, name, maxPixels);
    }
    if (looksLikeTiff(head, n)) {
        if (format) *format = Format::Tiff;
        return readTiff(fromStart, name, maxPixels);
    }
    if (looksLikeWebp(head, n)) {
        if (format) *format = Format::Webp;
        return readWebp(fromStart, name, maxPixels);
    }
    if (looksLikeGif(head, n)) {
        if (format) *format = Format::Gif;
        return readGif(fromStart, name, maxPixels);
    }
    if (looksLikeBmp(head, n)) {
        if (format) *format = Format::Bmp;
        return readBmp(fromStart, name, maxPixels);
    }
    if (looksLikePnm(head, n)) {
        if (format) *format = Format::Pnm;
        return readPnm(fromStart, name, maxPixels);
    }
    if (looksLikeHeif(head, n)) {
        // One reader decodes both; the second test only tells the caller which of the two it was.
        if (format) *format = looksLikeAvif(head, n) ? Format::Avif : Format::Heif;
        return readHeif(fromStart, name, maxPixels);
    }
    if (n == 0) throw Failure(1, name + ": the file is empty");
    throw Failure(1, name + ": not a picture in a format pixhost reads (PNG, JPEG, TIFF, WebP, GIF, BMP, PNM" +
                          std::string(heifSupported() ? ", HEIF, AVIF" : "") + ")");
}

namespace {

// A row reader that owns the stream its codec reads, the first bytes of
// which were read to tell the format.
class FromStart : public RowReader {
public:
    // read_ refers to replay_ inside this same object, so the object must stay at one address. It
    // is made on the heap, where handing on the unique_ptr does not move it.
    explicit FromStart(const ReadFn& read) : replay_(read), read_(std::ref(replay_)) {}
    Replay& replay() { return replay_; }
    // Returned by reference because a codec may keep its address, as PngRowReader does, and read
    // from it long after opening.
    const ReadFn& stream() const { return read_; }
    // Copies the size and greyness into the base class's fields before the codec is moved from.
    // The overrides below dereference codec_ unchecked, so a reader may be given out only after
    // this has returned true.
    bool take(std::unique_ptr<RowReader> codec) {
        if (!codec) return false;
        width_ = codec->width(), height_ = codec->height(), grey_ = codec->grey();
        codec_ = std::move(codec);
        return true;
    }
    const Picture& metadata() const override { return codec_->metadata(); }
    void read(std::uint8_t* top, std::ptrdiff_t stride, int count) override { codec_->read(top, stride, count); }
    bool finish() override { return codec_->finish(); }

private:
    // The order of these members matters: read_ needs replay_ built before it, and codec_, which
    // reads through both, is destroyed first.
    Replay replay_;
    ReadFn read_;
    std::unique_ptr<RowReader> codec_;
};

}  // namespace

// A null result has still used up the head of `read`, which is lost with the reader, so decoding
// the picture whole afterwards needs a stream that starts again at its first byte. `format` may be
// set by then.
std::unique_ptr<RowReader> openRowReader(const ReadFn& read, const std::string& name, std::uint64_t maxPixels,
                                         Format* format, const ReadAtFn& readAt) {
    auto reader = std::make_unique<FromStart>(read);
    const std::uint8_t* head = reader->replay().head();
    const std::size_t n = reader->replay().size();
    std::unique_ptr<RowReader> codec;
    if (looksLikePng(head, n)) {
        if (format) *format = Format::Png;
        codec = readPngRows(reader->stream(), name, maxPixels);
    } else if (looksLikeJpeg(head, n)) {
        if (format) *format = Format::Jpeg;
        codec = readJpegRows(reader->stream(), name, maxPixels);
    } else if (looksLikePnm(head, n)) {
        if (format) *format = Format::Pnm;
        codec = readPnmRows(reader->stream(), name, maxPixels);
    } else if (looksLikeTiff(head, n)) {
        if (format) *format = Format::Tiff;
        codec = readTiffRows(reader->stream(), name, maxPixels);
    } else if (looksLikeBmp(head, n)) {
        if (format) *format = Format::Bmp;
        codec = readBmpRows(reader->stream(), readAt, name, maxPixels);
    } else {
        // The other formats, and what is no picture, are told apart by the
        // whole-picture reader.
        return nullptr;
    }
    // A codec can decline a picture of its own format: readPngRows returns null for an interlaced
    // or animated PNG.
    if (!reader->take(std::move(codec))) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> openRowWriter(const WriteFn& write, const Picture& metadata, int width, int height,
                                         bool grey, Format format, const RowWriterOptions& options,
                                         const std::string& name) {
    switch (format) {
        case Format::Png: return writePngRows(write, metadata, width, height, grey, options, name);
        case Format::Jpeg: return writeJpegRows(write, metadata, width, height, grey, options.quality, name);
        case Format::Pnm: return writePnmRows(write, metadata, width, height, grey);
        case Format::Tiff: return writeTiffRows(write, metadata, width, height, grey, options.tiffLzw, name);
        case Format::Bmp:
            // BMP files usually store the bottom row first, while rows arrive from the top, so
            // this writer needs to write at offsets.
            if (!options.writeAt) return nullptr;
            return writeBmpRows(write, options.writeAt, metadata, width, height, grey);
        default: return nullptr;
    }
}

// Answers for the format alone. For BMP, openRowWriter still returns null without options.writeAt,
// so its result has to be tested as well.
bool rowWriterTakes(Format format) {
    return format == Format::Png || format == Format::Jpeg || format == Format::Pnm || format == Format::Tiff ||
           format == Format::Bmp;
}

// An estimate in bytes, 0 for formats without a row writer. A JPEG 1000 pixels wide counts 256 000
// + 1 048 576 = 1 304 576. Widths are made size_t before multiplying, so that the product is not
// worked out in int.
std::size_t rowWriterMemory(Format format, int width, const RowWriterOptions& options) {
    switch (format) {
        case Format::Png: return PngRowWriter::memoryFor(std::uint32_t(width), options.threads);
        // libjpeg's buffers: a few rows of each component, and its tables.
        case Format::Jpeg: return std::size_t(width) * 4 * 64 + (std::size_t(1) << 20);
        case Format::Pnm: return std::size_t(width) * 4;
        // Its strip, or a row of tiles (the encoded file is counted apart).
        case Format::Tiff: return tiffRowWriterMemory(width, 1 << 30);
        // Its rows written at offsets, about 1 MiB at a time.
        case Format::Bmp: return std::max<std::size_t>(std::size_t(1) << 20, std::size_t(width) * 4);
        default: return 0;
    }
}

void encodePicture(const WriteFn& write, const Picture& picture, Format format, int quality, const std::string& name,
                   int pngLevel, const TaskRunner& runner, bool tiffLzw, bool lossless) {
    switch (format) {
        case Format::Png: return writePng(write, picture, name, pngLevel, runner);
        case Format::Jpeg: return writeJpeg(write, picture, quality, name);
        case Format::Bmp: return writeBmp(write, picture);
        case Format::Pnm: return writePnm(write, picture);
        case Format::Tiff: return writeTiff(write, picture, name, tiffLzw);
        case Format::Webp: return writeWebp(write, picture, quality, lossless, name);
        // Thrown before anything reaches `write`. Status 2 marks a usage error.
        case Format::Gif: throw Failure(2, gifNotWritten());
        case Format::Avif: return writeAvif(write, picture, quality, name);
        case Format::Heif:
            throw Failure(1, name + ": HEIC output is not offered; write AVIF (--format avif) or another format");
    }
}

bool formatKeepsFrames(Format format, bool animated) {
    // The conditional binds more loosely than ||, so this reads: WebP or PNG for an animation,
    // TIFF alone for pages.
    return animated ? format == Format::Webp || format == Format::Png : format == Format::Tiff;
}

Format outputFormatOf(Format input) { return input == Format::Gif ? Format::Png : input; }

std::string gifNotWritten() {
    return "GIF is read but not written: GIF holds 256 colours, and a filter's result would lose its own; "
           "write PNG or WebP, which keep an animation's frames";
}

Picture readPicture(const std::string& path, std::uint64_t maxPixels, Format* format) {
    InputFile in(path);
    const ReadFn read = [&in](void* dst, std::size_t n) { return in.read(dst, n); };
    return decodePicture(read, in.name(), maxPixels, format);
}

// tiffLzw and lossless are not passed on, so their defaults hold: TIFF is compressed with Deflate
// and WebP is lossy.
void writePicture(const std::string& path, const Picture& picture, Format format, int quality, int pngLevel,
                  const TaskRunner& runner) {
    OutputFile out(path);
    const WriteFn write = [&out](const void* src, std::size_t n) { out.write(src, n); };
    try {
        encodePicture(write, picture, format, quality, out.name(), pngLevel, runner);
    } catch (const std::bad_alloc&) {
        throw Failure(1, out.name() + ": not enough memory to write the picture");
    }
    // Reached only when the whole picture has been encoded; an exception leaves the function
    // before the output is committed.
    out.commit();
}

}  // namespace pixhost
