// grp_shrink.cpp - a GRP's indices box-filtered into a smaller picture as
// they are read.
#include "formats/grp_shrink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Where block i of n begins among `total` pixels of a side.
static std::uint64_t block_start(std::uint64_t i, std::uint64_t n, std::uint64_t total)
{
    // Multiplying before dividing spreads the remainder over the blocks: 10 pixels in 4 blocks
    // begin at 0, 2, 5 and 7, and i == n gives 10, the end. Both factors stay below 2^32, so the
    // product fits in 64 bits.
    return i * total / n;
}

static bool same_size(const GrpShrink &shrink)
{
    return shrink.out.width == shrink.size.width && shrink.out.height == shrink.size.height;
}

Dimensions grp_thumbnail_size(Dimensions size, std::uint32_t side)
{
    const std::uint64_t w = static_cast<std::uint64_t>(size.width);
    const std::uint64_t h = static_cast<std::uint64_t>(size.height);
    // Past this test the longer side is above `side`, so it is not zero where it divides below,
    // and `side` fits the signed cast.
    if (w <= side && h <= side)
        return size;
    const std::uint64_t longer = w > h ? w : h;
    const std::uint64_t shorter = w > h ? h : w;
    // Half the divisor added first rounds to nearest: 300 x 100 with a side of 128 gives (12800 +
    // 150) / 300 = 43. 1000 x 1 with a side of 256 gives 756 / 1000 = 0, which is then raised to
    // 1.
    std::uint64_t across = (shorter * side + longer / 2) / longer;
    if (across == 0)
        across = 1;
    const std::int32_t a = static_cast<std::int32_t>(side);
    const std::int32_t b = static_cast<std::int32_t>(across);
    return w > h ? Dimensions{a, b} : Dimensions{b, a};
}

bool start_grp_shrink(GrpShrink &shrink, const Palette palette, Dimensions size, Dimensions out,
                      bool bgra, GrpShrinkRowAt row_at, void *context)
{
    // Clears the position (x, y, column, row) and drops sums without freeing it, so a shrink that
    // still holds sums must be released before it is started again.
    std::memset(&shrink, 0, sizeof shrink);
    std::memcpy(shrink.palette, palette, sizeof shrink.palette);
    shrink.size = size;
    shrink.out = out;
    shrink.bgra = bgra;
    shrink.row_at = row_at;
    shrink.context = context;
    shrink.column_end = block_start(1, out.width, size.width);
    shrink.row_end = block_start(1, out.height, size.height);
    // sums left nullptr is what tells grp_shrink_indices and end_row to copy colours rather than
    // sum them. A failed allocation below leaves the same nullptr, so a caller must not feed the
    // shrink after false.
    if (same_size(shrink))
        return true;
    // One pixel of `out` may cover the whole picture, 2^28 pixels of 255
    // in a channel: its sums need more than 32 bits.
    shrink.sums = static_cast<std::uint64_t *>(
        std::calloc(3 * static_cast<std::size_t>(out.width), sizeof(std::uint64_t)));
    return shrink.sums != nullptr;
}

void release_grp_shrink(GrpShrink &shrink)
{
    std::free(shrink.sums);
    shrink.sums = nullptr;
}

std::uint64_t grp_shrink_taken(const GrpShrink &shrink)
{
    return static_cast<std::uint64_t>(shrink.y) * static_cast<std::uint64_t>(shrink.size.width) +
           static_cast<std::uint64_t>(shrink.x);
}

// Writes one pixel of red, green and blue in the order asked for.
static void put_pixel(unsigned char *at, bool bgra, unsigned r, unsigned g, unsigned b)
{
    if (bgra) {
        at[0] = static_cast<unsigned char>(b);
        at[1] = static_cast<unsigned char>(g);
        at[2] = static_cast<unsigned char>(r);
        at[3] = 255;
    } else {
        at[0] = static_cast<unsigned char>(r);
        at[1] = static_cast<unsigned char>(g);
        at[2] = static_cast<unsigned char>(b);
    }
}

// At the picture's own size: n indices of row y from column x, each its
// palette entry's colour.
static bool copy_indices(GrpShrink &shrink, const unsigned char *indices, std::int32_t n)
{
    // Asked for again with each piece of a row, so row_at must give the same memory whenever it is
    // asked for the same row.
    unsigned char *row = shrink.row_at(shrink.context, shrink.y);
    if (row == nullptr)
        return false;
    const std::size_t step = shrink.bgra ? 4 : 3;
    unsigned char *at = row + step * static_cast<std::size_t>(shrink.x);
    for (std::int32_t i = 0; i < n; ++i, at += step) {
        const std::uint32_t colour = shrink.palette[indices[i]];
        put_pixel(at, shrink.bgra, colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF);
    }
    return true;
}

