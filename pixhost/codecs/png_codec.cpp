// PNG through libpng. Every chunk's CRC and the zlib stream's checksum are
// checked. Of the ancillary chunks, tRNS makes pixels, and the ICC profile
// (iCCP) and EXIF (eXIf) are kept and written back; the others are skipped
// unread (gamma, chromaticities, sRGB and text are dropped), so only the
// chunks that make the pixels, and a profile, are decompressed. A chunk
// libpng finds wrong (a profile that does not fit the picture) is dropped,
// not refused. 16-bit channels are rounded to 8 bits.
//
// libpng reports errors by longjmp: each function that may end that way
// (the png* phases below) holds no object with a destructor, and the
// callbacks turn C++ exceptions into libpng errors before they reach it.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "apng.h"
#include "codecs.h"
#include "files.h"
#include "metadata.h"
#include "png_writer.h"
#include "rows.h"

namespace pixhost {
namespace {

struct Context {
    const ReadFn* read = nullptr;
    char message[200] = "";
    // A failure of the file itself (read or write error), passed on as is.
    std::string ioFailure;
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* c = static_cast<Context*>(png_get_error_ptr(png));
    std::snprintf(c->message, sizeof c->message, "%s", message ? message : "unknown error");
    // A lack of memory, not a fault of the file.
    if (c->ioFailure.empty() && std::strstr(c->message, "ut of memory")) c->ioFailure = "not enough memory";
    png_longjmp(png, 1);
}

// libpng checks the zlib stream's end (its Adler-32 checksum, when that
// arrives after the last row's data, as in an IDAT chunk of its own) only
// after the last row, and reports a fault there as a warning: refused here
// like any other corrupt data. Its other warnings about the image data
// concern bytes past the picture or palette indices past the palette,
// which the picture does not need.
bool harmless(const char* message) {
    static const char* const kHarmless[] = {"Extra compressed data", "Too much image data", "Too many IDATs found",
                                            "Read palette index exceeding num_palette"};
    for (const char* h : kHarmless)
        if (std::strstr(message, h)) return true;
    return false;
}

void onWarning(png_structp png, png_const_charp message) {
    if (message && std::strncmp(message, "IDAT: ", 6) == 0 && !harmless(message)) png_error(png, message);
}

void onRead(png_structp png, png_bytep data, std::size_t n) {
    auto* c = static_cast<Context*>(png_get_io_ptr(png));
    std::size_t got = 0;
    if (!captured(c->ioFailure, [&] { got = (*c->read)(data, n); })) png_error(png, "read error");
    if (got < n) png_error(png, "the file ends before the picture does");
}

struct Header {
    png_uint_32 width = 0, height = 0;
    bool hasAlpha = false;
    int passes = 1;
    std::size_t rowBytes = 0;
};

bool pngHeader(png_structp png, png_infop info, Header* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    h->width = png_get_image_width(png, info);
    h->height = png_get_image_height(png, info);
    return true;
}

// After the size is judged: libpng sizes its row buffers here.
bool pngLayout(png_structp png, png_infop info, Header* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    h->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || transparentColour;
    if (bitDepth == 16) png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR) && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparentColour) png_set_tRNS_to_alpha(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (!h->hasAlpha) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    // The picture's own order: blue, green, red, alpha.
    png_set_bgr(png);
    h->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    h->rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Every pass of an interlaced picture sets its own pixels of the rows, so
// all rows are given for each; together the passes set every pixel.
bool pngRows(png_structp png, png_infop info, png_bytepp rows, png_uint_32 height, int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass) png_read_rows(png, rows, nullptr, height);
    // The chunks after the pixels (an eXIf may lie there) into info.
    png_read_end(png, info);
    return true;
}

// Rows of a picture that is not interlaced, a few at a time.
bool pngSomeRows(png_structp png, png_bytepp rows, png_uint_32 count) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_rows(png, rows, nullptr, count);
    return true;
}

bool pngEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, info);
    return true;
}

