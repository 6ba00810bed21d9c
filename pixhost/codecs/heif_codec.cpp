// HEIF (HEIC) and AVIF through libheif and its decoders, on the builds that
// have them (PIXHOST_HEIF); the others tell such a file by its signature and
// refuse it by name.
//
// Read: the primary image, after the transformations the file gives it
// (rotation, mirroring, cropping), which libheif applies; so the EXIF
// carried on has its orientation reset to 1, and --auto-orient does not turn
// the picture a second time. 8 bits as they are, 10 and 12 bits rounded to
// 8 as 16-bit PNG channels are; alpha (un-premultiplied where the file
// premultiplies it); an ICC profile (a colour description by numbers, nclx,
// is not a profile and is dropped); EXIF from its metadata block. The file
// is read into memory first (its boxes may lie in any order) and the
// image's size is judged before anything is decoded.
//
// Written: AVIF, 8 bits, RGB or RGBA, at --quality, with the ICC profile
// and EXIF; an EXIF orientation other than 1 becomes the file's own
// rotation and mirroring, as readers apply those and not EXIF's.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

#include "codecs.h"
#include "metadata.h"

#if PIXHOST_HEIF
#include <libheif/heif.h>
#endif

namespace pixhost {
namespace {

bool isHeifBrand(const std::uint8_t* b) {
    static const char* const kBrands[] = {"mif1", "msf1", "mif2", "heic", "heix", "heim", "heis",
                                          "hevc", "hevx", "avif", "avis"};
    for (const char* brand : kBrands)
        if (std::memcmp(b, brand, 4) == 0) return true;
    return false;
}

bool isAvifBrand(const std::uint8_t* b) { return std::memcmp(b, "avif", 4) == 0 || std::memcmp(b, "avis", 4) == 0; }

// The brands of the ftyp box that opens the file, as far as the head holds
// them: the major brand first.
std::vector<const std::uint8_t*> brandsOf(const std::uint8_t* head, std::size_t n) {
    std::vector<const std::uint8_t*> brands;
    if (n < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return brands;
    const std::uint32_t boxSize =
        std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 | std::uint32_t(head[2]) << 8 | head[3];
    if (boxSize < 16 || boxSize % 4 != 0) return brands;
    brands.push_back(head + 8);
    // After the major brand, its version (4 bytes), then compatible brands.
    for (std::size_t at = 16; at + 4 <= std::min<std::size_t>(boxSize, n); at += 4) brands.push_back(head + at);
    return brands;
}

}  // namespace

bool looksLikeHeif(const std::uint8_t* head, std::size_t n) {
    for (const std::uint8_t* brand : brandsOf(head, n))
        if (isHeifBrand(brand)) return true;
    return false;
}

bool looksLikeAvif(const std::uint8_t* head, std::size_t n) {
    const auto brands = brandsOf(head, n);
    if (brands.empty()) return false;
    if (isAvifBrand(brands[0])) return true;
    bool avif = false, hevc = false;
    for (const std::uint8_t* b : brands) {
        avif = avif || isAvifBrand(b);
        hevc = hevc || (std::memcmp(b, "he", 2) == 0);
    }
    return avif && !hevc;
}

#if PIXHOST_HEIF

bool heifSupported() { return true; }

namespace {

struct Context {
    heif_context* ctx = heif_context_alloc();
    ~Context() {
        if (ctx) heif_context_free(ctx);
    }
};

struct Handle {
    heif_image_handle* handle = nullptr;
    ~Handle() {
        if (handle) heif_image_handle_release(handle);
    }
};

struct Image {
    heif_image* image = nullptr;
    ~Image() {
        if (image) heif_image_release(image);
    }
};

[[noreturn]] void fail(const heif_error& error, const std::string& name, const char* doing) {
    std::string message = error.message && *error.message ? error.message : "unknown error";
    // Some of libheif's messages end in a line break.
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
    codecFailure("", name, doing, message.c_str());
}

void check(const heif_error& error, const std::string& name, const char* doing) {
    if (error.code != heif_error_Ok) fail(error, name, doing);
}

// The EXIF of the image's first Exif block: TIFF data, after the block's
// offset to it.
std::vector<std::uint8_t> exifOf(const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 || size > (std::size_t(64) << 20)) return {};
    std::vector<std::uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    const std::uint64_t offset = std::uint64_t(block[0]) << 24 | std::uint64_t(block[1]) << 16 |
                                 std::uint64_t(block[2]) << 8 | block[3];
    if (offset > size - 4 - 8) return {};
    return std::vector<std::uint8_t>(block.begin() + 4 + std::ptrdiff_t(offset), block.end());
}

std::vector<std::uint8_t> profileOf(const heif_image_handle* handle, const std::string& name) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0) return {};
    std::vector<std::uint8_t> profile(size);
    if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) return {};
    if (!iccProfileKept(profile.data(), profile.size(), name)) return {};
    return profile;
}

