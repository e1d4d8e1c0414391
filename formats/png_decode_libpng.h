// png_decode_libpng.h - what the two files of the libpng decoder share:
// the decoder itself, and the steps of an interlaced picture
// (png_decode_libpng_interlaced.cpp) that png_decode_libpng.cpp calls.
//
// libpng reports a fault by jumping back to the setjmp of the call that
// met it, so every call into it sits in a function of its own that holds
// nothing that needs destroying.
#ifndef TOLVANE_FORMATS_PNG_DECODE_LIBPNG_H
#define TOLVANE_FORMATS_PNG_DECODE_LIBPNG_H

#include <cstddef>
#include <cstdint>

#include <png.h>

#include "formats/png_read.h"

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

// Whether the stream's end, once read, holds; its fault as libpng's, in
// d->error.
bool png_tail_holds(PngDecoder *d);

// The next `rows` rows of an interlaced picture, as png_read.h has them:
// the first call reads the picture whole and holds it. False, with the
// reason, when it cannot be read.
bool decode_interlaced_rows(PngDecoder *d, std::uint32_t rows, unsigned char *out, char *reason,
                            std::size_t reason_size);

#endif
