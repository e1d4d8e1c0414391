// convert.cpp - the conversion run, from a GRP to a BMP; a BMP given back is
// handed to its mirror in convert_back.cpp.
//
// The input's header is read and checked before anything is written; the
// BMP goes to a temporary file that replaces the output only when it is
// complete, so a run that fails leaves every file as it found it.
#include "cli/convert.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "cli/convert_back.h"
#include "cli/messages.h"
#include "cli/names.h"
#include "cli/platform.h"
#include "formats/bmp.h"
#include "formats/bmp_read.h"
#include "formats/grp.h"
#include "formats/rows.h"

int last_error()
{
    return errno ? errno : EIO;
}

void warn_if_empty(const char *input_path, Dimensions size, const char *consequence)
{
    if (size.width != 0 && size.height != 0)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "the picture is empty (%" PRId32 " x %" PRId32 ")%s",
                  size.width, size.height, consequence);
    warn(input_path, text);
}

void warn_if_short(const char *input_path, std::uint64_t expected, std::uint64_t got,
                   const char *what)
{
    if (got >= expected)
        return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "pixel data ends early: %" PRIu64 " of %" PRIu64
                  " %s are missing and are written as palette index 0",
                  expected - got, expected, what);
    warn(input_path, text);
}

// The header is checked and the output is open: writes the BMP and puts it
// in place, or removes every trace of it. Gives the exit status.
static int write_bmp(const char *input_path, std::FILE *in, bool seekable, Output &out,
                     const Palette palette, Dimensions size, unsigned char *block,
                     std::int32_t block_rows)
{
    report_names(input_path, out.name);
    warn_if_empty(input_path, size, "; many viewers will not open its BMP");
    errno = 0;
    RowsResult result = ROWS_WRITE_FAILED;
    std::uint64_t got = 0;
    if (write_header(size, out.stream) && write_palette(palette, out.stream))
        result = convert_rows(in, seekable, size, block, block_rows, out.stream, &got);
    if (result != ROWS_DONE) {
        const int err = last_error();
        discard_output(out);
        if (result == ROWS_READ_FAILED)
            return fail_errno(input_path, "cannot read", err, EXIT_IO_FAILED);
        return fail_errno(out.name.c_str(), "cannot write", err, EXIT_IO_FAILED);
    }
    warn_if_short(input_path,
                  static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height),
                  got, "pixel bytes");
    return finish_output(out);
}

// The input is open: checks its header, opens the output and converts.
static int convert_stream(const char *input_path, std::FILE *in)
{
    unsigned char header[GRP_HEADER_SIZE] = {0};
    errno = 0;
    const std::size_t header_bytes = std::fread(header, 1, sizeof header, in);
    if (std::ferror(in))
        return fail_errno(input_path, "cannot read", last_error(), EXIT_IO_FAILED);
    // A BMP given back, to become the GRP it was made from.
    if (has_extension(input_path, "BMP") && is_bmp_signature(header, header_bytes))
        return convert_bmp(input_path, in, header, header_bytes);
    const Dimensions size = read_dimensions(header);
    char reason[160];
    if (check_grp_header(header_bytes, size, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    Palette palette;
    read_palette(header, palette);

    const bool seekable = is_regular_file(in);
    const std::int32_t block_rows = rows_per_block(size, seekable);
    const std::uint64_t block_bytes = row_stride(size.width) * static_cast<std::uint64_t>(block_rows);
    unsigned char *block = allocate_pixels(block_bytes);
    if (block == nullptr) {
        std::snprintf(reason, sizeof reason,
                      "not enough memory for a picture of %" PRIu64 " bytes", block_bytes);
        return fail(input_path, reason, EXIT_BAD_INPUT);
    }
    Output out;
    int status = open_output(output_name(input_path).c_str(), in, out);
    if (status == EXIT_DONE)
        status = write_bmp(input_path, in, seekable, out, palette, size, block, block_rows);
    release_pixels(block, block_bytes);
    return status;
}

int convert_file(const char *input_path)
{
    std::FILE *in = open_input(input_path);
    const int err = errno;
    if (in == nullptr && err == EISDIR)
        return fail_errno(input_path, "cannot read", EISDIR, EXIT_IO_FAILED);
    if (in == nullptr)
        return cannot_open_for(input_path, "cannot read", err);
    const int status = convert_stream(input_path, in);
    std::fclose(in);
    if (status == EXIT_DONE)
        report_done();
    return status;
}
