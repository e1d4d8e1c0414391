// to_grp.cpp - the way back: a BMP or a PNG, perhaps edited, into the GRP
// it came from; to_bmp.cpp is its mirror.
//
// The input becomes bytes to read the picture from (the file, or a pipe's
// bytes taken into memory as far as the picture can reach), then a row
// source of its form, whose header is checked before anything is written;
// write_grp.cpp then writes the GRP with the palette of the one it
// replaces. As on the way to a BMP, the GRP goes to a temporary file that
// replaces the output only once it is whole.
#include "cli/to_grp.h"

#include <cerrno>
#include <cstdint>

#include "cli/messages.h"
#include "cli/names.h"
#include "wayback/open.h"
#include "cli/output.h"
#include "wayback/template.h"
#include "cli/write_grp.h"
#include "formats/bmp_read.h"
#include "formats/bmp_rows.h"
#include "formats/png_rows.h"
#include "formats/stream.h"

// The picture's rows are open: opens the output and writes the GRP.
static int convert_rows(const char *input_path, std::FILE *in, RowSource &rows,
                        const Setting &setting)
{
    Output out;
    // A BMP named by its short name gives the GRP of its long one: the
    // short names of one picture's BMP and GRP differ.
    const std::string derived = long_name(output_name(long_name(input_path).c_str(), "GRP"));
    const std::string name = way_back_output(derived, rows.picture.size);
    // A refusal from here on follows the output's name, and says that
    // nothing took its place.
    end_refusals_with(name, name_exists(name));
    int status = open_output(name.c_str(), in, out);
    if (status == EXIT_DONE)
        status = write_with_template(input_path, out, rows, setting);
    if (status == EXIT_DONE)
        status = finish_output(out);
    else if (out.stream != nullptr)
        discard_output(out);
    return status;
}

// A pipe that could not be read on, or whose bytes the memory could not
// hold. Gives the status after its message.
static int pipe_failed(const char *input_path, int err)
{
    if (err == ENOMEM)
        return no_memory(input_path, "to hold it whole");
    return fail_errno(input_path, "cannot read", err, EXIT_IO_FAILED);
}

// Takes a BMP from a pipe: its header first, then only as far as its
// pixels can reach, so that a header that claims little cannot make the
// run read a pipe that never ends.
static int take_bmp_pipe(const char *input_path, std::FILE *in, PipeBytes &p)
{
    int err = read_pipe_until(in, p, BMP_MAX_HEADER_BYTES);
    if (err == 0 && p.used >= BMP_MAX_HEADER_BYTES) {
        // The pipe goes on: its length is not known until its end.
        BmpInfo info;
        char reason[200];
        if (read_bmp_header(p.data, p.used, UINT64_MAX, info, reason, sizeof reason) != nullptr)
            return fail(input_path, reason, EXIT_BAD_INPUT);
        err = read_pipe_until(in, p, bmp_data_end(info));
    }
    return err != 0 ? pipe_failed(input_path, err) : EXIT_DONE;
}

// Takes a PNG from a pipe, chunk by chunk, as far as the decoder reads and
// its rows can need.
static int take_png_pipe(const char *input_path, std::FILE *in, PipeBytes &p)
{
    const int err = read_png_pipe(in, p);
    char reason[200];
    if (err == PNG_PIPE_TOO_MUCH)
        return fail(input_path,
                    png_refusal("more data than its rows can hold", reason, sizeof reason),
                    EXIT_BAD_INPUT);
    static_assert(PNG_PIPE_DROPPED_BOUND == std::uint64_t{1} << 30, "the message names 1 GiB");
    if (err == PNG_PIPE_TOO_MUCH_DROPPED)
        return fail(input_path,
                    png_refusal("more than 1 GiB of ancillary chunks", reason, sizeof reason),
                    EXIT_BAD_INPUT);
    return err != 0 ? pipe_failed(input_path, err) : EXIT_DONE;
}

// The bytes to read the picture from: the input file, its length known,
// or the pipe's bytes, taken into `pipe`. Gives EXIT_DONE or the
// failure's status after its message.
static int take_input(const char *input_path, std::FILE *in, const unsigned char *head,
                      std::size_t head_bytes, bool png, PipeBytes &pipe, Source &source)
{
    if (is_regular_file(in)) {
        errno = 0;
        const long long length = stream_length(in);
        if (length < 0)
            return fail_errno(input_path, "cannot read", failed_errno(), EXIT_IO_FAILED);
        source = file_source(in, static_cast<std::uint64_t>(length));
        return EXIT_DONE;
    }
    if (!start_pipe_bytes(pipe, head, head_bytes))
        return pipe_failed(input_path, ENOMEM);
    const int status = png ? take_png_pipe(input_path, in, pipe) : take_bmp_pipe(input_path, in, pipe);
    source = pipe_source(pipe);
    return status;
}

// The BMP's header, checked, and its rows.
static int open_bmp(const char *input_path, const Source &source, BmpInfo &info, RowSource &rows)
{
    unsigned char header[BMP_MAX_HEADER_BYTES];
    errno = 0;
    const std::size_t header_bytes = read_at(source, 0, header, sizeof header);
    if (read_failed(source))
        return fail_errno(input_path, "cannot read", failed_errno(), EXIT_IO_FAILED);
    char reason[200];
    if (read_bmp_header(header, header_bytes, source.size, info, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    return open_bmp_rows(rows, source, info) ? EXIT_DONE : no_memory(input_path, "for its rows");
}

// The PNG's header, checked through the decoder, and its rows.
static int open_png(const char *input_path, const Source &source, RowSource &rows)
{
    char reason[200];
    if (open_png_rows(rows, source, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    return start_png_rows(rows) ? EXIT_DONE : no_memory(input_path, "for its rows");
}

int to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
           std::size_t head_bytes, bool png, const Setting &setting)
{
    PipeBytes pipe = {nullptr, 0, 0};
    Source source = memory_source(nullptr, 0);
    BmpInfo info;
    RowSource rows = {};
    int status = take_input(input_path, in, head, head_bytes, png, pipe, source);
    if (status == EXIT_DONE)
        status = png ? open_png(input_path, source, rows) : open_bmp(input_path, source, info, rows);
    if (status == EXIT_DONE)
        status = convert_rows(input_path, in, rows, setting);
    release_rows(rows);
    release_pipe_bytes(pipe);
    return status;
}
