// TIFF through libtiff. The file is read into memory first (a TIFF's
// directories may lie anywhere in it), its first directory's fields are
// checked, and its strips or tiles are decoded a strip or a row of tiles at
// a time, into the picture's rows or, for a file of one page, into the rows
// a row reader is asked for. Read: 1, 2, 4, 8 and 16 bits per sample (16 rounded to 8 as PNG's
// are), grey (either polarity), grey with alpha, RGB, RGBA with associated
// or unassociated alpha, palette; strips and tiles, contiguous samples;
// none, CCITT, LZW, Deflate, PackBits and JPEG compression with or without
// a predictor; classic TIFF and BigTIFF. Refused by name: CMYK and the
// other colour spaces, separate planes, floating-point and signed samples,
// and the other compressions, so that every build reads the same files.
// An RGB or grey ICC profile is kept; the Orientation tag becomes the
// picture's EXIF orientation, so that --auto-orient turns it as for a JPEG's.
//
// Written: 8-bit RGB or RGBA (unassociated), grey or grey and alpha where
// the picture is grey (pictureIsGrey), with the profile that describes it,
// Deflate (or LZW) with the horizontal predictor, in strips, or in tiles of 256 x 256
// for pictures of more than 16 megapixels; BigTIFF past 2 GiB of pixels.
// A row writer gives the same bytes, taking the rows a strip or a row of
// tiles at a time into a file encoded in memory.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codecs.h"
#include "metadata.h"

namespace pixhost {
namespace {

struct Memory {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = 0;
    bool failed = false;  // a write that found no memory
};

tsize_t onRead(thandle_t h, tdata_t dst, tsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (n < 0 || m->at >= m->bytes.size()) return 0;
    const std::size_t k = std::size_t(std::min<std::uint64_t>(std::uint64_t(n), m->bytes.size() - m->at));
    std::memcpy(dst, m->bytes.data() + m->at, k);
    m->at += k;
    return tsize_t(k);
}

tsize_t onWrite(thandle_t h, tdata_t src, tsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (n < 0) return 0;
    try {
        const std::uint64_t end = m->at + std::uint64_t(n);
        if (end > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
        if (end > m->bytes.size()) m->bytes.resize(std::size_t(end));
        std::memcpy(m->bytes.data() + m->at, src, std::size_t(n));
        m->at = end;
        return n;
    } catch (const std::bad_alloc&) {
        m->failed = true;
        return 0;
    }
}

toff_t onSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
    if (offset > std::numeric_limits<std::uint64_t>::max() - base) return toff_t(-1);
    m->at = base + offset;
    return m->at;
}

int onClose(thandle_t) { return 0; }
toff_t onSize(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
int onMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void onUnmap(thandle_t, tdata_t, toff_t) {}

struct Messages {
    char error[240] = "";
};

int onError(TIFF*, void* data, const char*, const char* format, va_list args) {
    auto* m = static_cast<Messages*>(data);
    if (!m->error[0]) std::vsnprintf(m->error, sizeof m->error, format, args);
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's process-wide handlers print to stderr: silenced once, as every
// handle reports through its own.
void silenceGlobalHandlers() {
    static const bool done = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)done;
}

struct Handle {
    TIFF* tif = nullptr;
    ~Handle() {
        if (tif) TIFFClose(tif);
    }
};

TIFF* openTiff(Memory& memory, const char* mode, Messages& messages) {
    silenceGlobalHandlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, nullptr);
    TIFF* tif = TIFFClientOpenExt("tiff", mode, &memory, onRead, onWrite, onSeek, onClose, onSize, onMap, onUnmap,
                                  options);
    TIFFOpenOptionsFree(options);
    return tif;
}

[[noreturn]] void refuse(const std::string& name, const std::string& why) { throw Failure(1, name + ": " + why); }

[[noreturn]] void libraryFailure(const Messages& messages, const std::string& name, const char* doing) {
    codecFailure("", name, doing, messages.error[0] ? messages.error : "unknown error");
}

// EXIF of one entry, the Orientation: how the TIFF tag reaches the rest of
// the program, which knows orientation through EXIF.
std::vector<std::uint8_t> exifOfOrientation(int orientation) {
    return {'M', 'M', 0, 42, 0, 0, 0, 8,                  // header, IFD0 at 8
            0, 1,                                          // one entry
            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, std::uint8_t(orientation), 0, 0,  // Orientation, SHORT, 1
            0, 0, 0, 0};                                   // no next IFD
}

std::uint8_t round16(std::uint32_t v) { return std::uint8_t((v * 255 + 32895) >> 16); }

// What the first directory says of the pixels, checked.
struct Layout {
    std::uint32_t width = 0, height = 0;
    unsigned bits = 1, samples = 1, colours = 1;  // colours: 1 grey or palette, 3 RGB
    bool palette = false, minIsWhite = false;
    int alpha = 0;  // 0 none, else the EXTRASAMPLE_ kind of the alpha sample
    std::vector<std::uint8_t> paletteRgb;  // 3 bytes an entry, rounded to 8 bits
};

const char* photometricName(std::uint16_t p) {
    switch (p) {
        case PHOTOMETRIC_SEPARATED: return "CMYK";
        case PHOTOMETRIC_YCBCR: return "YCbCr (without JPEG compression)";
        case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB: case PHOTOMETRIC_ITULAB: return "CIE L*a*b*";
        case PHOTOMETRIC_LOGL: case PHOTOMETRIC_LOGLUV: return "LogLuv";
        case PHOTOMETRIC_MASK: return "transparency mask";
        case PHOTOMETRIC_CFA: return "colour filter array (raw)";
        default: return nullptr;
    }
}

Layout readLayout(TIFF* tif, const std::string& name) {
    Layout l;
    std::uint16_t compression = COMPRESSION_NONE, photometric = 0, planar = PLANARCONFIG_CONTIG,
                  sampleFormat = SAMPLEFORMAT_UINT, bits = 1, samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) refuse(name, "the TIFF has no PhotometricInterpretation");

