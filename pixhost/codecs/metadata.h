// What a picture file says of its pixels besides the pixels: the ICC colour
// profile, and EXIF with its orientation. The readers keep them in the
// Picture and the writers put them back where their format holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pixels.h"

namespace pixhost {

// Whether a profile can describe the picture's RGB pixels: a whole ICC
// profile (its header's size is its own, with the 'acsp' signature) whose
// data colour space is RGB. A grey or CMYK profile cannot, once the pixels
// are RGB, and is dropped.
bool iccProfileFitsRgb(const std::uint8_t* profile, std::size_t size);

// iccProfileFitsRgb, with a note on standard error naming the file when a
// whole profile of another colour space (grey, CMYK, Lab...) is dropped.
bool keepsRgbProfile(const std::uint8_t* profile, std::size_t size, const std::string& file);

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
