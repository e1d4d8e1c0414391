// bmp_rle.cpp - decoding RLE8 and RLE4 pixel data, code by code.
#include "formats/bmp_rle.h"

#include <cstdio>
#include <cstring>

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

// The escapes 0 0 (end of row), 0 1 (end of picture) and 0 2 dx dy (move
// the pen by dx pixels and dy rows).
static void apply_escape(const Source &source, RleState &state, unsigned code)
{
    if (code == 0) {
        ++state.row;
        state.x = 0;
    } else if (code == 1) {
        state.ended = true;
    } else if (ready_bytes(source, state, 2) < 2) {
        state.cut = true;
    } else {
        state.x += state.buf[state.at];
        state.row += state.buf[state.at + 1];
        state.at += 2;
    }
}

// Where n pixels from the pen land: *row is the row of `rows` they go to,
// and *kept how many of them lie inside the width and are kept; none when
// the data is only being checked (rows is nullptr).
static RleResult place_pixels(const BmpInfo &info, const RleState &state, std::int64_t first,
                              std::int64_t count, unsigned char *rows, std::int64_t n,
                              unsigned char **row, std::int64_t *kept)
{
    const std::int64_t width = info.size.width;
    if (state.row >= info.size.height)
        return RLE_PAST_LAST_ROW;
    if (state.x + n > static_cast<std::int64_t>(round_up4(static_cast<std::uint64_t>(width))))
        return RLE_PAST_ROW_END;
    const std::int64_t at = info.top_down ? state.row - first : first + count - 1 - state.row;
    *row = rows != nullptr ? rows + at * width : nullptr;
    *kept = 0;
    if (*row != nullptr && state.x < width)
        *kept = width - state.x < n ? width - state.x : n;
    return RLE_OK;
}

// A run of the index `code` (RLE4: of its two nibbles, alternating).
static void put_run(bool rle8, unsigned code, std::int64_t kept, unsigned char *to)
{
    if (rle8 && kept > 0)
        std::memset(to, static_cast<int>(code), static_cast<std::size_t>(kept));
    else if (!rle8)
        for (std::int64_t i = 0; i < kept; ++i)
            to[i] = nibble(code, i);
}

// n literal indices, which fill whole 16-bit words of the data. False when
// the data ends inside them; the pen then stands after the last there was.
static bool put_literal(const Source &source, RleState &state, bool rle8, std::int64_t n,
                        std::int64_t kept, unsigned char *to)
{
    const std::size_t bytes = static_cast<std::size_t>(rle8 ? n : (n + 1) / 2);
    const std::size_t padded = bytes + bytes % 2;
    const std::size_t ready = ready_bytes(source, state, padded);
    const unsigned char *literal = state.buf + state.at;
    const std::int64_t got = ready >= bytes ? n : static_cast<std::int64_t>(rle8 ? ready : 2 * ready);
    const std::int64_t shown = got < kept ? got : kept;
    if (rle8 && shown > 0)
        std::memcpy(to, literal, static_cast<std::size_t>(shown));
    else if (!rle8)
        for (std::int64_t i = 0; i < shown; ++i)
            to[i] = nibble(literal[i / 2], i);
    state.x += got;
    if (ready < padded) {
        state.at = state.len;
        state.cut = true;
        return false;
    }
    state.at += padded;
    return true;
}

RleResult decode_rle(const Source &source, const BmpInfo &info, RleState &state,
                     std::int64_t first, std::int64_t count, unsigned char *rows)
{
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
            apply_escape(source, state, b1);
            continue;
        }
        const std::int64_t n = b0 != 0 ? b0 : b1;
        unsigned char *row = nullptr;
        std::int64_t kept = 0;
        result = place_pixels(info, state, first, count, rows, n, &row, &kept);
        if (result != RLE_OK)
            break;
        unsigned char *to = kept > 0 ? row + state.x : nullptr;
        if (b0 != 0) {
            put_run(rle8, b1, kept, to);
            state.x += n;
        } else if (!put_literal(source, state, rle8, n, kept, to)) {
            break;
        }
    }
    if (read_failed(source))
        result = RLE_READ_FAILED;
    return result;
}
