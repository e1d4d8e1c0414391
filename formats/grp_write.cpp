// grp_write.cpp - writing GIGA's GRP pictures.
#include "formats/grp_write.h"

#include <cerrno>
#include <cstring>

#include "formats/positioned.h"

void write_grp_palette(const Palette palette, unsigned char *header)
{
    colours_to_triplets(palette, PALETTE_ENTRIES, header + GRP_PALETTE_OFFSET);
}

void make_grp_header(const unsigned char *lead, const Palette palette, Dimensions size,
                     unsigned char *header)
{
    std::memcpy(header, lead, GRP_LEAD_SIZE);
    write_grp_palette(palette, header);
    write_dword(static_cast<std::uint32_t>(size.width), header + GRP_WIDTH_OFFSET);
    write_dword(static_cast<std::uint32_t>(size.height), header + GRP_HEIGHT_OFFSET);
}

GrpOut grp_out(std::FILE *stream)
{
    // Position 0 is assumed, not asked of the stream, so the stream must stand at its start;
    // otherwise a first write at offset 0 would land elsewhere, as no seek is made for it.
    return {stream, 0, writes_positioned(stream)};
}

Result write_grp_at(GrpOut &out, std::uint64_t offset, const unsigned char *bytes, std::size_t n)
{
    // Cleared so that a failure that sets no errno does not report an earlier one.
    errno = 0;
    // A part out of order goes by a positioned write, which can leave the stream's own place
    // alone, so that parts in order go on from it. Where the place is not kept, position becomes
    // UINT64_MAX, which matches no part's offset, and the next part is placed explicitly.
    if (n > 0 && out.position != offset && out.positioned) {
        if (!POSITIONED_KEEPS_PLACE)
            out.position = UINT64_MAX;
        return write_positioned(out.stream, offset, bytes, n) ? done_result()
                                                              : failed_result(WRITE_FAILED);
    }
    const bool placed = out.position == offset || seek_to(out.stream, offset, SEEK_SET);
    out.position = offset + n;
    if (placed && (n == 0 || std::fwrite(bytes, 1, n, out.stream) == n))
        return done_result();
    return failed_result(WRITE_FAILED);
}

Result write_grp_header(GrpOut &out, const unsigned char *lead, const Palette palette,
                      Dimensions size)
{
    unsigned char header[GRP_HEADER_SIZE];
    make_grp_header(lead, palette, size, header);
    // Leaves the position at GRP_HEADER_SIZE, so rows written from the top follow on without a
    // seek.
    return write_grp_at(out, 0, header, sizeof header);
}

Result write_grp_rows(GrpOut &out, std::int32_t width, std::int32_t top, std::int32_t rows,
                    const unsigned char *indices)
{
    // Widened before the product: 50000 x 50000 is 2500000000, past a signed 32-bit value.
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
    return write_grp_at(out, grp_row_offset(width, top), indices, static_cast<std::size_t>(bytes));
}

Result read_grp_rows(GrpOut &out, std::int32_t width, std::int32_t top, std::int32_t rows,
                     unsigned char *indices)
{
    const std::size_t bytes =
        static_cast<std::size_t>(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows));
    errno = 0;
    if (out.positioned) {
        if (!POSITIONED_KEEPS_PLACE)
            out.position = UINT64_MAX;
        return read_positioned(out.stream, grp_row_offset(width, top), indices, bytes)
                   ? done_result()
                   : failed_result(READ_FAILED);
    }
    // A read between writes needs the stream positioned again both ways.
    out.position = UINT64_MAX;
    // A short read is a failure here, as the rows are expected to have been written before.
    if (seek_to(out.stream, grp_row_offset(width, top), SEEK_SET) &&
        std::fread(indices, 1, bytes, out.stream) == bytes)
        return done_result();
    return failed_result(READ_FAILED);
}

Result write_late_palette(GrpOut &out, const Palette palette)
{
    unsigned char header[GRP_HEADER_SIZE];
    write_grp_palette(palette, header);
    // Only the palette's bytes of the buffer are filled and only they are passed on, so the lead
    // bytes and size already in the file stay as they were.
    return write_grp_at(out, GRP_PALETTE_OFFSET, header + GRP_PALETTE_OFFSET, GRP_PALETTE_SIZE);
}

Result copy_grp_tail(GrpOut &out, const Source &from, std::uint64_t from_offset,
                     std::uint64_t to_offset)
{
    // One buffer shared by all calls, so two copies must not run at once.
    static unsigned char buf[64u << 10];
    while (from_offset < from.size) {
        std::size_t got = 0;
        const Result read = read_checked(from, from_offset, buf, sizeof buf, got);
        if (!succeeded(read))
            return read;
        // Without this a source that ends before its stated size would loop forever; the copy ends
        // there as done.
        if (got == 0)
            break;
        const Result written = write_grp_at(out, to_offset, buf, got);
        if (!succeeded(written))
            return written;
        from_offset += got;
        to_offset += got;
    }
    return done_result();
}
