// bmp_write.cpp - writing 8-bit Windows bitmaps.
#include "formats/bmp_write.h"

#include <cstring>

#include "formats/bytes.h"

// Writes an uncompressed 8-bit BMP in three parts that must go out in order: write_header,
// write_palette, then write_rows. Each part passes through put_bytes, which stops at a short write
// and otherwise reports the bytes to the watcher. The size put in the header comes from the same
// sum that callers get here.
std::uint64_t bmp_file_size(Dimensions size)
{
    return BMP_PIXEL_OFFSET + picture_bytes(size);
}

void make_bmp_header(Dimensions size, std::uint16_t bits, unsigned char *header)
{
    // Fields not set below stay zero, among them the compression, where zero means plain rows.
    std::memset(header, 0, BMP_HEADER_SIZE);
    header[0] = 'B';
    header[1] = 'M';
    write_dword(static_cast<std::uint32_t>(bmp_file_size(size)), header + BMP_FILE_SIZE_OFFSET);
    write_dword(BMP_PIXEL_OFFSET, header + BMP_PIXEL_OFFSET_OFFSET);
    write_dword(BMP_INFO_HEADER_SIZE, header + BMP_INFO_SIZE_OFFSET);
    write_dword(static_cast<std::uint32_t>(size.width), header + BMP_WIDTH_OFFSET);
    write_dword(static_cast<std::uint32_t>(size.height), header + BMP_HEIGHT_OFFSET);
    write_word(1, header + BMP_PLANES_OFFSET);
    write_word(bits, header + BMP_BITS_OFFSET);
}

// Writes n bytes and shows them to `watch`, if any, once the stream took
// them all.
static bool put_bytes(const unsigned char *bytes, std::size_t n, std::FILE *out,
                      const WriteWatch *watch)
{
    if (std::fwrite(bytes, 1, n, out) != n)
        return false;
    if (watch != nullptr)
        watch->wrote(watch->context, bytes, n);
    return true;
}

bool write_header(Dimensions size, std::FILE *out, const WriteWatch *watch)
{
    unsigned char header[BMP_HEADER_SIZE];
    make_bmp_header(size, 8, header);
    return put_bytes(header, sizeof header, out, watch);
}

bool write_palette(const Palette palette, std::FILE *out, const WriteWatch *watch)
{
    unsigned char table[BMP_COLOUR_TABLE_SIZE];
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i)
        write_dword(palette[i], table + BMP_TABLE_ENTRY_SIZE * i);
    return put_bytes(table, sizeof table, out, watch);
}

bool write_rows(const unsigned char *pixels, Dimensions size, std::FILE *out,
                const WriteWatch *watch)
{
    const std::uint64_t stride = row_stride(size.width);
    if (stride == 0)
        return true;
    // A positive height in the header means bottom row first, so the last row in memory goes out
    // first. The test comes before the decrement: a height of 3 visits rows 2, 1, 0, and a height
    // of 0 visits none.
    for (std::uint64_t row = static_cast<std::uint64_t>(size.height); row-- > 0;) {
        if (!put_bytes(pixels + row * stride, stride, out, watch))
            return false;
    }
    return true;
}
