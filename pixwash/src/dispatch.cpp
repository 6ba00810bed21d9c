// The passes the exports run: the variant that the kept capabilities allow.
#include "cpu.h"
#include "passes.h"

namespace pixwash {

// `pass` runs `call` of the variant picked for it.
#define PIXWASH_DISPATCH_CALL(pass, call, ...)                                \
    const std::uint32_t found = cpuCapabilities();                            \
    if (takesAvx512(#pass) && (found & capability::kAvx512))                  \
        return avx512::call(__VA_ARGS__);                                     \
    else if (found & capability::kAvx2)                                       \
        return avx2::call(__VA_ARGS__);                                       \
    else                                                                      \
        return sse2::call(__VA_ARGS__);
// For a whole pass the name given to takesAvx512 and the function called are the same. A word of 7
// (kKnown, kSse2, kAvx2) runs the avx2 variant; one of 31 runs avx512 only if takesAvx512 accepts
// the name, and avx2 otherwise.
#define PIXWASH_DISPATCH(pass, ...) PIXWASH_DISPATCH_CALL(pass, pass, __VA_ARGS__)
#define PIXWASH_DISPATCH_PASS(Name, pass, ...) \
    void pass(const BitmapView& view) { PIXWASH_DISPATCH(pass, view) }
// `argument` is a macro parameter here, so the list's own word replaces it in the signature and in
// the call alike.
#define PIXWASH_DISPATCH_PASS_WITH_ARGUMENT(Name, pass, ordinal, argument, ...) \
    void pass(const BitmapView& view, std::int32_t argument) { PIXWASH_DISPATCH(pass, view, argument) }

PIXWASH_FILTERS(PIXWASH_DISPATCH_PASS, PIXWASH_DISPATCH_PASS_WITH_ARGUMENT)

// The walks over ranges of rows, each in the variant of its whole pass.
void brightenRows(const BitmapView& view, RowRange rows, std::int32_t amount) {
    // The key is the pass name, not brightenRows, because takesAvx512 is asked by that name; a
    // different key could give a band another variant than the whole pass.
    PIXWASH_DISPATCH_CALL(brighten, brightenRows, view, rows, amount)
}
void darkenRows(const BitmapView& view, RowRange rows, std::int32_t amount) {
    PIXWASH_DISPATCH_CALL(darken, darkenRows, view, rows, amount)
}
void embossRows(const BitmapView& view, RowRange rows) { PIXWASH_DISPATCH_CALL(emboss, embossRows, view, rows) }
void grayscaleRows(const BitmapView& view, RowRange rows) { PIXWASH_DISPATCH_CALL(grayscale, grayscaleRows, view, rows) }
void hcontrastRows(const BitmapView& view, RowRange rows) { PIXWASH_DISPATCH_CALL(hcontrast, hcontrastRows, view, rows) }
void invertRows(const BitmapView& view, RowRange rows) { PIXWASH_DISPATCH_CALL(invert, invertRows, view, rows) }
void monochromeRows(const BitmapView& view, RowRange rows) { PIXWASH_DISPATCH_CALL(monochrome, monochromeRows, view, rows) }
void sepiaRows(const BitmapView& view, RowRange rows) { PIXWASH_DISPATCH_CALL(sepia, sepiaRows, view, rows) }
// `running` goes through by reference, so what the variant leaves in it is there for the next
// range.
void sharpenRows(const BitmapView& view, RowRange rows, SharpenRunning& running) {
    PIXWASH_DISPATCH_CALL(sharpen, sharpenRows, view, rows, running)
}
void softenRows(const BitmapView& view, RowRange rows) { PIXWASH_DISPATCH_CALL(soften, softenRows, view, rows) }
// The macro's return hands back the generator state after these rows; runBand stores it, and
// without that the next band would repeat the same draws.
std::uint32_t frostRowsFromState(const BitmapView& view, RowRange rows, std::int32_t copyCount, std::uint32_t state) {
    PIXWASH_DISPATCH_CALL(frost, frostRowsFromState, view, rows, copyCount, state)
}

}  // namespace pixwash
