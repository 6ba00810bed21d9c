/* The JPEG floor: what one JPEG costs to decode and encode again with
 * libjpeg alone, through the same calls and settings as pixhost's JPEG
 * path (the whole picture decoded into 4-byte blue-green-red-alpha rows,
 * the islow DCT both ways, baseline 4:2:0 at quality 90 with the standard
 * Huffman tables, 16 rows handed over per call). No filter runs: pixhost's
 * time above this is what it spends on everything else.
 *
 *     jpeg_floor IN.jpg OUT.jpg
 */
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

#define ROWS_AT_ONCE 16

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: jpeg_floor IN.jpg OUT.jpg\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    struct jpeg_error_mgr err;
    struct jpeg_decompress_struct d;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, in);
    jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGRA;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    const size_t width = d.output_width, height = d.output_height, stride = width * 4;
    unsigned char* pixels = malloc(stride * height);
    if (!pixels) {
        fprintf(stderr, "jpeg_floor: not enough memory\n");
        return 1;
    }
    JSAMPROW rows[ROWS_AT_ONCE];
    while (d.output_scanline < d.output_height) {
        const JDIMENSION first = d.output_scanline;
        JDIMENSION n = d.output_height - first;
        if (n > ROWS_AT_ONCE) n = ROWS_AT_ONCE;
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = pixels + (first + i) * stride;
        jpeg_read_scanlines(&d, rows, n);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    fclose(in);

    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    struct jpeg_compress_struct c;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        const JDIMENSION first = c.next_scanline;
        JDIMENSION n = c.image_height - first;
        if (n > ROWS_AT_ONCE) n = ROWS_AT_ONCE;
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = pixels + (first + i) * stride;
        jpeg_write_scanlines(&c, rows, n);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(pixels);
    if (fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
