// bmp_rows.h - a BMP's pixels, block by block, as rows of indices or of
// colours in the picture's order, top row first.
//
// The blocks come top first, so that the GRP is written from its start.
// Uncompressed rows can be read anywhere: for a bottom-up picture they are
// read from the end of the file. RLE data can only be decoded from its
// start: it is read through once first, which finds any fault in it before
// a row is written, where it ends, and where each block's rows begin, so
// that each block can then be decoded on its own. Either way a block never
// needs more memory than 512 KiB of the file's rows.
#ifndef TOLVANE_FORMATS_BMP_ROWS_H
#define TOLVANE_FORMATS_BMP_ROWS_H

#include <cstdint>

#include "formats/bmp_read.h"
#include "formats/bmp_rle.h"
#include "formats/stream.h"

enum BlockResult { BLOCK_READY, BLOCKS_DONE, BLOCK_READ_FAILED, BLOCK_PAST_LAST_ROW,
                   BLOCK_PAST_ROW_END, BLOCK_BAD_DATA };

struct PngRows;

struct BmpBlocks {
    const Source *source;
    const BmpInfo *info;
    std::int32_t block_rows;     // rows in a full block
    std::int32_t blocks_done;
    RleState rle;                // where the decoding is, or where it failed
    unsigned char *rle_bytes;    // the RLE data read ahead
    std::int32_t block_count;
    RleState *rle_starts;        // where each block's rows begin, in the
                                 // file's order, once `scanned`
    RleState rle_end;            // where the data ended, or was cut
    bool scanned;
    unsigned char *file_bytes;   // one block of uncompressed rows as stored
    unsigned char *indices;      // width * block_rows, for 1 to 8 bits
    std::uint32_t *colours;      // width * block_rows, for 24 and 32 bits,
                                 // and for the colours of indices
    // The block in hand: the picture's rows [top, top + rows). Row i holds
    // held[i] pixels from its left; the file ended before the rest, which
    // are index 0 in `indices`.
    std::int32_t top;
    std::int32_t rows;
    std::int32_t *held;
    std::uint64_t missing;       // pixels the file ended before, so far
    std::uint64_t not_opaque;    // pixels with a declared alpha below full
    PngRows *png;                // the decoder a PNG's rows come from, or
                                 // nullptr for a BMP (png_rows.h)
};

// Takes the buffers for the blocks; false when the memory cannot be had.
// `block_rows` of 0 picks the size that keeps the blocks in the cache.
bool start_blocks(BmpBlocks &blocks, const Source &source, const BmpInfo &info,
                  std::int32_t block_rows);

// Reads RLE data through once, so that any fault in it is found before
// anything is written; BLOCK_READY when there is none. The first
// next_block does it when this was not called.
BlockResult check_blocks(BmpBlocks &blocks);

BlockResult next_block(BmpBlocks &blocks);

// Starts again from the first block, for a second reading.
void rewind_blocks(BmpBlocks &blocks);

void release_blocks(BmpBlocks &blocks);

#endif