    switch (compression) {
        case COMPRESSION_NONE: case COMPRESSION_CCITTRLE: case COMPRESSION_CCITTFAX3: case COMPRESSION_CCITTFAX4:
        case COMPRESSION_LZW: case COMPRESSION_JPEG: case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS: break;
        case COMPRESSION_OJPEG: refuse(name, "old-style JPEG compression in a TIFF is not supported");
        default: refuse(name, "TIFF compression " + std::to_string(compression) + " is not supported");
    }
    if (sampleFormat == SAMPLEFORMAT_IEEEFP) refuse(name, "floating-point TIFF samples are not supported");
    if (sampleFormat != SAMPLEFORMAT_UINT) refuse(name, "signed or complex TIFF samples are not supported");
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // libjpeg turns YCbCr into RGB.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE: l.minIsWhite = true; [[fallthrough]];
        case PHOTOMETRIC_MINISBLACK: l.colours = 1; break;
        case PHOTOMETRIC_PALETTE: l.colours = 1, l.palette = true; break;
        case PHOTOMETRIC_RGB: l.colours = 3; break;
        default: {
            const char* kind = photometricName(photometric);
            refuse(name, kind ? std::string(kind) + " TIFF is not supported"
                              : "TIFF colour space " + std::to_string(photometric) + " is not supported");
        }
    }
    if (samples > 1 && planar != PLANARCONFIG_CONTIG) refuse(name, "TIFF with separate colour planes is not supported");
    if (samples < l.colours) refuse(name, "the TIFF has fewer samples a pixel than its colour space needs");
    const bool bitsAllowed = bits == 8 || bits == 16 || (l.colours == 1 && (bits == 1 || bits == 2 || bits == 4));
    if (!bitsAllowed || (l.palette && bits == 16))
        refuse(name, std::to_string(bits) + "-bit " + (l.palette ? "palette " : l.colours == 3 ? "RGB " : "grey ") +
                         "TIFF is not supported");
    l.bits = bits;
    l.samples = samples;

