// bmp_refusals.cpp - the BMPs whose header the way back refuses (see
// bmp_refusals.h).
#include "bmp_refusals.h"

#include <functional>

namespace {

// test_bmp_fields() as 24-bit colours, all black.
BmpFields true_colour()
{
    // The 8-bit fields are the starting point, so the width, height and header size stay those
    // that the other rows use.
    BmpFields f = test_bmp_fields();
    f.bits = 24;
    f.table.clear();
    // The 15 zeros are one colour for each pixel of a 5 by 3 picture, so the three numbers must
    // change together.
    f.pixels = pack_colours(std::vector<std::uint32_t>(15, 0x000000), 5, 3, 24);
    return f;
}

// The BMP of `f` as `change` leaves it, then cut to its first `keep`
// bytes (0: kept whole).
Bytes bmp_of(BmpFields f, const std::function<void(BmpFields &)> &change, std::size_t keep = 0)
{
    // Rows that only cut the file pass nullptr, and calling an empty std::function would throw.
    // `f` is a copy, so a change in one row does not reach the next.
    if (change)
        change(f);
    Bytes b = make_bmp(f);
    // A `keep` beyond the file's length would not cut but lengthen it with zeros, so it must stay
    // below that length.
    if (keep > 0)
        b.resize(keep);
    return b;
}

}  // namespace

std::vector<BmpRefusal> bmp_header_refusals()
{
    // The cut rows depend on this layout: the info header starts at byte 14, so 30 bytes end
    // inside it, and the 256 table entries of 4 bytes end at 1078, so 600 bytes end inside the
    // table.
    const BmpFields eight = test_bmp_fields();
    // The pixel offset row starts from this one because it has no colour table: cut to 100 bytes,
    // `eight` would lose part of its table, which is a refusal of its own.
    const BmpFields rgb = true_colour();
    return {
        {"width over 65535", bmp_of(eight, [](BmpFields &b) { b.width = 70000; }),
         "picture too large: its width of 70000 pixels is more than the 65535 this converter "
         "takes"},
        {"negative width", bmp_of(eight, [](BmpFields &b) { b.width = -5; }),
         "not a BMP picture: its width is negative (-5)"},
        {"16 bits with RLE8",
         bmp_of(rgb,
                [](BmpFields &b) {
                    // The reason names both numbers, so both are set here: compression 1 goes with
                    // 8 bits only.
                    b.bits = 16;
                    b.compression = 1;
                }),
         "not a BMP picture: its compression 1 (RLE8) needs 8 bits per pixel, not 16"},
        {"JPEG inside", bmp_of(rgb, [](BmpFields &b) { b.compression = 4; }),
         "it holds a JPEG picture (compression 4); save it as an uncompressed BMP"},
        {"PNG inside", bmp_of(rgb, [](BmpFields &b) { b.compression = 5; }),
         "it holds a PNG picture (compression 5); save it as an uncompressed BMP"},
        {"Huffman 1D in an OS/2 2.x header",
         bmp_of(eight,
                [](BmpFields &b) {
                    // The header size decides what compression 3 means: the reason for compression
                    // 6 below lists 3 as bit fields, and only the 64-byte header makes it Huffman
                    // 1D.
                    b.header_size = 64;
                    b.bits = 1;
                    b.compression = 3;
                }),
         "its compression 3 is Huffman 1D, an OS/2 2.x form that this converter does not read; "
         "save it as an uncompressed BMP"},
        {"RLE24 in an OS/2 2.x header",
         bmp_of(rgb,
                [](BmpFields &b) {
                    // Compression 4 is also the JPEG row's; the 64-byte header alone turns the
                    // reason into RLE24.
                    b.header_size = 64;
                    b.compression = 4;
                }),
         "its compression 4 is RLE24, an OS/2 2.x form that this converter does not read; save "
         "it as an uncompressed BMP"},
        {"other compression", bmp_of(rgb, [](BmpFields &b) { b.compression = 6; }),
         "its compression of 6 is not one this converter reads (0 none, 1 RLE8, 2 RLE4, 3 bit "
         "fields)"},
        {"32 bits in a core header",
         bmp_of(rgb,
                [](BmpFields &b) {
                    // The 12-byte header has a shorter list of bit counts, so 32 is refused here
                    // because of the header size.
                    b.header_size = 12;
                    b.bits = 32;
                }),
         "not a BMP picture: its bits per pixel of 32 is not 1, 4, 8 or 24, as its 12-byte "
         "header allows"},
        {"0 planes", bmp_of(eight, [](BmpFields &b) { b.planes = 0; }),
         "not a BMP picture: its number of colour planes is 0"},
        {"unknown header size", bmp_of(eight, [](BmpFields &b) { b.header_size = 20; }),
         "its info header size of 20 bytes is not one this converter reads (12, 16, 40, 52, 56, "
         "64, 108 or 124)"},
        {"info header cut short", bmp_of(eight, nullptr, 30),
         "not a BMP picture: it ends at byte 30, inside its info header"},
        {"colour table beyond the file", bmp_of(eight, nullptr, 600),
         "not a BMP picture: its colour table of 256 entries ends at byte 1078, beyond its end "
         "at byte 600"},
        {"pixel offset beyond the file",
         bmp_of(rgb, [](BmpFields &b) { b.pixel_offset = 5000; }, 100),
         "not a BMP picture: its pixel data offset of 5000 lies beyond its end at byte 100"},
    };
}
