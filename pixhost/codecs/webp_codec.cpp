// WebP through libwebp. The file is read into memory first (libwebp takes
// it whole). Read: lossy and lossless, with or without alpha; the ICCP and
// EXIF chunks of the extended format (libwebpdemux); an animation through
// the animation decoder, every frame as the whole canvas shows it, with its
// duration and the loop count. The canvas and the frames' count are checked
// against the limit before any pixel is decoded.
//
// Written: lossy at a quality, or lossless (the RGB under fully transparent
// pixels kept as it is); alpha only where the picture has it; the profile
// and EXIF as chunks (libwebpmux); an animation as an animated WebP of the
// same frames, durations and loop count.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "codecs.h"
#include "metadata.h"

namespace pixhost {
namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& why) { throw Failure(1, name + ": " + why); }

// The largest side libwebp encodes.
constexpr int kMaxSide = WEBP_MAX_DIMENSION;

struct Demuxer {
    WebPDemuxer* d = nullptr;
    ~Demuxer() { WebPDemuxDelete(d); }
};

struct AnimDecoder {
    WebPAnimDecoder* d = nullptr;
    ~AnimDecoder() { WebPAnimDecoderDelete(d); }
};

// The chunk's payload, if the file has one.
std::vector<std::uint8_t> chunk(WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator it;
    std::vector<std::uint8_t> bytes;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return bytes;
}

void readMetadata(WebPDemuxer* demux, Picture& picture, const std::string& name) {
    std::vector<std::uint8_t> icc = chunk(demux, "ICCP");
    if (!icc.empty() && iccProfileKept(icc.data(), icc.size(), name)) picture.iccProfile = std::move(icc);
    std::vector<std::uint8_t> exif = chunk(demux, "EXIF");
    // Some writers store JPEG's "Exif\0\0" before the TIFF structure.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif.erase(exif.begin(), exif.begin() + 6);
    picture.exif = std::move(exif);
}

Picture readStill(const std::vector<std::uint8_t>& file, const WebPBitstreamFeatures& features,
                  const std::string& name, std::uint64_t maxPixels) {
    Picture picture;
    allocatePicture(picture, features.width, features.height, name, maxPixels);
    picture.hasAlpha = features.has_alpha != 0;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) refuse(name, "reading WebP: the library's version does not match");
    // Into the picture's memory top row first, then the rows swapped end
    // for end, as from the lowest address up they run bottom-up (libwebp's
    // own flip walks its rows by a negative offset through an unsigned one).
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.data();
    config.output.u.RGBA.stride = int(picture.stride());
    config.output.u.RGBA.size = picture.size();
    const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    switch (status) {
        case VP8_STATUS_OK: {
            std::vector<std::uint8_t> swap(picture.stride());
            for (int top = 0, bottom = picture.height() - 1; top < bottom; ++top, --bottom) {
                std::uint8_t* a = picture.data() + std::size_t(top) * picture.stride();
                std::uint8_t* b = picture.data() + std::size_t(bottom) * picture.stride();
                std::memcpy(swap.data(), a, swap.size());
                std::memcpy(a, b, swap.size());
                std::memcpy(b, swap.data(), swap.size());
            }
            return picture;
        }
        case VP8_STATUS_NOT_ENOUGH_DATA: refuse(name, "the WebP is truncated");
        case VP8_STATUS_OUT_OF_MEMORY: throw std::bad_alloc();
        case VP8_STATUS_UNSUPPORTED_FEATURE: refuse(name, "the WebP uses a feature that is not supported");
        default: refuse(name, "reading WebP: the image data is corrupt");
    }
}

Picture readAnimation(const std::vector<std::uint8_t>& file, WebPDemuxer* demux, const std::string& name,
                      std::uint64_t maxPixels) {
    const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH),
                        height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT),
                        frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    checkPictureSize(width, height, name, maxPixels);
    if (frames == 0) refuse(name, "the animated WebP has no frames");
    if (std::uint64_t(width) * height * frames > maxPixels)
        refuse(name, "its " + std::to_string(frames) + " frames together are more than the limit of " +
                         std::to_string(maxPixels) + " pixels (--max-pixels)");
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) refuse(name, "reading WebP: the library's version does not match");
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const WebPData data{file.data(), file.size()};
    AnimDecoder decoder;
    decoder.d = WebPAnimDecoderNew(&data, &options);
    if (!decoder.d) refuse(name, "reading WebP: the animation is malformed");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.d, &info)) refuse(name, "reading WebP: the animation is malformed");
    const bool alpha = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0;

    Picture first;
    int before = 0;  // the previous frame's end, in ms
    for (std::uint32_t i = 0; WebPAnimDecoderHasMoreFrames(decoder.d); ++i) {
        std::uint8_t* canvas = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(decoder.d, &canvas, &end))
            refuse(name, "reading WebP: frame " + std::to_string(i + 1) + " is truncated or corrupt");
        Picture frame;
        allocatePicture(frame, width, height, name, maxPixels);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(frame.row(int(y)), canvas + std::size_t(y) * frame.stride(), frame.stride());
        frame.hasAlpha = alpha;
        frame.animated = true;
        frame.delayMs = std::max(0, end - before);
        before = end;
        if (i == 0)
            first = std::move(frame);
        else
            first.pages.push_back(std::move(frame));
    }
    first.loops = int(info.loop_count);
    readMetadata(demux, first, name);
    return first;
}

