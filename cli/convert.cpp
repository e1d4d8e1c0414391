// convert.cpp - the conversion run.
//
// The input's header is read and checked before anything is written, the
// whole picture is held in one buffer, and the BMP is written in one pass
// to a temporary file that replaces the output only when it is complete.
#include "cli/convert.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "cli/messages.h"
#include "cli/names.h"
#include "cli/output.h"
#include "formats/bmp.h"
#include "formats/grp.h"

static int read_failed(const char *input_path, std::FILE *in, int err)
{
    std::fclose(in);
    return fail_errno(input_path, "cannot read", err, EXIT_IO_FAILED);
}

static void warn_if_empty(const char *input_path, Dimensions size)
{
    if (size.width != 0 && size.height != 0)
        return;
    char text[128];
    std::snprintf(text, sizeof text,
                  "the picture is empty (%" PRId32 " x %" PRId32
                  "); many viewers will not open its BMP",
                  size.width, size.height);
    warn(input_path, text);
}

static void warn_if_short(const char *input_path, Dimensions size, std::uint64_t got)
{
    const std::uint64_t expected =
        static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
    if (got >= expected)
        return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "pixel data ends early: %" PRIu64 " of %" PRIu64
                  " pixel bytes are missing and are written as palette index 0",
                  expected - got, expected);
    warn(input_path, text);
}

// Writes the picture and replaces the output with it, or removes every
// trace of it. Gives the exit status.
static int write_bmp(Output &out, const Palette palette, Dimensions size,
                     const unsigned char *pixels)
{
    if (!write_header(size, out.stream) || !write_palette(palette, out.stream) ||
        !write_rows(pixels, size, out.stream)) {
        const int err = errno ? errno : EIO;
        discard_output(out);
        return fail_errno(out.name.c_str(), "cannot write", err, EXIT_IO_FAILED);
    }
    return finish_output(out);
}

int convert_file(const char *input_path)
{
    std::FILE *in = open_input(input_path);
    if (in == nullptr)
        return cannot_open(input_path);

    unsigned char header[GRP_HEADER_SIZE] = {0};
    errno = 0;
    const std::size_t header_bytes = std::fread(header, 1, sizeof header, in);
    if (std::ferror(in))
        return read_failed(input_path, in, errno ? errno : EIO);
    const Dimensions size = read_dimensions(header);
    char reason[160];
    if (check_grp_header(header_bytes, size, reason, sizeof reason) != nullptr) {
        std::fclose(in);
        return fail(input_path, reason, EXIT_BAD_INPUT);
    }
    Palette palette;
    read_palette(header, palette);

    const std::uint64_t bytes = picture_bytes(size);
    unsigned char *pixels = allocate_pixels(bytes);
    if (pixels == nullptr) {
        std::fclose(in);
        std::snprintf(reason, sizeof reason,
                      "not enough memory for a picture of %" PRIu64 " bytes", bytes);
        return fail(input_path, reason, EXIT_BAD_INPUT);
    }

    const std::string name = output_name(input_path);
    Output out;
    int status = open_output(name.c_str(), in, out);
    if (status != EXIT_DONE) {
        release_pixels(pixels, bytes);
        std::fclose(in);
        return status;
    }
    std::fprintf(stderr, "Input file: %s\nOutput file: %s\n\n", input_path, name.c_str());
    warn_if_empty(input_path, size);

    errno = 0;
    const std::uint64_t got = read_rows(in, size, pixels);
    if (std::ferror(in)) {
        const int err = errno ? errno : EIO;
        discard_output(out);
        release_pixels(pixels, bytes);
        return read_failed(input_path, in, err);
    }
    std::fclose(in);
    warn_if_short(input_path, size, got);

    status = write_bmp(out, palette, size, pixels);
    release_pixels(pixels, bytes);
    if (status == EXIT_DONE)
        std::fputs("Convert done.\n", stderr);
    return status;
}
