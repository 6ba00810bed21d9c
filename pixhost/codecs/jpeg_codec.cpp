// JPEG through libjpeg-turbo: baseline, progressive and greyscale pictures
// in, baseline 4:2:0 out (one component for a grey picture). Anything the library only warns about (corrupt or
// missing data) is refused, never filled in. The ICC profile (APP2
// "ICC_PROFILE" segments) and EXIF (the first APP1 "Exif\0\0" segment) are
// kept and written back; a profile whose segments do not fit together is
// dropped, not refused. Comments and every other marker are dropped.
//
// libjpeg reports errors by longjmp: each function that may end that way
// (the jpeg* phases below) holds no object with a destructor, and the
// callbacks turn C++ exceptions into libjpeg errors before they reach it.
#include <cstdio>
// jpeglib.h wants size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "codecs.h"
#include "files.h"
#include "metadata.h"
#include "rows.h"

namespace pixhost {
namespace {

constexpr std::size_t kBuffer = 1 << 16;
// More scans than any real progressive file has; hostile files can make
// each of many thousands of scans cost a pass over the whole picture.
constexpr int kMaxScans = 1000;
// Rows handed to the library in one call.
constexpr JDIMENSION kRowsAtOnce = 16;

struct Error {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    std::string ioFailure;
    // While the profile's segments are put together, their faults are
    // warnings that only drop the profile.
    bool metadataOnly = false;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<Error*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    // Memory that the library could not have (or may not, past the bound
    // set below) is a lack of memory, not a fault of the file.
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY || cinfo->err->msg_code == JERR_NO_BACKING_STORE)
        e->ioFailure = "not enough memory";
    std::longjmp(e->jump, 1);
}

// Warnings mean corrupt or missing data: refused like errors.
void onMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && !reinterpret_cast<Error*>(cinfo->err)->metadataOnly) onError(cinfo);
}

struct Source {
    jpeg_source_mgr manager;
    const ReadFn* read;
    Error* error;
    JOCTET buffer[kBuffer];
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<Source*>(cinfo->src);
    std::size_t got = 0;
    if (!captured(s->error->ioFailure, [&] { got = (*s->read)(s->buffer, kBuffer); })) {
        std::snprintf(s->error->message, sizeof s->error->message, "read error");
        std::longjmp(s->error->jump, 1);
    }
    if (got == 0) {
        std::snprintf(s->error->message, sizeof s->error->message, "the file ends before the picture does");
        std::longjmp(s->error->jump, 1);
    }
    s->manager.next_input_byte = s->buffer;
    s->manager.bytes_in_buffer = got;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long n) {
    auto* s = reinterpret_cast<Source*>(cinfo->src);
    while (n > 0) {
        if (s->manager.bytes_in_buffer == 0) fillInput(cinfo);
        const std::size_t step = std::min<std::size_t>(std::size_t(n), s->manager.bytes_in_buffer);
        s->manager.next_input_byte += step;
        s->manager.bytes_in_buffer -= step;
        n -= long(step);
    }
}

void termSource(j_decompress_ptr) {}

struct Destination {
    jpeg_destination_mgr manager;
    const WriteFn* write;
    Error* error;
    JOCTET buffer[kBuffer];
};

void initDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = kBuffer;
}

void put(j_compress_ptr cinfo, std::size_t n) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    if (!captured(d->error->ioFailure, [&] { (*d->write)(d->buffer, n); })) {
        std::snprintf(d->error->message, sizeof d->error->message, "write error");
        std::longjmp(d->error->jump, 1);
    }
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = kBuffer;
}

boolean emptyOutput(j_compress_ptr cinfo) {
    put(cinfo, kBuffer);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    put(cinfo, kBuffer - d->manager.free_in_buffer);
}

void countScans(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->is_decompressor && d->input_scan_number > kMaxScans) {
        std::snprintf(reinterpret_cast<Error*>(cinfo->err)->message, JMSG_LENGTH_MAX, "more than %d scans",
                      kMaxScans);
        std::longjmp(reinterpret_cast<Error*>(cinfo->err)->jump, 1);
    }
}

struct Info {
    JDIMENSION width = 0, height = 0;
};

