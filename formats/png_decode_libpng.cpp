// png_decode_libpng.cpp - PNG decoding through libpng, for every system
// but Windows: the header, and the rows of a picture that is not
// interlaced; an interlaced picture's rows are in
// png_decode_libpng_interlaced.cpp. How libpng's faults come back is said
// in png_decode_libpng.h.
#include "formats/png_decode_libpng.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
            d->stopped = png_rest_of_data_holds(*d->source, d->next);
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

// How an interlaced picture is held (Hold), from the file's bit depth and
// what libpng gives for a pixel.
static void choose_hold(PngDecoder *d, PngHeader &h, int depth, bool packed_grey)
{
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
    if (interlaced)
        choose_hold(d, h, depth, packed_grey);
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

bool png_tail_holds(PngDecoder *d)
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
        return d->stopped && png_tail_holds(d);
    for (std::uint32_t r = 0; r < rows; ++r)
        png_read_row(d->png, out + r * d->row_bytes, nullptr);
    return png_tail_holds(d);
}

bool decode_png_rows(PngDecoder *d, std::uint32_t rows, unsigned char *out, char *reason,
                     std::size_t reason_size)
{
    if (d->passes != 1)
        return decode_interlaced_rows(d, rows, out, reason, reason_size);
    const bool ok = read_rows_of(d, rows, out);
    d->rows_done += rows;
    if (!ok)
        std::snprintf(reason, reason_size, "%s", d->error);
    return ok;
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
