/* pixwash: in-place filters over a host's bitmap objects.
 *
 * Every export takes the bitmap's ObjectId first and returns 0 when the
 * object has no pixel storage, 1 otherwise. All use the cdecl convention. */
#ifndef PIXWASH_H
#define PIXWASH_H

#include <stdint.h>

#include "pixwash_filters.h"

#if defined(_WIN32) && !defined(_WIN64)
#define PIXWASH_CALL __cdecl
#else
#define PIXWASH_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(PIXWASH_CALL* PixwashFilter)(int32_t objectId);
typedef int32_t(PIXWASH_CALL* PixwashFilterWithArgument)(int32_t objectId, int32_t argument);

#ifndef PIXWASH_NO_PROTOTYPES
/* One prototype per filter of pixwash_filters.h, for example
 *   int32_t Brighten(int32_t objectId, int32_t amount);
 *   int32_t Emboss(int32_t objectId);                                      */
#define PIXWASH_PROTOTYPE_(Name, pass, ordinal, description) int32_t PIXWASH_CALL Name(int32_t objectId);
#define PIXWASH_PROTOTYPE_WITH_ARGUMENT_(Name, pass, ordinal, argument, example, description) \
    int32_t PIXWASH_CALL Name(int32_t objectId, int32_t argument);
PIXWASH_FILTERS(PIXWASH_PROTOTYPE_, PIXWASH_PROTOTYPE_WITH_ARGUMENT_)
#undef PIXWASH_PROTOTYPE_
#undef PIXWASH_PROTOTYPE_WITH_ARGUMENT_
#endif

#ifdef __cplusplus
}
#endif

#endif