    std::uint16_t extras = 0;
    std::uint16_t* kinds = nullptr;
    if (samples > l.colours && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0 &&
        (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA))
        l.alpha = kinds[0];
    if (l.palette) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) refuse(name, "the palette TIFF has no colour map");
        // As libtiff's own RGBA reading takes a colour map: its top 8 bits
        // (writers store v * 256 or v * 257), or the entries as they are when
        // none is above 255 (a writer that stored 8-bit values).
        const std::size_t entries = std::size_t(1) << bits;
        bool eightBit = true;
        for (std::size_t i = 0; i < entries; ++i) eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
        const int shift = eightBit ? 0 : 8;
        for (std::size_t i = 0; i < entries; ++i)
            l.paletteRgb.insert(l.paletteRgb.end(), {std::uint8_t(r[i] >> shift), std::uint8_t(g[i] >> shift),
                                                     std::uint8_t(b[i] >> shift)});
    }
    return l;
}

// Converts `count` pixels of a decoded row (or a tile's row) into BGRA.
class RowConverter {
public:
    explicit RowConverter(const Layout& l) : l_(l) {
        const unsigned top = (1u << (l.bits == 16 ? 8 : l.bits)) - 1;
        for (unsigned v = 0; v <= top && l.bits < 16; ++v) {
            const unsigned level = l.minIsWhite ? top - v : v;
            scale_[v] = std::uint8_t((level * 255 + top / 2) / top);
        }
    }

    void operator()(const std::uint8_t* src, std::size_t count, std::uint8_t* out) const {
        for (std::size_t x = 0; x < count; ++x, out += 4) {
            std::uint32_t s[4] = {0, 0, 0, 0};  // colours then alpha, at their own depth
            const std::size_t first = x * l_.samples;
            const unsigned n = l_.colours + (l_.alpha ? 1 : 0);
            for (unsigned c = 0; c < n; ++c) s[c] = sample(src, first + c);
            if (l_.palette) {
                const std::uint8_t* p = l_.paletteRgb.data() + std::size_t(s[0]) * 3;
                out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
                continue;
            }
            const std::uint32_t max = l_.bits == 16 ? 65535 : (1u << l_.bits) - 1;
            if (l_.alpha == EXTRASAMPLE_ASSOCALPHA) {
                const std::uint32_t a = s[l_.colours];
                for (unsigned c = 0; c < l_.colours; ++c)
                    s[c] = a == 0 ? 0 : std::min(max, (s[c] * max + a / 2) / a);
            }
            std::uint8_t v[4];
            for (unsigned c = 0; c < n; ++c) {
                const bool alphaSample = c == l_.colours;
                if (l_.bits == 16) {
                    const std::uint32_t level = l_.minIsWhite && !alphaSample ? 65535 - s[c] : s[c];
                    v[c] = round16(level);
                } else if (l_.bits == 8) {
                    v[c] = l_.minIsWhite && !alphaSample ? std::uint8_t(255 - s[c]) : std::uint8_t(s[c]);
                } else {
                    v[c] = scale_[s[c]];
                }
            }
            if (l_.colours == 1)
                out[0] = out[1] = out[2] = v[0];
            else
                out[0] = v[2], out[1] = v[1], out[2] = v[0];
            out[3] = l_.alpha ? v[l_.colours] : 255;
        }
    }

private:
    std::uint32_t sample(const std::uint8_t* src, std::size_t k) const {
        switch (l_.bits) {
            case 8: return src[k];
            case 16: {
                std::uint16_t v;
                std::memcpy(&v, src + 2 * k, 2);  // libtiff gives the machine's byte order
                return v;
            }
            default: {
                const std::size_t bit = k * l_.bits;
                return (src[bit / 8] >> (8 - l_.bits - bit % 8)) & ((1u << l_.bits) - 1);
            }
        }
    }

    const Layout& l_;
    std::uint8_t scale_[256] = {};
};

