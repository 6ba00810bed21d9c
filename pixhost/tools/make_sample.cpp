// Draws the sample picture of the demo: a small landscape with a sun, hills,
// a checkered field and colour bars, so that every filter has edges, smooth
// gradients and saturated colours to work on.
//
//   make_sample OUT.png
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUT.png\n");
        return 2;
    }
    const int w = 320, h = 240;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double r, g, b;
            const double t = y / double(h);
            // Sky: deep blue at the top to warm orange at the horizon.
            r = 40 + 215 * t, g = 70 + 120 * t, b = 160 - 60 * t;
            const double sx = x - 230.0, sy = y - 70.0;
            const double d = std::sqrt(sx * sx + sy * sy);
            if (d < 32) r = 255, g = 230 - d, b = 90;
            else if (d < 48) r += (255 - r) * (48 - d) / 32, g += (220 - g) * (48 - d) / 48;
            const double hill1 = 150 + 18 * std::sin(x / 37.0) + 9 * std::sin(x / 11.0 + 1);
            const double hill2 = 175 + 14 * std::sin(x / 23.0 + 2);
            if (y > hill1) r = 40 + 0.2 * y, g = 110 + 0.3 * (y - hill1), b = 50;
            if (y > hill2) {
                const bool check = ((x / 16) + (y / 8)) % 2 == 0;
                r = check ? 200 : 120, g = check ? 180 : 90, b = check ? 60 : 30;
            }
            // A house with a red roof and a lit window.
            if (x >= 50 && x < 110 && y >= 120 && y < 175) r = 230, g = 225, b = 210;
            if (y >= 95 && y < 120 && std::abs(x - 80) < (y - 95) * 1.3 + 4) r = 190, g = 30, b = 30;
            if (x >= 65 && x < 80 && y >= 135 && y < 152) r = 255, g = 240, b = 120;
            if (x >= 88 && x < 100 && y >= 145 && y < 175) r = 90, g = 50, b = 20;
            // Colour bars along the bottom.
            if (y >= 220) {
                static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                               {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
                const int* c = bars[x * 8 / w];
                r = c[0], g = c[1], b = c[2];
            }
            std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
            p[0] = std::uint8_t(std::fmin(255, std::fmax(0, r)));
            p[1] = std::uint8_t(std::fmin(255, std::fmax(0, g)));
            p[2] = std::uint8_t(std::fmin(255, std::fmax(0, b)));
        }
    }
    return stbi_write_png(argv[1], w, h, 3, rgb.data(), w * 3) ? 0 : 1;
}
