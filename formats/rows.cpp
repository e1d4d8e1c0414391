// rows.cpp - the pixel rows, block by block, bottom first.
#include "formats/rows.h"

#include "formats/bmp.h"
#include "formats/grp.h"
#include "formats/stream.h"

// Small enough to stay in the processor's cache between being read and
// being written, large enough that each block is one big read.
static const std::uint64_t ROWS_BLOCK_BYTES = 512u << 10;

std::int32_t rows_per_block(Dimensions size, bool seekable)
{
    const std::uint64_t stride = row_stride(size.width);
    if (!seekable || stride == 0)
        return size.height;
    const std::uint64_t rows = ROWS_BLOCK_BYTES / stride;  // a row is at most 64 KiB
    return rows < static_cast<std::uint64_t>(size.height) ? static_cast<std::int32_t>(rows)
                                                          : size.height;
}

RowsResult convert_rows(std::FILE *in, bool seekable, Dimensions size, unsigned char *block,
                        std::int32_t block_rows, std::FILE *out, std::uint64_t *got)
{
    *got = 0;
    if (row_stride(size.width) == 0 || size.height == 0)
        return ROWS_DONE;
    const std::uint64_t width = static_cast<std::uint64_t>(size.width);
    long long length = 0;
    if (seekable && (length = stream_length(in)) < 0)
        return ROWS_READ_FAILED;
    for (std::int32_t end = size.height; end > 0;) {
        const std::int32_t start = end - block_rows > 0 ? end - block_rows : 0;
        // A block the file ends before is read from the end, which gives
        // nothing, so its pixels are index 0.
        std::uint64_t offset = GRP_HEADER_SIZE + static_cast<std::uint64_t>(start) * width;
        if (offset > static_cast<std::uint64_t>(length))
            offset = static_cast<std::uint64_t>(length);
        if (seekable && !seek_to(in, offset, SEEK_SET))
            return ROWS_READ_FAILED;
        const Dimensions part = {size.width, end - start};
        // Only the first block has the buffer new; later ones reuse it.
        *got += read_rows(in, part, block, end == size.height);
        if (std::ferror(in))
            return ROWS_READ_FAILED;
        if (!write_rows(block, part, out))
            return ROWS_WRITE_FAILED;
        end = start;
    }
    return ROWS_DONE;
}
