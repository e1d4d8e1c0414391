// png_decode_libpng.cpp - PNG decoding through libpng, for every system
// but Windows.
//
// libpng reports a fault by jumping back to the setjmp of the call that
// met it, so every call into it sits in a function of its own that holds
// nothing that needs destroying.
#include "formats/png_read.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "formats/bytes.h"

// How an interlaced picture is held, whole, until its rows are handed
// over: at the file's own depth when less than a byte a sample, as libpng
// gives its rows when that is three bytes a pixel or less, else as 8-bit
// colours, three bytes a pixel, and a bit for whether it is opaque.
enum Hold {
    HOLD_PACKED,
    HOLD_AS_GIVEN,
    HOLD_COLOUR,
};

struct PngDecoder {
    png_structp png;
    png_infop info;
    const Source *source;
    std::uint64_t next;      // the offset of the next byte libpng reads
    int passes;              // 1, or 7 for an interlaced picture
    // The rows libpng is yet to decode, over every pass; once none is
    // left, the picture is whole, and libpng reads on only to the end of
    // the stream, checking its sum, within PNG_CHECK_BUDGET bytes: past
    // them it is stopped, and what follows is never read.
    std::uint64_t rows_to_decode;
    bool all_decoded;
    std::uint64_t check_end;   // where libpng is stopped, once the rows are whole
    bool stopped;              // it was, and the CRCs it would have read hold
    char tail_fault[160];      // what libpng found wrong past the rows
    // An interlaced picture, held whole once its first rows are asked for,
    // in the least of the forms of Hold; libpng hands it over a row of a
    // pass at a time, into pass_row, pass_pixel bytes a pixel.
    Hold hold;
    unsigned hold_bits;         // HOLD_PACKED: the file's bits a sample
    int transparent_grey;       // HOLD_PACKED grey: tRNS's grey, or -1
    unsigned pass_pixel;
    unsigned pass_depth;        // 8 or 16
    unsigned char *whole;
    unsigned char *opaque;      // HOLD_COLOUR: a bit a pixel, set when opaque
    std::uint64_t held_row;     // the bytes of a row held
    unsigned char *pass_row;
    std::uint64_t row_bytes;
    std::uint32_t rows_done;
    bool indexed;
    std::uint32_t width;
    std::uint32_t height;
    char error[160];         // what libpng said of the fault
};

// Whether the CRC of the chunk of `length` bytes at `at` holds.
static bool chunk_crc_holds(const Source &source, std::uint64_t at, std::uint32_t length)
{
    static unsigned char buf[64u << 10];
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t from = at + 4;
    for (std::uint64_t left = std::uint64_t{length} + 4; left > 0;) {
        const std::size_t got =
            read_at(source, from, buf, left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf);
        if (got == 0)
            return false;
        crc = crc32(crc, buf, static_cast<uInt>(got));
        from += got;
        left -= got;
    }
    unsigned char stored[4];
    return read_at(source, from, stored, 4) == 4 && read_be32(stored) == crc;
}

// Once the rows are whole, libpng is not let read the rest of the data;
// but the IDAT chunks it would have read to their end, the one it stands
// in and those that follow it, still have their CRCs checked, as it would
// have checked them. False when one does not hold.
static bool rest_of_data_holds(const PngDecoder *d)
{
    unsigned char head[8];
    bool reached = false;
    for (std::uint64_t at = PNG_SIGNATURE_SIZE; read_at(*d->source, at, head, 8) == 8;) {
        const std::uint32_t length = read_be32(head);
        const std::uint64_t end = at + 12 + length;
        const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (reached && !idat)
            return true;
        reached = reached || d->next < end;
        if (reached && idat && !chunk_crc_holds(*d->source, at, length))
            return false;
        at = end;
    }
    return true;
}