// The rows of the current directory top to bottom, a strip or a row of
// tiles decoded at a time.
class PageRows {
public:
    PageRows(TIFF* tif, const Layout& l, Messages& messages, const std::string& name)
        : tif_(tif), l_(l), messages_(messages), name_(name), convert_(l_), tiled_(TIFFIsTiled(tif)) {
        if (tiled_) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows_);
            rowBytes_ = TIFFTileRowSize64(tif);
            const std::uint64_t tileBytes = TIFFTileSize64(tif);
            if (tileWidth_ == 0 || rows_ == 0 || rowBytes_ == 0 || tileBytes < rowBytes_ * rows_)
                refuse(name, "the TIFF's tiles have no size");
            // A tile's buffer is allocated before its data is read: a tile far
            // larger than the picture (real files' tiles are a few hundred pixels a
            // side) is refused rather than allocated.
            const std::uint64_t pixels = std::uint64_t(l.width) * l.height;
            if (std::uint64_t(tileWidth_) * rows_ > std::max<std::uint64_t>(4 * pixels, std::uint64_t(1) << 22))
                refuse(name, "the TIFF's tiles of " + std::to_string(tileWidth_) + " x " + std::to_string(rows_) +
                                 " pixels are far larger than the picture");
            // A row of tiles as converted, beside one tile as decoded.
            const std::uint64_t bandBytes = std::uint64_t(std::min(rows_, l.height)) * l.width * 4;
            if (tileBytes > std::numeric_limits<std::size_t>::max() / 2 ||
                bandBytes > std::numeric_limits<std::size_t>::max() / 2)
                throw std::bad_alloc();
            raw_.resize(std::size_t(tileBytes));
            band_.resize(std::size_t(bandBytes));
        } else {
            rows_ = l.height;
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_);
            rows_ = std::clamp<std::uint32_t>(rows_, 1, l.height);
            rowBytes_ = TIFFScanlineSize64(tif);
            if (rowBytes_ == 0) libraryFailure(messages, name, "reading TIFF");
            const std::uint64_t stripBytes = rowBytes_ * rows_;
            if (stripBytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
            raw_.resize(std::size_t(stripBytes));
        }
    }

    void read(std::uint8_t* top, std::ptrdiff_t stride, int count) {
        for (int r = 0; r < count; ++r, ++y_) {
            if (y_ >= l_.height) throw std::logic_error("more rows than the TIFF's height");
            if (y_ == next_) load();
            std::uint8_t* out = top + std::ptrdiff_t(r) * stride;
            const std::size_t inBand = y_ - first_;
            if (tiled_)
                std::memcpy(out, band_.data() + inBand * l_.width * 4, std::size_t(l_.width) * 4);
            else
                convert_(raw_.data() + inBand * rowBytes_, l_.width, out);
        }
    }

private:
    // The strip or the row of tiles that starts at row next_.
    void load() {
        const std::uint32_t y = next_, rows = std::min(rows_, l_.height - y);
        if (tiled_) {
            for (std::uint32_t tx = 0; tx < l_.width; tx += tileWidth_) {
                if (TIFFReadTile(tif_, raw_.data(), tx, y, 0, 0) < tmsize_t(raw_.size()))
                    libraryFailure(messages_, name_, "reading TIFF");
                const std::uint32_t columns = std::min(tileWidth_, l_.width - tx);
                for (std::uint32_t r = 0; r < rows; ++r)
                    convert_(raw_.data() + r * rowBytes_, columns, band_.data() + (std::size_t(r) * l_.width + tx) * 4);
            }
        } else {
            const tstrip_t s = TIFFComputeStrip(tif_, y, 0);
            if (TIFFReadEncodedStrip(tif_, s, raw_.data(), tmsize_t(rowBytes_ * rows)) < tmsize_t(rowBytes_ * rows))
                libraryFailure(messages_, name_, "reading TIFF");
        }
        first_ = y;
        next_ = y + rows;
    }

    TIFF* tif_;
    const Layout l_;
    Messages& messages_;
    const std::string name_;
    const RowConverter convert_;
    const bool tiled_;
    std::uint32_t tileWidth_ = 0, rows_ = 1, y_ = 0, first_ = 0, next_ = 0;
    std::uint64_t rowBytes_ = 0;
    std::vector<std::uint8_t> raw_, band_;
};

