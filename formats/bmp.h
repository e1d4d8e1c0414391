// bmp.h - the Windows bitmap this converter writes: uncompressed, 8 bits per
// pixel, with a 256-entry colour table. Offsets from the start of the file,
// integers little-endian:
//
//   offset  size          field                    value written
//   0       2             signature                "BM"
//   2       4             file size in bytes       image size + 1078
//   6       2             reserved                 0
//   8       2             reserved                 0
//   10      4             offset of pixel data     1078
//   14      4             info header size         40
//   18      4             width in pixels          width
//   22      4             height in pixels         height, positive: the
//                                                  bottom row comes first
//   26      2             colour planes            1
//   28      2             bits per pixel           8
//   30      4             compression              0 (none)
//   34      4             size of pixel data       0 (allowed when uncompressed)
//   38      4             horizontal resolution    0
//   42      4             vertical resolution      0
//   46      4             colours used             0 (all 256)
//   50      4             important colours        0
//   54      256 * 4       colour table             blue, green, red, 0
//   1078    stride*height pixel rows, bottom row first, each padded with
//                         zero bytes to stride = width rounded up to four
#ifndef TOLVANE_FORMATS_BMP_H
#define TOLVANE_FORMATS_BMP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/picture.h"

const std::size_t BMP_FILE_HEADER_SIZE = 14;
const std::size_t BMP_INFO_HEADER_SIZE = 40;
const std::size_t BMP_HEADER_SIZE = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;  // 54
const std::size_t BMP_COLOUR_TABLE_SIZE = PALETTE_ENTRIES * 4;                    // 1024
const std::size_t BMP_PIXEL_OFFSET = BMP_HEADER_SIZE + BMP_COLOUR_TABLE_SIZE;     // 1078

// Puts value at p as four bytes, least significant first.
void write_dword(std::uint32_t value, unsigned char *p);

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