extern "C" {

static void on_error(png_structp png, png_const_charp message)
{
    PngDecoder *d = static_cast<PngDecoder *>(png_get_error_ptr(png));
    std::snprintf(d->error, sizeof d->error, "%s", message);
    longjmp(png_jmpbuf(png), 1);
}

// Warnings are of what libpng mends or passes over, as a bad CRC in an
// ancillary chunk: nothing for the user. But past the rows libpng only
// warns of a fault in the end of the stream (a wrong sum, corrupt data)
// that it refuses in the rows: such a fault is kept, to refuse the picture
// with. Data that runs on past the rows, or past the stream's end, is
// passed over, as a decoder does.
static void on_warning(png_structp png, png_const_charp message)
{
    PngDecoder *d = static_cast<PngDecoder *>(png_get_error_ptr(png));
    if (!d->all_decoded || d->tail_fault[0] != '\0' ||
        std::strstr(message, "Extra compressed data") != nullptr ||
        std::strstr(message, "Too much image data") != nullptr)
        return;
    std::snprintf(d->tail_fault, sizeof d->tail_fault, "%s", message);
}

// Called for each row libpng decodes, of every pass: counts them.
static void count_row(png_structp png, png_row_infop, png_bytep)
{
    PngDecoder *d = static_cast<PngDecoder *>(png_get_io_ptr(png));
    if (d->rows_to_decode > 0 && --d->rows_to_decode == 0)
        d->all_decoded = true;
}

static void read_bytes(png_structp png, png_bytep out, png_size_t n)
{
    PngDecoder *d = static_cast<PngDecoder *>(png_get_io_ptr(png));
    // After the last row libpng would inflate the rest of the data, all
    // of it, however much a file of a few MiB can make of it.
    if (d->all_decoded) {
        if (d->check_end == 0)
            d->check_end = d->next + PNG_CHECK_BUDGET;
        if (d->next + n > d->check_end) {
            d->stopped = rest_of_data_holds(d);
            png_error(png, d->stopped ? "the rows are whole" : "IDAT: CRC error");
        }
    }
    const std::size_t got = read_at(*d->source, d->next, out, n);
    d->next += got;
    if (got < n)
        png_error(png, read_failed(*d->source) ? "read error" : "the file ends inside its data");
}

}  // extern "C"

