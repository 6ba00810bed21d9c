// A contact sheet: the previews of a gallery, each with its label, laid out
// as they are (they are drawn already scaled down).
#pragma once

#include <string>
#include <vector>

#include "picture.h"

namespace pixhost {

struct SheetEntry {
    std::string label;
    Picture picture;
};

Picture contactSheet(const std::vector<SheetEntry>& entries);

}  // namespace pixhost
