// rows.cpp - the block buffers every form of picture fills.
#include "formats/rows.h"

#include <cstdlib>
#include <cstring>

bool start_row_block(RowSource &source, std::int32_t block_rows)
{
    RowBlock &b = source.block;
    std::memset(&b, 0, sizeof b);
    source.block_rows = block_rows;
    const std::uint64_t width = static_cast<std::uint64_t>(source.picture.size.width);
    // One byte at the least, so an empty picture still has its buffers.
    const std::size_t pixels = static_cast<std::size_t>(width * block_rows) + 1;
    b.indices = static_cast<unsigned char *>(std::malloc(pixels));
    b.held = static_cast<std::int32_t *>(std::malloc((block_rows + 1) * sizeof(std::int32_t)));
    // One row: colours are matched a row at a time.
    b.colours = static_cast<std::uint32_t *>(std::malloc((width + 1) * 4));
    b.counted = static_cast<unsigned char *>(std::calloc(block_rows + 1, 1));
    return b.indices != nullptr && b.held != nullptr && b.colours != nullptr &&
           b.counted != nullptr;
}

// Counts the pixels not opaque of the rows of the block in hand that no
// caller read, then starts the next block with none counted.
static void count_rows_unread(RowSource &source)
{
    RowBlock &b = source.block;
    if (source.picture.indexed || b.counted == nullptr)
        return;
    for (std::int32_t r = 0; r < b.rows; ++r)
        if (b.counted[r] == 0)
            colours_of_row(source, r);
    std::memset(b.counted, 0, static_cast<std::size_t>(source.block_rows) + 1);
}

BlockResult next_rows(RowSource &source)
{
    count_rows_unread(source);
    const BlockResult result = source.next(source);
    // Nothing of a block that did not come is in hand.
    if (result != BLOCK_READY)
        source.block.rows = 0;
    return result;
}

const std::uint32_t *colours_of_row(RowSource &source, std::int32_t r)
{
    RowBlock &b = source.block;
    const std::uint64_t before = b.not_opaque;
    const std::uint32_t *colours = source.colours(source, r);
    if (b.counted[r] != 0)
        b.not_opaque = before;
    b.counted[r] = 1;
    return colours;
}

const unsigned char *packed_row(RowSource &source, std::int32_t r)
{
    source.block.counted[r] = 1;
    return source.packed(source, r);
}

void rewind_rows(RowSource &source)
{
    RowBlock &b = source.block;
    b.missing = 0;
    b.not_opaque = 0;
    b.rows = 0;
    if (b.counted != nullptr)
        std::memset(b.counted, 0, static_cast<std::size_t>(source.block_rows) + 1);
    source.rewind(source);
}

void release_rows(RowSource &source)
{
    if (source.release != nullptr)
        source.release(source);
    source.release = nullptr;
    std::free(source.block.indices);
    std::free(source.block.colours);
    std::free(source.block.held);
    std::free(source.block.counted);
    source.block.counted = nullptr;
    source.block.indices = nullptr;
    source.block.colours = nullptr;
    source.block.held = nullptr;
}

std::uint32_t colours_of_samples(const unsigned char *raw, unsigned channels, std::uint32_t width,
                                 std::uint32_t *out)
{
    std::uint32_t not_opaque = 0;
    for (std::uint32_t x = 0; x < width; ++x, raw += channels) {
        if (channels >= 3)
            out[x] = static_cast<std::uint32_t>(raw[0]) << 16 |
                     static_cast<std::uint32_t>(raw[1]) << 8 | raw[2];
        else
            out[x] = grey_colour(raw[0]);
        if (channels % 2 == 0)
            not_opaque += raw[channels - 1] != 255;
    }
    return not_opaque;
}
