// grp_to_bmp.cpp - a GRP's pixel rows into a BMP, block by block, bottom
// first.
#include "formats/grp_to_bmp.h"

#include <cerrno>

#include "formats/bmp_write.h"
#include "formats/grp_read.h"
#include "formats/stream.h"

Result grp_rows_to_bmp(std::FILE *in, bool seekable, Dimensions size, unsigned char *block,
                         std::int32_t block_rows, std::FILE *out, std::uint64_t *got,
                         const WriteWatch *watch)
{
    *got = 0;
    if (row_stride(size.width) == 0 || size.height == 0)
        return done_result();
    errno = 0;
    const long long length = seekable ? stream_length(in) : 0;
    if (length < 0)
        return failed_result(READ_FAILED);
    for (std::int32_t end = size.height; end > 0;) {
        const std::int32_t start = end - block_rows > 0 ? end - block_rows : 0;
        // A block the file ends before is read from the end, which gives
        // nothing, so its pixels are index 0.
        std::uint64_t offset = grp_row_offset(size.width, start);
        if (offset > static_cast<std::uint64_t>(length))
            offset = static_cast<std::uint64_t>(length);
        if (seekable && !seek_to(in, offset, SEEK_SET))
            return failed_result(READ_FAILED);
        const Dimensions part = {size.width, end - start};
        // Only the first block has the buffer new; later ones reuse it.
        errno = 0;
        *got += read_rows(in, part, block, end == size.height);
        if (std::ferror(in))
            return failed_result(READ_FAILED);
        errno = 0;
        if (!write_rows(block, part, out, watch))
            return failed_result(WRITE_FAILED);
        end = start;
    }
    return done_result();
}
