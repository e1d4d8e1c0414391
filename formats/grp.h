// grp.h - GIGA's GRP picture: its layout, for the reader and the writer.
//
// A GRP file, offsets from the start, integers little-endian:
//
//   offset  size           content
//   0       5              not interpreted; skipped
//   5       768            palette: 256 entries of red, green, blue, one byte
//                          each, entry 0 first, taken as they are (no scaling)
//   773     4              width in pixels, signed 32-bit
//   777     4              height in pixels (number of rows), signed 32-bit
//   781     width*height   pixels, one palette index a byte; rows run from
//                          the top of the picture down, each exactly `width`
//                          bytes, with nothing between rows
//
// Bytes after the last row are ignored. The file carries no signature,
// version or length, so the header's 781 bytes are all there is to check.
//
// A GRP written from a BMP takes its first five bytes, and whatever
// followed the pixels, from the GRP it replaces: nobody knows what they
// mean, so they are kept as they were.
#ifndef TOLVANE_FORMATS_GRP_H
#define TOLVANE_FORMATS_GRP_H

#include <cstddef>
#include <cstdint>

#include "formats/bytes.h"
#include "formats/picture.h"

const std::size_t GRP_LEAD_SIZE = 5;
const std::size_t GRP_PALETTE_OFFSET = GRP_LEAD_SIZE;
const std::size_t GRP_PALETTE_ENTRY_SIZE = TRIPLET_SIZE;  // red, green, blue
const std::size_t GRP_PALETTE_SIZE = PALETTE_ENTRIES * GRP_PALETTE_ENTRY_SIZE;  // 768
const std::size_t GRP_WIDTH_OFFSET = GRP_PALETTE_OFFSET + GRP_PALETTE_SIZE;     // 773
const std::size_t GRP_HEIGHT_OFFSET = GRP_WIDTH_OFFSET + 4;                     // 777
const std::size_t GRP_HEADER_SIZE = GRP_HEIGHT_OFFSET + 4;                      // 781

// Where row `row` (counted from the top) of a picture `width` wide begins.
inline std::uint64_t grp_row_offset(std::int32_t width, std::int64_t row)
{
    return GRP_HEADER_SIZE + static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(row);
}

// Where the pixels of a picture of `size` end, and whatever follows them
// begins.
inline std::uint64_t grp_pixels_end(Dimensions size)
{
    return GRP_HEADER_SIZE + pixel_count(size);
}

#endif
