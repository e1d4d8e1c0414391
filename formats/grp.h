// grp.h - GIGA's GRP picture: layout and the steps that read it.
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
#include <cstdio>

#include "formats/picture.h"

const std::size_t GRP_LEAD_SIZE = 5;
const std::size_t GRP_PALETTE_OFFSET = GRP_LEAD_SIZE;
const std::size_t GRP_PALETTE_ENTRY_SIZE = 3;
const std::size_t GRP_WIDTH_OFFSET =
    GRP_PALETTE_OFFSET + PALETTE_ENTRIES * GRP_PALETTE_ENTRY_SIZE;  // 773
const std::size_t GRP_HEIGHT_OFFSET = GRP_WIDTH_OFFSET + 4;          // 777
const std::size_t GRP_HEADER_SIZE = GRP_HEIGHT_OFFSET + 4;           // 781

// Gives the four bytes at p as one value, the first byte lowest. Inline:
// the way back reads every true colour pixel with it.
inline std::uint32_t read_dword(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) |
           static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// Fills the palette from a header buffer of GRP_HEADER_SIZE bytes: entry i
// becomes 0x00RRGGBB from the i-th red, green, blue triplet.
void read_palette(const unsigned char *header, Palette palette);

// Takes width and height from a header buffer, both as signed values.
Dimensions read_dimensions(const unsigned char *header);

// Gives why a header of `header_bytes` bytes (all the file had, up to
// GRP_HEADER_SIZE) describing `size` cannot be converted, or nullptr when it
// can. The reason is a complete phrase for a message such as
// "tolvane: PIC.GRP: <reason>".
const char *check_grp_header(std::size_t header_bytes, Dimensions size,
                             char *reason, std::size_t reason_size);

// Reads size.height rows of size.width pixels from the stream's position
// into `pixels`, a buffer of picture_bytes(size) bytes laid out in rows of
// row_stride(width), each padded with zeros: the first row read lands at
// the buffer's start. Gives the number of pixel bytes the file held; pixels
// it did not hold are index 0. A read error leaves ferror(in) set.
// `zeroed` says that the buffer is all zero, as a new one is: the bytes the
// file did not fill are then left untouched, so a header that claims far
// more than the file holds never makes the memory behind it resident.
std::uint64_t read_rows(std::FILE *in, Dimensions size, unsigned char *pixels, bool zeroed);

// Fills a header buffer of GRP_HEADER_SIZE bytes: the five lead bytes as
// given, the palette as red, green, blue triplets, width and height.
void make_grp_header(const unsigned char *lead, const Palette palette, Dimensions size,
                     unsigned char *header);

// Puts the palette's triplets into a header buffer, for a palette that is
// only known once the pixels have been seen.
void write_grp_palette(const Palette palette, unsigned char *header);

#endif
