/* Writes a smooth-gradient RGB PNG of any size a row at a time, so that a
 * picture far larger than memory (100000 x 100000 is 30 GB of pixels) can
 * be made for the streaming benchmark:
 *
 *     cc -O2 -o make_gradient make_gradient.c -lpng
 *     ./make_gradient WIDTH HEIGHT OUT.png
 *
 * Red runs left to right, green top to bottom, blue along the diagonal; the
 * file is small (each row deflates to almost nothing) and quick to write. */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT OUT.png\n", argv[0]);
        return 2;
    }
    const unsigned long width = strtoul(argv[1], NULL, 10), height = strtoul(argv[2], NULL, 10);
    if (width == 0 || height == 0 || width > 0x7fffffffUL / 3 || height > 0x7fffffffUL) {
        fprintf(stderr, "%s: bad size\n", argv[0]);
        return 2;
    }
    FILE* out = fopen(argv[3], "wb");
    if (!out) {
        perror(argv[3]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        fprintf(stderr, "%s: libpng failed\n", argv[0]);
        return 1;
    }
    png_init_io(png, out);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_bytep row = malloc(width * 3);
    if (!row) return 1;
    for (unsigned long y = 0; y < height; ++y) {
        const unsigned g = (unsigned)(y * 255 / height);
        for (unsigned long x = 0; x < width; ++x) {
            row[3 * x] = (png_byte)(x * 255 / width);
            row[3 * x + 1] = (png_byte)g;
            row[3 * x + 2] = (png_byte)(((x * 255 / width) + g) / 2);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(row);
    return fclose(out) == 0 ? 0 : 1;
}