// Chunks that libpng would otherwise read and keep: text, colour profiles,
// times, histograms. The game's palette knows nothing of them, so they are
// passed over unread, and cannot cost memory.
static const png_byte IGNORED_CHUNKS[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "sTER\0tEXt\0tIME\0zTXt";

static bool host_is_little_endian()
{
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// How many rows libpng decodes over its passes: each pass of an
// interlaced picture holds some of the rows and columns, and one that
// holds none of either is passed over.
static std::uint64_t rows_decoded(int passes, std::uint32_t width, std::uint32_t height)
{
    if (passes == 1)
        return height;
    std::uint64_t rows = 0;
    for (int pass = 0; pass < passes; ++pass)
        if (PNG_PASS_COLS(width, pass) > 0)
            rows += PNG_PASS_ROWS(height, pass);
    return rows;
}

// The transformations that bring every form to the rows of png_read.h.
static void ask_for_rows(PngDecoder *d, PngHeader &h)
{
    const int type = png_get_color_type(d->png, d->info);
    const int depth = png_get_bit_depth(d->png, d->info);
    const bool interlaced = png_get_interlace_type(d->png, d->info) != PNG_INTERLACE_NONE;
    const bool transparent = png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
    h.indexed = type == PNG_COLOR_TYPE_PALETTE;
    h.bits = static_cast<unsigned>(depth);
    // An interlaced picture's grey of fewer than 8 bits is held as it is,
    // and scaled as it is handed over.
    const bool packed_grey = !h.indexed && interlaced && depth < 8;
    d->transparent_grey = -1;
    if (h.indexed || packed_grey) {
        png_set_packing(d->png);
    } else {
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(d->png);
        if (transparent)
            png_set_tRNS_to_alpha(d->png);
        if (depth == 16 && host_is_little_endian())
            png_set_swap(d->png);
    }
    png_color_16p key = nullptr;
    if (packed_grey && transparent && png_get_tRNS(d->png, d->info, nullptr, nullptr, &key) != 0)
        d->transparent_grey = key->gray & ((1 << depth) - 1);
    // An interlaced picture comes a row of a pass at a time: libpng would
    // otherwise lay each pass over whole rows of its own output's size.
    d->passes = interlaced ? 7 : png_set_interlace_handling(d->png);
    d->rows_to_decode = rows_decoded(d->passes, h.width, h.height);
    png_set_read_user_transform_fn(d->png, count_row);
    png_read_update_info(d->png, d->info);
    h.channels = png_get_channels(d->png, d->info);
    h.depth = static_cast<unsigned>(png_get_bit_depth(d->png, d->info));
    d->pass_pixel = h.channels * h.depth / 8;
    d->pass_depth = h.depth;
    if (!interlaced)
        return;
    if (depth < 8) {
        d->hold = HOLD_PACKED;
        d->hold_bits = static_cast<unsigned>(depth);
        if (packed_grey)
            h.channels = d->transparent_grey >= 0 ? 2 : 1;
    } else if (d->pass_pixel <= 3) {
        d->hold = HOLD_AS_GIVEN;
    } else {
        // Handed over as 8-bit RGBA, its alpha 255 or 0.
        d->hold = HOLD_COLOUR;
        h.channels = 4;
        h.depth = 8;
    }
}

// The palette and the alpha of each of its entries.
static void take_palette(PngDecoder *d, PngHeader &h)
{
    png_colorp colours = nullptr;
    int entries = 0;
    if (png_get_PLTE(d->png, d->info, &colours, &entries) == 0)
        entries = 0;
    h.entries = static_cast<unsigned>(entries);
    for (int i = 0; i < entries; ++i)
        h.palette[i] = static_cast<std::uint32_t>(colours[i].red) << 16 |
                       static_cast<std::uint32_t>(colours[i].green) << 8 | colours[i].blue;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (h.indexed && png_get_tRNS(d->png, d->info, &alpha, &alphas, nullptr) != 0)
        for (int i = 0; i < alphas && i < static_cast<int>(PALETTE_ENTRIES); ++i)
            h.alpha[i] = alpha[i];
}

static bool read_header(PngDecoder *d, PngHeader &h)
{
    if (setjmp(png_jmpbuf(d->png)))
        return false;
    png_set_read_fn(d->png, d, read_bytes);
    // The width and height are checked by the way back, with its own
    // message, once the header is read.
    png_set_user_limits(d->png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(d->png, 1u << 20);
    png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, IGNORED_CHUNKS,
                                static_cast<int>(sizeof IGNORED_CHUNKS / 5));
    png_read_info(d->png, d->info);
    h.width = png_get_image_width(d->png, d->info);
    h.height = png_get_image_height(d->png, d->info);
    // Refused by the way back: libpng is not to take (and clear) rows that wide first.
    if (std::int64_t{h.width} > MAX_SIDE || std::int64_t{h.height} > MAX_SIDE)
        return true;
    ask_for_rows(d, h);
    take_palette(d, h);
    return true;
}

PngDecoder *open_png_decoder(const Source &source, PngHeader &header, char *reason,
                             std::size_t reason_size)
{
    PngDecoder *d =
        static_cast<PngDecoder *>(allocate_png_decoder(sizeof(PngDecoder), reason, reason_size));
    if (d == nullptr)
        return nullptr;
    d->source = &source;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, on_error, on_warning);
    d->info = d->png != nullptr ? png_create_info_struct(d->png) : nullptr;
    if (d->info == nullptr || !read_header(d, header)) {
        std::snprintf(reason, reason_size, "%s",
                      d->info == nullptr ? "not enough memory to read it" : d->error);
        close_png_decoder(d);
        return nullptr;
    }
    d->row_bytes = png_row_bytes(header);
    d->indexed = header.indexed;
    d->width = header.width;
    d->height = header.height;
    return d;
}

// Whether the stream's end, once read, holds; its fault as libpng's.
static bool tail_holds(PngDecoder *d)
{
    if (d->tail_fault[0] == '\0')
        return true;
    std::snprintf(d->error, sizeof d->error, "%s", d->tail_fault);
    return false;
}

// The fault that stops libpng past the budget, once the rows are whole,
// is no fault.
static bool read_rows_of(PngDecoder *d, std::uint32_t rows, unsigned char *out)
{
    if (setjmp(png_jmpbuf(d->png)))
        return d->stopped && tail_holds(d);
    for (std::uint32_t r = 0; r < rows; ++r)
        png_read_row(d->png, out + r * d->row_bytes, nullptr);
    return tail_holds(d);
}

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
        return d->stopped && tail_holds(d);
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
    return tail_holds(d);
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

bool decode_png_rows(PngDecoder *d, std::uint32_t rows, unsigned char *out, char *reason,
                     std::size_t reason_size)
{
    if (d->passes == 1) {
        const bool ok = read_rows_of(d, rows, out);
        d->rows_done += rows;
        if (!ok)
            std::snprintf(reason, reason_size, "%s", d->error);
        return ok;
    }
    if (d->whole == nullptr && !read_whole(d, reason, reason_size))
        return false;
    for (std::uint32_t r = 0; r < rows; ++r)
        hand_over(d, d->rows_done + r, out + r * d->row_bytes);
    d->rows_done += rows;
    return true;
}

void close_png_decoder(PngDecoder *d)
{
    if (d == nullptr)
        return;
    png_destroy_read_struct(&d->png, d->info != nullptr ? &d->info : nullptr, nullptr);
    std::free(d->whole);
    std::free(d->opaque);
    std::free(d->pass_row);
    std::free(d);
}
