// The codecs behind picture.h, each reading from the file's first byte.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pixels.h"
#include "rows.h"
#include "task_runner.h"

namespace pixhost {

// Runs f, keeping the message of any exception it throws in `failure`
// instead of letting it pass: the codecs' callbacks are called from C code,
// which cannot be unwound.
template <class F>
bool captured(std::string& failure, F f) {
    try {
        f();
        return true;
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    return false;
}

// The Failure for a codec's refusal: a failure of the file itself (a read
// or write error) as it is, otherwise "NAME: DOING FORMAT: MESSAGE".
[[noreturn]] inline void codecFailure(const std::string& ioFailure, const std::string& name, const std::string& doing,
                                      const char* message) {
    if (!ioFailure.empty()) throw Failure(1, ioFailure.rfind(name, 0) == 0 ? ioFailure : name + ": " + ioFailure);
    throw Failure(1, name + ": " + doing + ": " + message);
}

// The metadata rules of metadata.h, with a note (files.h) for a profile
// left out: a reader's of a colour space that cannot describe the RGB
// pixels (CMYK, Lab), naming the file read; a writer's grey profile of a
// picture that is written in colour, naming the file written.
bool iccProfileKept(const std::uint8_t* profile, std::size_t size, const std::string& file);
const std::vector<std::uint8_t>* iccProfileToWrite(const Picture& picture, bool grey, const std::string& file);

// The whole stream from where it is, for the codecs whose library takes a
// file at once.
std::vector<std::uint8_t> readWholeStream(const ReadFn& read);

bool looksLikePng(const std::uint8_t* head, std::size_t n);
bool looksLikeJpeg(const std::uint8_t* head, std::size_t n);

Picture readPng(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
// Through png_writer.h; a level outside 0 to 9 is a usage error (status 2).
void writePng(const WriteFn& write, const Picture& picture, const std::string& name, int level,
              const TaskRunner& runner);

Picture readJpeg(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);

// The row readers and writers of rows.h: none for an interlaced PNG or a
// progressive JPEG.
std::unique_ptr<RowReader> readPngRows(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
std::unique_ptr<RowWriter> writePngRows(const WriteFn& write, const Picture& metadata, int width, int height,
                                        bool grey, const RowWriterOptions& options, const std::string& name);
std::unique_ptr<RowReader> readJpegRows(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
std::unique_ptr<RowWriter> writeJpegRows(const WriteFn& write, const Picture& metadata, int width, int height,
                                         bool grey, int quality, const std::string& name);
void writeJpeg(const WriteFn& write, const Picture& picture, int quality, const std::string& name);

// "II" or "MM" and 42 (TIFF) or 43 (BigTIFF).
bool looksLikeTiff(const std::uint8_t* head, std::size_t n);
Picture readTiff(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
// Deflate, or LZW when `lzw`, with the horizontal predictor either way.
void writeTiff(const WriteFn& write, const Picture& picture, const std::string& name, bool lzw = false);
// The rows of a TIFF of one page (none for more pages, or a file that the
// whole reader is to report on); the file itself is held in memory.
std::unique_ptr<RowReader> readTiffRows(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
// Rows into the bytes writeTiff writes, encoded in memory and written at
// the end; the memory it holds beside that file.
std::unique_ptr<RowWriter> writeTiffRows(const WriteFn& write, const Picture& metadata, int width, int height,
                                         bool grey, bool lzw, const std::string& name);
std::size_t tiffRowWriterMemory(int width, int height);

// HEIF (HEIC) and AVIF: an ftyp box of one of their brands. Builds without
// libheif tell them and refuse them by name (heifSupported() false).
bool looksLikeHeif(const std::uint8_t* head, std::size_t n);
bool looksLikeAvif(const std::uint8_t* head, std::size_t n);
bool heifSupported();
Picture readHeif(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
// Whether libheif has an AV1 encoder here; writeAvif refuses without one.
bool avifWritable();
void writeAvif(const WriteFn& write, const Picture& picture, int quality, const std::string& name);

// "RIFF", a size and "WEBP".
bool looksLikeWebp(const std::uint8_t* head, std::size_t n);
Picture readWebp(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
// Lossy at `quality` (1 to 100), or lossless; an animation as an animated WebP.
void writeWebp(const WriteFn& write, const Picture& picture, int quality, bool lossless, const std::string& name);

// "GIF87a" or "GIF89a". Read only: every frame, as a browser composes it.
bool looksLikeGif(const std::uint8_t* head, std::size_t n);
Picture readGif(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);

}  // namespace pixhost