bool jpegHeader(jpeg_decompress_struct* d, Info* info) {
    if (setjmp(reinterpret_cast<Error*>(d->err)->jump)) return false;
    // Segments of at most 64 KiB each, kept until the pixels are read.
    jpeg_save_markers(d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(d, TRUE);
    if (d->jpeg_color_space != JCS_GRAYSCALE && d->jpeg_color_space != JCS_YCbCr && d->jpeg_color_space != JCS_RGB) {
        char* message = reinterpret_cast<Error*>(d->err)->message;
        if (d->jpeg_color_space == JCS_CMYK)
            std::snprintf(message, JMSG_LENGTH_MAX, "CMYK JPEG is not supported");
        else if (d->jpeg_color_space == JCS_YCCK)
            std::snprintf(message, JMSG_LENGTH_MAX, "YCCK (CMYK) JPEG is not supported");
        else if (d->num_components == 3)
            std::snprintf(message, JMSG_LENGTH_MAX, "3-component JPEG of an unknown colour space is not supported");
        else
            std::snprintf(message, JMSG_LENGTH_MAX,
                          "%d-component JPEG is not supported (only greyscale and 3-component colour)",
                          d->num_components);
        return false;
    }
    // The picture's own order, alpha 255.
    d->out_color_space = JCS_EXT_BGRA;
    d->dct_method = JDCT_ISLOW;
    info->width = d->image_width;
    info->height = d->image_height;
    return true;
}

// The ICC profile, put together from its segments (malloc'd, or null).
bool jpegIccProfile(jpeg_decompress_struct* d, JOCTET** profile, unsigned* size) {
    auto* e = reinterpret_cast<Error*>(d->err);
    if (setjmp(e->jump)) {
        e->metadataOnly = false;
        return false;
    }
    e->metadataOnly = true;
    if (!jpeg_read_icc_profile(d, profile, size)) *profile = nullptr;
    e->metadataOnly = false;
    return true;
}

// The ICC profile and EXIF of the saved segments, before the pixels are
// read (which frees the segments).
bool readMetadata(jpeg_decompress_struct* d, Picture& picture, const std::string& name) {
    JOCTET* profile = nullptr;
    unsigned size = 0;
    if (!jpegIccProfile(d, &profile, &size)) return false;
    const std::unique_ptr<JOCTET, void (*)(void*)> owned(profile, std::free);
    if (profile && iccProfileKept(profile, size, name)) picture.iccProfile.assign(profile, profile + size);
    static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > sizeof kExif &&
            std::memcmp(m->data, kExif, sizeof kExif) == 0) {
            picture.exif.assign(m->data + sizeof kExif, m->data + m->data_length);
            break;
        }
    return true;
}

bool jpegStart(jpeg_decompress_struct* d) {
    if (setjmp(reinterpret_cast<Error*>(d->err)->jump)) return false;
    jpeg_start_decompress(d);
    return true;
}

bool jpegSomeRows(jpeg_decompress_struct* d, std::uint8_t* top, std::ptrdiff_t stride, int count) {
    if (setjmp(reinterpret_cast<Error*>(d->err)->jump)) return false;
    JSAMPROW rows[kRowsAtOnce];
    for (int done = 0; done < count;) {
        const int n = std::min<int>(int(kRowsAtOnce), count - done);
        for (int i = 0; i < n; ++i) rows[i] = top + std::ptrdiff_t(done + i) * stride;
        done += int(jpeg_read_scanlines(d, rows, JDIMENSION(n)));
    }
    return true;
}

bool jpegFinish(jpeg_decompress_struct* d) {
    if (setjmp(reinterpret_cast<Error*>(d->err)->jump)) return false;
    jpeg_finish_decompress(d);
    return true;
}

// Writing in three phases: the header and metadata, rows, the end.
bool jpegWriteStart(jpeg_compress_struct* c, int width, int height, bool grey, int quality,
                    const std::vector<JOCTET>* exif, const std::vector<std::uint8_t>* profile) {
    if (setjmp(reinterpret_cast<Error*>(c->err)->jump)) return false;
    c->image_width = JDIMENSION(width);
    c->image_height = JDIMENSION(height);
    c->input_components = grey ? 1 : 4;
    c->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    c->dct_method = JDCT_ISLOW;
    jpeg_start_compress(c, TRUE);
    if (!exif->empty()) jpeg_write_marker(c, JPEG_APP0 + 1, exif->data(), unsigned(exif->size()));
    if (profile) jpeg_write_icc_profile(c, profile->data(), unsigned(profile->size()));
    return true;
}

