/* pixwash: in-place filters over a host's bitmap objects.
 *
 * Every export takes the bitmap's ObjectId first and returns 0 when the
 * object has no pixel storage, 1 otherwise. All use the cdecl convention. */
#ifndef PIXWASH_H
#define PIXWASH_H

#include <stdint.h>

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
int32_t PIXWASH_CALL Brighten(int32_t objectId, int32_t amount);
int32_t PIXWASH_CALL Darken(int32_t objectId, int32_t amount);
int32_t PIXWASH_CALL Emboss(int32_t objectId);
int32_t PIXWASH_CALL Frost(int32_t objectId, int32_t copyCount);
int32_t PIXWASH_CALL Grayscale(int32_t objectId);
int32_t PIXWASH_CALL Hcontrast(int32_t objectId);
int32_t PIXWASH_CALL Invert(int32_t objectId);
int32_t PIXWASH_CALL Monochrome(int32_t objectId);
int32_t PIXWASH_CALL Sepia(int32_t objectId);
int32_t PIXWASH_CALL Sharpen(int32_t objectId);
int32_t PIXWASH_CALL Soften(int32_t objectId);
#endif

#ifdef __cplusplus
}
#endif

#endif