// What the current directory says besides its pixels.
void readPageMetadata(TIFF* tif, const Layout& l, Picture& picture) {
    picture.hasAlpha = l.alpha != 0;
    std::uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc &&
        iccProfileKept(static_cast<const std::uint8_t*>(icc), iccSize))
        picture.iccProfile.assign(static_cast<const std::uint8_t*>(icc), static_cast<const std::uint8_t*>(icc) + iccSize);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 2 && orientation <= 8)
        picture.exif = exifOfOrientation(orientation);
}

}  // namespace

bool looksLikeTiff(const std::uint8_t* head, std::size_t n) {
    if (n < 4) return false;
    const bool little = head[0] == 'I' && head[1] == 'I', big = head[0] == 'M' && head[1] == 'M';
    if (!little && !big) return false;
    const unsigned version = little ? head[2] | head[3] << 8 : head[2] << 8 | head[3];
    return version == 42 || version == 43;
}

namespace {

// The picture of the current directory.
Picture readPage(TIFF* tif, const std::string& name, std::uint64_t maxPixels, Messages& messages) {
    const Layout l = readLayout(tif, name);
    Picture picture;
    allocatePicture(picture, l.width, l.height, name, maxPixels);
    readPageMetadata(tif, l, picture);
    PageRows(tif, l, messages, name).read(picture.row(0), -std::ptrdiff_t(picture.stride()), picture.height());
    return picture;
}

// One picture as the current directory, its rows given top to bottom, a
// few at a time; end() ends the directory.
class PageWriter {
public:
    PageWriter(TIFF* tif, const Picture& metadata, int width, int height, bool grey, std::size_t index,
               std::size_t count, bool lzw, const Memory& memory, Messages& messages, const std::string& name)
        : tif_(tif), memory_(memory), messages_(messages), name_(name), width_(width), height_(height), grey_(grey),
          alpha_(metadata.hasAlpha) {
        const std::vector<std::uint8_t>* profile = iccProfileToWrite(metadata, grey);
        channels_ = (grey ? 1 : 3) + (alpha_ ? 1 : 0);
        tiled_ = std::uint64_t(width) * std::uint64_t(height) > (std::uint64_t(1) << 24);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels_);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // zlib, which every build's libtiff has, even where it could use
        // libdeflate: the same bytes from every build.
        if (!lzw) TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
        if (alpha_) {
            const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        if (profile) TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(profile->size()), profile->data());
        if (count > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, std::uint16_t(index), std::uint16_t(count));
        }
        const int orientation = exifOrientation(metadata.exif);
        if (orientation >= 2) TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(orientation));
        rowBytes_ = std::size_t(width) * channels_;
        if (tiled_) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
            rows_ = std::min(kTile, height);
            tile_.resize(std::size_t(kTile) * kTile * channels_);
        } else {
            // Strips of about 256 KiB, so that Deflate sees enough at once.
            rows_ = int(std::clamp<std::size_t>((std::size_t(256) << 10) / rowBytes_, 1, std::size_t(height)));
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rows_));
        }
        band_.resize(rowBytes_ * std::size_t(rows_));
    }

    // The memory it holds beside the encoded file: a strip, or a row of
    // tiles and a tile.
    static std::size_t memoryFor(int width, int height) {
        const std::size_t rowBytes = std::size_t(width) * 4;
        if (std::uint64_t(width) * std::uint64_t(height) > (std::uint64_t(1) << 24))
            return rowBytes * kTile + std::size_t(kTile) * kTile * 4;
        return std::max<std::size_t>(std::size_t(256) << 10, rowBytes);
    }

    void rows(const std::uint8_t* top, std::ptrdiff_t stride, int count) {
        for (int r = 0; r < count; ++r, ++y_) {
            if (y_ >= height_) throw std::logic_error("more rows than the TIFF's height");
            const std::uint8_t* p = top + std::ptrdiff_t(r) * stride;
            std::uint8_t* q = band_.data() + std::size_t(y_ - first_) * rowBytes_;
            for (int x = 0; x < width_; ++x, p += 4) {
                if (grey_)
                    *q++ = p[0];
                else
                    *q++ = p[2], *q++ = p[1], *q++ = p[0];
                if (alpha_) *q++ = p[3];
            }
            if (y_ + 1 - first_ == rows_ || y_ + 1 == height_) flushBand(y_ + 1 - first_);
        }
    }

    void end() {
        if (y_ != height_) throw std::logic_error("fewer rows than the TIFF's height");
        check(TIFFWriteDirectory(tif_) != 0);
    }