// grey: a buffer of kRowsAtOnce rows of one byte a pixel for a picture
// written grey (one component), or null for one written in colour.
bool jpegWriteRows(jpeg_compress_struct* c, const std::uint8_t* top, std::ptrdiff_t stride, int count, JOCTET* grey) {
    if (setjmp(reinterpret_cast<Error*>(c->err)->jump)) return false;
    JSAMPROW rows[kRowsAtOnce];
    const std::size_t width = c->image_width;
    for (int done = 0; done < count;) {
        const int n = std::min<int>(int(kRowsAtOnce), count - done);
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* src = top + std::ptrdiff_t(done + i) * stride;
            if (!grey) {
                rows[i] = const_cast<JSAMPROW>(src);
                continue;
            }
            rows[i] = grey + std::size_t(i) * width;
            for (std::size_t x = 0; x < width; ++x) rows[i][x] = src[x * 4 + 1];
        }
        done += int(jpeg_write_scanlines(c, rows, JDIMENSION(n)));
    }
    return true;
}

bool jpegWriteEnd(jpeg_compress_struct* c) {
    if (setjmp(reinterpret_cast<Error*>(c->err)->jump)) return false;
    jpeg_finish_compress(c);
    return true;
}

bool jpegCreateDecompress(jpeg_decompress_struct* d) {
    if (setjmp(reinterpret_cast<Error*>(d->err)->jump)) return false;
    jpeg_create_decompress(d);
    return true;
}

bool jpegCreateCompress(jpeg_compress_struct* c) {
    if (setjmp(reinterpret_cast<Error*>(c->err)->jump)) return false;
    jpeg_create_compress(c);
    return true;
}

struct Decompressor {
    jpeg_decompress_struct d{};
    bool created = false;
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&d);
    }
};

struct Compressor {
    jpeg_compress_struct c{};
    bool created = false;
    ~Compressor() {
        if (created) jpeg_destroy_compress(&c);
    }
};

[[noreturn]] void fail(const Error& e, const std::string& name, const char* doing) {
    codecFailure(e.ioFailure, name, std::string(doing) + " JPEG", e.message);
}

}  // namespace

