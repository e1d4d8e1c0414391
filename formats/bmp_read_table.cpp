// bmp_read_table.cpp - the BMP reader's steps past the info header: the
// masks of the pixels, the channels under them, and the colour table.
#include "formats/bmp_read_steps.h"

#include <cinttypes>
#include <cstdio>

#include "formats/bytes.h"

// The masks that pixels without bit fields have: for 16 bits five bits
// each of red, green and blue, the top bit meaning nothing; for 32 bits
// blue, green, red and a byte that means nothing.
static void plain_masks(BmpInfo &info)
{
    if (info.bits == 16) {
        info.masks[0] = 0x7C00;
        info.masks[1] = 0x03E0;
        info.masks[2] = 0x001F;
    } else if (info.bits == 32) {
        info.masks[0] = 0x00FF0000;
        info.masks[1] = 0x0000FF00;
        info.masks[2] = 0x000000FF;
    }
}

// The masks of bit fields, which lie inside the larger headers, and just
// after a 40-byte one, before its colour table. Sets *table_offset to
// where the colour table begins.
Result read_bmp_masks(const unsigned char *bytes, std::size_t n, std::uint32_t header_size,
                      BmpInfo &info, std::uint64_t *table_offset)
{
    *table_offset = BMP_FILE_HEADER_SIZE + header_size;
    if (info.compression != BMP_BIT_FIELDS) {
        plain_masks(info);
        return done_result();
    }
    const unsigned char *masks = bytes + BMP_MASKS_OFFSET;
    if (header_size == BMP_INFO_HEADER_SIZE) {
        if (n < *table_offset + BMP_MASKS_SIZE)
            return bmp_ends_inside(n, "bit field masks");
        *table_offset += BMP_MASKS_SIZE;
    }
    for (int i = 0; i < 3; ++i)
        info.masks[i] = read_dword(masks + 4 * i);
    if (header_size >= BMP_ALPHA_HEADER_SIZE)
        info.masks[3] = read_dword(bytes + BMP_ALPHA_MASK_OFFSET);
    info.has_alpha = info.masks[3] != 0;
    return done_result();
}

// Where the channel under `mask` lies: its lowest bit and the run of bits
// from there; and the level of each value when it has up to eight bits.
static void set_channel(std::uint32_t mask, BmpChannel &c)
{
    if (mask == 0)
        return;
    while ((mask >> c.shift & 1) == 0)
        ++c.shift;
    while (c.bits + c.shift < 32 && (mask >> (c.shift + c.bits) & 1) != 0)
        ++c.bits;
    c.top = c.bits >= 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1;
    if (c.top <= 0xFF)
        for (std::uint32_t v = 0; v <= c.top; ++v)
            c.levels[v] = static_cast<unsigned char>(scale_channel(v, c.bits));
}

// The colour table's entries: as many as the header declares, or as fit
// before the pixels when the table is shorter.
static std::uint64_t table_entries(const BmpInfo &info, const InfoFields &fields,
                                   std::uint64_t table_offset, std::size_t entry_size,
                                   std::uint64_t file_size)
{
    if (!bmp_is_indexed(info))
        return 0;
    std::uint64_t entries = 1u << info.bits;
    if (fields.colours_used != 0 && fields.colours_used < entries)
        entries = fields.colours_used;
    if (info.pixel_offset <= file_size && table_offset + entries * entry_size > info.pixel_offset)
        entries = (info.pixel_offset - table_offset) / entry_size;
    return entries;
}

// The pixel offset, and the colour table between the header and it.
Result read_bmp_colour_table(const unsigned char *bytes, std::uint64_t file_size,
                             const InfoFields &fields, std::uint64_t table_offset,
                             BmpInfo &info)
{
    info.pixel_offset = read_dword(bytes + BMP_PIXEL_OFFSET_OFFSET);
    if (info.pixel_offset < table_offset) {
        return refused_result("not a BMP picture: its pixel data offset of %" PRIu64
                              " lies inside its header",
                              info.pixel_offset);
    }
    const std::size_t entry_size =
        fields.header_size == BMP_CORE_HEADER_SIZE ? BMP_CORE_ENTRY_SIZE : BMP_TABLE_ENTRY_SIZE;
    const std::uint64_t entries = table_entries(info, fields, table_offset, entry_size, file_size);
    const std::uint64_t table_end = table_offset + entries * entry_size;
    if (table_end > file_size) {
        return refused_result("not a BMP picture: its colour table of %" PRIu64
                              " entries ends at byte %" PRIu64 ", beyond its end at byte %" PRIu64,
                              entries, table_end, file_size);
    }
    if (info.pixel_offset > file_size) {
        return refused_result("not a BMP picture: its pixel data offset of %" PRIu64
                              " lies beyond its end at byte %" PRIu64,
                              info.pixel_offset, file_size);
    }
    info.colours = static_cast<std::uint32_t>(entries);
    for (std::uint32_t i = 0; i < info.colours; ++i) {
        const unsigned char *bgr = bytes + table_offset + i * entry_size;
        info.table[i] = static_cast<std::uint32_t>(bgr[2]) << 16 |
                        static_cast<std::uint32_t>(bgr[1]) << 8 | bgr[0];
    }
    return done_result();
}

// The red, green and blue channels under their masks.
void set_bmp_channels(BmpInfo &info)
{
    for (int i = 0; i < 3; ++i)
        set_channel(info.masks[i], info.channels[i]);
}
