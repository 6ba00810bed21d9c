/* A smooth-gradient RGB PNG of any size, written one row at a time, so that
 * a picture of 100000 x 100000 pixels (30 GB of pixels) takes one row of
 * memory: red rises from left to right, green from top to bottom, blue
 * along the diagonal.
 *
 *     make_gradient WIDTH HEIGHT OUT.png
 */
#include <stdio.h>
#include <stdlib.h>

#include <png.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_gradient WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    const unsigned long width = strtoul(argv[1], NULL, 10), height = strtoul(argv[2], NULL, 10);
    if (width < 2 || height < 2 || width > 0x7fffffffUL / 3 || height > 0x7fffffffUL) {
        fprintf(stderr, "make_gradient: %s x %s is not a size this makes\n", argv[1], argv[2]);
        return 2;
    }
    FILE* out = fopen(argv[3], "wb");
    if (!out) {
        perror(argv[3]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    unsigned char* row = malloc(width * 3);
    if (!info || !row) {
        fprintf(stderr, "make_gradient: not enough memory\n");
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        fprintf(stderr, "make_gradient: cannot write %s\n", argv[3]);
        return 1;
    }
    png_init_io(png, out);
    /* The rows differ little from the ones above: fast and small. */
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned long y = 0; y < height; ++y) {
        const unsigned char green = (unsigned char)(y * 255 / (height - 1));
        for (unsigned long x = 0; x < width; ++x) {
            row[x * 3] = (unsigned char)(x * 255 / (width - 1));
            row[x * 3 + 1] = green;
            row[x * 3 + 2] = (unsigned char)((x + y) * 255 / (width + height - 2));
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(row);
    if (fclose(out) != 0) {
        perror(argv[3]);
        return 1;
    }
    return 0;
}
