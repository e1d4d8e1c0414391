// bmp_read_info.cpp - the BMP reader's step over the info header: its
// fields, whatever its size, and the picture they describe.
#include "formats/bmp_read_steps.h"

#include <cstdio>

#include "formats/bytes.h"

// OS/2 2.x headers, of 64 bytes or cut to 16, whose compressions 3 and 4
// are not those of the Windows headers.
static bool is_os2_2(std::uint32_t header_size)
{
    return header_size == BMP_OS2_SHORT_HEADER_SIZE || header_size == BMP_OS2_HEADER_SIZE;
}

// Each compression the pixel decoders take, and the depths it is for.
struct CompressionForm {
    const char *name;
    const char *depths;
    unsigned bits[2];
};

static const CompressionForm COMPRESSIONS[] = {
    {"none", "any", {0, 0}},  // not checked: any depth
    {"RLE8", "8", {8, 8}},
    {"RLE4", "4", {4, 4}},
    {"bit fields", "16 or 32", {16, 32}},
};

// Bits per pixel: those the pixel decoders take, and that the header
// allows.
static Result check_bits(std::uint32_t header_size, unsigned bits)
{
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return refused_result("not a BMP picture: its bits per pixel of %u is not 1, 4, 8, 16, "
                              "24 or 32",
                              bits);
    if (header_size == BMP_CORE_HEADER_SIZE && (bits == 16 || bits == 32))
        return refused_result("not a BMP picture: its bits per pixel of %u is not 1, 4, 8 or 24, "
                              "as its 12-byte header allows",
                              bits);
    return done_result();
}

// Compressions that are pictures of other kinds, named, or nullptr.
static const char *foreign_compression(std::uint32_t header_size, unsigned compression)
{
    if (is_os2_2(header_size))
        return compression == 3 ? "Huffman 1D" : compression == 4 ? "RLE24" : nullptr;
    return compression == 4 ? "JPEG" : compression == 5 ? "PNG" : nullptr;
}

// The compression: one the pixel decoders take, at a depth it is for.
static Result check_compression(std::uint32_t header_size, unsigned bits,
                                unsigned compression)
{
    const bool os2 = is_os2_2(header_size);
    const char *foreign = foreign_compression(header_size, compression);
    if (foreign != nullptr) {
        if (os2)
            return refused_result("its compression %u is %s, an OS/2 2.x form that this "
                                  "converter does not read; save it as an uncompressed BMP",
                                  compression, foreign);
        return refused_result("it holds a %s picture (compression %u); save it as an "
                              "uncompressed BMP",
                              foreign, compression);
    }
    if (compression > (os2 ? BMP_RLE4 : BMP_BIT_FIELDS))
        return refused_result("its compression of %u is not one this converter reads%s (0 none, "
                              "1 RLE8, 2 RLE4%s)",
                              compression, os2 ? " in an OS/2 2.x header" : "",
                              os2 ? "" : ", 3 bit fields");
    const CompressionForm &form = COMPRESSIONS[compression];
    if (compression != BMP_NONE && bits != form.bits[0] && bits != form.bits[1])
        return refused_result("not a BMP picture: its compression %u (%s) needs %s bits per "
                              "pixel, not %u",
                              compression, form.name, form.depths, bits);
    return done_result();
}

// The fields of the 12-byte core header, or of the 40-byte header, those
// that extend it and the OS/2 2.x header that shares its fields. The
// fields a header lacks stay 0.
void read_bmp_info_header(const unsigned char *bytes, BmpInfo &info, InfoFields &fields)
{
    if (fields.header_size == BMP_CORE_HEADER_SIZE) {
        fields.width = read_word(bytes + BMP_CORE_WIDTH_OFFSET);
        fields.height = read_word(bytes + BMP_CORE_HEIGHT_OFFSET);
        fields.planes = read_word(bytes + BMP_CORE_PLANES_OFFSET);
        info.bits = read_word(bytes + BMP_CORE_BITS_OFFSET);
        return;
    }
    fields.width = static_cast<std::int32_t>(read_dword(bytes + BMP_WIDTH_OFFSET));
    fields.height = static_cast<std::int32_t>(read_dword(bytes + BMP_HEIGHT_OFFSET));
    fields.planes = read_word(bytes + BMP_PLANES_OFFSET);
    info.bits = read_word(bytes + BMP_BITS_OFFSET);
    // The shortest OS/2 2.x header ends before the compression.
    if (fields.header_size == BMP_OS2_SHORT_HEADER_SIZE)
        return;
    info.compression = read_dword(bytes + BMP_COMPRESSION_OFFSET);
    fields.colours_used = read_dword(bytes + BMP_COLOURS_USED_OFFSET);
}

// The planes, the width and height, and the form of the pixels.
Result check_bmp_picture(InfoFields &fields, BmpInfo &info)
{
    if (fields.planes == 0) {
        return refused_result("not a BMP picture: its number of colour planes is 0");
    }
    // A negative height is the usual mark of rows stored top row first.
    info.top_down = fields.height < 0;
    if (fields.height < 0)
        fields.height = -fields.height;
    Result bad =
        check_side("BMP", "width", fields.width, "this converter takes");
    if (succeeded(bad))
        bad = check_side("BMP", "height", fields.height, "this converter takes");
    if (succeeded(bad))
        bad = check_bits(fields.header_size, info.bits);
    if (succeeded(bad))
        bad = check_compression(fields.header_size, info.bits, info.compression);
    if (!succeeded(bad))
        return bad;
    info.size.width = static_cast<std::int32_t>(fields.width);
    info.size.height = static_cast<std::int32_t>(fields.height);
    info.row_bytes = round_up4((static_cast<std::uint64_t>(fields.width) * info.bits + 7) / 8);
    return done_result();
}
