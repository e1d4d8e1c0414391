/* png_floor.c - the least a tool built on libpng can do with a PNG: decode
 * it row by row with png_read_row and write each row, as libpng hands it
 * over, to a raw file. bench.py times the way back from a PNG against it.
 *
 *     png_floor PIC.PNG OUT.RAW
 *
 * An indexed picture gives a byte an index (1, 2 and 4 bits are unpacked),
 * an RGB one its RGB rows. Only non-interlaced pictures are taken, as an
 * interlaced one cannot be written row by row as it comes.
 */
#include <stdio.h>
#include <stdlib.h>

#include <png.h>

static int decode(FILE *in, FILE *out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
    /* Set after the setjmp, and read again after a jump back to it. */
    png_bytep volatile row = NULL;
    volatile int ok = 0;
    if (info == NULL)
        goto done;
    if (setjmp(png_jmpbuf(png)))
        goto done;
    png_init_io(png, in);
    /* The pictures are our own, and larger than libpng takes by default. */
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        fprintf(stderr, "png_floor: interlaced pictures are not taken\n");
        goto done;
    }
    png_set_packing(png);
    png_read_update_info(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    size_t row_bytes = png_get_rowbytes(png, info);
    row = malloc(row_bytes);
    if (row == NULL)
        goto done;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, NULL);
        if (fwrite(row, 1, row_bytes, out) != row_bytes)
            goto done;
    }
    png_read_end(png, NULL);
    ok = 1;
done:
    free(row);
    png_destroy_read_struct(&png, info != NULL ? &info : NULL, NULL);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: png_floor PIC.PNG OUT.RAW\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    FILE *out = fopen(argv[2], "wb");
    if (in == NULL || out == NULL) {
        perror("png_floor");
        return 1;
    }
    int ok = decode(in, out);
    fclose(in);
    if (fclose(out) != 0)
        ok = 0;
    if (!ok)
        fprintf(stderr, "png_floor: %s: cannot decode\n", argv[1]);
    return ok ? 0 : 1;
}
