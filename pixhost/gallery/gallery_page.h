// The gallery's index.html: an even grid of the original and every result
// with its name, argument and description, a before-and-after view of each
// result at 1:1 over a choice of regions, and the run's figures in one line
// at the foot. Plain HTML and CSS with a little script of its own: nothing
// is fetched but the gallery's own pictures, and it works from file://.
#pragma once

#include <string>
#include <vector>

#include "reduction.h"

namespace pixhost {

// Text for HTML: the characters that mean something there escaped, and any
// byte that is not part of UTF-8 (or a control character) shown as \xHH, so
// that a page that declares UTF-8 holds nothing else.
std::string htmlText(const std::string& s);

struct PageStep {
    std::string file;         // the pictures' names: FILE.ext, FILE-preview.png, FILE-crop-N.png
    std::string name;         // "Brighten", or "Original"
    std::string argument;     // "60", or empty
    std::string description;  // the filter's one line
    double seconds = 0;       // its pass over the whole picture
};

struct PageContent {
    std::string title;            // the input's file name
    std::string extension;        // of the full-size pictures: ".png" or ".jpg"
    std::string about;            // "4000 × 3000 pixels · JPEG"
    std::string foot;             // the run's figures
    bool alpha = false;           // previews over a checkerboard
    Size preview{};               // every preview's size
    Size crop{};                  // every crop's size
    std::vector<Region> regions;  // on the picture as shown (upright)
    Size shown{};                 // the picture's size as shown
    std::vector<PageStep> steps;  // the original first
};

std::string galleryPage(const PageContent& page);

}  // namespace pixhost
