// grp_shrink.h - a GRP picture's colours, made as they are read into a
// picture of its own size or smaller, for the desktop's programs that show
// it (the Windows thumbnail handler, the GDK-Pixbuf loader, the desktop's
// thumbnailer).
//
// The indices come a piece at a time, of any length, from the top row
// down, and are never held: each pixel of the smaller picture is the mean
// of the block of the picture's pixels it covers, summed as they pass and
// written when the block's last row has come. Block i of n, across or
// down, runs from i * side / n to where block i + 1 begins, so none is
// empty and none overlaps. At the picture's own size each block is one
// pixel, and the colours are its palette's entries as they are.
//
// So a thumbnail of any picture takes the sums of one row of the
// thumbnail, the read buffer and the thumbnail itself, whatever the size
// of the picture.
#ifndef TOLVANE_FORMATS_GRP_SHRINK_H
#define TOLVANE_FORMATS_GRP_SHRINK_H

#include <cstddef>
#include <cstdint>

#include "formats/grp_picture.h"
#include "formats/picture.h"
#include "formats/result.h"
#include "formats/stream.h"

// Where row `row` of the smaller picture is written, 3 bytes a pixel (red,
// green, blue) or 4 (blue, green, red, 255), asked for once the row's
// first pixel is known; nullptr when its memory cannot be had.
typedef unsigned char *(*GrpShrinkRowAt)(void *context, std::int32_t row);

struct GrpShrink {
    Palette palette;
    Dimensions size;       // the picture's
    Dimensions out;        // the smaller picture's, no larger on either side
    bool bgra;             // 4 bytes a pixel, for Windows, rather than 3
    GrpShrinkRowAt row_at;
    void *context;
    std::uint64_t *sums;   // red, green, blue for each column of `out`; nullptr at the same size
    std::int32_t x, y;     // the picture's next pixel
    std::int32_t column;   // the column of `out` that x is in
    std::uint64_t column_end;
    std::int32_t row;      // the row of `out` that y is in
    std::uint64_t row_end;
};

// The thumbnail of a picture of `size` asked to fit in a square of `side`
// pixels: the picture as it is when it fits, else its long side `side` and
// its short side in proportion, rounded, at least one pixel. Never larger
// than the picture: a program that shows it scales it up itself where it
// wants.
Dimensions grp_thumbnail_size(Dimensions size, std::uint32_t side);

// Starts a shrink of a picture of `size` with `palette` into `out`, which
// is neither larger on either side nor zero. False when the memory for
// the sums cannot be had.
bool start_grp_shrink(GrpShrink &shrink, const Palette palette, Dimensions size, Dimensions out,
                      bool bgra, GrpShrinkRowAt row_at, void *context);

// Takes the next n indices; those past the picture's last are not taken.
// False when row_at had no memory for a row.
bool grp_shrink_indices(GrpShrink &shrink, const unsigned char *indices, std::size_t n);

// How many of the picture's indices have been taken.
std::uint64_t grp_shrink_taken(const GrpShrink &shrink);

void release_grp_shrink(GrpShrink &shrink);

// How a shrink of a picture read from a Source ended.
// The bytes read at once: enough that a stream's reads cost little, few
// enough that they are nothing beside a program's own memory.
const std::size_t GRP_SHRINK_BLOCK = std::size_t{1} << 20;

// Reads the pixels of the picture whose header `shrink` was started from,
// GRP_SHRINK_BLOCK bytes at a time, into it. The buffer is no larger than
// the pixels, and no byte past them is read: a size the source gave is not
// trusted for more than where to stop. NO_MEMORY for the read buffer or a
// row of the smaller picture (or a row its taker could not take), and
// READ_FAILED, EIO where the source ended before the pixels, as
// read_grp_picture fails.
Result shrink_grp_source(const Source &source, GrpShrink &shrink);

#endif
