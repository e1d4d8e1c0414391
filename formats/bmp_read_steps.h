// bmp_read_steps.h - the steps of reading a BMP's header (bmp_read.h) that
// bmp_read.cpp, which checks the file header, calls in the reader's other
// files: the info header and the picture it describes, then the masks and
// the colour table. Only the reader's own files include this.
//
// The fields that only the reader meets, where they lie (those of the
// header the converter writes are named in bmp.h):
//
//   offset  size  field
//   18      2     width, in the 12-byte core header
//   20      2     height, in the core header
//   22      2     colour planes, in the core header
//   24      2     bits per pixel, in the core header
//   54      12    red, green and blue masks: inside the 52-byte and larger
//                 headers, or just after a 40-byte one
//   66      4     alpha mask, in the 56-byte and larger headers
#ifndef TOLVANE_FORMATS_BMP_READ_STEPS_H
#define TOLVANE_FORMATS_BMP_READ_STEPS_H

#include <cstddef>
#include <cstdint>

#include "formats/bmp_read.h"
#include "formats/result.h"

const std::size_t BMP_CORE_WIDTH_OFFSET = 18;
const std::size_t BMP_CORE_HEIGHT_OFFSET = 20;
const std::size_t BMP_CORE_PLANES_OFFSET = 22;
const std::size_t BMP_CORE_BITS_OFFSET = 24;
const std::size_t BMP_MASKS_OFFSET = BMP_HEADER_SIZE;                       // 54
const std::size_t BMP_ALPHA_MASK_OFFSET = BMP_MASKS_OFFSET + BMP_MASKS_SIZE;  // 66

// The headers whose size the reader tests for, beside the core header and
// the 40-byte one.
const std::uint32_t BMP_OS2_SHORT_HEADER_SIZE = 16;  // OS/2 2.x, cut before its compression
const std::uint32_t BMP_OS2_HEADER_SIZE = 64;        // OS/2 2.x, whole
// The smallest header that holds the alpha mask.
const std::uint32_t BMP_ALPHA_HEADER_SIZE = BMP_ALPHA_MASK_OFFSET + 4 - BMP_FILE_HEADER_SIZE;  // 56
const std::size_t BMP_CORE_ENTRY_SIZE = 3;  // a core header's colour table: blue, green, red

// The info header's fields as they stand, before they are checked.
struct InfoFields {
    std::uint32_t header_size;
    unsigned planes;
    std::int64_t width;
    std::int64_t height;
    std::uint32_t colours_used;
};

// REFUSED: "not a BMP picture: it ends at byte N, inside its <what>".
Result bmp_ends_inside(std::uint64_t file_size, const char *what);

// bmp_read_info.cpp: the fields of the info header, whatever its size, and
// the check of the picture they describe (the planes, the width and
// height, the bits per pixel and the compression). check_bmp_picture is
// REFUSED for the reason it cannot be converted, or DONE with info holding
// its size, its row order and the bytes of a row.
void read_bmp_info_header(const unsigned char *bytes, BmpInfo &info, InfoFields &fields);
Result check_bmp_picture(InfoFields &fields, BmpInfo &info);

// bmp_read_table.cpp: the masks (of bit fields, or those of plain 16- and
// 32-bit pixels), which set *table_offset to where the colour table
// begins; the pixel offset and the colour table; the red, green and blue
// channels under the masks. Each that can fail is REFUSED for its reason.
Result read_bmp_masks(const unsigned char *bytes, std::size_t n, std::uint32_t header_size,
                      BmpInfo &info, std::uint64_t *table_offset);
Result read_bmp_colour_table(const unsigned char *bytes, std::uint64_t file_size,
                             const InfoFields &fields, std::uint64_t table_offset,
                             BmpInfo &info);
void set_bmp_channels(BmpInfo &info);

#endif
