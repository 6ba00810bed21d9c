// A contact sheet: every picture of a gallery as a labelled thumbnail.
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
