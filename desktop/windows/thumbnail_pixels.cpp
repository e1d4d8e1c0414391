// thumbnail_pixels.cpp - the thumbnail's size and its colours, averaged
// over the block of the picture each pixel covers.
#include "thumbnail_pixels.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

Dimensions thumbnail_size(Dimensions size, unsigned cx)
{
    const std::uint64_t side = cx;
    const std::uint64_t w = static_cast<std::uint64_t>(size.width);
    const std::uint64_t h = static_cast<std::uint64_t>(size.height);
    if (w <= side && h <= side)
        return size;
    const std::uint64_t longer = w > h ? w : h;
    const std::uint64_t shorter = w > h ? h : w;
    std::uint64_t across = (shorter * side + longer / 2) / longer;
    if (across == 0)
        across = 1;
    const std::int32_t a = static_cast<std::int32_t>(side);
    const std::int32_t b = static_cast<std::int32_t>(across);
    return w > h ? Dimensions{a, b} : Dimensions{b, a};
}

// Where the block of thumbnail pixel `i` of `n` begins among `total`
// picture pixels; block i runs to where block i + 1 begins, and none is
// empty while n <= total.
static std::uint64_t block_start(std::uint64_t i, std::uint64_t n, std::uint64_t total)
{
    return i * total / n;
}

// Adds the colours of one picture row into the sums of the thumbnail row's
// pixels: picture column x goes to thumbnail column `column[x]`.
static void add_row(const unsigned char *indices, std::int32_t width, const Palette palette,
                    const std::uint32_t *column, std::uint64_t *sums)
{
    for (std::int32_t x = 0; x < width; ++x) {
        const std::uint32_t colour = palette[indices[x]];
        std::uint64_t *sum = sums + 3 * static_cast<std::size_t>(column[x]);
        sum[0] += colour & 0xFF;
        sum[1] += (colour >> 8) & 0xFF;
        sum[2] += (colour >> 16) & 0xFF;
    }
}

// Turns the sums of one thumbnail row into its pixels, each sum divided by
// the size of its block, rounded.
static void finish_row(const std::uint64_t *sums, Dimensions size, Dimensions thumb,
                       std::uint64_t rows, unsigned char *bgra)
{
    for (std::int32_t x = 0; x < thumb.width; ++x) {
        const std::uint64_t columns =
            block_start(x + 1, thumb.width, size.width) - block_start(x, thumb.width, size.width);
        const std::uint64_t count = columns * rows;
        for (int c = 0; c < 3; ++c)
            bgra[4 * x + c] = static_cast<unsigned char>((sums[3 * x + c] + count / 2) / count);
        bgra[4 * x + 3] = 255;
    }
}

bool thumbnail_pixels(const GrpPicture &picture, Dimensions thumb, unsigned char *bgra)
{
    const Dimensions size = picture.size;
    // One thumbnail pixel may cover the whole picture, 2^28 pixels of 255
    // in a channel: its sums need more than 32 bits.
    const std::size_t sums_count = 3 * static_cast<std::size_t>(thumb.width);
    std::uint64_t *sums =
        static_cast<std::uint64_t *>(std::malloc(sizeof(std::uint64_t) * sums_count));
    std::uint32_t *column = static_cast<std::uint32_t *>(
        std::malloc(sizeof(std::uint32_t) * static_cast<std::size_t>(size.width)));
    if (sums == nullptr || column == nullptr) {
        std::free(sums);
        std::free(column);
        return false;
    }
    for (std::int32_t x = 0, t = 0; x < size.width; ++x) {
        while (block_start(t + 1, thumb.width, size.width) <= static_cast<std::uint64_t>(x))
            ++t;
        column[x] = static_cast<std::uint32_t>(t);
    }
    for (std::int32_t y = 0; y < thumb.height; ++y) {
        const std::uint64_t first = block_start(y, thumb.height, size.height);
        const std::uint64_t end = block_start(y + 1, thumb.height, size.height);
        std::memset(sums, 0, sizeof(std::uint64_t) * sums_count);
        for (std::uint64_t row = first; row < end; ++row)
            add_row(picture.indices + row * static_cast<std::uint64_t>(size.width), size.width,
                    picture.palette, column, sums);
        finish_row(sums, size, thumb, end - first,
                   bgra + 4 * static_cast<std::size_t>(thumb.width) * static_cast<std::size_t>(y));
    }
    std::free(sums);
    std::free(column);
    return true;
}
