// grp_write.h - writing a GRP picture (see grp.h for its layout), as the
// way back does: the header first, the rows at their offsets as their
// blocks come, then whatever followed the pixels of the GRP it replaces,
// and last a palette that is known only once every pixel has been seen.
#ifndef TOLVANE_FORMATS_GRP_WRITE_H
#define TOLVANE_FORMATS_GRP_WRITE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/grp.h"
#include "formats/result.h"
#include "formats/stream.h"

// Fills a header buffer of GRP_HEADER_SIZE bytes: the five lead bytes as
// given, the palette as red, green, blue triplets, width and height.
void make_grp_header(const unsigned char *lead, const Palette palette, Dimensions size,
                     unsigned char *header);

// Puts the palette's triplets into a header buffer at GRP_PALETTE_OFFSET.
void write_grp_palette(const Palette palette, unsigned char *header);

// A GRP being written part by part. The stream is positioned only when a
// part does not follow the one before, which for rows written top first
// is never.
struct GrpOut {
    std::FILE *stream;
    std::uint64_t position;  // where the stream stands
};

// Each of these gives WRITE_FAILED, with the errno of the call that
// failed, when the stream did not take every byte.

// Writes n bytes at `offset`.
Result write_grp_at(GrpOut &out, std::uint64_t offset, const unsigned char *bytes, std::size_t n);

Result write_grp_header(GrpOut &out, const unsigned char *lead, const Palette palette,
                      Dimensions size);

// Writes `rows` rows of a picture `width` wide, the first of them row
// `top` of the picture.
Result write_grp_rows(GrpOut &out, std::int32_t width, std::int32_t top, std::int32_t rows,
                    const unsigned char *indices);

// Reads back `rows` rows written before, the first of them row `top`, for
// the stream opened for update: READ_FAILED when they cannot be.
Result read_grp_rows(GrpOut &out, std::int32_t width, std::int32_t top, std::int32_t rows,
                   unsigned char *indices);

// Writes the palette over the one the header was written with.
Result write_late_palette(GrpOut &out, const Palette palette);

// Copies the bytes of `from` past offset `from_offset`, whatever followed
// another GRP's pixels, to `to_offset`, the end of this GRP's pixels:
// READ_FAILED where `from` could not be read.
Result copy_grp_tail(GrpOut &out, const Source &from, std::uint64_t from_offset,
                         std::uint64_t to_offset);

#endif
