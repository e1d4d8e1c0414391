// png_pipe.cpp - a PNG from a pipe, taken into memory chunk by chunk as
// far as the decoder reads, and no further than its rows can need.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/bytes.h"
#include "formats/png_read.h"
#include "formats/png_rows.h"

// What take_chunks gives past its bounds, beside 0 and an errno.
static const int TOO_MUCH = -1;          // compressed data past what the rows
                                         // can hold
static const int TOO_MUCH_DROPPED = -2;  // dropped chunks past
                                         // PNG_PIPE_DROPPED_BOUND

static std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

static std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The filtered bytes of `rows` rows of `columns` pixels of `bits` each.
static std::uint64_t filtered_rows(std::uint64_t columns, std::uint64_t rows, unsigned bits)
{
    if (columns == 0 || rows == 0)
        return 0;
    const std::uint64_t row = (saturated_product(columns, bits) + 7) / 8;
    return saturated_product(saturated_sum(row, 1), rows);
}

std::uint64_t png_filtered_bytes(const unsigned char *ihdr)
{
    // Samples a pixel for each colour type: grey, -, RGB, indexed, grey
    // and alpha, -, RGBA. A type that is none is refused by the decoder.
    static const unsigned SAMPLES[7] = {1, 1, 3, 1, 2, 1, 4};
    const std::uint64_t width = read_be32(ihdr);
    const std::uint64_t height = read_be32(ihdr + 4);
    const unsigned bits = ihdr[8] * (ihdr[9] < 7 ? SAMPLES[ihdr[9]] : 1);
    if (ihdr[12] == 0)
        return filtered_rows(width, height, bits);
    // Adam7: each pass's first column and row, and its steps.
    static const unsigned PASS[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t sum = 0;
    for (const unsigned *p : PASS) {
        const std::uint64_t columns = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const std::uint64_t rows = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
        sum = saturated_sum(sum, filtered_rows(columns, rows, bits));
    }
    return sum;
}

// The most a pipe's PNG is held at: what its rows can need, with the
// little that deflate adds to data it cannot compress, and a frame of 12
// bytes for each IDAT chunk as small as libpng writes them (8 KiB), over
// the signature, IHDR, PLTE and tRNS.
static std::uint64_t pipe_bound(std::uint64_t filtered)
{
    const std::uint64_t slack = filtered / 1000 + (1u << 20) + 12 * (filtered / 8192 + 1);
    return saturated_sum(filtered, slack);
}

// Reads the `rest` bytes left of a chunk that is dropped, and the `next`
// bytes after them (the head of the chunk after it, or none), in as few
// requests as the pipe allows; those are kept at `at`. Gives 0 or the
// error; `cut` when the pipe ends inside the dropped chunk, whose own head
// is then kept at `at` instead.
static int drop_chunk(std::FILE *in, PipeBytes &p, std::uint64_t at, std::uint64_t rest,
                      unsigned next, bool &cut)
{
    static unsigned char scratch[64u << 10];
    unsigned char head[8];
    std::memcpy(head, p.data + at, sizeof head);
    std::uint64_t done = 0;
    const std::uint64_t total = rest + next;
    p.used = static_cast<std::size_t>(at);
    while (done < total) {
        const std::uint64_t left = total - done;
        const std::size_t ask =
            left < sizeof scratch ? static_cast<std::size_t>(left) : sizeof scratch;
        const std::size_t got = std::fread(scratch, 1, ask, in);
        // What of this read lies past the dropped chunk is the next head.
        const std::size_t from =
            done >= rest ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(rest - done, got));
        std::memcpy(p.data + p.used, scratch + from, got - from);
        p.used += got - from;
        done += got;
        if (got < ask)
            break;
    }
    cut = done < rest;
    if (cut) {
        // The decoder is to see the chunk run past the end, as in a file.
        std::memcpy(p.data + at, head, sizeof head);
        p.used = static_cast<std::size_t>(at + sizeof head);
    }
    if (!std::ferror(in))
        return 0;
    return errno ? errno : EIO;
}

