// The passes the exports run: the variant that the kept capabilities allow.
#include "cpu.h"
#include "passes.h"

namespace pixwash {

#define PIXWASH_DISPATCH(pass, ...)                                           \
    const std::uint32_t found = cpuCapabilities();                            \
    if (takesAvx512(#pass) && (found & capability::kAvx512))                  \
        avx512::pass(__VA_ARGS__);                                            \
    else if (found & capability::kAvx2)                                       \
        avx2::pass(__VA_ARGS__);                                              \
    else                                                                      \
        sse2::pass(__VA_ARGS__);
#define PIXWASH_DISPATCH_PASS(Name, pass, ...) \
    void pass(const BitmapView& view) { PIXWASH_DISPATCH(pass, view) }
#define PIXWASH_DISPATCH_PASS_WITH_ARGUMENT(Name, pass, ordinal, argument, ...) \
    void pass(const BitmapView& view, std::int32_t argument) { PIXWASH_DISPATCH(pass, view, argument) }

PIXWASH_FILTERS(PIXWASH_DISPATCH_PASS, PIXWASH_DISPATCH_PASS_WITH_ARGUMENT)

}  // namespace pixwash
