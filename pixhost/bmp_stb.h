// BMP through stb_image, until the project's own strict reader takes over.
#pragma once

#include "picture.h"

namespace pixhost {

bool looksLikeBmp(const std::uint8_t* head, std::size_t n);
Picture readBmp(const ReadFn& read, const std::string& name, std::uint64_t maxPixels);
void writeBmp(const WriteFn& write, const Picture& picture);

}  // namespace pixhost