// Drops the ancillary chunk whose head is at `at` and which ends at
// chunk_end, from what is held and from what the pipe still has of it,
// within `room` bytes of the pipe's dropped chunks, which it takes from.
// Gives 0 with *stop false to go on with the next chunk's head at `at`,
// or the error, or with *stop where the pipe ended inside it; or
// TOO_MUCH_DROPPED, with *stop, where the chunk comes past the
// room. Only what comes is counted, not what a chunk claims: a pipe that
// ends first ends inside the chunk, as a file cut short does.
static int skip_chunk(std::FILE *in, PipeBytes &p, std::uint64_t at, std::uint64_t chunk_end,
                      std::uint64_t &room, bool *stop)
{
    *stop = false;
    const std::uint64_t size = chunk_end - at;
    if (size > room) {
        // As far as the room and a byte past it, and no further.
        const std::uint64_t past = at + room + 1;
        const int err = p.used >= past ? 0 : drop_chunk(in, p, at, past - p.used, 0, *stop);
        const bool cut = *stop;
        *stop = true;
        return err != 0 || cut ? err : TOO_MUCH_DROPPED;
    }
    room -= size;
    if (p.used >= chunk_end) {
        std::memmove(p.data + at, p.data + chunk_end, static_cast<std::size_t>(p.used - chunk_end));
        p.used -= static_cast<std::size_t>(chunk_end - at);
        return 0;
    }
    const int err = drop_chunk(in, p, at, chunk_end - p.used, 8, *stop);
    *stop = *stop || err != 0;
    return err;
}

// The chunks the decoder reads, taken from the pipe (read_png_pipe).
// Gives 0, an errno, or TOO_MUCH or TOO_MUCH_DROPPED past a bound.
static int take_chunks(std::FILE *in, PipeBytes &p)
{
    std::uint64_t at = PNG_SIGNATURE_SIZE;        // the next chunk's head, in p
    std::uint64_t bound = pipe_bound(0);          // for the chunks kept
    std::uint64_t room = PNG_PIPE_DROPPED_BOUND;  // left for the chunks dropped
    bool data = false;                            // an IDAT has come
    for (;;) {
        int err = read_pipe_until(in, p, at + 8);
        if (err != 0 || p.used < at + 8)
            return err;
        const unsigned char *head = p.data + at;
        const std::uint32_t length = read_be32(head);
        const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
        const bool end = std::memcmp(head + 4, "IEND", 4) == 0;
        // A decoder stops at the first chunk after the data, and at a
        // chunk it cannot take, as soon as it has its head.
        if ((data && !idat && !end) || !is_png_chunk_type(head + 4) ||
            length > PNG_MAX_CHUNK_LENGTH) {
            p.used = static_cast<std::size_t>(at + 8);
            return 0;
        }
        const std::uint64_t chunk_end = at + 12 + length;
        // An ancillary chunk (a small first letter) but tRNS is of nothing
        // the decoder reads.
        if ((head[4] & 0x20) != 0 && std::memcmp(head + 4, "tRNS", 4) != 0) {
            bool stop = false;
            err = skip_chunk(in, p, at, chunk_end, room, &stop);
            if (stop)
                return err;
            continue;
        }
        // The chunk, and the head of the next one in the same request.
        // A critical chunk that no decoder knows is the last it reads.
        const bool ihdr = std::memcmp(head + 4, "IHDR", 4) == 0;
        const bool known = idat || ihdr || std::memcmp(head + 4, "PLTE", 4) == 0 ||
                           (head[4] & 0x20) != 0;
        const bool last = end || !known;
        // What a chunk claims is not held against it, only what comes.
        const std::uint64_t want = last ? chunk_end : chunk_end + 8;
        err = read_pipe_until(in, p, want <= bound ? want : bound + 1);
        if (err == 0 && p.used > bound)
            return TOO_MUCH;
        if (err != 0 || p.used < chunk_end || last)
            return err;
        if (at == PNG_SIGNATURE_SIZE && ihdr && length == 13)
            bound = pipe_bound(png_filtered_bytes(p.data + at + 8));
        data = data || idat;
        at = chunk_end;
    }
}

Result read_png_pipe(std::FILE *in, PipeBytes &p)
{
    const int err = take_chunks(in, p);
    if (err == TOO_MUCH)
        return png_refused("more data than its rows can hold");
    static_assert(PNG_PIPE_DROPPED_BOUND == std::uint64_t{1} << 30, "the reason names 1 GiB");
    if (err == TOO_MUCH_DROPPED)
        return png_refused("more than 1 GiB of ancillary chunks");
    return pipe_read_result(err);
}