private:
    static constexpr int kTile = 256;

    void check(bool ok) {
        if (ok) return;
        if (memory_.failed) throw std::bad_alloc();
        libraryFailure(messages_, name_, "writing TIFF");
    }

    void flushBand(int n) {
        if (tiled_) {
            const std::size_t tileRow = std::size_t(kTile) * channels_;
            for (int tx = 0; tx < width_; tx += kTile) {
                // Past the picture's edge a tile holds zeros.
                std::fill(tile_.begin(), tile_.end(), 0);
                const std::size_t bytes = std::size_t(std::min(kTile, width_ - tx)) * channels_;
                for (int r = 0; r < n; ++r)
                    std::memcpy(tile_.data() + std::size_t(r) * tileRow,
                                band_.data() + std::size_t(r) * rowBytes_ + std::size_t(tx) * channels_, bytes);
                check(TIFFWriteTile(tif_, tile_.data(), std::uint32_t(tx), std::uint32_t(first_), 0, 0) >= 0);
            }
        } else {
            check(TIFFWriteEncodedStrip(tif_, tstrip_t(first_ / rows_), band_.data(),
                                        tmsize_t(rowBytes_ * std::size_t(n))) >= 0);
        }
        first_ += n;
    }

    TIFF* tif_;
    const Memory& memory_;
    Messages& messages_;
    const std::string& name_;
    int width_, height_;
    bool grey_, alpha_, tiled_ = false;
    unsigned channels_ = 0;
    std::size_t rowBytes_ = 0;
    int rows_ = 1, first_ = 0, y_ = 0;
    std::vector<std::uint8_t> band_, tile_;
};

// One picture as the current directory, which it ends.
void writePage(TIFF* tif, const Picture& picture, std::size_t index, std::size_t count, bool lzw,
               const Memory& memory, Messages& messages, const std::string& name) {
    PageWriter page(tif, picture, picture.width(), picture.height(), pictureIsGrey(picture), index, count, lzw,
                    memory, messages, name);
    page.rows(picture.row(0), -std::ptrdiff_t(picture.stride()), picture.height());
    page.end();
}

}  // namespace

Picture readTiff(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    Memory memory;
    memory.bytes = readWholeStream(read);  // libtiff reads it through seeks
    Messages messages;
    Handle h;
    h.tif = openTiff(memory, "rm", messages);
    if (!h.tif) libraryFailure(messages, name, "reading TIFF");
    Picture picture = readPage(h.tif, name, maxPixels, messages);
    // The further pages, not their previews (reduced images) or masks.
    std::uint64_t pixels = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
    while (TIFFReadDirectory(h.tif)) {
        std::uint32_t kind = 0;
        if (TIFFGetField(h.tif, TIFFTAG_SUBFILETYPE, &kind) && (kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK))) continue;
        Picture page = readPage(h.tif, name, maxPixels, messages);
        pixels += std::uint64_t(page.width()) * std::uint64_t(page.height());
        if (pixels > maxPixels)
            refuse(name, "its pages together are more than the limit of " + std::to_string(maxPixels) +
                             " pixels (--max-pixels)");
        picture.pages.push_back(std::move(page));
    }
    if (messages.error[0]) libraryFailure(messages, name, "reading TIFF");
    return picture;
}