// Smaller: adds n indices of row y from column x to the sums of the
// columns of `out` they fall in, a run of one column at a time.
static void add_indices(GrpShrink &shrink, const unsigned char *indices, std::int32_t n)
{
    const std::uint64_t end = static_cast<std::uint64_t>(shrink.x) + static_cast<std::uint64_t>(n);
    std::uint64_t x = static_cast<std::uint64_t>(shrink.x);
    while (x < end) {
        const std::uint64_t run_end = shrink.column_end < end ? shrink.column_end : end;
        std::uint64_t r = 0, g = 0, b = 0;
        for (; x < run_end; ++x, ++indices) {
            const std::uint32_t colour = shrink.palette[*indices];
            r += colour >> 16;
            g += (colour >> 8) & 0xFF;
            b += colour & 0xFF;
        }
        std::uint64_t *sum = shrink.sums + 3 * static_cast<std::size_t>(shrink.column);
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
        // A piece may stop inside a column; column and column_end then stay, and the next piece
        // adds to the same sum. Width 5 into 2 has columns ending at 2 and 5, so a first piece of
        // 3 completes column 0 and puts one pixel in column 1.
        if (x == shrink.column_end) {
            ++shrink.column;
            shrink.column_end = block_start(shrink.column + 1, shrink.out.width, shrink.size.width);
        }
    }
}

// The sums of the row of `out` whose last picture row has come, each
// divided by its block's size, rounded, as the row's pixels.
static bool finish_row(GrpShrink &shrink)
{
    unsigned char *row = shrink.row_at(shrink.context, shrink.row);
    if (row == nullptr)
        return false;
    // end_row moves row and row_end on only after this call, so here both still describe the row
    // being finished.
    const std::uint64_t rows =
        shrink.row_end - block_start(shrink.row, shrink.out.height, shrink.size.height);
    const std::size_t step = shrink.bgra ? 4 : 3;
    const std::uint64_t across = shrink.out.width, width = shrink.size.width;
    for (std::uint64_t x = 0; x < across; ++x) {
        // `out` being no larger than the picture keeps count at 1 or more; otherwise the means
        // would divide by zero. For a block of 3 x 3, a sum of 1303 gives (1303 + 4) / 9 = 145.
        const std::uint64_t count =
            (block_start(x + 1, across, width) - block_start(x, across, width)) * rows;
        std::uint64_t *sum = shrink.sums + 3 * x;
        put_pixel(row + step * x, shrink.bgra, static_cast<unsigned>((sum[0] + count / 2) / count),
                  static_cast<unsigned>((sum[1] + count / 2) / count),
                  static_cast<unsigned>((sum[2] + count / 2) / count));
        // The same sums serve the next row of `out`, which must start from zero.
        sum[0] = sum[1] = sum[2] = 0;
    }
    return true;
}

// The picture's row y has ended.
static bool end_row(GrpShrink &shrink)
{
    ++shrink.y;
    shrink.x = 0;
    shrink.column = 0;
    shrink.column_end = block_start(1, shrink.out.width, shrink.size.width);
    // y now counts the rows ended, so it reaches row_end just when the block's last row has
    // passed: 5 rows into 2 are finished after rows 1 and 4, counted from 0.
    if (shrink.sums == nullptr || static_cast<std::uint64_t>(shrink.y) < shrink.row_end)
        return true;
    if (!finish_row(shrink))
        return false;
    ++shrink.row;
    shrink.row_end = block_start(shrink.row + 1, shrink.out.height, shrink.size.height);
    return true;
}

bool grp_shrink_indices(GrpShrink &shrink, const unsigned char *indices, std::size_t n)
{
    const std::uint64_t left = pixel_count(shrink.size) - grp_shrink_taken(shrink);
    if (n > left)
        n = static_cast<std::size_t>(left);
    while (n > 0) {
        // Pieces are cut at the row's end, as copy_indices and add_indices work within one row. x
        // moves only after them, because both take it as their starting column.
        const std::size_t row_left = static_cast<std::size_t>(shrink.size.width - shrink.x);
        const std::int32_t k = static_cast<std::int32_t>(n < row_left ? n : row_left);
        if (shrink.sums == nullptr) {
            if (!copy_indices(shrink, indices, k))
                return false;
        } else {
            add_indices(shrink, indices, k);
        }
        shrink.x += k;
        indices += k;
        n -= static_cast<std::size_t>(k);
        if (shrink.x == shrink.size.width && !end_row(shrink))
            return false;
    }
    return true;
}

Result shrink_grp_source(const Source &source, GrpShrink &shrink)
{
    const std::uint64_t pixels = pixel_count(shrink.size);
    const std::size_t block =
        pixels < GRP_SHRINK_BLOCK ? static_cast<std::size_t>(pixels) : GRP_SHRINK_BLOCK;
    // One byte more, as malloc(0) may give nullptr, which would pass for a lack of memory when
    // there are no pixels.
    unsigned char *buf = static_cast<unsigned char *>(std::malloc(block + 1));
    if (buf == nullptr)
        return no_memory_result("for its pixels");
    Result end = done_result();
    // Offsets count from the first pixel, so the shrink must have taken nothing yet. Failures
    // leave the loop rather than return, so that buf is freed; the sums stay for the caller to
    // release.
    for (std::uint64_t done = 0; done < pixels && succeeded(end);) {
        const std::size_t want =
            pixels - done < block ? static_cast<std::size_t>(pixels - done) : block;
        std::size_t got = 0;
        end = read_checked(source, GRP_HEADER_SIZE + done, buf, want, got);
        if (!succeeded(end))
            break;
        if (got != want)
            end = failed_with(READ_FAILED, EIO);
        else if (!grp_shrink_indices(shrink, buf, got))
            end = no_memory_result("for its pixels");
        done += got;
    }
    std::free(buf);
    return end;
}