// The ICC profile and EXIF that libpng has read so far, if not yet taken.
void takeMetadata(png_structp png, png_infop info, Picture& picture, const std::string& file, bool& profileSeen) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 size = 0;
    if (!profileSeen && png_get_iCCP(png, info, &name, &compression, &profile, &size)) {
        profileSeen = true;
        if (iccProfileKept(profile, size, file)) picture.iccProfile.assign(profile, profile + size);
    }
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (picture.exif.empty() && png_get_eXIf_1(png, info, &exifSize, &exif) && exifSize > 0)
        picture.exif.assign(exif, exif + exifSize);
}

struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

[[noreturn]] void fail(const Context& c, const std::string& name, const char* doing) {
    codecFailure(c.ioFailure, name, std::string(doing) + " PNG", c.message);
}

}  // namespace

bool looksLikePng(const std::uint8_t* head, std::size_t n) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::memcmp(head, kSignature, 8) == 0;
}

namespace {

// A read struct for the file, its header read and its size judged; an
// APNG's chunks are gathered into `animation` as the file is read.
void startPng(ReadStruct& s, Context& c, Header& h, ApngChunks& animation, ApngBase& base, const std::string& name,
              std::uint64_t maxPixels) {
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, onError, onWarning);
    if (!s.png || !(s.info = png_create_info_struct(s.png))) throw Failure(1, name + ": not enough memory");
    png_set_read_fn(s.png, &c, onRead);
    // Sizes are judged below against the pixel limit, not by libpng's own.
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    png_set_crc_action(s.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND skipped, and then the
    // profile and EXIF read after all; libpng bounds each chunk, and an
    // inflated profile, at its chunk limit of 8 000 000 bytes.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kKept[] = {'i', 'C', 'C', 'P', 0, 'e', 'X', 'I', 'f', 0};
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKept, 2);
    png_set_chunk_malloc_max(s.png, kMaxPngIccProfile);

    watchApngChunks(s.png, &animation);

    if (!pngHeader(s.png, s.info, &h)) fail(c, name, "bad");
    checkPictureSize(h.width, h.height, name, maxPixels);
    checkApngHeader(s.png, s.info, animation, name, maxPixels);
    if (animation.animated) base = apngBaseOf(s.png, s.info);
    if (!pngLayout(s.png, s.info, &h)) fail(c, name, "bad");
    if (h.rowBytes != std::size_t(h.width) * 4) throw Failure(1, name + ": bad PNG: unexpected row layout");
}

class PngRowReader : public RowReader {
public:
    PngRowReader(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) : name_(name) {
        c_.read = &read;
        startPng(s_, c_, h_, animation_, base_, name, maxPixels);
        width_ = int(h_.width), height_ = int(h_.height);
        metadata_.hasAlpha = h_.hasAlpha;
        const int type = png_get_color_type(s_.png, s_.info);
        grey_ = !(type & PNG_COLOR_MASK_COLOR) && type != PNG_COLOR_TYPE_PALETTE;
        takeMetadata(s_.png, s_.info, metadata_, name, profileSeen_);
    }
    // Decoded whole: an interlaced picture's rows come in passes, and an
    // animation's frames are each a canvas of their own.
    bool decodedWhole() const { return h_.passes > 1 || animation_.animated; }

    void read(std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        rows_.resize(std::size_t(count));
        for (int i = 0; i < count; ++i) rows_[std::size_t(i)] = top + std::ptrdiff_t(i) * stride;
        if (!pngSomeRows(s_.png, rows_.data(), png_uint_32(count))) fail(c_, name_, "bad");
    }

    bool finish() override {
        if (!pngEnd(s_.png, s_.info)) fail(c_, name_, "bad");
        const bool hadExif = !metadata_.exif.empty(), hadProfile = profileSeen_;
        takeMetadata(s_.png, s_.info, metadata_, name_, profileSeen_);
        return (!hadExif && !metadata_.exif.empty()) || hadProfile != profileSeen_;
    }

private:
    std::string name_;
    Context c_;
    ReadStruct s_;
    Header h_;
    ApngChunks animation_;
    ApngBase base_;
    bool profileSeen_ = false;
    std::vector<png_bytep> rows_;
};

