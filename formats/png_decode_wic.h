// png_decode_wic.h - what the three files of the WIC decoder share: the
// PNG forms and how each is handed over, the decoder itself, and the steps
// that png_decode_wic.cpp calls in the others (the walk of the chunks in
// png_decode_wic_chunks.cpp; the rows in png_decode_wic_rows.cpp).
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
};

struct PngDecoder {
    IStream *stream;               // the file's bytes
    IWICBitmapDecoder *decoder;
    IWICBitmapFrameDecode *frame;
    IWICBitmapSource *rows;        // the frame in the Form's format
    Ihdr ihdr;
    const Form *form;
    std::uint32_t rows_done;
    std::uint64_t row_bytes;       // ours, png_row_bytes
    unsigned char *copied;         // a block as WIC gives it, when it needs
    std::size_t copied_size;       // laying out again
};

// "<doing>: <what WIC said> (<code>)", or false for a call that succeeded.
bool wic_failed(HRESULT hr, const char *doing, char *reason, std::size_t reason_size);

// The chunks the picture needs, walked and checked, as d->stream, a COM
// stream that owns their memory from then on; and IHDR's own bytes, in
// d->ihdr.
bool hold_png_chunks(const Source &source, PngDecoder *d, char *reason, std::size_t reason_size);

#endif
