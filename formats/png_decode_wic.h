// png_decode_wic.h - what the four files of the WIC decoder share: the
// PNG forms and how each is handed over, the decoder itself, and the steps
// that png_decode_wic.cpp calls in the others (the walk of the chunks
// before the data in png_decode_wic_chunks.cpp, and of the data itself in
// png_decode_wic_data.cpp; the rows in png_decode_wic_rows.cpp).
#ifndef TOLVANE_FORMATS_PNG_DECODE_WIC_H
#define TOLVANE_FORMATS_PNG_DECODE_WIC_H

#include <cstddef>
#include <cstdint>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include "formats/png_read.h"

// How WIC's rows become the ones png_read.h promises.
enum Handover {
    HAND_AS_IS,          // WIC's rows are ours already
    HAND_UNPACK,         // indices of 1, 2 or 4 bits, to one a byte
    HAND_SCALE_GREY,     // grey of 1, 2 or 4 bits, to one 8-bit sample a byte
    HAND_SWAP_RED_BLUE,  // BGR or BGRA to RGB or RGBA
    HAND_GREY_ALPHA_8,   // grey and alpha out of 32bppBGRA
    HAND_GREY_ALPHA_16,  // grey and alpha out of 64bppRGBA
};

// One PNG form, what WIC is asked for, and what is handed over.
struct Form {
    unsigned type;       // IHDR's colour type
    unsigned depth;      // IHDR's bit depth
    bool alpha;          // with an alpha channel or a transparent colour
    const GUID *format;
    unsigned wic_bits;   // bits a pixel in `format`
    Handover handover;
    unsigned channels;   // 0 for indices
    unsigned out_depth;
};

// What IHDR says, from its own bytes.
struct Ihdr {
    bool found;          // straight after the signature, as it must be
    std::uint32_t width;
    std::uint32_t height;
    unsigned depth;
    unsigned type;
    unsigned char data[13];  // its own bytes
};

struct PngDecoder {
    IStream *stream;               // the file's bytes
    IWICBitmapDecoder *decoder;
    IWICBitmapFrameDecode *frame;
    IWICBitmapSource *rows;        // the frame in the Form's format
    Ihdr ihdr;
    bool transparent;              // grey or RGB with a tRNS that libpng takes
    // What the walk found wrong in the data or after it, which libpng finds
    // only as it reads the rows: told when they are first asked for.
    bool data_fault;
    char fault[160];
    const Form *form;
    std::uint32_t rows_done;
    std::uint64_t row_bytes;       // ours, png_row_bytes
    unsigned char *copied;         // a block as WIC gives it, when it needs
    std::size_t copied_size;       // laying out again
};

// "<doing>: <what WIC said> (<code>)", or false for a call that succeeded.
bool wic_failed(HRESULT hr, const char *doing, char *reason, std::size_t reason_size);

// The chunks before the data walked and checked as libpng reads them, and
// the header filled from them (its width, height, palette and each
// entry's alpha), with IHDR's own bytes in d->ihdr and whether tRNS holds
// in d->transparent; then the data read through as libpng reads it, its
// fault kept in d->data_fault and d->fault. Unless the picture is too
// large or its data is at fault, the chunks WIC needs are held as
// d->stream, a COM stream that owns their memory from then on. False
// when a chunk before the data is at fault, with libpng's reason.
bool hold_png_chunks(const Source &source, PngDecoder *d, PngHeader &h, char *reason,
                     std::size_t reason_size);

// The chunk's type as libpng names it in a message: a byte that is no
// letter as its hexadecimal value in brackets; `name` of 17 bytes.
void png_chunk_name(const unsigned char *type, char *name);

// Reads the picture's data, from the IDAT chunk at `first_idat`, as libpng
// reads it for the rows and past them (png_decode_libpng.cpp): a row's
// filtered bytes inflated at a time and its filter byte checked, each
// chunk's CRC once input past its data is needed, and the stream's end
// within PNG_CHECK_BUDGET. False with libpng's reason for the first fault
// it would meet; else `end`, the offset past the last IDAT chunk that WIC
// needs.
bool png_data_holds(const Source &source, const unsigned char *ihdr, std::uint64_t first_idat,
                    std::uint64_t &end, char *reason, std::size_t reason_size);

#endif
