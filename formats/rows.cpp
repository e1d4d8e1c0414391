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
    return b.indices != nullptr && b.held != nullptr && b.colours != nullptr;
}

void release_rows(RowSource &source)
{
    if (source.release != nullptr)
        source.release(source);
    source.release = nullptr;
    std::free(source.block.indices);
    std::free(source.block.colours);
    std::free(source.block.held);
    source.block.indices = nullptr;
    source.block.colours = nullptr;
    source.block.held = nullptr;
}
