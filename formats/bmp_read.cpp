// bmp_read.cpp - the tolerant BMP reader: one step that checks the whole
// header, and small decoders for each form of pixel data.
#include "formats/bmp_read.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formats/grp.h"

static std::uint16_t read_word(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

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

// The fields of the 12-byte core header, or of the 40-byte header and
// those that extend it.
static void read_info_header(const unsigned char *bytes, std::uint32_t header_size,
                             BmpInfo &info, unsigned &planes, std::int64_t &width,
                             std::int64_t &height, std::uint32_t &colours_used)
{
    const unsigned char *h = bytes + BMP_FILE_HEADER_SIZE;
    if (header_size == BMP_CORE_HEADER_SIZE) {
        width = read_word(h + 4);
        height = read_word(h + 6);
        planes = read_word(h + 8);
        info.bits = read_word(h + 10);
        info.compression = BMP_NONE;
        colours_used = 0;
        return;
    }
    width = static_cast<std::int32_t>(read_dword(h + 4));
    height = static_cast<std::int32_t>(read_dword(h + 8));
    planes = read_word(h + 12);
    info.bits = read_word(h + 14);
    info.compression = read_dword(h + 16);
    colours_used = read_dword(h + 32);
}

const char *read_bmp_header(const unsigned char *bytes, std::size_t n, std::uint64_t file_size,
                            BmpInfo &info, char *reason, std::size_t reason_size)
{
    std::memset(&info, 0, sizeof info);
    if (!is_bmp_signature(bytes, n)) {
        std::snprintf(reason, reason_size, "not a BMP picture: it does not begin with \"BM\"");
        return reason;
    }
    if (n < BMP_FILE_HEADER_SIZE + 4)
        return ends_inside(n, n < BMP_FILE_HEADER_SIZE ? "file header" : "info header", reason,
                           reason_size);
    const std::uint32_t header_size = read_dword(bytes + BMP_FILE_HEADER_SIZE);
    if (!known_header_size(header_size)) {
        std::snprintf(reason, reason_size,
                      "its info header size of %" PRIu32
                      " bytes is not one this converter reads (12, 40, 52, 56, 108 or 124)",
                      header_size);
        return reason;
    }
    if (n < BMP_FILE_HEADER_SIZE + header_size)
        return ends_inside(n, "info header", reason, reason_size);

    unsigned planes = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t colours_used = 0;
    read_info_header(bytes, header_size, info, planes, width, height, colours_used);
    if (planes == 0) {
        std::snprintf(reason, reason_size, "not a BMP picture: its number of colour planes is 0");
        return reason;
    }
    // A negative height is the usual mark of rows stored top row first.
    info.top_down = height < 0;
    if (height < 0)
        height = -height;
    const char *bad =
        check_side("BMP", "width", width, "this converter takes", reason, reason_size);
    if (bad == nullptr)
        bad = check_side("BMP", "height", height, "this converter takes", reason, reason_size);
    if (bad == nullptr)
        bad = check_pixel_form(info.bits, info.compression, reason, reason_size);
    if (bad != nullptr)
        return bad;
    if (header_size == BMP_CORE_HEADER_SIZE && info.bits == 32) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its bits per pixel of 32 is not 1, 4, 8 or 24, as its "
                      "12-byte header allows");
        return reason;
    }
    info.size.width = static_cast<std::int32_t>(width);
    info.size.height = static_cast<std::int32_t>(height);
    info.row_bytes = (static_cast<std::uint64_t>(width) * info.bits + 31) / 32 * 4;

    // The masks of bit fields lie inside the larger headers, and just after
    // a 40-byte one, before its colour table.
    std::uint64_t table_offset = BMP_FILE_HEADER_SIZE + header_size;
    if (info.compression == BMP_BIT_FIELDS) {
        const unsigned char *masks = bytes + BMP_FILE_HEADER_SIZE + 40;
        if (header_size == 40) {
            if (n < table_offset + BMP_MASKS_SIZE)
                return ends_inside(n, "bit field masks", reason, reason_size);
            table_offset += BMP_MASKS_SIZE;
        }
        for (int i = 0; i < 3; ++i)
            info.masks[i] = read_dword(masks + 4 * i);
        if (header_size >= 56)
            info.masks[3] = read_dword(masks + 12);
        info.has_alpha = info.masks[3] != 0;
    } else if (info.bits == 32) {
        // Without bit fields, blue, green, red and a byte that means nothing.
        info.masks[0] = 0x00FF0000;
        info.masks[1] = 0x0000FF00;
        info.masks[2] = 0x000000FF;
    }

    info.pixel_offset = read_dword(bytes + 10);
    if (info.pixel_offset < table_offset) {
        std::snprintf(reason, reason_size,
                      "not a BMP picture: its pixel data offset of %" PRIu64
                      " lies inside its header",
                      info.pixel_offset);
        return reason;
    }
    std::uint64_t entries = 0;
    const std::size_t entry_size = header_size == BMP_CORE_HEADER_SIZE ? 3 : 4;
    if (bmp_is_indexed(info)) {
        entries = 1u << info.bits;
        if (colours_used != 0 && colours_used < entries)
            entries = colours_used;
        // A table shorter than the header declares ends where the pixels
        // begin.
        if (info.pixel_offset <= file_size && table_offset + entries * entry_size > info.pixel_offset)
            entries = (info.pixel_offset - table_offset) / entry_size;
    }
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

