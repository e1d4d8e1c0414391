// png_decode_wic_rows.cpp - a PNG's rows out of WIC, in the format each
// form was asked for (png_decode_wic.cpp), and laid out as png_read.h has
// them.
#include "formats/png_decode_wic.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Samples of 1, 2 or 4 bits, leftmost in the high bits, one a byte.
static void unpack(const unsigned char *in, unsigned bits, std::uint32_t width,
                   unsigned char *out)
{
    const unsigned per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (std::uint32_t x = 0; x < width; ++x)
        out[x] = static_cast<unsigned char>(
            in[x / per_byte] >> (8 - bits * (x % per_byte + 1)) & mask);
}

// Grey of `bits` to 8 bits, exactly as libpng expands it.
static void scale_grey(unsigned bits, std::uint32_t width, unsigned char *out)
{
    const unsigned top = (1u << bits) - 1;
    for (std::uint32_t x = 0; x < width; ++x)
        out[x] = static_cast<unsigned char>(out[x] * 255u / top);
}

// BGR or BGRA to RGB or RGBA, in place.
static void swap_red_blue(unsigned channels, std::uint32_t width, unsigned char *row)
{
    for (std::uint32_t x = 0; x < width; ++x, row += channels) {
        const unsigned char blue = row[0];
        row[0] = row[2];
        row[2] = blue;
    }
}

// Grey and alpha out of WIC's four samples a pixel (R = G = B) of
// `sample` bytes each: 32bppBGRA (grey at byte 2) or 64bppRGBA.
static void grey_alpha(const unsigned char *in, unsigned sample, std::uint32_t width,
                       unsigned char *out)
{
    const unsigned grey_at = sample == 1 ? 2 : 0;
    for (std::uint32_t x = 0; x < width; ++x, in += 4 * sample, out += 2 * sample) {
        std::memcpy(out, in + grey_at * sample, sample);
        std::memcpy(out + sample, in + 3 * sample, sample);
    }
}

static void hand_over_row(const PngDecoder *d, const unsigned char *in, unsigned char *out)
{
    const Form &f = *d->form;
    switch (f.handover) {
    case HAND_UNPACK:
        unpack(in, f.wic_bits, d->ihdr.width, out);
        break;
    case HAND_SCALE_GREY:
        unpack(in, f.wic_bits, d->ihdr.width, out);
        scale_grey(f.wic_bits, d->ihdr.width, out);
        break;
    case HAND_SWAP_RED_BLUE:
        swap_red_blue(f.channels, d->ihdr.width, out);
        break;
    case HAND_GREY_ALPHA_8:
        grey_alpha(in, 1, d->ihdr.width, out);
        break;
    case HAND_GREY_ALPHA_16:
        grey_alpha(in, 2, d->ihdr.width, out);
        break;
    case HAND_AS_IS:
        break;
    }
}

// Where CopyPixels puts `bytes` of WIC's rows: straight into `out` when
// they are laid out as ours (or only need swapping in place), else into a
// block of the decoder's own.
static unsigned char *copy_target(PngDecoder *d, std::uint64_t bytes, unsigned char *out)
{
    const Handover h = d->form->handover;
    if (h == HAND_AS_IS || h == HAND_SWAP_RED_BLUE)
        return out;
    if (bytes > d->copied_size) {
        std::free(d->copied);
        d->copied = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(bytes)));
        d->copied_size = d->copied != nullptr ? static_cast<std::size_t>(bytes) : 0;
    }
    return d->copied;
}

bool decode_png_rows(PngDecoder *d, std::uint32_t rows, unsigned char *out, char *reason,
                     std::size_t reason_size)
{
    if (rows == 0)
        return true;
    if (d->data_fault) {
        std::snprintf(reason, reason_size, "%s", d->fault);
        return false;
    }
    if (d->rows == nullptr) {
        std::snprintf(reason, reason_size, "its width or height is more than this converter takes");
        return false;
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(d->ihdr.width) * d->form->wic_bits;
    const std::uint64_t stride = (bits + 7) / 8;
    const std::uint64_t bytes = stride * rows;
    unsigned char *into = bytes <= UINT_MAX ? copy_target(d, bytes, out) : nullptr;
    if (into == nullptr) {
        std::snprintf(reason, reason_size, "not enough memory for its rows");
        return false;
    }
    const WICRect rect = {0, static_cast<INT>(d->rows_done), static_cast<INT>(d->ihdr.width),
                          static_cast<INT>(rows)};
    const HRESULT hr = d->rows->CopyPixels(&rect, static_cast<UINT>(stride),
                                           static_cast<UINT>(bytes), into);
    if (wic_failed(hr, "WIC cannot decode its rows", reason, reason_size))
        return false;
    for (std::uint32_t r = 0; r < rows; ++r)
        hand_over_row(d, into + r * stride, out + r * d->row_bytes);
    d->rows_done += rows;
    return true;
}
