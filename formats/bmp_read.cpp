// bmp_read.cpp - the tolerant BMP reader: one step that checks the whole
// header, and small decoders for each form of pixel data.
#include "formats/bmp_read.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formats/bytes.h"

bool is_bmp_signature(const unsigned char *bytes, std::size_t n)
{
    return n >= BMP_SIGNATURE_SIZE && bytes[0] == 'B' && bytes[1] == 'M';
}

static bool known_header_size(std::uint32_t size)
{
    return size == BMP_CORE_HEADER_SIZE || size == 40 || size == 52 || size == 56 ||
           size == 108 || size == 124;
}

static const char *compression_name(unsigned compression)
{
    switch (compression) {
    case BMP_RLE8: return "RLE8";
    case BMP_RLE4: return "RLE4";
    default: return "bit fields";
    }
}

// The depth that each compression is defined for.
static unsigned bits_for(unsigned compression)
{
    switch (compression) {
    case BMP_RLE8: return 8;
    case BMP_RLE4: return 4;
    default: return 32;
    }
}

// Bits per pixel and compression: what the pixel decoders can take.
static const char *check_pixel_form(unsigned bits, unsigned compression, char *reason,
                                    std::size_t reason_size)
{
    if (bits == 16) {
        std::snprintf(reason, reason_size,
                      "it has 16 bits per pixel, which this converter does not read; "
                      "save it as 8-bit or 24-bit");
        return reason;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its bits per pixel of %u is not 1, 4, 8, 24 or 32",
                      bits);
        return reason;
    }
    if (compression == 4 || compression == 5) {
        std::snprintf(reason, reason_size,
                      "it holds a %s picture (compression %u); save it as an uncompressed BMP",
                      compression == 4 ? "JPEG" : "PNG", compression);
        return reason;
    }
    if (compression > BMP_BIT_FIELDS) {
        std::snprintf(reason, reason_size,
                      "its compression of %u is not one this converter reads "
                      "(0 none, 1 RLE8, 2 RLE4, 3 bit fields)",
                      compression);
        return reason;
    }
    if (compression != BMP_NONE && bits != bits_for(compression)) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its compression %u (%s) needs %u bits per pixel, "
                      "not %u",
                      compression, compression_name(compression), bits_for(compression), bits);
        return reason;
    }
    return nullptr;
}

static const char *ends_inside(std::uint64_t file_size, const char *what, char *reason,
                               std::size_t reason_size)
{
    std::snprintf(reason, reason_size, "not a BMP picture: it ends at byte %" PRIu64 ", inside its %s",
                  file_size, what);
    return reason;
}

// The info header's fields as they stand, before they are checked.
struct InfoFields {
    std::uint32_t header_size;
    unsigned planes;
    std::int64_t width;
    std::int64_t height;
    std::uint32_t colours_used;
};

// The signature, and an info header of a size this reader knows that the
// bytes hold whole.
static const char *check_file_header(const unsigned char *bytes, std::size_t n,
                                     InfoFields &fields, char *reason, std::size_t reason_size)
{
    if (!is_bmp_signature(bytes, n)) {
        std::snprintf(reason, reason_size, "not a BMP picture: it does not begin with \"BM\"");
        return reason;
    }
    if (n < BMP_FILE_HEADER_SIZE + 4)
        return ends_inside(n, n < BMP_FILE_HEADER_SIZE ? "file header" : "info header", reason,
                           reason_size);
    fields.header_size = read_dword(bytes + BMP_FILE_HEADER_SIZE);
    if (!known_header_size(fields.header_size)) {
        std::snprintf(reason, reason_size,
                      "its info header size of %" PRIu32
                      " bytes is not one this converter reads (12, 40, 52, 56, 108 or 124)",
                      fields.header_size);
        return reason;
    }
    if (n < BMP_FILE_HEADER_SIZE + fields.header_size)
        return ends_inside(n, "info header", reason, reason_size);
    return nullptr;
}

