// to_bmp.cpp - the way out: a GRP into the BMP beside it; to_grp.cpp is
// its mirror.
//
// The input's header is read and checked before anything is written; the
// BMP goes to a temporary file that replaces the output only when it is
// complete, so a run that fails leaves every file as it found it. A BMP
// already there that differs from the new one, an edit not yet taken
// back say, is kept beside it as "PIC.BMP.~N~"; one that is the same is
// replaced without a word, so that a batch run again stays quiet.
#include "cli/to_bmp.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "cli/messages.h"
#include "cli/names.h"
#include "wayback/open.h"
#include "cli/output.h"
#include "formats/bmp_write.h"
#include "formats/grp_read.h"
#include "formats/grp_to_bmp.h"
#include "formats/signature.h"

// The header is checked and the output is open: writes the BMP and puts it
// in place, or removes every trace of it. Gives the exit status.
static int write_bmp(const char *input_path, std::FILE *in, bool seekable, Output &out,
                     const Palette palette, Dimensions size, unsigned char *block,
                     std::int32_t block_rows)
{
    report_names(input_path, out.name);
    warn_if_empty(input_path, size, "; many viewers will not open its BMP");
    const WriteWatch *watch = compare_with_old(out, bmp_file_size(size));
    errno = 0;
    std::uint64_t got = 0;
    const Result result =
        write_header(size, out.stream, watch) && write_palette(palette, out.stream, watch)
            ? grp_rows_to_bmp(in, seekable, size, block, block_rows, out.stream, &got, watch)
            : failed_result(WRITE_FAILED);
    if (!succeeded(result)) {
        discard_output(out);
        return result_refused(input_path, out.name.c_str(), result);
    }
    warn_if_short(input_path, pixel_count(size), got, "pixel bytes");
    const int status = finish_output(out);
    if (status == EXIT_DONE && !out.backup.empty())
        warn_old_kept(out.name, input_path, out.backup);
    return status;
}

int to_bmp(const char *input_path, std::FILE *in, const unsigned char *head,
           std::size_t head_bytes)
{
    const Dimensions size = read_dimensions(head);
    const Result checked = check_grp_header(head_bytes, size);
    if (!succeeded(checked))
        return grp_refused(input_path, checked.reason, picture_kind(head, head_bytes));
    Palette palette;
    read_palette(head, palette);

    const bool seekable = is_regular_file(in);
    // From a pipe, whose rows cannot be taken from the end, one block
    // holds the whole picture.
    const std::int32_t block_rows =
        seekable ? rows_in_block(row_stride(size.width), size.height) : size.height;
    const std::uint64_t block_bytes = row_stride(size.width) * static_cast<std::uint64_t>(block_rows);
    unsigned char *block = allocate_pixels(block_bytes);
    if (block == nullptr) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "for a picture of %" PRIu64 " bytes", block_bytes);
        return no_memory(input_path, reason);
    }
    Output out;
    int status = open_output(output_name(input_path).c_str(), in, out);
    if (status == EXIT_DONE)
        status = write_bmp(input_path, in, seekable, out, palette, size, block, block_rows);
    release_pixels(block, block_bytes);
    return status;
}
