// bmp_rows.cpp - a BMP's stored rows and RLE data, block by block.
#include "formats/bmp_rows.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/bmp_rle.h"

struct BmpRows {
    const Source *source;
    const BmpInfo *info;         // own_info, the header the rows are read by
    BmpInfo own_info;
    std::int32_t blocks_done;
    std::int32_t block_count;
    unsigned char *file_bytes;   // one block of stored rows as they are
    RleState rle;                // where the decoding is, or where it failed
    unsigned char *rle_bytes;    // the RLE data read ahead
    bool rle_done;               // the data past the last row is read too
};

static bool is_rle(const BmpInfo &info)
{
    return info.compression == BMP_RLE8 || info.compression == BMP_RLE4;
}

void describe_bmp(const BmpInfo &info, PictureInfo &picture)
{
    std::memset(&picture, 0, sizeof picture);
    picture.size = info.size;
    picture.indexed = bmp_is_indexed(info);
    picture.bits = info.bits;
    picture.colours = info.colours;
    picture.form = "BMP";
    picture.table_name = "colour table";
    std::memcpy(picture.table, info.table, sizeof picture.table);
}

static BmpRows &bmp_of(const RowSource &rows)
{
    return *static_cast<BmpRows *>(rows.form);
}

// The first row of block k: a file row for RLE, whose blocks go in the
// file's order, and a picture row for stored rows, whose blocks go top
// first.
static std::int64_t first_row_of(const RowSource &rows, std::int32_t k)
{
    return static_cast<std::int64_t>(k) * rows.block_rows;
}

// The rows in block k: block_rows, or fewer in the last.
static std::int32_t rows_of(const RowSource &rows, std::int32_t k)
{
    const std::int64_t left = rows.picture.size.height - first_row_of(rows, k);
    return static_cast<std::int32_t>(left < rows.block_rows ? left : rows.block_rows);
}

// The rows of one block read as they are stored; those the file ends
// before are index 0.
static BlockResult read_stored_block(RowSource &rows, BmpRows &bmp)
{
    const BmpInfo &info = *bmp.info;
    RowBlock &b = rows.block;
    const std::int32_t width = info.size.width;
    // The file rows that hold the picture's rows [top, top + rows).
    const std::int32_t first = info.top_down ? b.top : info.size.height - b.top - b.rows;
    const std::uint64_t bytes = info.row_bytes * static_cast<std::uint64_t>(b.rows);
    const std::size_t got = read_at(*bmp.source, info.pixel_offset + info.row_bytes * first,
                                    bmp.file_bytes, static_cast<std::size_t>(bytes));
    if (read_failed(*bmp.source)) {
        rows.failure = failed_result(READ_FAILED);
        return BLOCK_FAILED;
    }
    std::memset(bmp.file_bytes + got, 0, static_cast<std::size_t>(bytes - got));
    for (std::int32_t r = 0; r < b.rows; ++r) {
        // Row r of the file's order is the picture's row `at` of the block.
        const std::int32_t at = info.top_down ? r : b.rows - 1 - r;
        const unsigned char *stored = bmp.file_bytes + info.row_bytes * r;
        const std::uint64_t row_start = info.row_bytes * r;
        const std::uint64_t held_bytes = got > row_start ? got - row_start : 0;
        const std::uint64_t held_pixels = held_bytes * 8 / info.bits;
        const std::int32_t held = held_pixels < static_cast<std::uint64_t>(width)
                                      ? static_cast<std::int32_t>(held_pixels) : width;
        b.held[at] = held;
        b.missing += static_cast<std::uint64_t>(width - held);
        if (bmp_is_indexed(info))
            unpack_indices(stored, info.bits, width,
                           b.indices + static_cast<std::size_t>(at) * width);
    }
    return BLOCK_READY;
}