bool looksLikeJpeg(const std::uint8_t* head, std::size_t n) {
    return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

namespace {

// A decompressor of the file, its header and metadata read and its size
// judged.
struct JpegReading {
    std::unique_ptr<Error> error = std::make_unique<Error>();
    std::unique_ptr<Source> source = std::make_unique<Source>();
    Decompressor x;
    jpeg_progress_mgr progress{};
    Info info;

    JpegReading(const ReadFn& read, const std::string& name, std::uint64_t maxPixels, Picture& picture) {
        x.d.err = jpeg_std_error(&error->manager);
        error->manager.error_exit = onError;
        error->manager.emit_message = onMessage;
        if (!jpegCreateDecompress(&x.d)) fail(*error, name, "bad");
        x.created = true;
        // libjpeg's own memory (progressive coefficients, buffers) within bounds
        // that the pixel limit implies, so that a small hostile file cannot make
        // it allocate more than a real picture of the limit's size.
        x.d.mem->max_memory_to_use = long(std::min<std::uint64_t>(maxPixels * 8 + (64u << 20), 0x7fffffff));
        progress.progress_monitor = countScans;
        x.d.progress = &progress;
        source->read = &read;
        source->error = error.get();
        source->manager.init_source = initSource;
        source->manager.fill_input_buffer = fillInput;
        source->manager.skip_input_data = skipInput;
        source->manager.resync_to_restart = jpeg_resync_to_restart;
        source->manager.term_source = termSource;
        x.d.src = &source->manager;
        if (!jpegHeader(&x.d, &info)) fail(*error, name, "bad");
        checkPictureSize(info.width, info.height, name, maxPixels);
        try {
            if (!readMetadata(&x.d, picture, name)) fail(*error, name, "bad");
        } catch (const std::bad_alloc&) {
            throw Failure(1, name + ": not enough memory");
        }
        picture.hasAlpha = false;
    }
};

class JpegRowReader : public RowReader {
public:
    JpegRowReader(const ReadFn& read, const std::string& name, std::uint64_t maxPixels)
        : name_(name), r_(read, name, maxPixels, metadata_) {
        width_ = int(r_.info.width), height_ = int(r_.info.height);
        grey_ = r_.x.d.jpeg_color_space == JCS_GRAYSCALE;
    }
    bool progressive() const { return r_.x.d.progressive_mode != 0; }
    void read(std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        if (!started_ && !jpegStart(&r_.x.d)) fail(*r_.error, name_, "bad");
        started_ = true;
        if (!jpegSomeRows(&r_.x.d, top, stride, count)) fail(*r_.error, name_, "bad");
    }
    bool finish() override {
        if (!jpegFinish(&r_.x.d)) fail(*r_.error, name_, "bad");
        return false;
    }

private:
    std::string name_;
    JpegReading r_;
    bool started_ = false;
};

// A compressor writing to `write`, with its EXIF segment and profile chosen
// as the picture's metadata and grey allow.
struct JpegWriting {
    std::unique_ptr<Error> error = std::make_unique<Error>();
    std::unique_ptr<Destination> destination = std::make_unique<Destination>();
    Compressor x;
    std::vector<JOCTET> exif;
    std::vector<JOCTET> greyRows;
    const std::vector<std::uint8_t>* profile = nullptr;

    JpegWriting(const WriteFn& write, const Picture& picture, int width, int height, bool grey,
                const std::string& name) {
        x.c.err = jpeg_std_error(&error->manager);
        error->manager.error_exit = onError;
        error->manager.emit_message = onMessage;
        if (!jpegCreateCompress(&x.c)) fail(*error, name, "cannot write");
        x.created = true;
        destination->write = &write;
        destination->error = error.get();
        destination->manager.init_destination = initDestination;
        destination->manager.empty_output_buffer = emptyOutput;
        destination->manager.term_destination = termDestination;
        x.c.dest = &destination->manager;
        if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
            throw Failure(1, name + ": JPEG pictures are at most " + std::to_string(JPEG_MAX_DIMENSION) +
                                 " pixels a side");
        if (picture.exif.size() > kMaxJpegExif)
            note(name + ": its EXIF of " + std::to_string(picture.exif.size()) + " bytes is more than a JPEG holds (" +
                 std::to_string(kMaxJpegExif) + "), and is left out");
        if (!picture.exif.empty() && picture.exif.size() <= kMaxJpegExif) {
            static const JOCTET kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
            exif.assign(kExif, kExif + sizeof kExif);
            exif.insert(exif.end(), picture.exif.begin(), picture.exif.end());
        }
        try {
            if (grey) greyRows.resize(std::size_t(kRowsAtOnce) * std::size_t(width));
        } catch (const std::bad_alloc&) {
            throw Failure(1, name + ": not enough memory to write the picture");
        }
        profile = iccProfileToWrite(picture, grey, name);
        if (profile && profile->size() > kMaxJpegIccProfile) {
            note(name + ": its colour profile of " + std::to_string(profile->size()) +
                 " bytes is more than a JPEG holds (" + std::to_string(kMaxJpegIccProfile) + "), and is left out");
            profile = nullptr;
        }
    }
    JOCTET* grey() { return greyRows.empty() ? nullptr : greyRows.data(); }
};

class JpegRowWriter : public RowWriter {
public:
    JpegRowWriter(const WriteFn& write, const Picture& metadata, int width, int height, bool grey, int quality,
                  const std::string& name)
        : name_(name), w_(write, metadata, width, height, grey, name) {
        if (!jpegWriteStart(&w_.x.c, width, height, grey, quality, &w_.exif, w_.profile))
            fail(*w_.error, name, "cannot write");
    }
    void write(const std::uint8_t* top, std::ptrdiff_t stride, int count) override {
        if (!jpegWriteRows(&w_.x.c, top, stride, count, w_.grey())) fail(*w_.error, name_, "cannot write");
    }
    void finish() override {
        if (!jpegWriteEnd(&w_.x.c)) fail(*w_.error, name_, "cannot write");
    }

private:
    std::string name_;
    JpegWriting w_;
};

}  // namespace

std::unique_ptr<RowReader> readJpegRows(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    auto reader = std::make_unique<JpegRowReader>(read, name, maxPixels);
    if (reader->progressive()) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> writeJpegRows(const WriteFn& write, const Picture& metadata, int width, int height,
                                         bool grey, int quality, const std::string& name) {
    return std::make_unique<JpegRowWriter>(write, metadata, width, height, grey, quality, name);
}

Picture readJpeg(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    Picture picture;
    JpegReading r(read, name, maxPixels, picture);
    allocatePicture(picture, r.info.width, r.info.height, name, maxPixels);
    // Straight into the picture's rows.
    if (!jpegStart(&r.x.d) || !jpegSomeRows(&r.x.d, picture.row(0), -std::ptrdiff_t(picture.stride()), picture.height()) ||
        !jpegFinish(&r.x.d))
        fail(*r.error, name, "bad");
    return picture;
}

void writeJpeg(const WriteFn& write, const Picture& picture, int quality, const std::string& name) {
    const bool grey = pictureIsGrey(picture);
    JpegRowWriter writer(write, picture, picture.width(), picture.height(), grey, quality, name);
    writer.write(picture.row(0), -std::ptrdiff_t(picture.stride()), picture.height());
    writer.finish();
}

}  // namespace pixhost
