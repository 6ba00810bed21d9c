// GIF through giflib, read only: writing GIF means cutting the colours to
// 256, which no filter's result should suffer silently. The file is read
// into memory, then record by record: every frame is drawn onto the canvas
// (the logical screen) as a browser shows it, with its own or the global
// colour table, its transparent colour, interlaced or not, and the previous
// frame's disposal (none, restore to the background, which browsers take
// as transparent, or restore to what was there before). Each frame is the
// whole canvas as it shows, for its delay (in hundredths of a second in the
// file); the NETSCAPE2.0 loop count is the number of repeats after the
// first play (absent: the animation plays once). The canvas and each new
// frame are checked against the limit before any pixel of theirs is
// allocated.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "codecs.h"

namespace pixhost {
namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& why) { throw Failure(1, name + ": " + why); }

struct Memory {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
};

int onRead(GifFileType* gif, GifByteType* dst, int n) {
    auto* m = static_cast<Memory*>(gif->UserData);
    const std::size_t k = std::min(std::size_t(n < 0 ? 0 : n), m->bytes.size() - m->at);
    std::memcpy(dst, m->bytes.data() + m->at, k);
    m->at += k;
    return int(k);
}

struct Handle {
    GifFileType* gif = nullptr;
    ~Handle() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

[[noreturn]] void gifFailure(int error, const std::string& name) {
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
    if (error == D_GIF_ERR_READ_FAILED) refuse(name, "the GIF is truncated");
    const char* message = GifErrorString(error);
    refuse(name, std::string("reading GIF: ") + (message ? message : "the file is malformed"));
}

// What a frame's Graphic Control Extension says of it.
struct Control {
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay = 0;  // hundredths of a second
    int transparent = NO_TRANSPARENT_COLOR;
};

// The canvas region of a frame, clipped to the canvas.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

void clear(Picture& canvas, const Rect& r) {
    for (int y = r.top; y < r.bottom; ++y)
        std::memset(canvas.row(y) + std::size_t(r.left) * 4, 0, std::size_t(r.right - r.left) * 4);
}

// The row of the frame that an interlaced frame stores as its row k: four
// passes, every 8th row from 0, every 8th from 4, every 4th from 2, every
// 2nd from 1.
int interlacedRow(int k, int height) {
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = kStart[pass] < height ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (k < rows) return kStart[pass] + k * kStep[pass];
        k -= rows;
    }
    return height;
}

}  // namespace

bool looksLikeGif(const std::uint8_t* head, std::size_t n) {
    return n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

Picture readGif(const ReadFn& read, const std::string& name, std::uint64_t maxPixels) {
    const std::vector<std::uint8_t> file = readWholeStream(read);
    Memory memory{file};
    int error = 0;
    Handle h;
    h.gif = DGifOpen(&memory, onRead, &error);
    if (!h.gif) gifFailure(error, name);
    GifFileType* gif = h.gif;
    const int width = gif->SWidth, height = gif->SHeight;
    checkPictureSize(width, height, name, maxPixels);
    const std::uint64_t canvasPixels = std::uint64_t(width) * std::uint64_t(height);

    Picture canvas, saved;  // saved: the canvas before a frame to be restored after it
    allocatePicture(canvas, width, height, name, maxPixels);
    std::memset(canvas.data(), 0, canvas.size());
    std::vector<Picture> frames;
    std::vector<GifPixelType> line;
    Control control, last;
    Rect lastRect;
    bool transparency = false, loopsSeen = false;
    int loops = 1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            // A file that ends where a record would start, after a frame,
            // only lacks its trailer: its frames are whole.
            if (gif->Error == D_GIF_ERR_READ_FAILED && memory.at == file.size() && !frames.empty()) break;
            gifFailure(gif->Error, name);
        }
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) gifFailure(gif->Error, name);
            bool netscape = false;
            if (block && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    control = {gcb.DisposalMode, gcb.DelayTime, gcb.TransparentColor};
            }
            if (block && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11 &&
                (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0))
                netscape = true;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) gifFailure(gif->Error, name);
                if (netscape && block && block[0] >= 3 && block[1] == 1 && !loopsSeen) {
                    const int repeats = block[2] | block[3] << 8;
                    loops = repeats == 0 ? 0 : std::min(repeats + 1, 65535);
                    loopsSeen = true;
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) refuse(name, "reading GIF: the file is malformed");
        if (DGifGetImageDesc(gif) == GIF_ERROR) gifFailure(gif->Error, name);
        if ((frames.size() + 1) * canvasPixels > maxPixels)
            refuse(name, "its frames together are more than the limit of " + std::to_string(maxPixels) +
                             " pixels (--max-pixels)");
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map) refuse(name, "reading GIF: frame " + std::to_string(frames.size() + 1) + " has no colour table");

        // The previous frame's disposal, then this one drawn.
        if (last.disposal == DISPOSE_BACKGROUND) clear(canvas, lastRect);
        if (last.disposal == DISPOSE_PREVIOUS) canvas = saved;
        if (control.disposal == DISPOSE_PREVIOUS) saved = canvas;
        const Rect rect{std::min(d.Left, width), std::min(d.Top, height), std::min(d.Left + d.Width, width),
                        std::min(d.Top + d.Height, height)};
        if (control.transparent != NO_TRANSPARENT_COLOR) transparency = true;
        line.resize(std::size_t(std::max(d.Width, 1)));
        for (int stored = 0; stored < d.Height; ++stored) {
            if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) gifFailure(gif->Error, name);
            const int row = d.Top + (d.Interlace ? interlacedRow(stored, d.Height) : stored);
            if (row >= rect.bottom) continue;
            std::uint8_t* out = canvas.row(row) + std::size_t(rect.left) * 4;
            for (int x = rect.left; x < rect.right; ++x, out += 4) {
                const int index = line[std::size_t(x - d.Left)];
                if (index == control.transparent) continue;
                if (index < map->ColorCount) {
                    const GifColorType& c = map->Colors[index];
                    out[0] = c.Blue, out[1] = c.Green, out[2] = c.Red;
                } else {
                    out[0] = out[1] = out[2] = 0;  // past the table: black, as browsers draw it
                }
                out[3] = 255;
            }
        }
        frames.push_back(canvas);
        frames.back().delayMs = control.delay * 10;
        last = control;
        lastRect = rect;
        control = Control();
    }
    if (frames.empty()) refuse(name, "the GIF has no picture");

    bool alpha = transparency;
    for (const Picture& f : frames)
        for (std::size_t i = 3; i < f.size() && !alpha; i += 4) alpha = f.data()[i] != 255;
    Picture picture = std::move(frames[0]);
    picture.animated = frames.size() > 1;
    picture.loops = loops;
    picture.hasAlpha = alpha;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        frames[i].animated = true;
        frames[i].hasAlpha = alpha;
        picture.pages.push_back(std::move(frames[i]));
    }
    return picture;
}

}  // namespace pixhost
