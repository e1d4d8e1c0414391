// picture.h - what passes between the readers and the writers of both
// directions: the palette, the dimensions, the sizes derived from them and
// the buffers that hold the pixels between reading and writing.
#ifndef TOLVANE_FORMATS_PICTURE_H
#define TOLVANE_FORMATS_PICTURE_H

#include <cstddef>
#include <cstdint>

#include "formats/result.h"

const std::size_t PALETTE_ENTRIES = 256;

// Entry i is 0x00RRGGBB: red in bits 16-23, green in 8-15, blue in 0-7.
typedef std::uint32_t Palette[PALETTE_ENTRIES];

// Colours as bytes, red, green, blue, three a colour: a GRP's palette, and
// the colour maps of programs that take one so. `n` colours into
// `triplets`, and back; the one place that packs and unpacks them.
const std::size_t TRIPLET_SIZE = 3;
void colours_to_triplets(const std::uint32_t *colours, std::size_t n, unsigned char *triplets);
void colours_from_triplets(const unsigned char *triplets, std::size_t n, std::uint32_t *colours);

// The colour of the grey `level`, 0 to 255.
inline std::uint32_t grey_colour(std::uint32_t level)
{
    return level << 16 | level << 8 | level;
}

struct Dimensions {
    std::int32_t width;
    std::int32_t height;
};

// The BMP header holds width and height in fields that readers take as
// 16-bit in the oldest variants, and the largest picture then still keeps
// its file size inside the header's 32-bit field:
// 65536 * 65535 + 1078 < 2^32.
const std::int32_t MAX_SIDE = 65535;

// REFUSED where a width or height of a `format` picture ("GRP", "BMP")
// cannot be taken: it is negative, or more than MAX_SIDE, which `limit`
// says why ("a BMP can hold here").
Result check_side(const char *format, const char *name, std::int64_t value,
                  const char *limit);

// How much of a picture's rows either direction holds at a time: small
// enough to stay in the processor's cache between being read and being
// written, large enough that each block is one big read.
const std::uint64_t BLOCK_BYTES = 512u << 10;

// How many rows of `row_bytes` each make one block, in either direction:
// as many as fit BLOCK_BYTES, at least one, and at most the picture's
// height.
std::int32_t rows_in_block(std::uint64_t row_bytes, std::int32_t height);

// `n` rounded up to a multiple of four, as a BMP pads its rows.
inline std::uint64_t round_up4(std::uint64_t n)
{
    return (n + 3) & ~static_cast<std::uint64_t>(3);
}

// Bytes in one stored row: the width rounded up to a multiple of four, which
// is the padding a BMP row needs. Keeping the rows in memory already padded
// lets the writer send them out as they stand.
inline std::uint64_t row_stride(std::int32_t width)
{
    return round_up4(static_cast<std::uint64_t>(width));
}

// A channel value of `bits` bits (1 to 32) as eight bits, rounded, the
// one rule for every reader: (value * 255 + (2^bits - 1) / 2) / (2^bits - 1).
// It keeps 0 at 0 and the top value at 255, and for 8 bits changes
// nothing.
inline std::uint32_t scale_channel(std::uint32_t value, unsigned bits)
{
    if (bits == 0)
        return 0;
    const std::uint64_t top = bits >= 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint32_t>((value * std::uint64_t{255} + top / 2) / top);
}

inline std::uint64_t pixel_count(Dimensions size)
{
    return static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
}

inline std::uint64_t picture_bytes(Dimensions size)
{
    return row_stride(size.width) * static_cast<std::uint64_t>(size.height);
}

// One zero-filled buffer for the whole picture, or nullptr when the memory
// cannot be had. Released with release_pixels.
unsigned char *allocate_pixels(std::uint64_t bytes);
void release_pixels(unsigned char *pixels, std::uint64_t bytes);

#endif