// Row r of the block in hand, of a true colour picture, as it is stored.
static const std::uint32_t *stored_colours(RowSource &rows, std::int32_t r)
{
    BmpRows &bmp = bmp_of(rows);
    const BmpInfo &info = *bmp.info;
    RowBlock &b = rows.block;
    const std::int32_t file_row = info.top_down ? r : b.rows - 1 - r;
    const unsigned char *stored = bmp.file_bytes + info.row_bytes * file_row;
    b.not_opaque += unpack_colours(stored, info, b.held[r], b.colours);
    return b.colours;
}

// Row r of the block in hand, of a 24-bit picture, as it is stored.
static const unsigned char *stored_packed(RowSource &rows, std::int32_t r)
{
    BmpRows &bmp = bmp_of(rows);
    const std::int32_t file_row = bmp.info->top_down ? r : rows.block.rows - 1 - r;
    return bmp.file_bytes + bmp.info->row_bytes * file_row;
}

static BlockResult next_stored(RowSource &rows)
{
    BmpRows &bmp = bmp_of(rows);
    if (rows.picture.size.width == 0 || rows.block_rows == 0 || bmp.blocks_done >= bmp.block_count)
        return BLOCKS_DONE;
    rows.block.top = static_cast<std::int32_t>(first_row_of(rows, bmp.blocks_done));
    rows.block.rows = rows_of(rows, bmp.blocks_done);
    ++bmp.blocks_done;
    return read_stored_block(rows, bmp);
}

// The rows stopped where the data did.
static BlockResult rle_failed(RowSource &rows, const Result &failure)
{
    rows.failure = failure;
    return BLOCK_FAILED;
}

// Which of the block's rows the data held: where it was cut, every pixel
// from the pen onwards is missing. A pixel it moved past or ended its row
// before is index 0, and uses that index.
static void note_held_rows(RowSource &rows, const RleState &rle, std::int64_t first,
                           std::uint64_t written)
{
    RowBlock &b = rows.block;
    const std::int32_t width = rows.picture.size.width;
    const bool top_down = bmp_of(rows).info->top_down;
    std::uint64_t held_pixels = 0;
    for (std::int32_t r = 0; r < b.rows; ++r) {
        const std::int32_t at = top_down ? r : b.rows - 1 - r;
        const std::int64_t row = first + r;
        std::int32_t held = width;
        if (rle.cut && row > rle.row)
            held = 0;
        else if (rle.cut && row == rle.row)
            held = rle.x < width ? static_cast<std::int32_t>(rle.x) : width;
        b.held[at] = held;
        b.missing += static_cast<std::uint64_t>(width - held);
        held_pixels += static_cast<std::uint64_t>(held);
    }
    if (written < held_pixels)
        rows.used[0] = true;
}

// The data after the last row, which may only move the pen.
static BlockResult finish_rle(RowSource &rows, BmpRows &bmp)
{
    bmp.rle_done = true;
    RleState &rle = bmp.rle;
    if (rle.ended || rle.cut)
        return BLOCKS_DONE;
    const Result result = decode_rle(*bmp.source, *bmp.info, rle, rows.picture.size.height,
                                     INT32_MAX, nullptr);
    return succeeded(result) ? BLOCKS_DONE : rle_failed(rows, result);
}

static BlockResult next_rle(RowSource &rows)
{
    BmpRows &bmp = bmp_of(rows);
    const BmpInfo &info = *bmp.info;
    if (info.size.width == 0 || rows.block_rows == 0 || bmp.rle_done)
        return BLOCKS_DONE;
    if (bmp.blocks_done >= bmp.block_count)
        return finish_rle(rows, bmp);
    const std::int32_t k = bmp.blocks_done++;
    RowBlock &b = rows.block;
    b.rows = rows_of(rows, k);
    const std::int64_t first = first_row_of(rows, k);
    b.top = static_cast<std::int32_t>(info.top_down ? first : info.size.height - first - b.rows);
    std::memset(b.indices, 0, static_cast<std::size_t>(info.size.width) * b.rows);
    RleNotes notes = {rows.note_used ? rows.used : nullptr, 0};
    const Result result = decode_rle(*bmp.source, info, bmp.rle, first, b.rows, b.indices,
                                     &notes);
    if (!succeeded(result))
        return rle_failed(rows, result);
    note_held_rows(rows, bmp.rle, first, notes.written);
    return BLOCK_READY;
}

