// grp_template.cpp - reading the GRP that the way back replaces.
#include "formats/grp_template.h"

#include <cerrno>
#include <cstring>

#include "formats/grp_write.h"
#include "formats/nearest.h"

GrpTemplate no_grp_template()
{
    GrpTemplate tpl = {};
    tpl.present = false;
    tpl.source = file_source(nullptr, 0);
    // With rows_kept true and a size of 0 x 0, template_used_entries finds no pixels, reads
    // nothing and leaves used[] all false.
    tpl.rows_kept = true;
    return tpl;
}

GrpTemplate kept_grp_template(const unsigned char lead[GRP_LEAD_SIZE], const Palette palette,
                              const bool used[PALETTE_ENTRIES], const Source &tail)
{
    GrpTemplate tpl = {};
    tpl.present = true;
    tpl.source = tail;
    std::memcpy(tpl.header, lead, GRP_LEAD_SIZE);
    std::memcpy(tpl.palette, palette, sizeof tpl.palette);
    // Builds the header's triplets from the same palette; its width and height bytes stay zero, in
    // step with the size of 0 x 0.
    write_grp_palette(tpl.palette, tpl.header);
    tpl.size = {0, 0};
    tpl.rows_kept = false;
    std::memcpy(tpl.used, used, sizeof tpl.used);
    return tpl;
}

std::uint64_t template_tail_offset(const GrpTemplate &tpl)
{
    // With its rows the source is the whole GRP; without them it is the tail alone, which begins
    // at 0.
    return tpl.rows_kept ? grp_pixels_end(tpl.size) : 0;
}

const unsigned char *template_lead(const GrpTemplate &tpl)
{
    static const unsigned char no_lead[GRP_LEAD_SIZE] = {0};
    return tpl.present ? tpl.header : no_lead;
}

bool template_same_size(const GrpTemplate &tpl, Dimensions size)
{
    // Without the rows_kept test a template kept without rows, 0 x 0, would match an empty
    // picture.
    return tpl.present && tpl.rows_kept && tpl.size.width == size.width &&
           tpl.size.height == size.height;
}

Result template_used_entries(const GrpTemplate &tpl, bool used[PALETTE_ENTRIES])
{
    if (!tpl.rows_kept) {
        std::memcpy(used, tpl.used, PALETTE_ENTRIES * sizeof used[0]);
        return done_result();
    }
    std::memset(used, 0, PALETTE_ENTRIES * sizeof used[0]);
    const std::uint64_t pixels = pixel_count(tpl.size);
    // The test keeps the unsigned subtraction from wrapping for a source shorter than a header. A
    // 10 x 10 picture whose source holds 40 pixel bytes has want = 40, and index 0 counts as used
    // for the other 60.
    const std::uint64_t held = tpl.source.size > GRP_HEADER_SIZE ? tpl.source.size - GRP_HEADER_SIZE : 0;
    const std::uint64_t want = held < pixels ? held : pixels;
    // Pixels past a short file's end show as index 0.
    if (want < pixels)
        used[0] = true;
    unsigned char buf[64 << 10];
    for (std::uint64_t at = 0; at < want;) {
        const std::uint64_t left = want - at;
        const std::size_t n = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
        std::size_t got = 0;
        const Result read = read_checked(tpl.source, GRP_HEADER_SIZE + at, buf, n, got);
        if (!succeeded(read))
            return read;
        mark_used(buf, got, used);
        if (got < n)
            return done_result();
        at += got;
    }
    return done_result();
}

const unsigned char *template_rows(const GrpTemplate &tpl, const RowBlock &b, std::int32_t width,
                                   unsigned char *buf)
{
    if (!tpl.present || !tpl.rows_kept || buf == nullptr)
        return nullptr;
    // width is not checked against the template's, so template_same_size must hold first. buf
    // takes width * b.rows bytes, with no padding between rows.
    const std::size_t bytes = static_cast<std::size_t>(static_cast<std::uint64_t>(width) * b.rows);
    const std::size_t got = read_at(tpl.source, grp_row_offset(width, b.top), buf, bytes);
    std::memset(buf + got, 0, bytes - got);
    return buf;
}
