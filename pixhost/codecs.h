// The codecs behind picture.h, each reading from the file's first byte.
#pragma once

#include "picture.h"

namespace pixhost {

bool looksLikePng(const std::uint8_t* head, std::size_t n);
bool looksLikeJpeg(const std::uint8_t* head, std::size_t n);

Picture readPng(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
void writePng(const WriteFn& write, const Picture& picture, const std::string& name);

Picture readJpeg(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
void writeJpeg(const WriteFn& write, const Picture& picture, int quality, const std::string& name);

}  // namespace pixhost
