// rows.h - a picture coming back to a GRP, whatever its form, as the
// palette rules and the GRP writer take it: its description, and its
// rows block by block as indices or 0x00RRGGBB colours.
//
// Each form (forms.h) opens a RowSource over its input. The source gives
// blocks of rows until the picture ends: stored BMP rows and a PNG's top
// first, RLE data in the file's order, bottom block first for a bottom-up
// picture, since it can only be decoded from its start and the GRP writer
// writes each block at its rows' offset.
//
// Its use, in this order and no other:
//   1. the form opens it (and takes its block buffers, start_row_block);
//   2. next_rows, until it gives anything but BLOCK_READY: BLOCKS_DONE
//      once every row has come exactly once, or the refusal of the rows;
//      after BLOCK_READY the rows of the block in hand may be read, an
//      indexed picture's in block.indices, a true colour one's through
//      colours_of_row or packed_row, each row as often as wanted;
//   3. optionally rewind_rows, then next_rows again as in 2., the same
//      blocks in the same order;
//   4. release_rows, whatever came before, even a failed opening.
// Data that ends early is no refusal: the pixels it did not reach are
// counted in block.missing, held short in block.held, and index 0. Only
// data that cannot be decoded is refused, in the form's own words.
#ifndef TOLVANE_FORMATS_ROWS_H
#define TOLVANE_FORMATS_ROWS_H

#include <cstddef>
#include <cstdint>

#include "formats/picture.h"
#include "formats/result.h"

// What the palette rules know of a picture.
struct PictureInfo {
    Dimensions size;
    bool indexed;          // its pixels are indices into `table`
    unsigned bits;         // bits an index, for an indexed picture
    std::uint32_t colours; // entries in the table, up to 256
    Palette table;         // 0x00RRGGBB; entries past its end are 0
    // The form and its table, as a message names them: "BMP" and "colour
    // table", "PNG" and "palette".
    const char *form;
    const char *table_name;
};

// The block in hand: the picture's rows [top, top + rows). Row i holds
// held[i] pixels from its left; the input ended before the rest, which are
// index 0 in `indices`.
struct RowBlock {
    std::int32_t top;
    std::int32_t rows;
    unsigned char *indices;  // width * rows; for a true colour picture,
                             // where the rules put its indices
    std::uint32_t *colours;  // one row of colours, as `colours` gives them
    std::int32_t *held;
    std::uint64_t missing;     // pixels the input ended before, so far
    // Pixels with a declared alpha below full, in the blocks before the
    // one in hand and in the rows of it read so far: once next_rows has
    // given BLOCKS_DONE, in the whole picture.
    std::uint64_t not_opaque;
    unsigned char *counted;    // a byte a row of the block in hand: its
                               // pixels not opaque are in not_opaque
};

// What a request for the next block gave: the block, the end of the
// picture, or the rows stopped, the why of it in RowSource.failure.
enum BlockResult { BLOCK_READY, BLOCKS_DONE, BLOCK_FAILED };

// A picture's rows as one of its forms gives them.
struct RowSource {
    PictureInfo picture;
    RowBlock block;
    std::int32_t block_rows;     // rows in a full block
    // The blocks come in the input's own order rather than top first, and
    // the source notes in `used` the indices of their held pixels as it
    // decodes them, so that the picture need be read only once.
    bool in_file_order;
    bool bottom_first;           // the input's first row is the picture's
                                 // bottom one
    // Set by the caller before the first block, where a rule waits for the
    // indices used: a source notes them only then, sparing a store for
    // every pixel where the rule is known without them.
    bool note_used;
    bool used[PALETTE_ENTRIES];
    // Why the rows stopped, after BLOCK_FAILED: READ_FAILED with the errno
    // of the read, or REFUSED for data that cannot be decoded, in the
    // form's own words.
    Result failure;
    void *form;                  // the form's own state

    // The form's own steps, called through the functions below, which keep
    // the order above.
    BlockResult (*next)(RowSource &source);
    // For a true colour picture: the colours of row r of the block in
    // hand, in block.colours, turned into colours only now, so that they
    // are matched while they are still in the cache; the row's pixels that
    // are not opaque are added to block.not_opaque, each time.
    const std::uint32_t *(*colours)(RowSource &source, std::int32_t r);
    // Where a true colour picture is stored as blue, green and red bytes,
    // three a pixel with a byte to spare after the block: row r of the
    // block as it stands, matched with no unpacking at all. nullptr for
    // every other form, which `colours` serves.
    const unsigned char *(*packed)(RowSource &source, std::int32_t r);
    // Starts again from the first block, for a second reading.
    void (*rewind)(RowSource &source);
    void (*release)(RowSource &source);
};

// Takes the block buffers for source.picture, block_rows rows a block.
// False when the memory cannot be had. The rest of `source` is left as it
// was.
bool start_row_block(RowSource &source, std::int32_t block_rows);

// Releases the source: its form's state and its buffers. Safe on a source
// that was never opened, or whose opening failed part way.
void release_rows(RowSource &source);

// The next block. The pixels not opaque of the rows of the block before
// it that were never read are counted first, so that the count holds
// whichever rows a caller reads.
BlockResult next_rows(RowSource &source);

// Row r of the block in hand of a true colour picture, as colours; its
// pixels not opaque counted the first time it is read.
const std::uint32_t *colours_of_row(RowSource &source, std::int32_t r);

// Row r as the form stores it, where it has `packed`; read so, a row has
// no alpha to count.
const unsigned char *packed_row(RowSource &source, std::int32_t r);

// Back to before the first block, for a second reading.
void rewind_rows(RowSource &source);

// A row of `width` pixels of 8-bit samples, `channels` a pixel (grey, grey
// and alpha, red green blue, red green blue alpha), as colours in `out`,
// for a form whose true colour rows come so. Gives how many of them are
// not opaque.
std::uint32_t colours_of_samples(const unsigned char *raw, unsigned channels, std::uint32_t width,
                                 std::uint32_t *out);

#endif