void writeTiff(const WriteFn& write, const Picture& picture, const std::string& name, bool lzw) {
    std::vector<const Picture*> pages = {&picture};
    std::uint64_t bytes = picture.size();
    for (const Picture& page : picture.pages) pages.push_back(&page), bytes += page.size();
    Memory memory;
    Messages messages;
    Handle h;
    h.tif = openTiff(memory, bytes > (std::uint64_t(1) << 31) ? "w8" : "w", messages);
    if (!h.tif) libraryFailure(messages, name, "writing TIFF");
    for (std::size_t i = 0; i < pages.size(); ++i)
        writePage(h.tif, *pages[i], i, pages.size(), lzw, memory, messages, name);
    TIFFClose(h.tif);
    h.tif = nullptr;
    if (memory.failed) throw std::bad_alloc();
    write(memory.bytes.data(), memory.bytes.size());
}

namespace {

// The rows of a TIFF of one page, a strip or a row of tiles decoded at a
// time; the file is held, its pixels are not.
class TiffRowReader : public RowReader {
public:
    TiffRowReader(const ReadFn& read, const std::string& name) : name_(name) { memory_.bytes = readWholeStream(read); }

    // False when the file is read whole: more than one page, or anything
    // the whole reader is to report in its own words.
    bool open(std::uint64_t maxPixels) {
        h_.tif = openTiff(memory_, "rm", messages_);
        if (!h_.tif) return false;
        while (TIFFReadDirectory(h_.tif)) {
            std::uint32_t kind = 0;
            if (!TIFFGetField(h_.tif, TIFFTAG_SUBFILETYPE, &kind) || !(kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)))
                return false;
        }
        if (messages_.error[0] || !TIFFSetDirectory(h_.tif, 0)) return false;
        const Layout l = readLayout(h_.tif, name_);
        checkPictureSize(std::int64_t(l.width), std::int64_t(l.height), name_, maxPixels);
        width_ = int(l.width), height_ = int(l.height);
        grey_ = l.colours == 1 && !l.palette;
        readPageMetadata(h_.tif, l, metadata_);
        rows_.emplace(h_.tif, l, messages_, name_);
        return true;
    }

    void read(std::uint8_t* top, std::ptrdiff_t stride, int count) override { rows_->read(top, stride, count); }

    bool finish() override {
        if (messages_.error[0]) libraryFailure(messages_, name_, "reading TIFF");
        return false;
    }

private:
    std::string name_;
    Memory memory_;
    Messages messages_;
    Handle h_;
    std::optional<PageRows> rows_;
};

// Rows into a TIFF of one page, encoded in memory and written out whole
// at the end, as writeTiff writes it.
class TiffRowWriter : public RowWriter {
public:
    TiffRowWriter(const WriteFn& write, const Picture& metadata, int width, int height, bool grey, bool lzw,
                  const std::string& name)
        : write_(write), name_(name) {
        const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4;
        h_.tif = openTiff(memory_, bytes > (std::uint64_t(1) << 31) ? "w8" : "w", messages_);
        if (!h_.tif) libraryFailure(messages_, name, "writing TIFF");
        page_.emplace(h_.tif, metadata, width, height, grey, 0, 1, lzw, memory_, messages_, name_);
    }
    void write(const std::uint8_t* top, std::ptrdiff_t stride, int count) override { page_->rows(top, stride, count); }
    void finish() override {
        page_->end();
        TIFFClose(h_.tif);
        h_.tif = nullptr;
        if (memory_.failed) throw std::bad_alloc();
        write_(memory_.bytes.data(), memory_.bytes.size());
    }

private:
    WriteFn write_;
    std::string name_;
    Memory memory_;
    Messages messages_;
    Handle h_;
    std::optional<PageWriter> page_;
};

}  // namespace

std::unique_ptr<RowReader> readTiffRows(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    auto reader = std::make_unique<TiffRowReader>(read, name);
    if (!reader->open(maxPixels)) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> writeTiffRows(const WriteFn& write, const Picture& metadata, int width, int height,
                                         bool grey, bool lzw, const std::string& name) {
    return std::make_unique<TiffRowWriter>(write, metadata, width, height, grey, lzw, name);
}

std::size_t tiffRowWriterMemory(int width, int height) { return PageWriter::memoryFor(width, height); }

}  // namespace pixhost
