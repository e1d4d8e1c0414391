// bmp_read.h - reading Windows bitmaps as editors save them, for the way
// back to a GRP.
//
// Integers are little-endian; offsets count from the start of the file.
//
//   offset  size  field
//   0       2     signature "BM"
//   2       4     file size             not trusted
//   10      4     offset of the pixels  anywhere from the colour table's end
//                                       to the file's end; a gap is allowed
//   14      4     info header size      12 (OS/2 core), 16 or 64 (OS/2 2.x),
//                                       40, 52, 56, 108, 124
//
// The 12-byte core header:
//   18      2     width, unsigned
//   20      2     height, unsigned; the rows run bottom-up
//   22      2     colour planes         anything but 0
//   24      2     bits per pixel        1, 4, 8 or 24; no compression
//
// The 40-byte header and the larger ones that extend it:
//   18      4     width, signed         0 to 65535
//   22      4     height, signed        negative: the rows run top-down
//   26      2     colour planes         anything but 0
//   28      2     bits per pixel        1, 4, 8, 16, 24, 32
//   30      4     compression           0 none, 1 RLE8 (8 bits), 2 RLE4
//                                       (4 bits), 3 bit fields (16 or 32
//                                       bits)
//   34      4     size of the pixels    not trusted
//   46      4     colours used          entries in the table; 0 means
//                                       2^bits for 1 to 8 bits
//   54      12    red, green and blue masks, for bit fields: inside the
//                 52-byte and larger headers, or just after a 40-byte one
//   66      4     alpha mask            56-byte and larger headers
//
// The OS/2 2.x header, of 64 bytes or cut to its first 16, holds the
// 40-byte header's fields where they overlap, and no masks:
//   18      4     width, signed         as in the 40-byte header
//   22      4     height, signed        as in the 40-byte header
//   26      2     colour planes         anything but 0
//   28      2     bits per pixel        as in the 40-byte header
//   -- the 16-byte header ends here: no compression, 2^bits colours --
//   30      4     compression           0 none, 1 RLE8, 2 RLE4; 3 is
//                                       Huffman 1D and 4 RLE24, refused
//   34      4     size of the pixels    not trusted
//   38      8     resolution            not read
//   46      4     colours used          as in the 40-byte header
//   50      4     important colours     not read
//   54      24    units, recording, rendering, sizes, colour encoding
//                 and an identifier     not read
//
// 16-bit pixels are little-endian words: without bit fields the top bit
// means nothing and red, green and blue have five bits each from the
// highest down (masks 0x7C00, 0x03E0, 0x001F); with them, any masks. A
// channel of n bits under its mask becomes eight bits by rounding,
// (v * 255 + (2^n - 1) / 2) / (2^n - 1), for 16 and for 32 bits.
//
// The colour table follows the info header (and the masks after a 40-byte
// header): blue, green, red and a zero byte for each entry (after an OS/2
// 2.x header too), or blue, green, red alone after a core header.
//
// Uncompressed rows hold width * bits bits, padded to a multiple of four
// bytes. RLE8 and RLE4 are runs of one index (RLE4: two alternating
// indices) and escapes: 0 0 ends a row, 0 1 ends the picture, 0 2 dx dy
// moves the pen, and 0 n with n >= 3 starts n literal indices padded to an
// even number of bytes.
#ifndef TOLVANE_FORMATS_BMP_READ_H
#define TOLVANE_FORMATS_BMP_READ_H

#include <cstddef>
#include <cstdint>

#include "formats/bmp.h"
#include "formats/picture.h"
#include "formats/stream.h"
#include "formats/result.h"

const std::size_t BMP_SIGNATURE_SIZE = 2;
const std::size_t BMP_CORE_HEADER_SIZE = 12;
const std::size_t BMP_MASKS_SIZE = 12;
// Enough to hold the largest header, its masks and a full colour table.
const std::size_t BMP_MAX_HEADER_BYTES = BMP_FILE_HEADER_SIZE + 124 + BMP_MASKS_SIZE +
                                         PALETTE_ENTRIES * 4;

enum BmpCompression { BMP_NONE = 0, BMP_RLE8 = 1, BMP_RLE4 = 2, BMP_BIT_FIELDS = 3 };

// A channel of masked pixels (16 bits, or 32-bit bit fields): where it
// lies under its mask, its largest value, and for a channel of up to eight
// bits the eight-bit level of each value.
struct BmpChannel {
    unsigned shift;               // its lowest bit
    unsigned bits;                // n, its width
    std::uint32_t top;            // 2^n - 1 for n bits; 0 without a mask
    unsigned char levels[256];    // when top is at most 255
};

// Every field of a header that the reader accepted.
struct BmpInfo {
    Dimensions size;              // both 0 to 65535
    bool top_down;                // the first row in the file is the top one
    unsigned bits;                // 1, 4, 8, 16, 24 or 32
    unsigned compression;         // a BmpCompression
    std::uint32_t masks[4];       // red, green, blue, alpha, for 16 and 32
                                  // bits
    BmpChannel channels[3];       // red, green and blue under their masks
    bool has_alpha;               // an alpha mask is declared
    std::uint32_t colours;        // entries in the colour table, up to 256
    Palette table;                // 0x00RRGGBB; entries past its end are 0
    std::uint64_t pixel_offset;   // where the pixels begin
    std::uint64_t row_bytes;      // one uncompressed row, padded
};

// Whether the bytes begin with the "BM" signature.
bool is_bmp_signature(const unsigned char *bytes, std::size_t n);

// Whether the bytes begin as a BMP this reader knows: "BM", and at offset
// 14 an info header size that it reads.
bool is_bmp_start(const unsigned char *bytes, std::size_t n);

// Reads the header from the first n bytes of a file of file_size bytes
// (n is all of it, or at least BMP_MAX_HEADER_BYTES). REFUSED, naming the
// field, where it cannot be converted; DONE with info filled.
Result read_bmp_header(const unsigned char *bytes, std::size_t n, std::uint64_t file_size,
                       BmpInfo &info);

// The offset past which none of the picture's pixel data can lie: the end
// of the last row, or for RLE the most that any encoding of every pixel
// needs (two bytes a pixel, and as much again for moves, up to the width
// rounded up to four; a row end; the picture's end). What follows is not
// the picture's and need not be read.
std::uint64_t bmp_data_end(const BmpInfo &info);

inline bool bmp_is_indexed(const BmpInfo &info)
{
    return info.bits <= 8;
}

// A row of palette indices (1, 4 or 8 bits) spread one index a byte.
void unpack_indices(const unsigned char *row, unsigned bits, std::int32_t width,
                    unsigned char *indices);

// A row of 16-, 24- or 32-bit pixels as 0x00RRGGBB colours. Gives how many
// of them have a declared alpha that is not wholly opaque. A 24-bit row
// needs one byte to spare after its last pixel, which is read and dropped.
std::uint32_t unpack_colours(const unsigned char *row, const BmpInfo &info, std::int32_t width,
                             std::uint32_t *colours);

#endif
