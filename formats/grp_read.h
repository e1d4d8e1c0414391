// grp_read.h - the steps that read a GRP picture (see grp.h for its layout).
#ifndef TOLVANE_FORMATS_GRP_READ_H
#define TOLVANE_FORMATS_GRP_READ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/grp.h"
#include "formats/result.h"

// Fills the palette from a header buffer of GRP_HEADER_SIZE bytes: entry i
// becomes 0x00RRGGBB from the i-th red, green, blue triplet.
void read_palette(const unsigned char *header, Palette palette);

// Takes width and height from a header buffer, both as signed values.
Dimensions read_dimensions(const unsigned char *header);

// REFUSED where a header of `header_bytes` bytes (all the file had, up to
// GRP_HEADER_SIZE) describing `size` cannot be converted, with a reason
// that is a complete phrase for a message such as
// "tolvane: PIC.GRP: <reason>".
Result check_grp_header(std::size_t header_bytes, Dimensions size);

// Reads size.height rows of size.width pixels from the stream's position
// into `pixels`, a buffer of picture_bytes(size) bytes laid out in rows of
// row_stride(width), each padded with zeros: the first row read lands at
// the buffer's start. Gives the number of pixel bytes the file held; pixels
// it did not hold are index 0. A read error leaves ferror(in) set.
// `zeroed` says that the buffer is all zero, as a new one is: the bytes the
// file did not fill are then left untouched, so a header that claims far
// more than the file holds never makes the memory behind it resident.
std::uint64_t read_rows(std::FILE *in, Dimensions size, unsigned char *pixels, bool zeroed);

#endif
