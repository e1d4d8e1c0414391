// grp_to_bmp.h - the way to a BMP: the pixel rows of a GRP stream moved
// to a BMP stream.
//
// A GRP holds its rows top first, a BMP bottom first. From a file that can
// be positioned, the rows are taken in blocks from the end of the picture
// backwards, so the picture never needs more memory than one block; from a
// pipe, where that cannot be done, the block is the whole picture. Either
// way the bytes written are the same.
#ifndef TOLVANE_FORMATS_GRP_TO_BMP_H
#define TOLVANE_FORMATS_GRP_TO_BMP_H

#include <cstdint>
#include <cstdio>

#include "formats/bmp_write.h"
#include "formats/picture.h"
#include "formats/result.h"
#include "formats/stream.h"

// Reads the rows from `in`, positioned just past the GRP header, and writes
// them bottom first to `out`. `block` is a buffer of
// row_stride(width) * block_rows bytes, all zero as allocate_pixels gives
// it. Sets *got to the number of pixel bytes the input held. Each row
// written is shown to `watch`, when there is one (bmp_write.h).
Result grp_rows_to_bmp(std::FILE *in, bool seekable, Dimensions size, unsigned char *block,
                         std::int32_t block_rows, std::FILE *out, std::uint64_t *got,
                         const WriteWatch *watch = nullptr);

#endif
