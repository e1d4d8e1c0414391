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
    return size == BMP_CORE_HEADER_SIZE || size == 16 || size == 40 || size == 52 ||
           size == 56 || size == 64 || size == 108 || size == 124;
}

bool is_bmp_start(const unsigned char *bytes, std::size_t n)
{
    return is_bmp_signature(bytes, n) && n >= BMP_FILE_HEADER_SIZE + 4 &&
           known_header_size(read_dword(bytes + BMP_FILE_HEADER_SIZE));
}

// OS/2 2.x headers, of 64 bytes or cut to 16, whose compressions 3 and 4
// are not those of the Windows headers.
static bool is_os2_2(std::uint32_t header_size)
{
    return header_size == 16 || header_size == 64;
}

// Each compression the pixel decoders take, and the depths it is for.
struct CompressionForm {
    const char *name;
    const char *depths;
    unsigned bits[2];
};

static const CompressionForm COMPRESSIONS[] = {
    {"none", "any", {0, 0}},  // not checked: any depth
    {"RLE8", "8", {8, 8}},
    {"RLE4", "4", {4, 4}},
    {"bit fields", "16 or 32", {16, 32}},
};

// Bits per pixel: those the pixel decoders take, and that the header
// allows.
static const char *check_bits(std::uint32_t header_size, unsigned bits, char *reason,
                              std::size_t reason_size)
{
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its bits per pixel of %u is not 1, 4, 8, 16, 24 or 32",
                      bits);
        return reason;
    }
    if (header_size == BMP_CORE_HEADER_SIZE && (bits == 16 || bits == 32)) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its bits per pixel of %u is not 1, 4, 8 or 24, as its "
                      "12-byte header allows",
                      bits);
        return reason;
    }
    return nullptr;
}

// Compressions that are pictures of other kinds, named, or nullptr.
static const char *foreign_compression(std::uint32_t header_size, unsigned compression)
{
    if (is_os2_2(header_size))
        return compression == 3 ? "Huffman 1D" : compression == 4 ? "RLE24" : nullptr;
    return compression == 4 ? "JPEG" : compression == 5 ? "PNG" : nullptr;
}

// The compression: one the pixel decoders take, at a depth it is for.
static const char *check_compression(std::uint32_t header_size, unsigned bits,
                                     unsigned compression, char *reason,
                                     std::size_t reason_size)
{
    const bool os2 = is_os2_2(header_size);
    const char *foreign = foreign_compression(header_size, compression);
    if (foreign != nullptr) {
        if (os2)
            std::snprintf(reason, reason_size,
                          "its compression %u is %s, an OS/2 2.x form that this converter does "
                          "not read; save it as an uncompressed BMP",
                          compression, foreign);
        else
            std::snprintf(reason, reason_size,
                          "it holds a %s picture (compression %u); save it as an uncompressed "
                          "BMP",
                          foreign, compression);
        return reason;
    }
    if (compression > (os2 ? BMP_RLE4 : BMP_BIT_FIELDS)) {
        std::snprintf(reason, reason_size,
                      "its compression of %u is not one this converter reads%s (0 none, 1 RLE8, "
                      "2 RLE4%s)",
                      compression, os2 ? " in an OS/2 2.x header" : "",
                      os2 ? "" : ", 3 bit fields");
        return reason;
    }
    const CompressionForm &form = COMPRESSIONS[compression];
    if (compression != BMP_NONE && bits != form.bits[0] && bits != form.bits[1]) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its compression %u (%s) needs %s bits per pixel, "
                      "not %u",
                      compression, form.name, form.depths, bits);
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
                      " bytes is not one this converter reads "
                      "(12, 16, 40, 52, 56, 64, 108 or 124)",
                      fields.header_size);
        return reason;
    }
    if (n < BMP_FILE_HEADER_SIZE + fields.header_size)
        return ends_inside(n, "info header", reason, reason_size);
    return nullptr;
}

// The fields of the 12-byte core header, or of the 40-byte header, those
// that extend it and the OS/2 2.x header that shares its fields. The
// fields a header lacks stay 0.
static void read_info_header(const unsigned char *bytes, BmpInfo &info, InfoFields &fields)
{
    const unsigned char *h = bytes + BMP_FILE_HEADER_SIZE;
    if (fields.header_size == BMP_CORE_HEADER_SIZE) {
        fields.width = read_word(h + 4);
        fields.height = read_word(h + 6);
        fields.planes = read_word(h + 8);
        info.bits = read_word(h + 10);
        return;
    }
    fields.width = static_cast<std::int32_t>(read_dword(h + 4));
    fields.height = static_cast<std::int32_t>(read_dword(h + 8));
    fields.planes = read_word(h + 12);
    info.bits = read_word(h + 14);
    // The shortest OS/2 2.x header ends before the compression.
    if (fields.header_size == 16)
        return;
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
        bad = check_bits(fields.header_size, info.bits, reason, reason_size);
    if (bad == nullptr)
        bad = check_compression(fields.header_size, info.bits, info.compression, reason,
                                reason_size);
    if (bad != nullptr)
        return bad;
    info.size.width = static_cast<std::int32_t>(fields.width);
    info.size.height = static_cast<std::int32_t>(fields.height);
    info.row_bytes = round_up4((static_cast<std::uint64_t>(fields.width) * info.bits + 7) / 8);
    return nullptr;
}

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
static const char *read_masks(const unsigned char *bytes, std::size_t n,
                              std::uint32_t header_size, BmpInfo &info,
                              std::uint64_t *table_offset, char *reason, std::size_t reason_size)
{
    *table_offset = BMP_FILE_HEADER_SIZE + header_size;
    if (info.compression != BMP_BIT_FIELDS) {
        plain_masks(info);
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
    for (int i = 0; bad == nullptr && i < 3; ++i)
        set_channel(info.masks[i], info.channels[i]);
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