// Collects what libwebp writes.
int collect(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
    try {
        out->insert(out->end(), data, data + size);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

const char* encodingError(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_BAD_DIMENSION: return "the picture is too large for WebP (16383 pixels a side at most)";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the picture is too large for lossy WebP at this quality";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would be larger than WebP's 4 GiB";
        default: return "the encoder failed";
    }
}

struct EncoderPicture {
    WebPPicture p;
    EncoderPicture() { WebPPictureInit(&p); }
    ~EncoderPicture() { WebPPictureFree(&p); }
};

// The picture's pixels as libwebp takes them; without alpha, opaque.
void import(const Picture& picture, bool alpha, bool lossless, EncoderPicture& out, const std::string& name) {
    if (picture.width() > kMaxSide || picture.height() > kMaxSide)
        refuse(name, "writing WebP: the picture is too large for WebP (16383 pixels a side at most)");
    out.p.width = picture.width();
    out.p.height = picture.height();
    out.p.use_argb = lossless ? 1 : 0;
    // Row 0 is the highest in memory: a negative stride walks down.
    const int stride = -int(picture.stride());
    const int ok = alpha ? WebPPictureImportBGRA(&out.p, picture.row(0), stride)
                         : WebPPictureImportBGRX(&out.p, picture.row(0), stride);
    if (!ok) throw std::bad_alloc();
}

WebPConfig encoderConfig(int quality, bool lossless, const std::string& name) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) refuse(name, "writing WebP: the library's version does not match");
    if (lossless) {
        // The effort of the default lossless preset.
        WebPConfigLosslessPreset(&config, 6);
        config.exact = 1;
    } else {
        config.quality = float(quality);
    }
    config.thread_level = 0;  // the same bytes whatever the machine
    return config;
}

