// bmp_read.cpp - the tolerant BMP reader: one step that checks the whole
// header, the file header's here and the others' in bmp_read_info.cpp and
// bmp_read_table.cpp; the pixels' decoders are in bmp_read_pixels.cpp.
#include "formats/bmp_read.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formats/bmp_read_steps.h"
#include "formats/bytes.h"

// The length is tested first, so a buffer shorter than the signature gives false without being
// read.
bool is_bmp_signature(const unsigned char *bytes, std::size_t n)
{
    return n >= BMP_SIGNATURE_SIZE && bytes[0] == 'B' && bytes[1] == 'M';
}

// Both is_bmp_start and check_file_header decide by this list; the refusal message in
// check_file_header spells the sizes out again, so the two must change together.
static bool known_header_size(std::uint32_t size)
{
    return size == BMP_CORE_HEADER_SIZE || size == 16 || size == 40 || size == 52 ||
           size == 56 || size == 64 || size == 108 || size == 124;
}

// Needs 18 bytes: the info header's size is the four bytes at offset 14. Fewer give false, even
// when they begin with "BM".
bool is_bmp_start(const unsigned char *bytes, std::size_t n)
{
    return is_bmp_signature(bytes, n) && n >= BMP_INFO_SIZE_OFFSET + 4 &&
           known_header_size(read_dword(bytes + BMP_INFO_SIZE_OFFSET));
}

Result bmp_ends_inside(std::uint64_t file_size, const char *what)
{
    return refused_result("not a BMP picture: it ends at byte %" PRIu64 ", inside its %s",
                          file_size, what);
}

// The signature, and an info header of a size this reader knows that the
// bytes hold whole.
static Result check_file_header(const unsigned char *bytes, std::size_t n,
                                InfoFields &fields)
{
    if (!is_bmp_signature(bytes, n)) {
        return refused_result("not a BMP picture: it does not begin with \"BM\"");
    }
    // With 10 bytes the file header is named as cut short, with 16 the info header.
    if (n < BMP_INFO_SIZE_OFFSET + 4)
        return bmp_ends_inside(n, n < BMP_FILE_HEADER_SIZE ? "file header" : "info header");
    fields.header_size = read_dword(bytes + BMP_INFO_SIZE_OFFSET);
    if (!known_header_size(fields.header_size)) {
        return refused_result("its info header size of %" PRIu32
                              " bytes is not one this converter reads "
                              "(12, 16, 40, 52, 56, 64, 108 or 124)",
                              fields.header_size);
    }
    // read_bmp_info_header is given no length, so this check must come before it: a 40-byte header
    // needs 54 bytes here.
    if (n < BMP_FILE_HEADER_SIZE + fields.header_size)
        return bmp_ends_inside(n, "info header");
    return done_result();
}

// The first step to fail ends the work and its result is returned, with `info` perhaps partly
// filled.
Result read_bmp_header(const unsigned char *bytes, std::size_t n, std::uint64_t file_size,
                       BmpInfo &info)
{
    std::memset(&info, 0, sizeof info);
    InfoFields fields;
    std::memset(&fields, 0, sizeof fields);
    std::uint64_t table_offset = 0;
    Result bad = check_file_header(bytes, n, fields);
    if (!succeeded(bad))
        return bad;
    read_bmp_info_header(bytes, info, fields);
    bad = check_bmp_picture(fields, info);
    // The masks come before the colour table because this step is handed `table_offset` to set,
    // and the next one starts from it.
    if (succeeded(bad))
        bad = read_bmp_masks(bytes, n, fields.header_size, info, &table_offset);
    if (succeeded(bad))
        bad = read_bmp_colour_table(bytes, file_size, fields, table_offset, info);
    if (succeeded(bad))
        set_bmp_channels(info);
    return bad;
}

std::uint64_t bmp_data_end(const BmpInfo &info)
{
    const std::uint64_t height = static_cast<std::uint64_t>(info.size.height);
    if (info.compression != BMP_RLE8 && info.compression != BMP_RLE4)
        return info.pixel_offset + info.row_bytes * height;
    const std::uint64_t padded = round_up4(static_cast<std::uint64_t>(info.size.width));
    // Run-length rows have no fixed size, so this is an allowance, not the exact end: width 5 and
    // height 3 give (4 * 8 + 2) * 3 + 2 = 104 bytes past the pixel offset.
    return info.pixel_offset + (4 * padded + 2) * height + 2;
}
