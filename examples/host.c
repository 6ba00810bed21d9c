/* A small pixwash host in plain C: lays out the records of a 2 x 2 bitmap,
 * runs Sepia (bound by name) and Invert (by ordinal on Windows) over it and
 * prints the pixels. One source for every way of building it:
 *   Linux:  cc host.c $(pkg-config --cflags --libs pixwash)
 *   mingw:  i686-w64-mingw32-gcc -I KIT host.c KIT/libpixwash.dll.a
 *   mingw, binding at run time:  i686-w64-mingw32-gcc -I KIT -DHOST_LOADS_PIXWASH host.c
 *   x64: the same with x86_64-w64-mingw32-gcc and the x64 kit */
#include <stdio.h>
#ifdef HOST_LOADS_PIXWASH
#define PIXWASH_NO_PROTOTYPES
#endif
#include "pixwash.h"
#include "pixwash_records.h"

static void show(const char* step, const unsigned char* pixels) {
    int i;
    printf("%-7s", step);
    for (i = 0; i < 16; ++i) printf(i % 4 == 3 ? " %3d |" : " %3d", pixels[i]);
    printf("\n");
}

int main(void) {
    /* Blue, green, red, alpha. Row 0 is the upper 8 bytes, row 1 the lower. */
    unsigned char pixels[16] = {10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 0, 0, 255, 255, 255, 128};
    const char* error = "pixwash: these records cannot be named by an ObjectId";
    PixwashRecords* records = (PixwashRecords*)pixwashAllocateRecords(sizeof *records, &error);
    PixwashFilter sepia, invert;
    ObjectId id;
#if defined(HOST_LOADS_PIXWASH) /* (void (*)(void)) keeps C++ compilers quiet about FARPROC */
    HMODULE dll = LoadLibraryA("pixwash.dll");
    sepia = dll ? (PixwashFilter)(void (*)(void))GetProcAddress(dll, "Sepia") : NULL;
    invert = dll ? (PixwashFilter)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(7)) : NULL;
#elif defined(_WIN32)
    sepia = Sepia;
    invert = (PixwashFilter)(void (*)(void))GetProcAddress(GetModuleHandleA("pixwash.dll"), MAKEINTRESOURCEA(7));
#else
    sepia = Sepia;
    invert = Invert;
#endif
    if (!sepia || !invert) return fprintf(stderr, "pixwash.dll: Sepia or ordinal 7 missing\n"), 1;
    if (!records || !pixwashLayRecords(records, pixels + 8, 2, 2, &id)) return fprintf(stderr, "%s\n", error), 1;
    show("before", pixels);
    printf("Sepia %d\n", sepia(id));
    show("after", pixels);
    printf("Invert %d\n", invert(id));
    show("after", pixels);
    pixwashFreeRecords(records, sizeof *records);
    return 0;
}
