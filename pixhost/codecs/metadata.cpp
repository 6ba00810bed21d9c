// The ICC profile's header and EXIF's orientation, read strictly: every
// offset and count is checked against the bytes that are there before it is
// followed, in 64-bit arithmetic, so that no EXIF can lead a read astray.
#include "metadata.h"

#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pixhost {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShort = 3;

// A TIFF structure's integers in its own byte order.
struct Tiff {
    const std::vector<std::uint8_t>& bytes;
    bool bigEndian;

    std::uint16_t u16(std::uint64_t at) const {
        const std::uint8_t* p = bytes.data() + at;
        return bigEndian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(std::uint64_t at) const {
        const std::uint8_t* p = bytes.data() + at;
        return bigEndian ? be32(p)
                         : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
};

struct OrientationEntry {
    std::size_t value;  // where its SHORT value lies
    bool bigEndian;
    int orientation;
};

std::optional<OrientationEntry> findOrientation(const std::vector<std::uint8_t>& exif) {
    const std::uint64_t size = exif.size();
    if (size < 8) return std::nullopt;
    bool bigEndian;
    if (exif[0] == 'M' && exif[1] == 'M')
        bigEndian = true;
    else if (exif[0] == 'I' && exif[1] == 'I')
        bigEndian = false;
    else
        return std::nullopt;
    const Tiff tiff{exif, bigEndian};
    if (tiff.u16(2) != 42) return std::nullopt;
    // The first IFD: its count, 12 bytes an entry, and the next IFD's offset.
    const std::uint64_t ifd = tiff.u32(4);
    if (ifd < 8 || ifd + 2 > size) return std::nullopt;
    const std::uint64_t count = tiff.u16(ifd);
    if (ifd + 2 + 12 * count + 4 > size) return std::nullopt;
    std::optional<OrientationEntry> found;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + 2 + 12 * i;
        if (tiff.u16(entry) != kOrientationTag) continue;
        if (found) return std::nullopt;  // two of them: neither is trusted
        if (tiff.u16(entry + 2) != kShort || tiff.u32(entry + 4) != 1) return std::nullopt;
        const int value = tiff.u16(entry + 8);
        if (value < 1 || value > 8) return std::nullopt;
        found = OrientationEntry{std::size_t(entry + 8), bigEndian, value};
    }
    return found;
}

}  // namespace

IccSpace iccProfileSpace(const std::uint8_t* profile, std::size_t size) {
    // The header is 128 bytes and the tag count follows it.
    if (size < 132 || be32(profile) != size || std::memcmp(profile + 36, "acsp", 4) != 0) return IccSpace::Other;
    if (std::memcmp(profile + 16, "RGB ", 4) == 0) return IccSpace::Rgb;
    if (std::memcmp(profile + 16, "GRAY", 4) == 0) return IccSpace::Grey;
    return IccSpace::Other;
}

bool iccProfileKept(const std::uint8_t* profile, std::size_t size) {
    return iccProfileSpace(profile, size) != IccSpace::Other;
}

std::string iccSpaceName(const std::uint8_t* profile, std::size_t size) {
    if (size < 132 || be32(profile) != size || std::memcmp(profile + 36, "acsp", 4) != 0) return std::string();
    std::string space(reinterpret_cast<const char*>(profile + 16), 4);
    while (!space.empty() && space.back() == ' ') space.pop_back();
    return space == "GRAY" ? "grey" : space;
}

bool pictureIsGrey(const Picture& picture) {
    const std::vector<std::uint8_t>& icc = picture.iccProfile;
    if (!icc.empty() && iccProfileSpace(icc.data(), icc.size()) == IccSpace::Rgb) return false;
    return pixelsAreGrey(picture.data(), picture.size());
}

bool pixelsAreGrey(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
#ifdef __SSE2__
    // Each byte against the one after it: blue = green and green = red in
    // the low two bytes of every pixel.
    for (; i + 64 <= n; i += 64) {
        int same = 0xFFFF;
        for (std::size_t k = 0; k < 64; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
            same &= _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_srli_epi32(v, 8)));
        }
        if ((same & 0x3333) != 0x3333) return false;
    }
#endif
    for (; i < n; i += 4)
        if (p[i] != p[i + 1] || p[i + 1] != p[i + 2]) return false;
    return true;
}

const std::vector<std::uint8_t>* iccProfileToWrite(const Picture& picture, bool grey) {
    const std::vector<std::uint8_t>& icc = picture.iccProfile;
    if (icc.empty()) return nullptr;
    return iccProfileSpace(icc.data(), icc.size()) == (grey ? IccSpace::Grey : IccSpace::Rgb) ? &icc : nullptr;
}

int exifOrientation(const std::vector<std::uint8_t>& exif) {
    const auto entry = findOrientation(exif);
    return entry ? entry->orientation : 0;
}

bool resetExifOrientation(std::vector<std::uint8_t>& exif) {
    const auto entry = findOrientation(exif);
    if (!entry) return false;
    exif[entry->value] = entry->bigEndian ? 0 : 1;
    exif[entry->value + 1] = entry->bigEndian ? 1 : 0;
    return true;
}

}  // namespace pixhost