// PNG options as writePng sets them, for the picture's metadata.
PngWriteOptions pngOptions(const Picture& picture, bool grey, const std::string& name, int level) {
    if ((level < 0 || level > 9) && level != kChosenPngLevel)
        throw Failure(2, "the PNG level must be 0 to 9, not " + std::to_string(level));
    PngWriteOptions options;
    options.level = level;
    options.iccProfile = iccProfileToWrite(picture, grey, name);
    // A larger profile would not be read back (by pixhost, nor by libpng).
    if (options.iccProfile && options.iccProfile->size() > kMaxPngIccProfile) {
        note(name + ": its colour profile of " + std::to_string(options.iccProfile->size()) +
             " bytes is more than a PNG holds (" + std::to_string(kMaxPngIccProfile) + "), and is left out");
        options.iccProfile = nullptr;
    }
    if (!picture.exif.empty()) options.exif = &picture.exif;
    return options;
}

class PngRowSink : public RowWriter {
public:
    PngRowSink(const WriteFn& write, const Picture& metadata, int width, int height, bool grey,
               const RowWriterOptions& options, const std::string& name)
        : name_(name) {
        PngRows shape;
        shape.width = std::uint32_t(width);
        shape.height = std::uint32_t(height);
        shape.alpha = metadata.hasAlpha;
        shape.bgr = true;
        shape.grey = grey;
        guard([&] {
            writer_ = std::make_unique<PngRowWriter>(write, shape, pngOptions(metadata, grey, name, options.pngLevel),
                                                     options.threads);
        });
    }
    void write(const std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        guard([&] { writer_->addRows(top, stride, std::size_t(count)); });
    }
    void finish() override {
        guard([&] { writer_->finish(); });
    }

private:
    template <class F>
    void guard(F f) {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            throw Failure(1, name_ + ": cannot write PNG: " + e.what());
        }
    }
    std::string name_;
    std::unique_ptr<PngRowWriter> writer_;
};

}  // namespace

std::unique_ptr<RowReader> readPngRows(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    auto reader = std::make_unique<PngRowReader>(read, name, maxPixels);
    if (reader->decodedWhole()) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> writePngRows(const WriteFn& write, const Picture& metadata, int width, int height,
                                        bool grey, const RowWriterOptions& options, const std::string& name) {
    return std::make_unique<PngRowSink>(write, metadata, width, height, grey, options, name);
}

Picture readPng(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    Context c;
    c.read = &read;
    ReadStruct s;
    Header h;
    ApngChunks animation;
    ApngBase base;
    startPng(s, c, h, animation, base, name, maxPixels);
    Picture picture;
    allocatePicture(picture, h.width, h.height, name, maxPixels);
    picture.hasAlpha = h.hasAlpha;
    std::vector<png_bytep> rows;
    try {
        rows.resize(h.height);
    } catch (const std::bad_alloc&) {
        throw Failure(1, name + ": not enough memory");
    }
    for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = picture.row(int(y));
    bool profileSeen = false;
    takeMetadata(s.png, s.info, picture, name, profileSeen);
    if (!pngRows(s.png, s.info, rows.data(), h.height, h.passes)) fail(c, name, "bad");
    takeMetadata(s.png, s.info, picture, name, profileSeen);
    if (animation.animated) return composeApng(std::move(picture), animation, base, name, maxPixels);
    return picture;
}

void writePng(const WriteFn& write, const Picture& picture, const std::string& name, int level,
              const TaskRunner& runner) {
    PngRows rows;
    rows.top = picture.row(0);
    rows.stride = -std::ptrdiff_t(picture.stride());
    rows.width = std::uint32_t(picture.width());
    rows.height = std::uint32_t(picture.height());
    rows.alpha = picture.hasAlpha;
    rows.bgr = true;
    // An animation's frames share one layout: grey only where all are.
    const bool animation = picture.animated && !picture.pages.empty();
    rows.grey = pictureIsGrey(picture);
    for (std::size_t i = 0; animation && rows.grey && i < picture.pages.size(); ++i)
        rows.grey = pictureIsGrey(picture.pages[i]);
    PngWriteOptions options = pngOptions(picture, rows.grey, name, level);
    options.runner = runner;
    try {
        if (animation)
            writeApng(write, picture, rows, options, name);
        else
            writePngRows(write, rows, options);
    } catch (const std::invalid_argument& e) {
        throw Failure(1, name + ": cannot write PNG: " + e.what());
    }
}

}  // namespace pixhost
