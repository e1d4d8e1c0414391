// png_bytes.h - PNG files written byte by byte, for what no editor saves:
// a bad CRC, data cut short or corrupt, a header claiming too much, or a
// picture made to the last pixel.
#ifndef TOLVANE_TESTS_PNG_BYTES_H
#define TOLVANE_TESTS_PNG_BYTES_H

#include <cstdint>
#include <string>

#include <zlib.h>

#include "support.h"

extern const Bytes SIGNATURE;

Bytes be32(std::uint32_t v);

// A chunk with its length and CRC.
Bytes chunk(const std::string &type, const Bytes &data);

Bytes ihdr(std::uint32_t width, std::uint32_t height, unsigned char depth, unsigned char type,
           unsigned char interlace = 0);

// What one call of deflate makes of `in`, with `flush`.
Bytes deflate_step(z_stream &z, const Bytes &in, int flush);

// `raw` deflated as a zlib stream.
Bytes deflated(const Bytes &raw);

// The signature, the header, what comes before the IDAT, one IDAT of
// `idat_data` and IEND.
Bytes png_of(const Bytes &header, const Bytes &idat_data, const Bytes &before_idat = Bytes());

// Rows of 0x00RRGGBB colours, top row first, as an RGB PNG of 8 bits a
// sample, each row unfiltered.
Bytes rgb_png(const std::vector<std::uint32_t> &colours, std::int32_t width);

// The GRP that test_pixels(5, 3) as 8-bit grey gives without a template:
// its greys in the order they first appear, top row first.
Bytes grey_grp();

#endif