// The fields of the 12-byte core header, or of the 40-byte header and
// those that extend it.
static void read_info_header(const unsigned char *bytes, BmpInfo &info, InfoFields &fields)
{
    const unsigned char *h = bytes + BMP_FILE_HEADER_SIZE;
    if (fields.header_size == BMP_CORE_HEADER_SIZE) {
        fields.width = read_word(h + 4);
        fields.height = read_word(h + 6);
        fields.planes = read_word(h + 8);
        info.bits = read_word(h + 10);
        info.compression = BMP_NONE;
        fields.colours_used = 0;
        return;
    }
    fields.width = static_cast<std::int32_t>(read_dword(h + 4));
    fields.height = static_cast<std::int32_t>(read_dword(h + 8));
    fields.planes = read_word(h + 12);
    info.bits = read_word(h + 14);
    info.compression = read_dword(h + 16);
    fields.colours_used = read_dword(h + 32);
}

// The planes, the width and height, and the form of the pixels.
static const char *check_picture(InfoFields &fields, BmpInfo &info, char *reason,
                                 std::size_t reason_size)
{
    if (fields.planes == 0) {
        std::snprintf(reason, reason_size, "not a BMP picture: its number of colour planes is 0");
        return reason;
    }
    // A negative height is the usual mark of rows stored top row first.
    info.top_down = fields.height < 0;
    if (fields.height < 0)
        fields.height = -fields.height;
    const char *bad =
        check_side("BMP", "width", fields.width, "this converter takes", reason, reason_size);
    if (bad == nullptr)
        bad = check_side("BMP", "height", fields.height, "this converter takes", reason,
                         reason_size);
    if (bad == nullptr)
        bad = check_pixel_form(info.bits, info.compression, reason, reason_size);
    if (bad != nullptr)
        return bad;
    if (fields.header_size == BMP_CORE_HEADER_SIZE && info.bits == 32) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its bits per pixel of 32 is not 1, 4, 8 or 24, as its "
                      "12-byte header allows");
        return reason;
    }
    info.size.width = static_cast<std::int32_t>(fields.width);
    info.size.height = static_cast<std::int32_t>(fields.height);
    info.row_bytes = round_up4((static_cast<std::uint64_t>(fields.width) * info.bits + 7) / 8);
    return nullptr;
}

// The masks of bit fields, which lie inside the larger headers, and just
// after a 40-byte one, before its colour table. Sets *table_offset to
// where the colour table begins.
static const char *read_masks(const unsigned char *bytes, std::size_t n,
                              std::uint32_t header_size, BmpInfo &info,
                              std::uint64_t *table_offset, char *reason, std::size_t reason_size)
{
    *table_offset = BMP_FILE_HEADER_SIZE + header_size;
    if (info.compression != BMP_BIT_FIELDS) {
        if (info.bits == 32) {
            // Without bit fields, blue, green, red and a byte that means
            // nothing.
            info.masks[0] = 0x00FF0000;
            info.masks[1] = 0x0000FF00;
            info.masks[2] = 0x000000FF;
        }
        return nullptr;
    }
    const unsigned char *masks = bytes + BMP_FILE_HEADER_SIZE + 40;
    if (header_size == 40) {
        if (n < *table_offset + BMP_MASKS_SIZE)
            return ends_inside(n, "bit field masks", reason, reason_size);
        *table_offset += BMP_MASKS_SIZE;
    }
    for (int i = 0; i < 3; ++i)
        info.masks[i] = read_dword(masks + 4 * i);
    if (header_size >= 56)
        info.masks[3] = read_dword(masks + 12);
    info.has_alpha = info.masks[3] != 0;
    return nullptr;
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
static const char *read_colour_table(const unsigned char *bytes, std::uint64_t file_size,
                                     const InfoFields &fields, std::uint64_t table_offset,
                                     BmpInfo &info, char *reason, std::size_t reason_size)
{
    info.pixel_offset = read_dword(bytes + 10);
    if (info.pixel_offset < table_offset) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its pixel data offset of %" PRIu64
                      " lies inside its header",
                      info.pixel_offset);
        return reason;
    }
    const std::size_t entry_size = fields.header_size == BMP_CORE_HEADER_SIZE ? 3 : 4;
    const std::uint64_t entries = table_entries(info, fields, table_offset, entry_size, file_size);
    const std::uint64_t table_end = table_offset + entries * entry_size;
    if (table_end > file_size) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its colour table of %" PRIu64
                      " entries ends at byte %" PRIu64 ", beyond its end at byte %" PRIu64,
                      entries, table_end, file_size);
        return reason;
    }
    if (info.pixel_offset > file_size) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its pixel data offset of %" PRIu64
                      " lies beyond its end at byte %" PRIu64,
                      info.pixel_offset, file_size);
        return reason;
    }
    info.colours = static_cast<std::uint32_t>(entries);
    for (std::uint32_t i = 0; i < info.colours; ++i) {
        const unsigned char *bgr = bytes + table_offset + i * entry_size;
        info.table[i] = static_cast<std::uint32_t>(bgr[2]) << 16 |
                        static_cast<std::uint32_t>(bgr[1]) << 8 | bgr[0];
    }
    return nullptr;
}

