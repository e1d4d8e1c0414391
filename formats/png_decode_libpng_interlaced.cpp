// png_decode_libpng_interlaced.cpp - an interlaced PNG through libpng: its
// passes read a row at a time into the picture held whole, and handed over
// from there, a row of the picture at a time.
#include "formats/png_decode_libpng.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/bytes.h"

// A pass's row of 8-bit colours and the bits of those that are opaque,
// from libpng's grey and alpha, RGB or RGBA, of 8 or 16 bits.
static void place_colours(PngDecoder *d, std::uint32_t y, std::uint32_t columns, unsigned shift,
                          std::uint32_t start)
{
    const unsigned sample = d->pass_depth / 8;
    const unsigned channels = d->pass_pixel / sample;
    const std::uint32_t top = sample == 1 ? 255 : 65535;
    unsigned char *row = d->whole + y * d->held_row;
    unsigned char *opaque = d->opaque + y * ((std::uint64_t{d->width} + 7) / 8);
    const unsigned char *in = d->pass_row;
    for (std::uint32_t i = 0; i < columns; ++i, in += d->pass_pixel) {
        std::uint32_t v[4] = {0, 0, 0, 0};
        for (unsigned c = 0; c < channels; ++c) {
            std::uint16_t wide = in[c];
            if (sample == 2)
                std::memcpy(&wide, in + 2 * c, 2);
            v[c] = wide;
        }
        const std::uint32_t x = (i << shift) + start;
        unsigned char *out = row + std::uint64_t{x} * 3;
        for (unsigned c = 0; c < 3; ++c)
            out[c] =
                static_cast<unsigned char>(scale_channel(v[channels >= 3 ? c : 0], sample * 8));
        if (channels % 2 == 1 || v[channels - 1] == top)
            opaque[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
}

// Puts the pixels of the pass's row in pass_row where they lie in the
// picture held.
static void place_row(PngDecoder *d, int pass, std::uint32_t pass_row)
{
    const std::uint32_t y = PNG_ROW_FROM_PASS_ROW(pass_row, pass);
    const std::uint32_t columns = PNG_PASS_COLS(d->width, pass);
    const unsigned shift = PNG_PASS_COL_SHIFT(pass);
    const std::uint32_t start = PNG_PASS_START_COL(pass);
    unsigned char *row = d->whole + y * d->held_row;
    const unsigned char *in = d->pass_row;
    if (d->hold == HOLD_PACKED) {
        const unsigned bits = d->hold_bits;
        for (std::uint32_t i = 0; i < columns; ++i) {
            const std::uint64_t bit = std::uint64_t{(i << shift) + start} * bits;
            row[bit / 8] |= static_cast<unsigned char>(in[i] << (8 - bits - bit % 8));
        }
    } else if (d->hold == HOLD_AS_GIVEN) {
        const unsigned n = d->pass_pixel;
        for (std::uint32_t i = 0; i < columns; ++i)
            std::memcpy(row + std::uint64_t{(i << shift) + start} * n, in + i * n, n);
    } else {
        place_colours(d, y, columns, shift, start);
    }
}

// Reads every pass of an interlaced picture, a row at a time, and puts
// its pixels in the picture held; or only reads them, to find the fault in
// data that cannot fill the rows.
static bool read_passes(PngDecoder *d, bool keep)
{
    if (setjmp(png_jmpbuf(d->png)))
        return d->stopped && png_tail_holds(d);
    for (int pass = 0; pass < 7; ++pass) {
        if (PNG_PASS_COLS(d->width, pass) == 0)
            continue;
        const std::uint32_t rows = PNG_PASS_ROWS(d->height, pass);
        for (std::uint32_t r = 0; r < rows; ++r) {
            png_read_row(d->png, d->pass_row, nullptr);
            if (keep)
                place_row(d, pass, r);
        }
    }
    return png_tail_holds(d);
}

// The compressed bytes of the first run of IDAT chunks, as far as the
// file holds them.
static std::uint64_t data_present(const Source &source)
{
    unsigned char head[8];
    std::uint64_t sum = 0;
    bool in_data = false;
    for (std::uint64_t at = PNG_SIGNATURE_SIZE; read_at(source, at, head, 8) == 8;) {
        const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (in_data && !idat)
            break;
        const std::uint64_t length = read_be32(head);
        if (idat)
            sum += std::min(length, source.size - (at + 8));
        in_data = idat;
        at += 12 + length;
    }
    return sum;
}

// Whether the compressed data the file holds could inflate to the rows'
// filtered bytes: deflate makes at most 1032 bytes of each (258 from two
// bits).
static bool data_can_fill(const PngDecoder *d)
{
    unsigned char ihdr[13];
    if (read_at(*d->source, PNG_START_SIZE, ihdr, sizeof ihdr) != sizeof ihdr)
        return false;
    const std::uint64_t present = data_present(*d->source);
    const std::uint64_t filtered = png_filtered_bytes(ihdr);
    return present >= UINT64_MAX / 1032 - 1 || filtered <= (present + 1) * 1032;
}

// An interlaced picture's passes each run over the rows: it is read
// whole, once, and held; unless its data cannot fill them, when it is
// only read to its fault, so that what a small file claims takes no
// memory.
static bool read_whole(PngDecoder *d, char *reason, std::size_t reason_size)
{
    d->pass_row = static_cast<unsigned char *>(std::malloc(png_get_rowbytes(d->png, d->info) + 1));
    if (d->pass_row != nullptr && !data_can_fill(d)) {
        // Such data ends before the rows, or is corrupt; libpng says which.
        if (!read_passes(d, false))
            std::snprintf(reason, reason_size, "%s", d->error);
        else
            std::snprintf(reason, reason_size, "Not enough image data");
        return false;
    }
    if (d->hold == HOLD_PACKED)
        d->held_row = (std::uint64_t{d->width} * d->hold_bits + 7) / 8;
    else
        d->held_row = std::uint64_t{d->width} * (d->hold == HOLD_AS_GIVEN ? d->pass_pixel : 3);
    d->whole = d->pass_row == nullptr ? nullptr
                                      : static_cast<unsigned char *>(std::calloc(
                                            d->height, static_cast<std::size_t>(d->held_row)));
    if (d->whole != nullptr && d->hold == HOLD_COLOUR)
        d->opaque = static_cast<unsigned char *>(
            std::calloc(d->height, (static_cast<std::size_t>(d->width) + 7) / 8));
    if (d->whole == nullptr || (d->hold == HOLD_COLOUR && d->opaque == nullptr)) {
        std::snprintf(reason, reason_size, "not enough memory for its interlaced rows");
        return false;
    }
    if (read_passes(d, true))
        return true;
    std::snprintf(reason, reason_size, "%s", d->error);
    return false;
}

// A row of the picture held, as png_read.h has it.
static void hand_over(const PngDecoder *d, std::uint32_t y, unsigned char *out)
{
    const unsigned char *row = d->whole + y * d->held_row;
    if (d->hold == HOLD_AS_GIVEN) {
        std::memcpy(out, row, static_cast<std::size_t>(d->row_bytes));
    } else if (d->hold == HOLD_PACKED) {
        const unsigned bits = d->hold_bits;
        const unsigned mask = (1u << bits) - 1;
        const bool grey = !d->indexed;
        for (std::uint32_t x = 0; x < d->width; ++x) {
            const std::uint64_t bit = std::uint64_t{x} * bits;
            const unsigned v = row[bit / 8] >> (8 - bits - bit % 8) & mask;
            if (!grey) {
                out[x] = static_cast<unsigned char>(v);
            } else if (d->transparent_grey < 0) {
                out[x] = static_cast<unsigned char>(scale_channel(v, bits));
            } else {
                out[2 * x] = static_cast<unsigned char>(scale_channel(v, bits));
                out[2 * x + 1] = static_cast<int>(v) == d->transparent_grey ? 0 : 255;
            }
        }
    } else {
        const unsigned char *opaque = d->opaque + y * ((std::uint64_t{d->width} + 7) / 8);
        for (std::uint32_t x = 0; x < d->width; ++x, out += 4, row += 3) {
            std::memcpy(out, row, 3);
            out[3] = opaque[x / 8] & (0x80 >> (x % 8)) ? 255 : 0;
        }
    }
}

bool decode_interlaced_rows(PngDecoder *d, std::uint32_t rows, unsigned char *out, char *reason,
                            std::size_t reason_size)
{
    if (d->whole == nullptr && !read_whole(d, reason, reason_size))
        return false;
    for (std::uint32_t r = 0; r < rows; ++r)
        hand_over(d, d->rows_done + r, out + r * d->row_bytes);
    d->rows_done += rows;
    return true;
}
