// The export table: a thin layer over resolveBitmap and the passes, one
// export for each filter of the list.
#include <type_traits>

#include "passes.h"
#include "pixwash.h"

#if defined(_WIN32)
#define PIXWASH_EXPORT extern "C"
#define PIXWASH_CDECL __cdecl
#else
#define PIXWASH_EXPORT extern "C" __attribute__((visibility("default")))
#define PIXWASH_CDECL
#endif

// pixwash.h declares every export of the list, as the list has it.
#define PIXWASH_CHECK_PROTOTYPE(Name, ...) static_assert(std::is_same_v<decltype(&::Name), PixwashFilter>);
#define PIXWASH_CHECK_PROTOTYPE_WITH_ARGUMENT(Name, ...) \
    static_assert(std::is_same_v<decltype(&::Name), PixwashFilterWithArgument>);
PIXWASH_FILTERS(PIXWASH_CHECK_PROTOTYPE, PIXWASH_CHECK_PROTOTYPE_WITH_ARGUMENT)

#define PIXWASH_DEFINE_EXPORT(Name, pass, ...)                                  \
    PIXWASH_EXPORT std::int32_t PIXWASH_CDECL Name(std::int32_t objectId) {     \
        const auto view = pixwash::resolveBitmap(objectId);                     \
        if (!view) return 0;                                                    \
        pixwash::pass(*view);                                                   \
        return 1;                                                               \
    }
#define PIXWASH_DEFINE_EXPORT_WITH_ARGUMENT(Name, pass, ordinal, argument, ...)                      \
    PIXWASH_EXPORT std::int32_t PIXWASH_CDECL Name(std::int32_t objectId, std::int32_t argument) {   \
        const auto view = pixwash::resolveBitmap(objectId);                                          \
        if (!view) return 0;                                                                         \
        pixwash::pass(*view, argument);                                                              \
        return 1;                                                                                    \
    }

PIXWASH_FILTERS(PIXWASH_DEFINE_EXPORT, PIXWASH_DEFINE_EXPORT_WITH_ARGUMENT)

#if defined(_WIN32)
// The library needs no set-up or tear-down: success for every reason.
extern "C" int __stdcall DllMain(void* /*module*/, unsigned long /*reason*/, void* /*reserved*/) { return 1; }
#endif
