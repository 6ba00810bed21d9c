// Writes the test pictures and checks decoded ones, on either build:
//   make_test_pictures fixtures DIR       every fixture as DIR/NAME, with
//                                         DIR/NAME.rgba for exact pixels and
//                                         DIR/list.txt: NAME valid|hostile
//   make_test_pictures compare PICTURE EXPECTED.rgba
//   make_test_pictures flat-png W H rgb|grey-alpha OUT
//   make_test_pictures photo-jpeg W H baseline|progressive|grey OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "picture.h"
#include "picture_fixtures.h"

using namespace pixhost;

namespace {

// One check after the write is enough: a stream that failed to open stays failed, so a missing
// directory ends in the same error.
void save(const std::string& path, const void* data, std::size_t n) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(n));
    if (!out) throw std::runtime_error(path + ": cannot write");
}

// Lists each fixture, but writes a pixel dump just for valid ones with tolerance 0; a lossy
// picture has no exact pixels to compare and still counts as valid in the list.
void writeFixtures(const std::string& dir) {
    std::ofstream list(dir + "/list.txt", std::ios::binary);
    for (const auto& f : fixtures::allFixtures()) {
        save(dir + "/" + f.name, f.bytes.data(), f.bytes.size());
        if (f.valid && f.tolerance == 0) {
            std::string raw = "RGBA";
            // The dump's header is 13 bytes: "RGBA", width and height as little-endian 32-bit
            // numbers, and a byte for alpha. The pixels follow, four bytes each, so a 13 x 11
            // picture gives 13 + 572 = 585 bytes. compare() reads the same layout.
            for (std::uint32_t v : {std::uint32_t(f.expected.width), std::uint32_t(f.expected.height)})
                for (int s = 0; s < 32; s += 8) raw += char(v >> s);
            raw += char(f.expected.hasAlpha ? 1 : 0);
            raw.append(reinterpret_cast<const char*>(f.expected.rgba.data()), f.expected.rgba.size());
            save(dir + "/" + f.name + ".rgba", raw.data(), raw.size());
        }
        list << f.name << (f.valid ? " valid" : " hostile") << "\n";
    }
}

// Returns 0 when the pictures match and 1 at the first difference, which it prints.
int compare(const std::string& picture, const std::string& expectedPath) {
    std::ifstream in(expectedPath, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    // A dump that cannot be opened reads as an empty string and is refused here too.
    if (raw.size() < 13 || raw.compare(0, 4, "RGBA") != 0) throw std::runtime_error(expectedPath + ": not a pixel dump");
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(raw[at])) | std::uint32_t(std::uint8_t(raw[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(raw[at + 2])) << 16 | std::uint32_t(std::uint8_t(raw[at + 3])) << 24;
    };
    const int w = int(u32(4)), h = int(u32(8));
    const bool alpha = raw[12] != 0;
    const fixtures::RgbaPixels got = fixtures::rgbaOf(readPicture(picture, std::uint64_t(1) << 30));
    if (got.width != w || got.height != h) {
        std::printf("%s: %d x %d, expected %d x %d\n", picture.c_str(), got.width, got.height, w, h);
        return 1;
    }
    if (got.hasAlpha != alpha) {
        std::printf("%s: alpha %d, expected %d\n", picture.c_str(), got.hasAlpha, alpha);
        return 1;
    }
    // Width and height are known to agree by now, so index i means the same pixel and channel on
    // both sides.
    for (std::size_t i = 0; i < got.rgba.size(); ++i) {
        const std::uint8_t want = std::uint8_t(raw[13 + i]);
        // Channel 3 is compared only when the dump says the picture has alpha.
        if (got.rgba[i] != want && (alpha || i % 4 != 3)) {
            std::printf("%s: pixel %zu channel %zu is %d, expected %d\n", picture.c_str(), i / 4, i % 4,
                        got.rgba[i], want);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Exits with 0 for success, 1 for a difference or an exception, and 2 for wrong usage. The
// argument counts include the program's name, so two paths after "compare" make 4.
int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "fixtures" && argc == 3) {
            writeFixtures(argv[2]);
            return 0;
        }
        if (mode == "compare" && argc == 4) return compare(argv[2], argv[3]);
        if (mode == "flat-png" && argc == 6) {
            // A word other than "grey-alpha" gives RGB.
            fixtures::writeFlatPng(argv[5], std::uint32_t(std::atol(argv[2])), std::uint32_t(std::atol(argv[3])),
                                   std::strcmp(argv[4], "grey-alpha") == 0);
            return 0;
        }
        if (mode == "photo-jpeg" && argc == 6) {
            // Baseline colour is what remains when the word is neither "progressive" nor "grey".
            fixtures::writePhotoJpeg(argv[5], std::uint32_t(std::atol(argv[2])), std::uint32_t(std::atol(argv[3])),
                                     std::strcmp(argv[4], "progressive") == 0, std::strcmp(argv[4], "grey") == 0);
            return 0;
        }
        std::fprintf(stderr, "usage: make_test_pictures fixtures DIR | compare PICTURE EXPECTED.rgba |\n"
                             "       flat-png W H rgb|grey-alpha OUT | photo-jpeg W H baseline|progressive|grey OUT\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_test_pictures: %s\n", e.what());
        return 1;
    }
}
