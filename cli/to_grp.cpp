// to_grp.cpp - the way back: a BMP or a PNG, perhaps edited, into the GRP
// it came from; to_bmp.cpp is its mirror.
//
// The input becomes bytes to read the picture from (the file, or a pipe's
// bytes taken into memory as far as the picture can reach), then a row
// source of its form (forms.h), whose header is checked before anything is
// written;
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
#include "formats/forms.h"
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

// The bytes to read the picture from: the input file, its length known,
// or the pipe's bytes, taken into `pipe`. Gives EXIT_DONE or the
// failure's status after its message.
static int take_input(const char *input_path, std::FILE *in, const unsigned char *head,
                      std::size_t head_bytes, const InputForm &form, PipeBytes &pipe,
                      Source &source)
{
    if (is_regular_file(in)) {
        errno = 0;
        const long long length = stream_length(in);
        if (length < 0)
            return fail_errno(input_path, "cannot read", failed_errno(), EXIT_IO_FAILED);
        source = file_source(in, static_cast<std::uint64_t>(length));
        return EXIT_DONE;
    }
    const Result taken = start_pipe_bytes(pipe, head, head_bytes) ? form.take_pipe(in, pipe)
                                                                   : pipe_read_result(ENOMEM);
    source = pipe_source(pipe);
    return result_refused(input_path, taken);
}

int to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
           std::size_t head_bytes, const InputForm &form, const Setting &setting)
{
    PipeBytes pipe = {nullptr, 0, 0};
    Source source = memory_source(nullptr, 0);
    RowSource rows = {};
    int status = take_input(input_path, in, head, head_bytes, form, pipe, source);
    if (status == EXIT_DONE)
        status = result_refused(input_path, form.open(rows, source));
    if (status == EXIT_DONE)
        status = convert_rows(input_path, in, rows, setting);
    release_rows(rows);
    release_pipe_bytes(pipe);
    return status;
}
