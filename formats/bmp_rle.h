// bmp_rle.h - decoding a BMP's RLE8 and RLE4 pixel data.
//
// The data is a sequence of two-byte codes, read in the file's row order
// (bottom row first unless the picture is top-down):
//
//   n i          n > 0: a run of n pixels of index i (RLE4: of the two
//                indices in i's nibbles, high nibble first, alternating)
//   0 0          end of the row: the pen goes to the start of the next
//   0 1          end of the picture
//   0 2 dx dy    a move: the pen goes dx pixels right and dy rows on
//   0 n ...      n >= 3: n literal indices (RLE4: two a byte), padded to
//                an even number of bytes
//
// Pixels the data never reaches are index 0. A run may go on into the
// row's padding, up to the width rounded up to four, as ImageMagick
// writes them; what lies there is dropped, and anything further is refused.
#ifndef TOLVANE_FORMATS_BMP_RLE_H
#define TOLVANE_FORMATS_BMP_RLE_H

#include <cstddef>
#include <cstdint>

#include "formats/bmp_read.h"
#include "formats/result.h"
#include "formats/picture.h"
#include "formats/stream.h"

// Large enough that the data comes in few reads; an escape and its literal
// pixels, at most 260 bytes, always fit.
const std::size_t RLE_BUFFER_SIZE = 256u << 10;

// Where an RLE picture's decoding stands between calls, with the data read
// ahead of it.
struct RleState {
    std::int64_t row;      // pen row, counted in the file's order
    std::int64_t x;        // pen column
    bool ended;            // "end of picture" was met
    bool cut;              // the data ended before it
    unsigned char *buf;    // RLE_BUFFER_SIZE bytes, the caller's
    std::size_t at;        // next byte in buf
    std::size_t len;       // bytes in buf
    std::uint64_t next;    // offset in the file of the byte after buf's last
};


// Starts at the first byte of the data; `buf` is RLE_BUFFER_SIZE bytes.
void start_rle(const BmpInfo &info, unsigned char *buf, RleState &state);

// What the decoding notes of the pixels it puts into rows, as it goes:
// the indices they use, and how many there were inside the width, so that
// any pixel left at index 0 by a move or an early end of row can be told.
struct RleNotes {
    bool *used;            // PALETTE_ENTRIES flags; nullptr notes none
    std::uint64_t written; // pixels put into rows
};

// Decodes the RLE data until the pen leaves the file rows [first, first +
// count), putting their indices into `rows`: `count` rows of `width`
// bytes in the picture's order, top row first, which must be zero where
// the data has not yet written (a short run is put a word at a time, with
// zeros after it); or, when rows is nullptr, only checking them. Indices
// in a row's padding (up to the width rounded up to four) are dropped;
// any further is refused. With `notes`, notes what was put into rows.
Result decode_rle(const Source &source, const BmpInfo &info, RleState &state,
                     std::int64_t first, std::int64_t count, unsigned char *rows,
                     RleNotes *notes = nullptr);

#endif
