// bmp_rows.cpp - decoding a BMP's pixels block by block.
#include "formats/bmp_rows.h"

#include <cstdlib>
#include <cstring>

// The same budget as for the way to a BMP: small enough to stay in the
// processor's cache, large enough that each block is one big read.
static const std::uint64_t BLOCK_FILE_BYTES = 512u << 10;

static bool is_rle(const BmpInfo &info)
{
    return info.compression == BMP_RLE8 || info.compression == BMP_RLE4;
}

bool start_blocks(BmpBlocks &blocks, const Source &source, const BmpInfo &info,
                  std::int32_t block_rows)
{
    std::memset(&blocks, 0, sizeof blocks);
    blocks.source = &source;
    blocks.info = &info;
    const std::uint64_t width = static_cast<std::uint64_t>(info.size.width);
    const std::uint64_t row_bytes = is_rle(info) ? width : info.row_bytes;
    if (block_rows <= 0) {
        const std::uint64_t fit = row_bytes > 0 ? BLOCK_FILE_BYTES / row_bytes : 1;
        block_rows = fit < 1 ? 1 : static_cast<std::int32_t>(fit);
    }
    if (block_rows > info.size.height)
        block_rows = info.size.height;
    blocks.block_rows = block_rows;
    if (is_rle(info))
        blocks.rle_bytes = static_cast<unsigned char *>(std::malloc(RLE_BUFFER_SIZE));
    start_rle(info, blocks.rle_bytes, blocks.rle);
    // One byte at the least, so an empty picture still has its buffers.
    const std::size_t pixels = static_cast<std::size_t>(width * block_rows) + 1;
    blocks.indices = static_cast<unsigned char *>(std::malloc(pixels));
    blocks.held = static_cast<std::int32_t *>(std::malloc((block_rows + 1) * sizeof(std::int32_t)));
    // The byte to spare after the last row lets 24-bit pixels be read four
    // bytes at a time.
    if (!is_rle(info))
        blocks.file_bytes = static_cast<unsigned char *>(
            std::calloc(static_cast<std::size_t>(info.row_bytes * block_rows) + 1, 1));
    // Indexed pictures need colours only when they are mapped by colour;
    // memory not written to costs nothing.
    blocks.colours = static_cast<std::uint32_t *>(std::malloc(pixels * 4));
    return blocks.indices != nullptr && blocks.held != nullptr &&
           (is_rle(info) ? blocks.rle_bytes != nullptr : blocks.file_bytes != nullptr) &&
           blocks.colours != nullptr;
}

void rewind_blocks(BmpBlocks &blocks)
{
    blocks.blocks_done = 0;
    blocks.missing = 0;
    blocks.not_opaque = 0;
    start_rle(*blocks.info, blocks.rle_bytes, blocks.rle);
}

void release_blocks(BmpBlocks &blocks)
{
    std::free(blocks.indices);
    std::free(blocks.file_bytes);
    std::free(blocks.colours);
    std::free(blocks.held);
    std::free(blocks.rle_bytes);
    blocks.held = nullptr;
    blocks.rle_bytes = nullptr;
    blocks.indices = nullptr;
    blocks.file_bytes = nullptr;
    blocks.colours = nullptr;
}

