// bmp.h - the Windows bitmap this converter writes: uncompressed, 8 bits per
// pixel, with a 256-entry colour table; bmp_read.h describes the many forms
// that it reads back. Offsets from the start of the file,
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

#include "formats/picture.h"

const std::size_t BMP_FILE_HEADER_SIZE = 14;
const std::size_t BMP_INFO_HEADER_SIZE = 40;
const std::size_t BMP_HEADER_SIZE = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;   // 54
const std::size_t BMP_TABLE_ENTRY_SIZE = 4;
const std::size_t BMP_COLOUR_TABLE_SIZE = PALETTE_ENTRIES * BMP_TABLE_ENTRY_SIZE;  // 1024
const std::size_t BMP_PIXEL_OFFSET = BMP_HEADER_SIZE + BMP_COLOUR_TABLE_SIZE;      // 1078

// Where the fields drawn above lie. The reader finds them at the same
// offsets in every header it takes but the 12-byte core one (bmp_read.h).
const std::size_t BMP_FILE_SIZE_OFFSET = 2;
const std::size_t BMP_PIXEL_OFFSET_OFFSET = 10;
const std::size_t BMP_INFO_SIZE_OFFSET = BMP_FILE_HEADER_SIZE;  // 14
const std::size_t BMP_WIDTH_OFFSET = 18;
const std::size_t BMP_HEIGHT_OFFSET = 22;
const std::size_t BMP_PLANES_OFFSET = 26;
const std::size_t BMP_BITS_OFFSET = 28;
const std::size_t BMP_COMPRESSION_OFFSET = 30;
const std::size_t BMP_COLOURS_USED_OFFSET = 46;

#endif
