// to_grp.cpp - the way back: a BMP or a PNG, perhaps edited, into the GRP
// it came from; to_bmp.cpp is its mirror.
//
// The picture's header is checked, and RLE data read through, before
// anything is written; write_grp.cpp then writes the GRP with the palette
// of the one it replaces. As on the way to a BMP, the GRP goes to a
// temporary file that replaces the output only once it is whole.
#include "cli/to_grp.h"

#include <cerrno>
#include <cstdint>

#include "cli/messages.h"
#include "cli/names.h"
#include "cli/platform.h"
#include "cli/template.h"
#include "cli/write_grp.h"
#include "formats/bmp_read.h"
#include "formats/bmp_rows.h"
#include "formats/png_rows.h"
#include "formats/stream.h"

// The picture's header is checked, and its blocks ready: opens the output
// and writes the GRP.
static int convert_blocks(const char *input_path, std::FILE *in, BmpBlocks &blocks,
                          const Setting &setting)
{
    Output out;
    const std::string name = way_back_output(output_name(input_path, "GRP"), blocks.info->size);
    int status = open_output(name.c_str(), in, out);
    if (status == EXIT_DONE)
        status = write_with_template(input_path, out, blocks, setting);
    if (status == EXIT_DONE)
        status = finish_output(out);
    else if (out.stream != nullptr)
        discard_output(out);
    return status;
}

// The BMP's header is checked: checks its rows, then converts them.
static int convert_checked(const char *input_path, std::FILE *in, const Source &source,
                           const BmpInfo &info, const Setting &setting)
{
    BmpBlocks blocks;
    int status = EXIT_DONE;
    if (!start_blocks(blocks, source, info, 0))
        status = no_memory(input_path, "for its rows");
    const BlockResult checked = status == EXIT_DONE ? check_blocks(blocks) : BLOCK_READY;
    if (checked != BLOCK_READY)
        status = rows_refused(input_path, checked, blocks);
    if (status == EXIT_DONE)
        status = convert_blocks(input_path, in, blocks, setting);
    release_blocks(blocks);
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

// Takes the picture from a pipe: its header first, then only as far as its
// pixels can reach, so that a header that claims little cannot make the
// run read a pipe that never ends. Gives EXIT_DONE with the header read
// into info, or the failure's status after its message.
static int read_pipe_picture(const char *input_path, std::FILE *in, PipeBytes &p, BmpInfo &info)
{
    char reason[200];
    int err = read_pipe_until(in, p, BMP_MAX_HEADER_BYTES);
    if (err == 0 && p.used >= BMP_MAX_HEADER_BYTES) {
        // The pipe goes on: its length is not known until its end.
        if (read_bmp_header(p.data, p.used, UINT64_MAX, info, reason, sizeof reason) != nullptr)
            return fail(input_path, reason, EXIT_BAD_INPUT);
        err = read_pipe_until(in, p, bmp_data_end(info));
    }
    if (err != 0)
        return pipe_failed(input_path, err);
    const std::size_t n = p.used < BMP_MAX_HEADER_BYTES ? p.used : BMP_MAX_HEADER_BYTES;
    if (read_bmp_header(p.data, n, p.used, info, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    return EXIT_DONE;
}

// The input file as the source to read the picture from, its length
// known. Gives EXIT_DONE or the failure's status after its message.
static int file_source(const char *input_path, std::FILE *in, Source &source)
{
    errno = 0;
    const long long length = stream_length(in);
    if (length < 0)
        return fail_errno(input_path, "cannot read", last_error(), EXIT_IO_FAILED);
    source.stream = in;
    source.data = nullptr;
    source.size = static_cast<std::uint64_t>(length);
    return EXIT_DONE;
}

static int pipe_to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
                       std::size_t head_bytes, const Setting &setting)
{
    BmpInfo info;
    PipeBytes pipe = {nullptr, 0, 0};
    int status =
        start_pipe_bytes(pipe, head, head_bytes) ? EXIT_DONE : pipe_failed(input_path, ENOMEM);
    if (status == EXIT_DONE)
        status = read_pipe_picture(input_path, in, pipe, info);
    if (status == EXIT_DONE)
        status = convert_checked(input_path, in, pipe_source(pipe), info, setting);
    release_pipe_bytes(pipe);
    return status;
}

int to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
           std::size_t head_bytes, const Setting &setting)
{
    if (!is_regular_file(in))
        return pipe_to_grp(input_path, in, head, head_bytes, setting);
    Source source;
    const int status = file_source(input_path, in, source);
    if (status != EXIT_DONE)
        return status;
    unsigned char header[BMP_MAX_HEADER_BYTES];
    const std::size_t header_bytes = read_at(source, 0, header, sizeof header);
    if (std::ferror(in))
        return fail_errno(input_path, "cannot read", last_error(), EXIT_IO_FAILED);
    BmpInfo info;
    char reason[200];
    if (read_bmp_header(header, header_bytes, source.size, info, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    return convert_checked(input_path, in, source, info, setting);
}

// Reads the PNG's header through the decoder, then converts its rows.
static int convert_png(const char *input_path, std::FILE *in, const Source &source,
                       const Setting &setting)
{
    PngRows png;
    BmpInfo info;
    BmpBlocks blocks = {};
    char reason[200];
    int status = EXIT_DONE;
    if (read_png_header(source, png, info, reason, sizeof reason) != nullptr)
        status = fail(input_path, reason, EXIT_BAD_INPUT);
    else if (!start_png_blocks(blocks, info, png))
        status = no_memory(input_path, "for its rows");
    if (status == EXIT_DONE)
        status = convert_blocks(input_path, in, blocks, setting);
    release_blocks(blocks);
    release_png_rows(png);
    return status;
}

// A PNG from a pipe is taken into memory chunk by chunk, as far as the
// decoder reads and its rows can need.
static int pipe_png_to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
                           std::size_t head_bytes, const Setting &setting)
{
    PipeBytes pipe = {nullptr, 0, 0};
    const int err = start_pipe_bytes(pipe, head, head_bytes) ? read_png_pipe(in, pipe) : ENOMEM;
    int status = EXIT_DONE;
    char reason[200];
    if (err == PNG_PIPE_TOO_MUCH)
        status = fail(input_path,
                      png_refusal("more data than its rows can hold", reason, sizeof reason),
                      EXIT_BAD_INPUT);
    else if (err != 0)
        status = pipe_failed(input_path, err);
    else
        status = convert_png(input_path, in, pipe_source(pipe), setting);
    release_pipe_bytes(pipe);
    return status;
}

int png_to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
               std::size_t head_bytes, const Setting &setting)
{
    if (!is_regular_file(in))
        return pipe_png_to_grp(input_path, in, head, head_bytes, setting);
    Source source;
    const int status = file_source(input_path, in, source);
    return status == EXIT_DONE ? convert_png(input_path, in, source, setting) : status;
}
