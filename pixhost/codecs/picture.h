// Picture files: PNG (libpng; animated PNG too), JPEG (libjpeg-turbo), TIFF
// (libtiff), WebP (libwebp), GIF (giflib, read only), HEIF and AVIF (libheif,
// Linux only), BMP and PNM, read by their
// content and streamed, never read whole; written by the format asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pixels.h"

#include "task_runner.h"

namespace pixhost {

// Each is read and written, but for HEIF and GIF, which are read only.
enum class Format { Png, Bmp, Jpeg, Pnm, Tiff, Webp, Gif, Heif, Avif };

// The format a file name's ending names (.png, .bmp, .jpg, .jpeg, .tif,
// .tiff, .webp, .gif, .pnm, .ppm, .pgm, .pbm, .pam, .heic, .heif, .avif), if
// any.
std::optional<Format> formatOfName(const std::string& path);
// The format a --format word names (png, bmp, jpeg, jpg, tiff, tif, webp,
// gif, pnm, ppm, pgm, pam, heic, heif, avif), if any.
std::optional<Format> formatOfWord(const std::string& word);
// The format's own word of those (png, bmp, jpeg, tiff, webp, gif, pnm, heif,
// avif).
const char* formatWord(Format format);
const char* extensionOf(Format format);
// The format a picture read as `input` is written in unless told
// otherwise: its own, but PNG for a GIF, which is not written.
Format outputFormatOf(Format input);
// Whether the format holds every frame of an animation (`animated`) or
// every page of a multi-page file, as written.
bool formatKeepsFrames(Format format, bool animated);
// Why GIF output is refused, and what to write instead.
std::string gifNotWritten();

// The largest picture the build reads unless told otherwise: one that this
// build can hold and filter.
std::uint64_t defaultMaxPixels();

// Reads a picture from its first byte; its format comes from its signature.
Picture decodePicture(const ReadFn& read, const std::string& name, std::uint64_t maxPixels,
                      Format* format = nullptr);
// PNG output's level: a zlib level, 0 to 9, or kChosenPngLevel, each strip
// of rows taking the fastest level that its trial finds no larger than
// level 6. Unless told otherwise, the choice: the best size for its speed,
// as measured in docs/performance.md ("PNG levels").
constexpr int kChosenPngLevel = 10;
constexpr int kDefaultPngLevel = kChosenPngLevel;

// `quality` is JPEG's, AVIF's and lossy WebP's (`lossless`: WebP's lossless
// form instead); `pngLevel` and `runner` (which compresses a large
// PNG's strips side by side; empty: on the calling thread) are PNG's;
// `tiffLzw` makes TIFF's compression LZW rather than Deflate.
void encodePicture(const WriteFn& write, const Picture& picture, Format format, int quality,
                   const std::string& name, int pngLevel = kDefaultPngLevel, const TaskRunner& runner = {},
                   bool tiffLzw = false, bool lossless = false);

// The same on files ("-": standard input or output). writePicture goes
// through a temporary file beside `path`, so a failure never leaves a
// partial picture or the temporary file behind.
Picture readPicture(const std::string& path, std::uint64_t maxPixels, Format* format = nullptr);
void writePicture(const std::string& path, const Picture& picture, Format format, int quality = 90,
                  int pngLevel = kDefaultPngLevel, const TaskRunner& runner = {});

}  // namespace pixhost
