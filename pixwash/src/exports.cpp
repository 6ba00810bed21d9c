// The export table: a thin layer over resolveBitmap and the passes.
#include "passes.h"

#if defined(_WIN32)
#define PIXWASH_EXPORT extern "C"
#define PIXWASH_CDECL __cdecl
#else
#define PIXWASH_EXPORT extern "C" __attribute__((visibility("default")))
#define PIXWASH_CDECL
#endif

using pixwash::BitmapView;
using pixwash::resolveBitmap;

#define PIXWASH_FILTER(Name, pass)                                   \
    PIXWASH_EXPORT std::int32_t PIXWASH_CDECL Name(std::int32_t id) { \
        const auto view = resolveBitmap(id);                         \
        if (!view) return 0;                                         \
        pixwash::pass(*view);                                        \
        return 1;                                                    \
    }

PIXWASH_EXPORT std::int32_t PIXWASH_CDECL Brighten(std::int32_t id, std::int32_t amount) {
    const auto view = resolveBitmap(id);
    if (!view) return 0;
    pixwash::brighten(*view, amount);
    return 1;
}

PIXWASH_EXPORT std::int32_t PIXWASH_CDECL Darken(std::int32_t id, std::int32_t amount) {
    const auto view = resolveBitmap(id);
    if (!view) return 0;
    pixwash::darken(*view, amount);
    return 1;
}

PIXWASH_EXPORT std::int32_t PIXWASH_CDECL Frost(std::int32_t id, std::int32_t copyCount) {
    const auto view = resolveBitmap(id);
    if (!view) return 0;
    pixwash::frost(*view, copyCount, pixwash::runtimeRandom());
    return 1;
}

PIXWASH_FILTER(Emboss, emboss)
PIXWASH_FILTER(Grayscale, grayscale)
PIXWASH_FILTER(Hcontrast, hcontrast)
PIXWASH_FILTER(Invert, invert)
PIXWASH_FILTER(Monochrome, monochrome)
PIXWASH_FILTER(Sepia, sepia)
PIXWASH_FILTER(Sharpen, sharpen)
PIXWASH_FILTER(Soften, soften)

#if defined(_WIN32)
// The library needs no set-up or tear-down: success for every reason.
extern "C" int __stdcall DllMain(void* /*module*/, unsigned long /*reason*/, void* /*reserved*/) { return 1; }
#endif