const char *read_bmp_header(const unsigned char *bytes, std::size_t n, std::uint64_t file_size,
                            BmpInfo &info, char *reason, std::size_t reason_size)
{
    std::memset(&info, 0, sizeof info);
    InfoFields fields;
    std::memset(&fields, 0, sizeof fields);
    std::uint64_t table_offset = 0;
    const char *bad = check_file_header(bytes, n, fields, reason, reason_size);
    if (bad != nullptr)
        return bad;
    read_info_header(bytes, info, fields);
    bad = check_picture(fields, info, reason, reason_size);
    if (bad == nullptr)
        bad = read_masks(bytes, n, fields.header_size, info, &table_offset, reason, reason_size);
    if (bad == nullptr)
        bad = read_colour_table(bytes, file_size, fields, table_offset, info, reason, reason_size);
    return bad;
}

std::uint64_t bmp_data_end(const BmpInfo &info)
{
    const std::uint64_t height = static_cast<std::uint64_t>(info.size.height);
    if (info.compression != BMP_RLE8 && info.compression != BMP_RLE4)
        return info.pixel_offset + info.row_bytes * height;
    const std::uint64_t padded = round_up4(static_cast<std::uint64_t>(info.size.width));
    return info.pixel_offset + (4 * padded + 2) * height + 2;
}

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

// A channel under `mask`, scaled to eight bits.
static unsigned channel(std::uint32_t value, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    unsigned shift = 0;
    while ((mask >> shift & 1) == 0)
        ++shift;
    unsigned width = 0;
    while (width + shift < 32 && (mask >> (shift + width) & 1) != 0)
        ++width;
    const std::uint32_t c = (value & mask) >> shift;
    if (width >= 8)
        return c >> (width - 8) & 0xFF;
    const std::uint32_t top = (1u << width) - 1;
    return (c & top) * 255 / top;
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
    const bool plain = info.masks[0] == 0x00FF0000 && info.masks[1] == 0x0000FF00 &&
                       info.masks[2] == 0x000000FF;
    std::uint32_t not_opaque = 0;
    for (std::int32_t x = 0; x < width; ++x, row += 4) {
        const std::uint32_t v = read_dword(row);
        if (plain)
            colours[x] = v & 0x00FFFFFF;
        else
            colours[x] = channel(v, info.masks[0]) << 16 | channel(v, info.masks[1]) << 8 |
                         channel(v, info.masks[2]);
        if (info.has_alpha && (v & info.masks[3]) != info.masks[3])
            ++not_opaque;
    }
    return not_opaque;
}