std::uint64_t bmp_data_end(const BmpInfo &info)
{
    const std::uint64_t height = static_cast<std::uint64_t>(info.size.height);
    if (info.compression != BMP_RLE8 && info.compression != BMP_RLE4)
        return info.pixel_offset + info.row_bytes * height;
    const std::uint64_t padded = (static_cast<std::uint64_t>(info.size.width) + 3) / 4 * 4;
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

void start_rle(const BmpInfo &info, unsigned char *buf, RleState &state)
{
    state.row = 0;
    state.x = 0;
    state.ended = false;
    state.cut = false;
    state.buf = buf;
    state.at = 0;
    state.len = 0;
    state.next = info.pixel_offset;
}

RleState rle_resume_point(const RleState &state, unsigned char *buf)
{
    RleState point = state;
    point.next = state.next - (state.len - state.at);
    point.buf = buf;
    point.at = 0;
    point.len = 0;
    return point;
}

// Makes at least `want` bytes ready at state.buf + state.at, unless the
// data ends first; gives how many are ready.
static std::size_t ready_bytes(const Source &source, RleState &state, std::size_t want)
{
    std::size_t have = state.len - state.at;
    if (have >= want)
        return have;
    std::memmove(state.buf, state.buf + state.at, have);
    state.at = 0;
    state.len = have;
    const std::size_t got = read_at(source, state.next, state.buf + have, RLE_BUFFER_SIZE - have);
    state.next += got;
    state.len += got;
    return state.len;
}

// One RLE4 index of a byte: the high nibble for even pixels.
static unsigned char nibble(unsigned byte, std::int64_t i)
{
    return static_cast<unsigned char>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
}

RleResult decode_rle(const Source &source, const BmpInfo &info, RleState &state,
                     std::int64_t first, std::int64_t count, unsigned char *rows)
{
    const std::int64_t width = info.size.width;
    const std::int64_t height = info.size.height;
    // ImageMagick runs each row into its padding; what lies there is dropped.
    const std::int64_t row_limit = (width + 3) & ~static_cast<std::int64_t>(3);
    const bool rle8 = info.compression == BMP_RLE8;
    RleResult result = RLE_OK;
    while (!state.ended && !state.cut && state.row < first + count) {
        if (ready_bytes(source, state, 2) < 2) {
            state.cut = true;
            break;
        }
        const unsigned b0 = state.buf[state.at];
        const unsigned b1 = state.buf[state.at + 1];
        state.at += 2;
        if (b0 == 0 && b1 < 3) {
            if (b1 == 0) {
                ++state.row;
                state.x = 0;
            } else if (b1 == 1) {
                state.ended = true;
            } else if (ready_bytes(source, state, 2) < 2) {
                state.cut = true;
            } else {
                state.x += state.buf[state.at];
                state.row += state.buf[state.at + 1];
                state.at += 2;
            }
            continue;
        }
        // A run of b0 pixels of the index (or two alternating indices) b1,
        // or b1 literal indices after the escape 0.
        const std::int64_t n = b0 != 0 ? b0 : b1;
        if (state.row >= height) {
            result = RLE_PAST_LAST_ROW;
            break;
        }
        if (state.x + n > row_limit) {
            result = RLE_PAST_ROW_END;
            break;
        }
        const std::int64_t grp_row = info.top_down ? state.row - first
                                                   : first + count - 1 - state.row;
        unsigned char *row = rows != nullptr ? rows + grp_row * width : nullptr;
        // Pixels past the width, in the padding, are not kept; nor any, when
        // the data is only being checked.
        std::int64_t kept = state.x < width ? (width - state.x < n ? width - state.x : n) : 0;
        if (row == nullptr)
            kept = 0;
        if (b0 != 0) {
            if (rle8 && kept > 0)
                std::memset(row + state.x, static_cast<int>(b1), static_cast<std::size_t>(kept));
            else if (!rle8)
                for (std::int64_t i = 0; i < kept; ++i)
                    row[state.x + i] = nibble(b1, i);
            state.x += n;
            continue;
        }
        // Literal runs keep the data in whole 16-bit words.
        const std::size_t bytes = static_cast<std::size_t>(rle8 ? n : (n + 1) / 2);
        const std::size_t ready = ready_bytes(source, state, bytes + bytes % 2);
        const unsigned char *literal = state.buf + state.at;
        const std::int64_t got = ready >= bytes ? n : (rle8 ? static_cast<std::int64_t>(ready)
                                                            : static_cast<std::int64_t>(2 * ready));
        const std::int64_t shown = got < kept ? got : kept;
        if (rle8 && shown > 0)
            std::memcpy(row + state.x, literal, static_cast<std::size_t>(shown));
        else if (!rle8)
            for (std::int64_t i = 0; i < shown; ++i)
                row[state.x + i] = nibble(literal[i / 2], i);
        state.x += got;
        if (ready < bytes + bytes % 2) {
            state.at = state.len;
            state.cut = true;
            break;
        }
        state.at += bytes + bytes % 2;
    }
    if (source.stream != nullptr && std::ferror(source.stream))
        result = RLE_READ_FAILED;
    return result;
}
