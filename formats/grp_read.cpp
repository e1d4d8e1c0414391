// grp_read.cpp - reading GIGA's GRP pictures.
#include "formats/grp_read.h"

#include <cinttypes>
#include <cstring>

void read_palette(const unsigned char *header, Palette palette)
{
    colours_from_triplets(header + GRP_PALETTE_OFFSET, PALETTE_ENTRIES, palette);
}

Dimensions read_dimensions(const unsigned char *header)
{
    Dimensions size;
    size.width = static_cast<std::int32_t>(read_dword(header + GRP_WIDTH_OFFSET));
    size.height = static_cast<std::int32_t>(read_dword(header + GRP_HEIGHT_OFFSET));
    return size;
}

Result check_grp_header(std::size_t header_bytes, Dimensions size)
{
    if (header_bytes < GRP_HEADER_SIZE) {
        return refused_result("not a GRP picture: it ends at byte %zu, before its "
                              "%zu-byte header",
                              header_bytes, GRP_HEADER_SIZE);
    }
    Result bad =
        check_side("GRP", "width", size.width, "a BMP can hold here");
    if (succeeded(bad))
        bad = check_side("GRP", "height", size.height, "a BMP can hold here");
    return bad;
}

std::uint64_t read_rows(std::FILE *in, Dimensions size, unsigned char *pixels, bool zeroed)
{
    const std::uint64_t width = static_cast<std::uint64_t>(size.width);
    const std::uint64_t height = static_cast<std::uint64_t>(size.height);
    const std::uint64_t stride = row_stride(size.width);
    // The rows lie packed in the file: one request takes them all, and
    // they are then spread out to their padded places, last row first, so
    // that no row is overwritten before it has moved.
    const std::uint64_t want = width * height;
    const std::uint64_t got = std::fread(pixels, 1, want, in);
    if (!zeroed)
        std::memset(pixels + got, 0, want - got);
    if (stride != width) {
        // In a zeroed buffer, the rows the file gave no byte of are in
        // place already.
        const std::uint64_t rows = zeroed && width != 0 ? (got + width - 1) / width : height;
        for (std::uint64_t row = rows; row-- > 0;) {
            unsigned char *to = pixels + row * stride;
            std::memmove(to, pixels + row * width, width);
            std::memset(to + width, 0, stride - width);
        }
    }
    return got;
}
