// bmp_rle.cpp - decoding RLE8 and RLE4 pixel data, code by code.
#include "formats/bmp_rle.h"

#include <cinttypes>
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
// Where the pen stands for n more pixels: inside the picture's rows and
// the padding of its row, or past either.
enum Place { PLACED, PAST_LAST_ROW, PAST_ROW_END };

static inline Place place_pixels(const BmpInfo &info, const RleState &state,
                                     std::int64_t first, std::int64_t count,
                                     unsigned char *rows, std::int64_t n, unsigned char **row,
                                     std::int64_t *kept)
{
    const std::int64_t width = info.size.width;
    if (state.row >= info.size.height)
        return PAST_LAST_ROW;
    if (state.x + n > static_cast<std::int64_t>(round_up4(static_cast<std::uint64_t>(width))))
        return PAST_ROW_END;
    const std::int64_t at = info.top_down ? state.row - first : first + count - 1 - state.row;
    *row = rows != nullptr ? rows + at * width : nullptr;
    *kept = 0;
    if (*row != nullptr && state.x < width)
        *kept = width - state.x < n ? width - state.x : n;
    return PLACED;
}

// The first n bytes set, the rest clear, for n from 0 to 8: a mask in
// memory order, so that it needs no thought of the machine's byte order.
static inline std::uint64_t first_bytes(std::int64_t n)
{
    static const unsigned char ONES[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint64_t mask;
    std::memcpy(&mask, ONES + 8 - n, sizeof mask);
    return mask;
}

// Puts the first n bytes of `word`, 0 to 8, at `to`, and zeros after them
// up to eight, as the row still is there. Art is mostly runs of a few
// pixels: each takes one word-sized store where its row has the room.
static inline void put_word(unsigned char *to, std::uint64_t word, std::int64_t n)
{
    const std::uint64_t bytes = word & first_bytes(n);
    std::memcpy(to, &bytes, sizeof bytes);
}

// n bytes of `word`, whose eight are alike, from 8 to 32 of them: words
// stored one after another, the last of them ending at the run's end over
// the one before, so that no byte past the run is touched.
static inline void put_words(unsigned char *to, std::uint64_t word, std::int64_t n)
{
    for (std::int64_t i = 0; i + 8 < n; i += 8)
        std::memcpy(to + i, &word, sizeof word);
    std::memcpy(to + n - 8, &word, sizeof word);
}

// A run of n bytes of `code` at `to`, with `room` bytes of its row there:
// the runs of art, a few pixels to a few dozen, take a store or four.
static inline void put_run8(unsigned char *to, unsigned code, std::int64_t n, std::int64_t room)
{
    const std::uint64_t word = UINT64_C(0x0101010101010101) * code;
    if (n <= 8 && room >= 8)
        put_word(to, word, n);
    else if (n >= 8 && n <= 32)
        put_words(to, word, n);
    else
        std::memset(to, static_cast<int>(code), static_cast<std::size_t>(n));
}

// Notes the n indices at `indices` among the used, where they are noted.
static inline void mark_indices(bool *used, const unsigned char *indices, std::int64_t n)
{
    if (used != nullptr)
        for (std::int64_t i = 0; i < n; ++i)
            used[indices[i]] = true;
}

// A run of the index `code` (RLE4: of its two nibbles, alternating).
static inline void put_run(bool rle8, unsigned code, std::int64_t kept, std::int64_t room,
                           unsigned char *to, RleNotes &notes)
{
    if (kept <= 0)
        return;
    if (rle8) {
        put_run8(to, code, kept, room);
    } else {
        for (std::int64_t i = 0; i < kept; ++i)
            to[i] = nibble(code, i);
    }
    notes.written += static_cast<std::uint64_t>(kept);
    mark_indices(notes.used, to, rle8 || kept == 1 ? 1 : 2);
}

// The literal's indices that are kept, put at `to` (RLE4: two a byte).
static inline void put_literal_pixels(const unsigned char *literal, std::size_t ready,
                                      bool rle8, std::int64_t shown, std::int64_t room,
                                      unsigned char *to, RleNotes &notes)
{
    if (rle8 && shown > 0 && shown <= 8 && room >= 8 && ready >= 8) {
        std::uint64_t word;
        std::memcpy(&word, literal, sizeof word);
        put_word(to, word, shown);
    } else if (rle8 && shown > 0) {
        std::memcpy(to, literal, static_cast<std::size_t>(shown));
    } else if (!rle8) {
        for (std::int64_t i = 0; i < shown; ++i)
            to[i] = nibble(literal[i / 2], i);
    }
    if (shown > 0) {
        notes.written += static_cast<std::uint64_t>(shown);
        mark_indices(notes.used, to, shown);
    }
}

// n literal indices, which fill whole 16-bit words of the data. False when
// the data ends inside them; the pen then stands after the last there was.
static bool put_literal(const Source &source, RleState &state, bool rle8, std::int64_t n,
                        std::int64_t kept, std::int64_t room, unsigned char *to,
                        RleNotes &notes)
{
    const std::size_t bytes = static_cast<std::size_t>(rle8 ? n : (n + 1) / 2);
    const std::size_t padded = bytes + bytes % 2;
    const std::size_t ready = ready_bytes(source, state, padded);
    const unsigned char *literal = state.buf + state.at;
    const std::int64_t got = ready >= bytes ? n : static_cast<std::int64_t>(rle8 ? ready : 2 * ready);
    const std::int64_t shown = got < kept ? got : kept;
    put_literal_pixels(literal, ready, rle8, shown, room, to, notes);
    state.x += got;
    if (ready < padded) {
        state.at = state.len;
        state.cut = true;
        return false;
    }
    state.at += padded;
    return true;
}

// Where the pen's row lies in `rows`, as place_pixels finds it.
static inline unsigned char *row_in(const BmpInfo &info, std::int64_t row, std::int64_t first,
                                    std::int64_t count, unsigned char *rows)
{
    const std::int64_t at = info.top_down ? row - first : first + count - 1 - row;
    return rows + at * info.size.width;
}

// RLE8 runs, literals and ends of row, the bulk of what editors write, for
// as long as the buffer holds them whole and they stay inside the width:
// the pen kept in locals, each run a store or a few. Anything else is left
// to decode_rle, code by code. `used` is held in a local of its own: kept
// in `notes`, every byte stored into the rows, which may be anything, would
// make the compiler read it again. With `Mark` false the indices are not
// noted at all.
template <bool Mark>
static void decode_runs8(const BmpInfo &info, RleState &state, std::int64_t first,
                         std::int64_t count, unsigned char *rows, RleNotes &notes)
{
    const std::int64_t width = info.size.width;
    const std::int64_t last = first + count;
    const unsigned char *p = state.buf + state.at;
    const unsigned char *const end = state.buf + state.len;
    std::int64_t x = state.x;
    std::int64_t row = state.row;
    unsigned char *line = row_in(info, row, first, count, rows);
    const std::int64_t step = info.top_down ? width : -width;
    bool *const used = notes.used;
    std::uint64_t written = 0;
    while (end - p >= 2) {
        const unsigned n = p[0];
        const unsigned v = p[1];
        if (n != 0) {
            if (x + n > width)
                break;
            put_run8(line + x, v, n, width - x);
            if (Mark)
                used[v] = true;
        } else if (v == 0) {
            p += 2;
            x = 0;
            if (++row >= last)
                break;
            line += step;
            continue;
        } else {
            const std::int64_t padded = v + (v & 1);
            if (v < 3 || x + v > width || end - p < 2 + padded)
                break;
            std::memcpy(line + x, p + 2, v);
            if (Mark)
                mark_indices(used, p + 2, v);
            p += padded;
        }
        p += 2;
        x += n != 0 ? n : v;
        written += n != 0 ? n : v;
    }
    state.at = static_cast<std::size_t>(p - state.buf);
    state.x = x;
    state.row = row;
    notes.written += written;
}

// The refusal of data whose pen went where `place` says.
static Result refused_at(const BmpInfo &info, const RleState &state, Place place)
{
    if (place == PAST_LAST_ROW)
        return refused_result("not a BMP picture: its RLE data runs on past its last row");
    const std::int64_t y = info.top_down ? state.row : info.size.height - 1 - state.row;
    return refused_result("not a BMP picture: its RLE data runs past the width of row y=%" PRId64,
                          y);
}

Result decode_rle(const Source &source, const BmpInfo &info, RleState &state,
                  std::int64_t first, std::int64_t count, unsigned char *rows, RleNotes *notes)
{
    const bool rle8 = info.compression == BMP_RLE8;
    const std::int64_t width = info.size.width;
    RleNotes unnoted = {nullptr, 0};
    if (notes == nullptr)
        notes = &unnoted;
    const bool fast = rle8 && rows != nullptr && state.row >= first;
    Place place = PLACED;
    while (!state.ended && !state.cut && state.row < first + count) {
        if (fast) {
            if (notes->used != nullptr)
                decode_runs8<true>(info, state, first, count, rows, *notes);
            else
                decode_runs8<false>(info, state, first, count, rows, *notes);
            if (state.row >= first + count)
                break;
        }
        if (state.len - state.at < 2 && ready_bytes(source, state, 2) < 2) {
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
        place = place_pixels(info, state, first, count, rows, n, &row, &kept);
        if (place != PLACED)
            break;
        unsigned char *to = kept > 0 ? row + state.x : nullptr;
        const std::int64_t room = kept > 0 ? width - state.x : 0;
        if (b0 != 0) {
            put_run(rle8, b1, kept, room, to, *notes);
            state.x += n;
        } else if (!put_literal(source, state, rle8, n, kept, room, to, *notes)) {
            break;
        }
    }
    if (read_failed(source))
        return failed_result(READ_FAILED);
    return place == PLACED ? done_result() : refused_at(info, state, place);
}
