// Pictures as the tests write them down: 4 bytes a pixel, red, green, blue,
// alpha, top row first; and the conversions from and to the program's
// Picture, whatever its layout in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "pixels.h"

namespace pixhost::fixtures {

struct RgbaPixels {
    int width = 0, height = 0;
    bool hasAlpha = false;
    std::vector<std::uint8_t> rgba;
};

inline RgbaPixels rgbaOf(const Picture& p) {
    RgbaPixels out{p.width(), p.height(), p.hasAlpha, {}};
    out.rgba.reserve(p.size());
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const std::uint8_t* q = p.at(x, y);
            out.rgba.insert(out.rgba.end(), {q[2], q[1], q[0], q[3]});
        }
    return out;
}

inline Picture pictureOf(const RgbaPixels& p) {
    Picture out;
    out.allocate(p.width, p.height);
    out.hasAlpha = p.hasAlpha;
    const std::uint8_t* s = p.rgba.data();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x, s += 4) {
            std::uint8_t* q = out.at(x, y);
            q[0] = s[2], q[1] = s[1], q[2] = s[0], q[3] = s[3];
        }
    return out;
}

}  // namespace pixhost::fixtures
