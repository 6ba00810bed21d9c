// What a picture file says of its pixels besides the pixels: the ICC colour
// profile, and EXIF with its orientation. The readers keep them in the
// Picture and the writers put them back where their format holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pixels.h"

namespace pixhost {

// The data colour space of a whole ICC profile (its header's size is its
// own, with the 'acsp' signature): RGB, grey, or another (CMYK, Lab, ...),
// also for bytes that are no whole profile.
enum class IccSpace { Other, Rgb, Grey };
IccSpace iccProfileSpace(const std::uint8_t* profile, std::size_t size);

// Whether the readers keep a profile: one of RGB pixels, or of grey ones,
// which describes the picture where it is written grey (pictureIsGrey).
// Others (CMYK, Lab) cannot describe the RGB pixels and are dropped.
bool iccProfileKept(const std::uint8_t* profile, std::size_t size);

// A whole profile's data colour space as messages name it ("CMYK", "Lab",
// "grey", "RGB"); empty for bytes that are no whole profile.
std::string iccSpaceName(const std::uint8_t* profile, std::size_t size);

// Whether a writer writes the picture grey (PNG colour type 0, or 4 with
// alpha; a one-component JPEG; an 8-bit BMP of a grey palette): every
// pixel's blue, green and red are equal, and its colour profile, if any,
// is not an RGB one. A grey picture with an RGB profile stays RGB, so that
// its profile still describes it. One pass over the pixels at most, which
// ends at the first pixel of colour.
bool pictureIsGrey(const Picture& picture);
// The pixel test of it on n bytes of pixels (a multiple of 4).
bool pixelsAreGrey(const std::uint8_t* pixels, std::size_t n);

// The profile a writer puts in the file it writes grey or in colour: the
// picture's own when it describes those pixels, otherwise none.
const std::vector<std::uint8_t>* iccProfileToWrite(const Picture& picture, bool grey);

// The largest ICC profile that a PNG holds as pixhost reads it: libpng's
// limit for a chunk, and for the profile it inflates.
constexpr std::size_t kMaxPngIccProfile = 8000000;

// The largest ICC profile that a JPEG holds: 255 APP2 segments of 65 519
// bytes each.
constexpr std::size_t kMaxJpegIccProfile = std::size_t(255) * 65519;
// The largest EXIF that a JPEG holds: one APP1 segment after its
// "Exif\0\0".
constexpr std::size_t kMaxJpegExif = 65533 - 6;

// The orientation that EXIF's first IFD gives (1 to 8, as EXIF numbers
// them), or 0 when there is none to trust: EXIF that is not a TIFF
// structure of either byte order, an IFD that reaches past the end, an
// Orientation entry that is not one SHORT, or one of another value, or two
// of them.
int exifOrientation(const std::vector<std::uint8_t>& exif);

// Sets the Orientation entry to 1 (stored as it is), changing no other byte;
// false, and nothing changed, when exifOrientation finds none to trust.
bool resetExifOrientation(std::vector<std::uint8_t>& exif);

// Turns the pixels as EXIF orientation 1 to 8 says (2 to 8 change them; 5
// to 8 swap the width and the height, through a second picture's memory).
// Throws std::bad_alloc.
void orientPicture(Picture& picture, int orientation);

// Shows the picture the way up its EXIF says (orientPicture) and resets the
// orientation to 1, so that the EXIF carried on still describes the pixels.
// Nothing changes without a trustworthy orientation.
void autoOrient(Picture& picture);

}  // namespace pixhost