// The ICC profile and EXIF added to an encoded file, through a mux.
std::vector<std::uint8_t> withMetadata(std::vector<std::uint8_t> file, const Picture& picture, bool grey,
                                       const std::string& name) {
    const std::vector<std::uint8_t>* profile = iccProfileToWrite(picture, grey, name);
    if (!profile && picture.exif.empty()) return file;
    struct Mux {
        WebPMux* m = nullptr;
        ~Mux() { WebPMuxDelete(m); }
    } mux;
    const WebPData data{file.data(), file.size()};
    mux.m = WebPMuxCreate(&data, 0);
    if (!mux.m) throw std::bad_alloc();
    auto set = [&](const char* fourcc, const std::vector<std::uint8_t>& bytes) {
        const WebPData chunkData{bytes.data(), bytes.size()};
        const WebPMuxError e = WebPMuxSetChunk(mux.m, fourcc, &chunkData, 1);
        if (e == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
        if (e != WEBP_MUX_OK) refuse(name, std::string("writing WebP: its ") + fourcc + " chunk was refused");
    };
    if (profile) set("ICCP", *profile);
    if (!picture.exif.empty()) set("EXIF", picture.exif);
    WebPData assembled;
    WebPDataInit(&assembled);
    const WebPMuxError e = WebPMuxAssemble(mux.m, &assembled);
    if (e == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
    if (e != WEBP_MUX_OK) refuse(name, "writing WebP: its chunks could not be put together");
    std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

std::vector<std::uint8_t> encodeStill(const Picture& picture, int quality, bool lossless, const std::string& name) {
    const WebPConfig config = encoderConfig(quality, lossless, name);
    EncoderPicture pic;
    import(picture, picture.hasAlpha, lossless, pic, name);
    std::vector<std::uint8_t> file;
    pic.p.writer = collect;
    pic.p.custom_ptr = &file;
    if (!WebPEncode(&config, &pic.p)) {
        if (pic.p.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
        refuse(name, std::string("writing WebP: ") + encodingError(pic.p.error_code));
    }
    return file;
}

std::vector<std::uint8_t> encodeAnimation(const Picture& picture, int quality, bool lossless, const std::string& name) {
    const int width = picture.width(), height = picture.height();
    bool alpha = picture.hasAlpha;
    for (const Picture& frame : picture.pages) {
        if (frame.width() != width || frame.height() != height)
            refuse(name, "writing WebP: the animation's frames are not all of one size");
        alpha = alpha || frame.hasAlpha;
    }
    if (width > kMaxSide || height > kMaxSide)
        refuse(name, "writing WebP: the picture is too large for WebP (16383 pixels a side at most)");
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) refuse(name, "writing WebP: the library's version does not match");
    options.anim_params.loop_count = std::clamp(picture.loops, 0, 65535);
    options.kmin = 0;  // every frame may be a key frame or not, as it compresses best
    struct Encoder {
        WebPAnimEncoder* e = nullptr;
        ~Encoder() { WebPAnimEncoderDelete(e); }
    } encoder;
    encoder.e = WebPAnimEncoderNew(width, height, &options);
    if (!encoder.e) throw std::bad_alloc();
    const WebPConfig config = encoderConfig(quality, lossless, name);
    int at = 0;
    for (std::size_t i = 0; i <= picture.pages.size(); ++i) {
        const Picture& frame = i == 0 ? picture : picture.pages[i - 1];
        EncoderPicture pic;
        import(frame, alpha, lossless, pic, name);
        if (!WebPAnimEncoderAdd(encoder.e, &pic.p, at, &config)) {
            if (pic.p.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
            refuse(name, std::string("writing WebP: frame ") + std::to_string(i + 1) + ": " +
                             encodingError(pic.p.error_code));
        }
        at += std::max(0, frame.delayMs);
    }
    if (!WebPAnimEncoderAdd(encoder.e, nullptr, at, nullptr)) refuse(name, "writing WebP: the encoder failed");
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!WebPAnimEncoderAssemble(encoder.e, &assembled)) refuse(name, "writing WebP: the encoder failed");
    std::vector<std::uint8_t> file(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return file;
}

}  // namespace

bool looksLikeWebp(const std::uint8_t* head, std::size_t n) {
    return n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

Picture readWebp(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    const std::vector<std::uint8_t> file = readWholeStream(read);
    if (!looksLikeWebp(file.data(), file.size())) refuse(name, "not a WebP file");
    WebPBitstreamFeatures features;
    switch (WebPGetFeatures(file.data(), file.size(), &features)) {
        case VP8_STATUS_OK: break;
        case VP8_STATUS_NOT_ENOUGH_DATA: refuse(name, "the WebP is truncated");
        case VP8_STATUS_UNSUPPORTED_FEATURE: refuse(name, "the WebP uses a feature that is not supported");
        default: refuse(name, "reading WebP: the header is corrupt");
    }
    checkPictureSize(features.width, features.height, name, maxPixels);
    // The RIFF header's size of what follows it: a file cut short of it is
    // truncated (libwebp tells no more than that its chunks are wrong).
    const std::uint64_t riffEnd = 8 + (std::uint64_t(file[4]) | std::uint64_t(file[5]) << 8 |
                                       std::uint64_t(file[6]) << 16 | std::uint64_t(file[7]) << 24);
    if (file.size() < riffEnd) refuse(name, "the WebP is truncated");
    const WebPData data{file.data(), file.size()};
    Demuxer demux;
    demux.d = WebPDemux(&data);
    if (!demux.d) refuse(name, "reading WebP: its chunks are malformed");
    Picture picture = features.has_animation ? readAnimation(file, demux.d, name, maxPixels)
                                             : readStill(file, features, name, maxPixels);
    if (!features.has_animation) readMetadata(demux.d, picture, name);
    return picture;
}

void writeWebp(const WriteFn& write, const Picture& picture, int quality, bool lossless, const std::string& name) {
    if (quality < 1 || quality > 100) throw Failure(2, "the WebP quality must be 1 to 100");
    std::vector<std::uint8_t> file = picture.animated && !picture.pages.empty()
                                         ? encodeAnimation(picture, quality, lossless, name)
                                         : encodeStill(picture, quality, lossless, name);
    // WebP stores colour: a profile of grey is left out (with a note).
    file = withMetadata(std::move(file), picture, false, name);
    write(file.data(), file.size());
}

}  // namespace pixhost
