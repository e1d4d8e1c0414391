// bmp_write.h - writing the BMP laid out in bmp.h.
#ifndef TOLVANE_FORMATS_BMP_WRITE_H
#define TOLVANE_FORMATS_BMP_WRITE_H

#include <cstdint>
#include <cstdio>

#include "formats/bmp.h"

// Fills the 54-byte header for a picture of `size` at `bits` per pixel.
// The size must have passed check_grp_header, which keeps every field exact.
void make_bmp_header(Dimensions size, std::uint16_t bits, unsigned char *header);

// Size of the whole BMP file for a picture of `size`.
std::uint64_t bmp_file_size(Dimensions size);

// Each of these writes its part at the stream's position and gives false
// when the stream did not take every byte.
bool write_header(Dimensions size, std::FILE *out);
bool write_palette(const Palette palette, std::FILE *out);
bool write_rows(const unsigned char *pixels, Dimensions size, std::FILE *out);

#endif
