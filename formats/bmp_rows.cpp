// bmp_rows.cpp - decoding a BMP's pixels block by block.
#include "formats/bmp_rows.h"

#include "formats/png_rows.h"

#include <cstdlib>
#include <cstring>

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
        const std::uint64_t fit = row_bytes > 0 ? BLOCK_BYTES / row_bytes : 1;
        block_rows = fit < 1 ? 1 : static_cast<std::int32_t>(fit);
    }
    if (block_rows > info.size.height)
        block_rows = info.size.height;
    blocks.block_rows = block_rows;
    blocks.block_count = block_rows > 0 ? (info.size.height + block_rows - 1) / block_rows : 0;
    if (is_rle(info)) {
        blocks.rle_bytes = static_cast<unsigned char *>(std::malloc(RLE_BUFFER_SIZE));
        blocks.rle_starts = static_cast<RleState *>(
            std::malloc((static_cast<std::size_t>(blocks.block_count) + 1) * sizeof(RleState)));
    }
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
           (is_rle(info) ? blocks.rle_bytes != nullptr && blocks.rle_starts != nullptr
                         : blocks.file_bytes != nullptr) &&
           blocks.colours != nullptr;
}

void rewind_blocks(BmpBlocks &blocks)
{
    if (blocks.png != nullptr)
        rewind_png(*blocks.png);
    blocks.blocks_done = 0;
    blocks.missing = 0;
    blocks.not_opaque = 0;
}

void release_blocks(BmpBlocks &blocks)
{
    std::free(blocks.indices);
    std::free(blocks.file_bytes);
    std::free(blocks.colours);
    std::free(blocks.held);
    std::free(blocks.rle_bytes);
    std::free(blocks.rle_starts);
    blocks.rle_starts = nullptr;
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
    if (read_failed(*b.source))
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

// The first row of block k: a file row for RLE, whose blocks go in the
// file's order, and a picture row for stored rows, whose blocks go top
// first.
static std::int64_t first_row_of(const BmpBlocks &b, std::int32_t k)
{
    return static_cast<std::int64_t>(k) * b.block_rows;
}

// The rows in block k: block_rows, or fewer in the last.
static std::int32_t rows_of(const BmpBlocks &b, std::int32_t k)
{
    const std::int64_t left = b.info->size.height - first_row_of(b, k);
    return static_cast<std::int32_t>(left < b.block_rows ? left : b.block_rows);
}

// Reads the RLE data through once, checking it, and notes where each
// block's rows begin; data that goes on after the last row may only move
// the pen.
static BlockResult scan_rle(BmpBlocks &b)
{
    const BmpInfo &info = *b.info;
    start_rle(info, b.rle_bytes, b.rle);
    RleResult result = RLE_OK;
    for (std::int32_t k = 0; k < b.block_count && result == RLE_OK; ++k) {
        b.rle_starts[k] = rle_resume_point(b.rle, b.rle_bytes);
        result = decode_rle(*b.source, info, b.rle, first_row_of(b, k), rows_of(b, k), nullptr);
    }
    if (result == RLE_OK && !b.rle.ended && !b.rle.cut)
        result = decode_rle(*b.source, info, b.rle, info.size.height, INT32_MAX, nullptr);
    if (result != RLE_OK)
        return rle_block_result(result);
    b.rle_end = b.rle;
    b.scanned = true;
    return BLOCK_READY;
}

// Block k of the file's order, decoded from where the scan found it begins.
static BlockResult read_rle_block(BmpBlocks &b, std::int32_t k)
{
    const BmpInfo &info = *b.info;
    const std::int64_t first = first_row_of(b, k);
    std::memset(b.indices, 0, static_cast<std::size_t>(info.size.width) * b.rows);
    b.rle = rle_resume_point(b.rle_starts[k], b.rle_bytes);
    const RleResult result = decode_rle(*b.source, info, b.rle, first, b.rows, b.indices);
    if (result != RLE_OK)
        return rle_block_result(result);
    // Where the data was cut, every pixel from the pen onwards is missing.
    const RleState &end = b.rle_end;
    const std::int32_t width = info.size.width;
    for (std::int32_t r = 0; r < b.rows; ++r) {
        const std::int32_t at = info.top_down ? r : b.rows - 1 - r;
        const std::int64_t row = first + r;
        std::int32_t held = width;
        if (end.cut && row > end.row)
            held = 0;
        else if (end.cut && row == end.row)
            held = end.x < width ? static_cast<std::int32_t>(end.x) : width;
        b.held[at] = held;
        b.missing += static_cast<std::uint64_t>(width - held);
    }
    return BLOCK_READY;
}

BlockResult check_blocks(BmpBlocks &b)
{
    if (!is_rle(*b.info) || b.scanned || b.info->size.width == 0 || b.block_count == 0)
        return BLOCK_READY;
    return scan_rle(b);
}

BlockResult next_block(BmpBlocks &b)
{
    const BmpInfo &info = *b.info;
    const std::int32_t height = info.size.height;
    if (info.size.width == 0 || b.block_rows == 0 || b.blocks_done >= b.block_count)
        return BLOCKS_DONE;
    // Stored rows and a PNG's decoded ones come top first.
    if (b.png != nullptr || !is_rle(info)) {
        b.top = static_cast<std::int32_t>(first_row_of(b, b.blocks_done));
        b.rows = rows_of(b, b.blocks_done);
        ++b.blocks_done;
        return b.png != nullptr ? read_png_block(b) : read_stored_block(b);
    }
    const BlockResult checked = check_blocks(b);
    if (checked != BLOCK_READY)
        return checked;
    // The file's last block is the picture's top one when it is bottom-up.
    const std::int32_t k = info.top_down ? b.blocks_done : b.block_count - 1 - b.blocks_done;
    ++b.blocks_done;
    b.rows = rows_of(b, k);
    const std::int64_t first = first_row_of(b, k);
    b.top = static_cast<std::int32_t>(info.top_down ? first : height - first - b.rows);
    return read_rle_block(b, k);
}
