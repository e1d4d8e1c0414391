// to_grp.cpp - the way back: a BMP, perhaps edited, into the GRP it came
// from; to_bmp.cpp is its mirror.
//
// The BMP's header is checked, and RLE data read through, before anything
// is written. The GRP that the new one replaces is its template
// (template.cpp), whose palette the rules of palette_rule.h choose or set
// aside. A picture that its palette cannot show is refused rather than
// given a palette of our own over it. As on the way to a BMP, the GRP goes
// to a temporary file that replaces the output only once it is whole; the
// template is opened after the output and closed before that rename.
#include "cli/to_grp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/messages.h"
#include "cli/names.h"
#include "cli/platform.h"
#include "cli/template.h"
#include "formats/bmp_read.h"
#include "formats/bmp_rows.h"
#include "formats/colours.h"
#include "formats/grp_write.h"
#include "formats/palette_rule.h"
#include "formats/stream.h"

// The GRP being written, and the palette it is written with.
struct Writing {
    const char *input_path;
    Output *out;
    GrpOut grp;
    BmpBlocks *blocks;
    const Template *tpl;
    PaletteRule rule;
    ColourIndex colours;  // for a rule that matches by colour
};

static int cannot_write(const Writing &w)
{
    return fail_errno(w.out->name.c_str(), "cannot write", last_error(), EXIT_IO_FAILED);
}

// Which indices the picture uses: a first reading of an indexed BMP whose
// table differs from the template's palette.
static int find_used_indices(const char *input_path, BmpBlocks &blocks, bool used[PALETTE_ENTRIES])
{
    std::memset(used, 0, PALETTE_ENTRIES * sizeof used[0]);
    for (;;) {
        const BlockResult result = next_block(blocks);
        if (result == BLOCKS_DONE)
            return EXIT_DONE;
        if (result != BLOCK_READY)
            return rows_refused(input_path, result, blocks);
        mark_used_indices(blocks, used);
    }
}

// Chooses how the picture meets the template's palette, if there is one.
static int choose_rule(const char *input_path, BmpBlocks &blocks, const Template &tpl,
                       PaletteRule *rule)
{
    const BmpInfo &info = *blocks.info;
    if (!bmp_is_indexed(info)) {
        *rule = choose_colour_rule(has_template(tpl));
        return EXIT_DONE;
    }
    *rule = has_template(tpl) ? KEEP_TEMPLATE : KEEP_OWN;
    if (!has_template(tpl) || tables_agree(info, tpl.palette))
        return EXIT_DONE;
    bool used[PALETTE_ENTRIES];
    const int status = find_used_indices(input_path, blocks, used);
    rewind_blocks(blocks);
    if (status != EXIT_DONE)
        return status;
    int beyond = -1;
    if (!choose_indexed_rule(info, tpl.palette, used, rule, &beyond))
        return index_beyond_table(input_path, beyond, info.colours, tpl.name);
    return EXIT_DONE;
}

// The names, and what the run says of the template before it writes.
static void report_start(const char *input_path, const Output &out, const BmpInfo &info,
                         const Template &tpl, PaletteRule rule)
{
    report_names(input_path, out.name);
    warn_if_empty(input_path, info.size, "");
    if (tpl.not_grp && tpl.name == out.name)
        warn_template_not_grp(input_path, tpl.name);
    if (tpl.not_grp && tpl.name != out.name)
        warn_other_case_not_grp(input_path, tpl.name, out.name);
    if (has_template(tpl) && tpl.name != out.name)
        warn_template_in_other_case(input_path, out.name, tpl.name);
    if (rule == KEEP_OWN && has_template(tpl))
        warn_own_table(input_path, tpl.name);
}

// Writes the rows block by block, each as indices of the chosen palette;
// once a colour the palette cannot give is met, the rest is only counted.
static int write_pixels(Writing &w)
{
    BmpBlocks &blocks = *w.blocks;
    const std::int32_t width = blocks.info->size.width;
    Unmatched unmatched;
    start_unmatched(unmatched);
    unsigned char *tpl_buf = nullptr;
    if (w.rule == MAP_TO_TEMPLATE && template_same_size(*w.tpl, blocks.info->size))
        tpl_buf = static_cast<unsigned char *>(
            std::malloc(static_cast<std::size_t>(width) * blocks.block_rows + 1));
    int status = EXIT_DONE;
    for (;;) {
        const BlockResult result = next_block(blocks);
        if (result == BLOCKS_DONE)
            break;
        if (result != BLOCK_READY) {
            status = rows_refused(w.input_path, result, blocks);
            break;
        }
        if (matches_by_colour(w.rule))
            match_colours(blocks, w.rule, w.tpl->palette, template_rows(*w.tpl, blocks, tpl_buf),
                          w.colours, unmatched);
        if (has_unmatched(unmatched))
            continue;
        errno = 0;
        if (!write_grp_rows(w.grp, width, blocks.top, blocks.rows, blocks.indices)) {
            status = cannot_write(w);
            break;
        }
    }
    if (status == EXIT_DONE && has_unmatched(unmatched))
        status = colours_refused(w.input_path, w.tpl->name, w.rule, unmatched, w.colours.count);
    release_unmatched(unmatched);
    std::free(tpl_buf);
    return status;
}

// After the pixels: whatever followed the template's, and a palette known
// only now that every pixel has been seen.
static int write_ending(Writing &w)
{
    errno = 0;
    if (has_template(*w.tpl)) {
        const TailResult tail = copy_grp_tail(w.grp, w.tpl->source, grp_pixels_end(w.tpl->size),
                                              grp_pixels_end(w.blocks->info->size));
        if (tail == TAIL_READ_FAILED)
            return fail_errno(w.tpl->name.c_str(), "cannot read", last_error(), EXIT_IO_FAILED);
        if (tail == TAIL_WRITE_FAILED)
            return cannot_write(w);
    }
    if (w.rule != FIRST_SEEN)
        return EXIT_DONE;
    Palette seen;
    seen_palette(w.colours, seen);
    return write_late_palette(w.grp, seen) ? EXIT_DONE : cannot_write(w);
}