// The rows of one block read as they are stored; those the file ends
// before are index 0.
static BlockResult read_stored_block(BmpBlocks &b)
{
    const BmpInfo &info = *b.info;
    const std::int32_t height = info.size.height;
    const std::int32_t width = info.size.width;
    // The file rows that hold the picture's rows [top, top + rows).
    const std::int32_t first = info.top_down ? b.top : height - b.top - b.rows;
    const std::uint64_t bytes = info.row_bytes * static_cast<std::uint64_t>(b.rows);
    const std::size_t got = read_at(*b.source, info.pixel_offset + info.row_bytes * first,
                                    b.file_bytes, static_cast<std::size_t>(bytes));
    if (b.source->stream != nullptr && std::ferror(b.source->stream))
        return BLOCK_READ_FAILED;
    std::memset(b.file_bytes + got, 0, static_cast<std::size_t>(bytes - got));
    for (std::int32_t r = 0; r < b.rows; ++r) {
        // Row r of the file's order is the picture's row `at` of the block.
        const std::int32_t at = info.top_down ? r : b.rows - 1 - r;
        const unsigned char *stored = b.file_bytes + info.row_bytes * r;
        const std::uint64_t row_start = info.row_bytes * r;
        const std::uint64_t held_bytes = got > row_start ? got - row_start : 0;
        const std::uint64_t held_pixels = held_bytes * 8 / info.bits;
        const std::int32_t held = held_pixels < static_cast<std::uint64_t>(width)
                                      ? static_cast<std::int32_t>(held_pixels) : width;
        b.held[at] = held;
        b.missing += static_cast<std::uint64_t>(width - held);
        const std::size_t out = static_cast<std::size_t>(at) * width;
        if (bmp_is_indexed(info))
            unpack_indices(stored, info.bits, width, b.indices + out);
        else
            b.not_opaque += unpack_colours(stored, info, held, b.colours + out);
    }
    return BLOCK_READY;
}

static BlockResult rle_block_result(RleResult result)
{
    switch (result) {
    case RLE_READ_FAILED: return BLOCK_READ_FAILED;
    case RLE_PAST_LAST_ROW: return BLOCK_PAST_LAST_ROW;
    case RLE_PAST_ROW_END: return BLOCK_PAST_ROW_END;
    default: return BLOCK_READY;
    }
}

static BlockResult read_rle_block(BmpBlocks &b)
{
    const BmpInfo &info = *b.info;
    const std::int64_t first = info.top_down ? b.top : info.size.height - b.top - b.rows;
    std::memset(b.indices, 0, static_cast<std::size_t>(info.size.width) * b.rows);
    const bool was_cut = b.rle.cut;
    const RleResult result = decode_rle(*b.source, info, b.rle, first, b.rows, b.indices);
    if (result != RLE_OK)
        return rle_block_result(result);
    // Once the data is cut, every pixel from the pen onwards is missing.
    const std::int32_t width = info.size.width;
    for (std::int32_t r = 0; r < b.rows; ++r) {
        const std::int32_t at = info.top_down ? r : b.rows - 1 - r;
        const std::int64_t row = first + r;
        std::int32_t held = width;
        if (was_cut || (b.rle.cut && row > b.rle.row))
            held = 0;
        else if (b.rle.cut && row == b.rle.row)
            held = b.rle.x < width ? static_cast<std::int32_t>(b.rle.x) : width;
        b.held[at] = held;
        b.missing += static_cast<std::uint64_t>(width - held);
    }
    return BLOCK_READY;
}

// RLE data that goes on after the last row may only move the pen.
static BlockResult finish_rle(BmpBlocks &b)
{
    const BmpInfo &info = *b.info;
    const RleResult result = decode_rle(*b.source, info, b.rle, info.size.height, INT32_MAX, nullptr);
    b.rle.ended = true;
    return result == RLE_OK ? BLOCKS_DONE : rle_block_result(result);
}

BlockResult next_block(BmpBlocks &b)
{
    const BmpInfo &info = *b.info;
    const std::int32_t height = info.size.height;
    if (info.size.width == 0 || b.block_rows == 0)
        return BLOCKS_DONE;
    // Block k covers the rows [k * block_rows, ...) in reading order: from
    // the top for stored rows, in the file's order for RLE.
    const std::int64_t start = static_cast<std::int64_t>(b.blocks_done) * b.block_rows;
    if (start >= height && is_rle(info) && !b.rle.ended && !b.rle.cut)
        return finish_rle(b);
    if (start >= height)
        return BLOCKS_DONE;
    ++b.blocks_done;
    b.rows = static_cast<std::int32_t>(height - start < b.block_rows ? height - start
                                                                      : b.block_rows);
    if (!is_rle(info)) {
        b.top = static_cast<std::int32_t>(start);
        return read_stored_block(b);
    }
    b.top = info.top_down ? static_cast<std::int32_t>(start)
                          : static_cast<std::int32_t>(height - start - b.rows);
    return read_rle_block(b);
}