// Starts again from the first block: the stored rows are read again, the
// RLE data decoded again from its start.
static void rewind_bmp(RowSource &rows)
{
    BmpRows &bmp = bmp_of(rows);
    bmp.blocks_done = 0;
    bmp.rle_done = false;
    if (is_rle(*bmp.info))
        start_rle(*bmp.info, bmp.rle_bytes, bmp.rle);
    std::memset(rows.used, 0, sizeof rows.used);
}

static void release_bmp(RowSource &rows)
{
    BmpRows *bmp = static_cast<BmpRows *>(rows.form);
    if (bmp != nullptr) {
        std::free(bmp->file_bytes);
        std::free(bmp->rle_bytes);
    }
    std::free(bmp);
    rows.form = nullptr;
}

bool open_bmp_rows(RowSource &rows, const Source &source, const BmpInfo &info,
                   std::int32_t block_rows)
{
    std::memset(&rows, 0, sizeof rows);
    describe_bmp(info, rows.picture);
    rows.release = release_bmp;
    rows.rewind = rewind_bmp;
    BmpRows *bmp = static_cast<BmpRows *>(std::calloc(1, sizeof(BmpRows)));
    rows.form = bmp;
    const std::uint64_t width = static_cast<std::uint64_t>(info.size.width);
    const bool rle = is_rle(info);
    if (block_rows <= 0)
        block_rows = rows_in_block(rle ? width : info.row_bytes, info.size.height);
    if (block_rows > info.size.height)
        block_rows = info.size.height;
    if (bmp == nullptr || !start_row_block(rows, block_rows))
        return false;
    bmp->source = &source;
    bmp->own_info = info;
    bmp->info = &bmp->own_info;
    bmp->block_count = block_rows > 0 ? (info.size.height + block_rows - 1) / block_rows : 0;
    rows.in_file_order = rle;
    rows.bottom_first = !info.top_down;
    rows.next = rle ? next_rle : next_stored;
    rows.colours = stored_colours;
    rows.packed = !rle && info.bits == 24 ? stored_packed : nullptr;
    if (rle) {
        bmp->rle_bytes = static_cast<unsigned char *>(std::malloc(RLE_BUFFER_SIZE));
        if (bmp->rle_bytes != nullptr)
            start_rle(info, bmp->rle_bytes, bmp->rle);
        return bmp->rle_bytes != nullptr;
    }
    // The byte to spare after the last row lets 24-bit pixels be read four
    // bytes at a time.
    bmp->file_bytes = static_cast<unsigned char *>(
        std::calloc(static_cast<std::size_t>(info.row_bytes * block_rows) + 1, 1));
    return bmp->file_bytes != nullptr;
}

Result take_bmp_pipe(std::FILE *in, PipeBytes &p)
{
    int err = read_pipe_until(in, p, BMP_MAX_HEADER_BYTES);
    if (err == 0 && p.used >= BMP_MAX_HEADER_BYTES) {
        // The pipe goes on: its length is not known until its end.
        BmpInfo info;
        const Result header = read_bmp_header(p.data, p.used, UINT64_MAX, info);
        if (!succeeded(header))
            return header;
        err = read_pipe_until(in, p, bmp_data_end(info));
    }
    return pipe_read_result(err);
}

Result open_bmp_form(RowSource &rows, const Source &source)
{
    unsigned char header[BMP_MAX_HEADER_BYTES];
    std::size_t header_bytes = 0;
    const Result read = read_checked(source, 0, header, sizeof header, header_bytes);
    if (!succeeded(read))
        return read;
    BmpInfo info;
    const Result checked = read_bmp_header(header, header_bytes, source.size, info);
    if (!succeeded(checked))
        return checked;
    return open_bmp_rows(rows, source, info) ? done_result() : no_memory_result("for its rows");
}