// The output is open and the rule chosen: writes the GRP.
static int write_grp(Writing &w)
{
    const BmpInfo &info = *w.blocks->info;
    Palette palette;
    starting_palette(w.rule, info, w.tpl->palette, palette);
    errno = 0;
    if (!write_grp_header(w.grp, template_lead(*w.tpl), palette, info.size))
        return cannot_write(w);
    const bool by_colour = matches_by_colour(w.rule);
    if (by_colour && !start_colours(w.colours))
        return no_memory(w.input_path, "to match its colours");
    if (w.rule == MAP_TO_TEMPLATE)
        index_palette(w.tpl->palette, w.colours);
    int status = write_pixels(w);
    if (status == EXIT_DONE)
        status = write_ending(w);
    if (by_colour)
        release_colours(w.colours);
    if (status != EXIT_DONE)
        return status;
    warn_alpha_dropped(w.input_path, w.blocks->not_opaque);
    const std::uint64_t pixels = pixel_count(info.size);
    warn_if_short(w.input_path, pixels, pixels - w.blocks->missing, "pixels");
    return EXIT_DONE;
}

// The output is open: opens the template, chooses the palette, writes the
// GRP and closes the template again.
static int write_with_template(const char *input_path, Output &out, BmpBlocks &blocks)
{
    Template tpl;
    int status = open_template(out.name, tpl);
    Writing w = {input_path, &out, {out.stream, 0}, &blocks, &tpl, KEEP_OWN, {}};
    if (status == EXIT_DONE)
        status = choose_rule(input_path, blocks, tpl, &w.rule);
    if (status == EXIT_DONE) {
        report_start(input_path, out, *blocks.info, tpl, w.rule);
        status = write_grp(w);
    }
    close_template(tpl);
    return status;
}

// The BMP's header is checked: checks its rows, opens the output and
// writes the GRP.
static int convert_checked(const char *input_path, std::FILE *in, const Source &source,
                           const BmpInfo &info)
{
    BmpBlocks blocks;
    if (!start_blocks(blocks, source, info, 0)) {
        release_blocks(blocks);
        return no_memory(input_path, "for its rows");
    }
    const BlockResult checked = check_blocks(blocks);
    if (checked != BLOCK_READY) {
        const int refused = rows_refused(input_path, checked, blocks);
        release_blocks(blocks);
        return refused;
    }
    Output out;
    int status = open_output(output_name(input_path, "GRP").c_str(), in, out);
    if (status == EXIT_DONE)
        status = write_with_template(input_path, out, blocks);
    if (status == EXIT_DONE)
        status = finish_output(out);
    else if (out.stream != nullptr)
        discard_output(out);
    release_blocks(blocks);
    return status;
}

// Takes the picture from a pipe: its header first, then only as far as its
// pixels can reach, so that a header that claims little cannot make the
// run read a pipe that never ends. Gives EXIT_DONE with the header read
// into info, or the failure's status after its message.
static int read_pipe_picture(const char *input_path, std::FILE *in, const unsigned char *head,
                             std::size_t head_bytes, PipeBytes &p, BmpInfo &info)
{
    char reason[200];
    if (!start_pipe_bytes(p, head, head_bytes))
        return no_memory(input_path, "to hold it whole");
    int err = read_pipe_until(in, p, BMP_MAX_HEADER_BYTES);
    if (err == 0 && p.used >= BMP_MAX_HEADER_BYTES) {
        // The pipe goes on: its length is not known until its end.
        if (read_bmp_header(p.data, p.used, UINT64_MAX, info, reason, sizeof reason) != nullptr)
            return fail(input_path, reason, EXIT_BAD_INPUT);
        err = read_pipe_until(in, p, bmp_data_end(info));
    }
    if (err == ENOMEM)
        return no_memory(input_path, "to hold it whole");
    if (err != 0)
        return fail_errno(input_path, "cannot read", err, EXIT_IO_FAILED);
    const std::size_t n = p.used < BMP_MAX_HEADER_BYTES ? p.used : BMP_MAX_HEADER_BYTES;
    if (read_bmp_header(p.data, n, p.used, info, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    return EXIT_DONE;
}

static int pipe_to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
                       std::size_t head_bytes)
{
    BmpInfo info;
    PipeBytes pipe = {nullptr, 0, 0};
    int status = read_pipe_picture(input_path, in, head, head_bytes, pipe, info);
    const Source source = pipe_source(pipe);
    if (status == EXIT_DONE)
        status = convert_checked(input_path, in, source, info);
    release_pipe_bytes(pipe);
    return status;
}

int to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
           std::size_t head_bytes)
{
    if (!is_regular_file(in))
        return pipe_to_grp(input_path, in, head, head_bytes);
    errno = 0;
    const long long length = stream_length(in);
    if (length < 0)
        return fail_errno(input_path, "cannot read", last_error(), EXIT_IO_FAILED);
    const Source source = {in, nullptr, static_cast<std::uint64_t>(length)};
    unsigned char header[BMP_MAX_HEADER_BYTES];
    const std::size_t header_bytes = read_at(source, 0, header, sizeof header);
    if (std::ferror(in))
        return fail_errno(input_path, "cannot read", last_error(), EXIT_IO_FAILED);
    BmpInfo info;
    char reason[200];
    if (read_bmp_header(header, header_bytes, source.size, info, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    return convert_checked(input_path, in, source, info);
}