// One channel of `bits` bits (8 to 16) rounded to 8 bits.
std::uint8_t to8(std::uint32_t v, unsigned bits) {
    const std::uint32_t max = (1u << bits) - 1;
    return std::uint8_t((std::min(v, max) * 255 + max / 2) / max);
}

}  // namespace

Picture readHeif(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    const std::vector<std::uint8_t> bytes = readWholeStream(read);
    Context c;
    if (!c.ctx) throw std::bad_alloc();
    // libheif refuses larger sides itself, before it allocates their planes.
    const std::uint64_t side = std::min<std::uint64_t>(maxPixels, std::numeric_limits<std::int32_t>::max() / 4);
    heif_context_set_maximum_image_size_limit(c.ctx, int(std::max<std::uint64_t>(side, 1)));
    check(heif_context_read_from_memory_without_copy(c.ctx, bytes.data(), bytes.size(), nullptr), name,
          "bad HEIF");
    Handle h;
    check(heif_context_get_primary_image_handle(c.ctx, &h.handle), name, "bad HEIF");
    // Both the stored size and the size shown are judged.
    checkPictureSize(heif_image_handle_get_ispe_width(h.handle), heif_image_handle_get_ispe_height(h.handle), name,
                     maxPixels);
    const int width = heif_image_handle_get_width(h.handle), height = heif_image_handle_get_height(h.handle);
    checkPictureSize(width, height, name, maxPixels);
    const bool alpha = heif_image_handle_has_alpha_channel(h.handle) != 0;
    const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(h.handle);
    const bool deep = lumaBits > 8;

    Picture picture;
    picture.iccProfile = profileOf(h.handle, name);
    picture.exif = exifOf(h.handle);
    // The transformations are the picture's orientation: applied below.
    resetExifOrientation(picture.exif);

    heif_decoding_options* options = heif_decoding_options_alloc();
    if (!options) throw std::bad_alloc();
    Image image;
    // Without alpha, 3 bytes a pixel: libheif converts to them fastest.
    const int channels = alpha ? 4 : 3;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const heif_error decoded = heif_decode_image(h.handle, &image.image, heif_colorspace_RGB, chroma, options);
    heif_decoding_options_free(options);
    check(decoded, name, "bad HEIF");
    if (heif_image_get_width(image.image, heif_channel_interleaved) != width ||
        heif_image_get_height(image.image, heif_channel_interleaved) != height)
        throw Failure(1, name + ": bad HEIF: the decoded image is not of the size its header gives");
    const unsigned bits = unsigned(std::clamp(heif_image_get_bits_per_pixel_range(image.image, heif_channel_interleaved),
                                              8, 16));
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.image, heif_channel_interleaved, &stride);
    if (!plane || stride < width * channels * (deep ? 2 : 1)) throw Failure(1, name + ": bad HEIF: no pixels decoded");

    allocatePicture(picture, width, height, name, maxPixels);
    picture.hasAlpha = alpha;
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(h.handle);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = plane + std::size_t(y) * std::size_t(stride);
        std::uint8_t* out = picture.row(y);
        for (int x = 0; x < width; ++x, out += 4) {
            std::uint8_t rgba[4] = {0, 0, 0, 255};
            if (deep) {
                for (int k = 0; k < channels; ++k, src += 2) rgba[k] = to8(std::uint32_t(src[0] | src[1] << 8), bits);
            } else {
                std::memcpy(rgba, src, std::size_t(channels));
                src += channels;
            }
            if (premultiplied)
                for (int k = 0; k < 3; ++k)
                    rgba[k] = rgba[3] == 0 ? 0 : std::uint8_t(std::min(255, (rgba[k] * 255 + rgba[3] / 2) / rgba[3]));
            out[0] = rgba[2], out[1] = rgba[1], out[2] = rgba[0], out[3] = rgba[3];
        }
    }
    return picture;
}

