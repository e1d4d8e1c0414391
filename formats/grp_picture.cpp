// grp_picture.cpp - a GRP read and written whole, for the desktop's programs.
#include "formats/grp_picture.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "formats/grp_read.h"
#include "formats/grp_write.h"

// Moves a whole GRP between a source or stream and memory. The header is read and checked first,
// its size then gives the extent of the indices, and what remains of the source becomes the tail.
// Writing puts the three parts back in that order. The caller owns the two buffers and hands them
// back through the release, after a failed read too.
Result read_grp_picture_header(const Source &source, GrpPicture &picture)
{
    unsigned char header[GRP_HEADER_SIZE];
    std::size_t got = 0;
    const Result read = read_checked(source, 0, header, sizeof header, got);
    if (!succeeded(read))
        return read;
    picture.size = read_dimensions(header);
    const Result checked = check_grp_header(got, picture.size);
    if (!succeeded(checked))
        return checked;
    std::memcpy(picture.lead, header, GRP_LEAD_SIZE);
    read_palette(header, picture.palette);
    const std::uint64_t pixels = pixel_count(picture.size);
    const std::uint64_t end = GRP_HEADER_SIZE + pixels;
    if (pixels > GRP_SHOW_MAX_PIXELS)
        return refused_result("picture too large: its %" PRIu64 " pixels are more than the %" PRIu64
                              " shown here",
                              pixels, GRP_SHOW_MAX_PIXELS);
    if (source.size < end)
        return refused_result("not a GRP picture: it ends at byte %" PRIu64
                              ", before its pixels end at byte %" PRIu64,
                              source.size, end);
    return done_result();
}

void release_grp_picture(GrpPicture &picture)
{
    std::free(picture.indices);
    std::free(picture.tail);
    // Cleared so that a second release is harmless: free does nothing with a null pointer.
    picture.indices = nullptr;
    picture.tail = nullptr;
    picture.tail_size = 0;
}

// Reads n bytes at `offset` into a buffer of its own, one byte at the
// least so that an empty part still has one; `what` names the part where
// its memory cannot be had. Bytes the source lacks fail as a read does.
static Result read_part(const Source &source, std::uint64_t offset, std::uint64_t n,
                        const char *what, unsigned char **part)
{
    *part = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(n) + 1));
    if (*part == nullptr)
        return no_memory_result(what);
    std::size_t got = 0;
    const Result read = read_checked(source, offset, *part, static_cast<std::size_t>(n), got);
    if (!succeeded(read))
        return read;
    // A read that succeeds but comes up short is turned into a failure here. The buffer is already
    // in the picture by then, so the caller's release frees it.
    return got == n ? done_result() : failed_with(READ_FAILED, EIO);
}

Result read_grp_picture(const Source &source, GrpPicture &picture)
{
    // Must come before the first step that can fail: the release frees both pointers, whether or
    // not they were reached.
    std::memset(&picture, 0, sizeof picture);
    Result r = read_grp_picture_header(source, picture);
    const std::uint64_t pixels = pixel_count(picture.size);
    const std::uint64_t end = GRP_HEADER_SIZE + pixels;
    if (succeeded(r))
        r = read_part(source, GRP_HEADER_SIZE, pixels, "for its pixels", &picture.indices);
    if (!succeeded(r))
        return r;
    // Cannot wrap below zero, since the header step refused a source smaller than `end`. For 640
    // by 480, `end` is 781 + 307200 = 307981, so a source of 308000 bytes has a tail of 19.
    picture.tail_size = source.size - end;
    return read_part(source, end, picture.tail_size, "for what follows its pixels",
                     &picture.tail);
}

Result write_grp_picture(std::FILE *out, const GrpPicture &picture)
{
    GrpOut grp = {out, UINT64_MAX, false};
    const std::uint64_t pixels = pixel_count(picture.size);
    Result r = write_grp_header(grp, picture.lead, picture.palette, picture.size);
    // Each part is written only if the one before succeeded, so the first failure is the one
    // returned.
    if (succeeded(r))
        r = write_grp_at(grp, GRP_HEADER_SIZE, picture.indices, static_cast<std::size_t>(pixels));
    if (succeeded(r))
        r = write_grp_at(grp, GRP_HEADER_SIZE + pixels, picture.tail,
                         static_cast<std::size_t>(picture.tail_size));
    return r;
}
