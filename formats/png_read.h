// png_read.h - PNG pictures for the way back, decoded by the system's own
// PNG decoder: libpng on Linux (png_decode_libpng.cpp), the Windows
// Imaging Component on Windows (png_decode_wic.cpp). A decoder of our own
// would be one more thing to get wrong in a format with many corners;
// these two are the ones every viewer on those systems trusts, and WIC is
// in every Windows, so tolvane.exe still needs no DLL beside it.
//
// A PNG file is the 8-byte signature 89 50 4E 47 0D 0A 1A 0A, then chunks:
//
//   offset  size    field
//   0       4       length of the data, big-endian
//   4       4       type, four letters ("IHDR", "PLTE", "tRNS", "IDAT",
//                   "IEND"; any other is ancillary and ignored here)
//   8       length  data
//   8+len   4       CRC of type and data
//
// The first chunk is IHDR: width and height (4 bytes each, big-endian),
// bit depth, colour type (0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6
// RGBA), compression, filter and interlace (0 none, 1 Adam7).
//
// Both decoders hand over their rows in the one form below, so that the
// palette rules see the same indices and colours from either, and every
// rule about them (16 bits to 8, what counts as not opaque) is ours, in
// png_rows.cpp; libpng's decoder, holding an interlaced picture as 8-bit
// colours, rounds them by the same scale_channel.
#ifndef TOLVANE_FORMATS_PNG_READ_H
#define TOLVANE_FORMATS_PNG_READ_H

#include <cstddef>
#include <cstdint>

#include "formats/picture.h"
#include "formats/stream.h"

const std::size_t PNG_SIGNATURE_SIZE = 8;
// The signature and the start of the IHDR chunk that must follow it.
const std::size_t PNG_START_SIZE = PNG_SIGNATURE_SIZE + 8;

// Whether the bytes begin with the PNG's eight-byte signature.
bool is_png_signature(const unsigned char *bytes, std::size_t n);

// Whether the bytes begin with the PNG signature and an IHDR chunk of 13
// bytes, which no GRP picture does (its palette would have to begin so).
bool is_png_start(const unsigned char *bytes, std::size_t n);

// The most a chunk's length may be: 2^31 - 1.
const std::uint32_t PNG_MAX_CHUNK_LENGTH = 0x7FFFFFFFu;

// Whether the four bytes of a chunk's type are letters, as every decoder
// asks.
bool is_png_chunk_type(const unsigned char *type);

// The rows' bytes as the compressed data holds them, from the 13 bytes of
// IHDR's data: each row's filter byte and its samples packed at the
// file's own depth, over the seven passes of an interlaced picture (a
// pass with no rows or no columns has none). UINT64_MAX when more.
std::uint64_t png_filtered_bytes(const unsigned char *ihdr);

// How much compressed data past what the rows took is read to find the
// end of the stream and check its sum (Adler-32). Every encoder ends its
// stream straight after the rows, and a stream that ends within 64 KiB of
// inflated data past them has its end within this much, short of blocks
// that hold nothing; while what this much can inflate to, 64 MiB, costs
// little to inflate and throw away. A stream that runs on further is not
// read on: its end is passed over unchecked.
const std::uint64_t PNG_CHECK_BUDGET = 64u << 10;

// Whether the CRC of the chunk of `length` bytes at `at` holds, the file
// holding it whole.
bool png_chunk_crc_holds(const Source &source, std::uint64_t at, std::uint32_t length);

// Once the rows are whole, a decoder reads the data no further than the
// budget; but the IDAT chunks libpng would have read to their end, the one
// holding the byte at `next` and those that follow it, still have their
// CRCs checked, as libpng would have checked them. False when one does not
// hold.
bool png_rest_of_data_holds(const Source &source, std::uint64_t next);

// What a decoder tells of the picture before its rows.
struct PngHeader {
    std::uint32_t width;        // as IHDR has them, before any check
    std::uint32_t height;
    bool indexed;               // rows of palette indices, one a byte
    unsigned bits;              // the file's bits per index, 1 to 8
    unsigned entries;           // in the palette
    Palette palette;            // 0x00RRGGBB; entries past the end are 0
    unsigned char alpha[PALETTE_ENTRIES];  // each entry's alpha, 255 opaque
    // Rows that are not indexed: `channels` samples a pixel (1 grey, 2 grey
    // and alpha, 3 red, green, blue, 4 with alpha), each of `depth` 8 or 16
    // bits (16: two bytes in the host's order). Grey of fewer bits comes
    // scaled to 8, and a transparent colour (tRNS) as an alpha channel.
    unsigned channels;
    unsigned depth;
};

// The bytes of one row as the decoder hands it over.
inline std::uint64_t png_row_bytes(const PngHeader &h)
{
    const std::uint64_t per_pixel = h.indexed ? 1 : h.channels * (h.depth / 8);
    return per_pixel * h.width;
}

// A header with nothing in it yet: no palette, every entry opaque.
inline void clear_png_header(PngHeader &h)
{
    h = PngHeader();
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i)
        h.alpha[i] = 255;
}

// One decoder's state; what it holds is its own.
struct PngDecoder;

// Zeroed memory for a decoder's state of `size` bytes, or nullptr with
// the reason (png_rows.cpp, for both decoders).
void *allocate_png_decoder(std::size_t size, char *reason, std::size_t reason_size);

// Reads the signature and every chunk before the pixels from `source`,
// and fills the header, which comes cleared by clear_png_header. nullptr when the decoder refuses the file, with
// its reason in `reason`.
PngDecoder *open_png_decoder(const Source &source, PngHeader &header, char *reason,
                             std::size_t reason_size);

// Decodes the next `rows` rows, top first, into `out`, png_row_bytes each.
// False when the data is corrupt or ends first, with the reason. A
// decoder that cannot hand an interlaced picture over row by row holds it
// whole.
bool decode_png_rows(PngDecoder *decoder, std::uint32_t rows, unsigned char *out, char *reason,
                     std::size_t reason_size);

void close_png_decoder(PngDecoder *decoder);

#endif