namespace {

struct Encoder {
    heif_encoder* encoder = nullptr;
    ~Encoder() {
        if (encoder) heif_encoder_release(encoder);
    }
};

heif_error onWrite(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    try {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), p, p + size);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "not enough memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// EXIF's orientations as the file's own transformation, which libheif
// writes as rotation and mirroring.
heif_orientation orientationOf(int exif) {
    return exif >= 1 && exif <= 8 ? heif_orientation(exif) : heif_orientation_normal;
}

}  // namespace

bool avifWritable() {
    Context c;
    Encoder e;
    return c.ctx && heif_context_get_encoder_for_format(c.ctx, heif_compression_AV1, &e.encoder).code == heif_error_Ok;
}

void writeAvif(const WriteFn& write, const Picture& picture, int quality, const std::string& name) {
    if (quality < 0 || quality > 100) throw Failure(2, "the AVIF quality must be 0 to 100, not " + std::to_string(quality));
    Context c;
    if (!c.ctx) throw std::bad_alloc();
    Encoder e;
    if (heif_context_get_encoder_for_format(c.ctx, heif_compression_AV1, &e.encoder).code != heif_error_Ok)
        throw Failure(1, name + ": cannot write AVIF: this system's libheif has no AV1 encoder");
    check(heif_encoder_set_lossy_quality(e.encoder, quality), name, "cannot write AVIF");
    const int width = picture.width(), height = picture.height();
    const bool alpha = picture.hasAlpha;
    Image image;
    check(heif_image_create(width, height, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image.image),
          name, "cannot write AVIF");
    check(heif_image_add_plane(image.image, heif_channel_interleaved, width, height, 8), name, "cannot write AVIF");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.image, heif_channel_interleaved, &stride);
    if (!plane) throw std::bad_alloc();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = picture.row(y);
        std::uint8_t* q = plane + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x, p += 4) {
            *q++ = p[2], *q++ = p[1], *q++ = p[0];
            if (alpha) *q++ = p[3];
        }
    }
    if (const std::vector<std::uint8_t>* profile = iccProfileToWrite(picture, false, name))
        check(heif_image_set_raw_color_profile(image.image, "prof", profile->data(), profile->size()), name,
              "cannot write AVIF");
    std::vector<std::uint8_t> exif = picture.exif;
    const int orientation = exifOrientation(exif);
    resetExifOrientation(exif);

    heif_encoding_options* options = heif_encoding_options_alloc();
    if (!options) throw std::bad_alloc();
    options->image_orientation = orientationOf(orientation);
    Handle h;
    const heif_error encoded = heif_context_encode_image(c.ctx, image.image, e.encoder, options, &h.handle);
    heif_encoding_options_free(options);
    check(encoded, name, "cannot write AVIF");
    if (!exif.empty())
        check(heif_context_add_exif_metadata(c.ctx, h.handle, exif.data(), int(exif.size())), name,
              "cannot write AVIF");
    std::vector<std::uint8_t> bytes;
    heif_writer writer{1, onWrite};
    check(heif_context_write(c.ctx, &writer, &bytes), name, "cannot write AVIF");
    write(bytes.data(), bytes.size());
}

#else

bool heifSupported() { return false; }
bool avifWritable() { return false; }

Picture readHeif(const ReadFn&, const std::string& name, std::uint64_t) {
    throw Failure(1, name + ": a HEIF/AVIF picture, which this build of pixhost does not read (the Linux build does)");
}

void writeAvif(const WriteFn&, const Picture&, int, const std::string& name) {
    throw Failure(1, name + ": this build of pixhost does not write AVIF (the Linux build does)");
}

#endif

}  // namespace pixhost
