// bmp_read_pixels.cpp - the BMP reader's decoders of uncompressed rows:
// indices spread one a byte, and colours as 0x00RRGGBB.
#include "formats/bmp_read.h"

#include <cstring>

#include "formats/bytes.h"

void unpack_indices(const unsigned char *row, unsigned bits, std::int32_t width,
                    unsigned char *indices)
{
    if (bits == 8) {
        std::memcpy(indices, row, static_cast<std::size_t>(width));
        return;
    }
    // The leftmost pixel is in the highest bits of its byte.
    const std::int32_t per_byte = static_cast<std::int32_t>(8 / bits);
    const unsigned mask = (1u << bits) - 1;
    for (std::int32_t x = 0; x < width; ++row) {
        const unsigned byte = *row;
        for (std::int32_t i = 0; i < per_byte && x < width; ++i, ++x)
            indices[x] = static_cast<unsigned char>(byte >> (8 - bits * (i + 1)) & mask);
    }
}

// The channel of v under c, as eight bits.
static inline std::uint32_t level_of(std::uint32_t v, const BmpChannel &c)
{
    const std::uint32_t value = v >> c.shift & c.top;
    return c.top <= 0xFF ? c.levels[value] : scale_channel(value, c.bits);
}

// The alpha mask, or 0 without one: a pixel is wholly opaque when it has
// every bit of it.
static std::uint32_t alpha_mask(const BmpInfo &info)
{
    return info.has_alpha ? info.masks[3] : 0;
}

// 32-bit pixels of blue, green and red a byte each: the bytes as they are.
static std::uint32_t unpack_plain32(const unsigned char *row, const BmpInfo &info,
                                    std::int32_t width, std::uint32_t *colours)
{
    const std::uint32_t alpha = alpha_mask(info);
    std::uint32_t not_opaque = 0;
    for (std::int32_t x = 0; x < width; ++x, row += 4) {
        const std::uint32_t v = read_dword(row);
        colours[x] = v & 0x00FFFFFF;
        not_opaque += (v & alpha) != alpha;
    }
    return not_opaque;
}

// 16-bit pixels, and 32-bit ones under other masks: each channel scaled.
// The channels are copied, so that the writes to `colours` cannot be taken
// to change them and they stay in registers.
static std::uint32_t unpack_masked(const unsigned char *row, const BmpInfo &info,
                                   std::int32_t width, std::uint32_t *colours)
{
    const bool words = info.bits == 16;
    const std::size_t step = words ? 2 : 4;
    const BmpChannel red = info.channels[0];
    const BmpChannel green = info.channels[1];
    const BmpChannel blue = info.channels[2];
    const std::uint32_t alpha = alpha_mask(info);
    std::uint32_t not_opaque = 0;
    for (std::int32_t x = 0; x < width; ++x, row += step) {
        const std::uint32_t v = words ? read_word(row) : read_dword(row);
        colours[x] = level_of(v, red) << 16 | level_of(v, green) << 8 | level_of(v, blue);
        not_opaque += (v & alpha) != alpha;
    }
    return not_opaque;
}

std::uint32_t unpack_colours(const unsigned char *row, const BmpInfo &info, std::int32_t width,
                             std::uint32_t *colours)
{
    if (info.bits == 24) {
        // Four bytes at a time, the fourth dropped: the row buffer always
        // has a byte to spare after its last pixel.
        for (std::int32_t x = 0; x < width; ++x, row += 3)
            colours[x] = read_dword(row) & 0x00FFFFFF;
        return 0;
    }
    const bool plain = info.bits == 32 && info.masks[0] == 0x00FF0000 &&
                       info.masks[1] == 0x0000FF00 && info.masks[2] == 0x000000FF;
    if (plain)
        return unpack_plain32(row, info, width, colours);
    return unpack_masked(row, info, width, colours);
}
