// write_grp.cpp - the way back's GRP, once the picture's header is checked
// and the output is open: the template opened, the palette rule chosen,
// the rows matched and written block by block, then whatever followed the
// template's pixels and a palette known only at the end.
//
// The GRP that the new one replaces is its template (template.cpp), whose
// palette the rules of palette_rule.h choose or set aside. A picture that
// its palette cannot show is refused rather than given a palette of our
// own over it. The template is opened after the output and closed before
// the output's rename.
#include "cli/write_grp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/messages.h"
#include "cli/template.h"
#include "formats/colours.h"
#include "formats/grp_write.h"
#include "formats/nearest.h"
#include "formats/palette_rule.h"

// The GRP being written, and the palette it is written with.
struct Writing {
    const char *input_path;
    Output *out;
    GrpOut grp;
    RowSource *rows;
    const Template *tpl;
    const Setting *setting;
    PaletteRule rule;
    bool pending;         // an indexed picture read once, whose rule waits
                          // for the indices it used
    ColourIndex colours;  // for a rule that matches by colour
    Unmatched unmatched;  // colours the palette lacks
    NearestPalette nearest;  // their candidates, once one is met
    IoResult candidates_read;  // how reading the template for them went
};

static int cannot_write(const Writing &w)
{
    return fail_errno(w.out->name.c_str(), "cannot write", w.grp.error, EXIT_IO_FAILED);
}

// Which indices the picture uses: a first reading of an indexed BMP whose
// table differs from the template's palette.
static int find_used_indices(const char *input_path, RowSource &rows, bool used[PALETTE_ENTRIES])
{
    std::memset(used, 0, PALETTE_ENTRIES * sizeof used[0]);
    for (;;) {
        const BlockResult result = next_rows(rows);
        if (result == BLOCKS_DONE)
            return EXIT_DONE;
        if (result != BLOCK_READY)
            return rows_refused(input_path, result, rows);
        mark_used_indices(rows.block, rows.picture.size.width, used);
    }
}

// The rule for an indexed picture from the indices it uses, or its
// refusal for an index past its table.
static int rule_by_indices(Writing &w, const bool used[PALETTE_ENTRIES])
{
    int beyond = -1;
    const PictureInfo &picture = w.rows->picture;
    const bool match_lacking = w.setting->unmatched == UNMATCHED_NEAREST;
    if (!choose_indexed_rule(picture, w.tpl->palette, used, match_lacking, &w.rule, &beyond))
        return index_beyond_table(w.input_path, beyond, picture, w.tpl->name);
    return EXIT_DONE;
}

// Chooses how the picture meets the template's palette, if there is one.
// Where that rests on the indices it uses, a source that notes them as it
// goes is read once, the rule chosen at its end; any other is read through
// for them first.
static int choose_rule(Writing &w)
{
    const PictureInfo &picture = w.rows->picture;
    const Template &tpl = *w.tpl;
    if (!picture.indexed) {
        w.rule = choose_colour_rule(has_template(tpl));
        return EXIT_DONE;
    }
    w.rule = has_template(tpl) ? KEEP_TEMPLATE : KEEP_OWN;
    if (!has_template(tpl) || tables_agree(picture, tpl.palette))
        return EXIT_DONE;
    if (w.rows->in_file_order) {
        w.pending = true;
        return EXIT_DONE;
    }
    bool used[PALETTE_ENTRIES];
    const int status = find_used_indices(w.input_path, *w.rows, used);
    rewind_rows(*w.rows);
    return status == EXIT_DONE ? rule_by_indices(w, used) : status;
}

// The names, and what the run says of the template before it writes.
static void report_start(const char *input_path, const Output &out, const PictureInfo &info,
                         const Template &tpl, const Setting &setting, PaletteRule rule,
                         bool pending)
{
    report_names(input_path, out.name);
    warn_if_empty(input_path, info.size, "");
    for (const std::string &link : tpl.passed_over)
        warn_link_to_nothing(input_path, link);
    if (tpl.not_grp && tpl.name == out.name)
        warn_template_not_grp(input_path, tpl.name);
    if (tpl.not_grp && tpl.name != out.name)
        warn_other_case_not_grp(input_path, tpl.name, out.name);
    if (has_template(tpl) && tpl.name != out.name)
        warn_template_in_other_case(input_path, out.name, tpl.name);
    if (has_template(tpl) && !template_same_size(tpl, info.size))
        warn_size_changed(input_path, info.size, tpl.name, tpl.size);
    if (rule == KEEP_OWN && has_template(tpl) && !pending)
        warn_own_table(input_path, tpl.name, info, setting.path);
}

// The template's palette as candidates for the nearest colour: the entries
// its pixels use, read the first time a colour its palette lacks is met.
static bool start_candidates(void *context, NearestPalette &nearest)
{
    Writing &w = *static_cast<Writing *>(context);
    bool used[PALETTE_ENTRIES];
    w.candidates_read = template_used_entries(*w.tpl, used);
    if (w.candidates_read.outcome != IO_DONE)
        return false;
    start_nearest(nearest, w.tpl->palette, used);
    return true;
}

// The template could not be read for the candidates.
static int candidates_failed(const Writing &w)
{
    return io_refused(w.tpl->name.c_str(), w.out->name.c_str(), w.candidates_read);
}

// Whether no file at all has the template's name, so that the GRP is new.
static bool template_missing(const Template &tpl)
{
    return !has_template(tpl) && !tpl.not_grp;
}

// Refuses the colours the palette lacks, naming the farthest of them.
static int refuse_colours(Writing &w)
{
    return colours_refused(w.input_path, w.tpl->name, w.rule, w.unmatched, w.colours.count,
                           w.tpl->palette, w.setting->path, template_missing(*w.tpl));
}

// The template's rows beside the picture's, where they decide a pixel's
// index: a colour held at two entries of its palette takes the one the
// template had there. Without them it would take the lower one, so no
// memory for them is a refusal, as for any other buffer. Gives EXIT_DONE,
// with *buf nullptr where they are not needed.
static int start_template_rows(const Writing &w, bool by_colour, unsigned char **buf)
{
    const PictureInfo &picture = w.rows->picture;
    *buf = nullptr;
    if (!by_colour || w.rule != MAP_TO_TEMPLATE || !template_same_size(*w.tpl, picture.size) ||
        !holds_colour_twice(w.tpl->palette))
        return EXIT_DONE;
    *buf = static_cast<unsigned char *>(
        std::malloc(static_cast<std::size_t>(picture.size.width) * w.rows->block_rows + 1));
    return *buf != nullptr ? EXIT_DONE
                           : no_memory(w.input_path, "to read the rows of the GRP it replaces");
}

// Writes the rows block by block, each as indices of the chosen palette;
// once a colour the palette cannot give is met, the rest is only counted.
static int write_pixels(Writing &w)
{
    RowSource &rows = *w.rows;
    RowBlock &block = rows.block;
    const std::int32_t width = rows.picture.size.width;
    const bool by_colour = matches_by_colour(w.rule) && !w.pending;
    unsigned char *tpl_buf = nullptr;
    int status = start_template_rows(w, by_colour, &tpl_buf);
    while (status == EXIT_DONE) {
        const BlockResult result = next_rows(rows);
        if (result == BLOCKS_DONE)
            break;
        if (result != BLOCK_READY) {
            status = rows_refused(w.input_path, result, rows);
            break;
        }
        if (by_colour)
            match_colours(rows, w.rule, w.tpl->palette,
                          template_rows(*w.tpl, block, width, tpl_buf), w.colours, w.unmatched);
        if (w.unmatched.candidates.failed) {
            status = candidates_failed(w);
            break;
        }
        if (has_unmatched(w.unmatched))
            continue;
        if (!write_grp_rows(w.grp, width, block.top, block.rows, block.indices))
            status = cannot_write(w);
    }
    std::free(tpl_buf);
    if (status == EXIT_DONE && has_unmatched(w.unmatched))
        status = refuse_colours(w);
    return status;
}

// How many pixels of row y the data held, of the `held` it held in all:
// those before the first it lacked, in the file's order.
static std::int32_t held_of_row(const RowSource &rows, std::int32_t y, std::uint64_t held)
{
    const std::int32_t width = rows.picture.size.width;
    const std::int32_t file_row = rows.bottom_first ? rows.picture.size.height - 1 - y : y;
    const std::uint64_t start = static_cast<std::uint64_t>(file_row) * width;
    const std::uint64_t left = held > start ? held - start : 0;
    return left < static_cast<std::uint64_t>(width) ? static_cast<std::int32_t>(left) : width;
}

// The rows of a picture read once, whose table turned out renumbered, are
// renumbered in place, block by block: pixels its data held, which in the
// file's order are all before the first it lacked.
static int renumber_written(Writing &w)
{
    const PictureInfo &picture = w.rows->picture;
    RowBlock &block = w.rows->block;
    const std::int32_t width = picture.size.width;
    const std::int32_t height = picture.size.height;
    const std::uint64_t held = pixel_count(picture.size) - block.missing;
    unsigned char remap[PALETTE_ENTRIES];
    bool lacking[PALETTE_ENTRIES];
    bool met[PALETTE_ENTRIES] = {};
    if (!renumbering(picture, w.tpl->palette, w.rows->used, w.unmatched, remap, lacking))
        return candidates_failed(w);
    unsigned char *tpl_buf = nullptr;
    int status = start_template_rows(w, true, &tpl_buf);
    for (std::int32_t top = 0; status == EXIT_DONE && top < height; top += w.rows->block_rows) {
        block.top = top;
        block.rows = height - top < w.rows->block_rows ? height - top : w.rows->block_rows;
        if (!read_grp_rows(w.grp, width, block.top, block.rows, block.indices)) {
            status = cannot_write(w);
            break;
        }
        const unsigned char *tpl_rows = template_rows(*w.tpl, block, width, tpl_buf);
        for (std::int32_t r = 0; r < block.rows; ++r) {
            const std::size_t at = static_cast<std::size_t>(r) * width;
            const std::int32_t row_held = held_of_row(*w.rows, top + r, held);
            note_lacking_row(block.indices + at, row_held, top + r, picture, lacking, remap, met,
                             w.unmatched);
            renumber_row(block.indices + at, row_held, remap, picture,
                         tpl_rows != nullptr ? tpl_rows + at : nullptr, w.tpl->palette);
        }
        if (!write_grp_rows(w.grp, width, block.top, block.rows, block.indices))
            status = cannot_write(w);
    }
    std::free(tpl_buf);
    return status;
}

// The rule of a picture read once, now that its indices are known: its
// own table goes over the template's palette, or its indices are
// renumbered to it.
static int settle_rule(Writing &w)
{
    if (!w.pending)
        return EXIT_DONE;
    int status = rule_by_indices(w, w.rows->used);
    if (status != EXIT_DONE)
        return status;
    if (w.rule == KEEP_OWN) {
        warn_own_table(w.input_path, w.tpl->name, w.rows->picture, w.setting->path);
        if (!write_late_palette(w.grp, w.rows->picture.table))
            status = cannot_write(w);
    } else if (w.rule == MAP_TO_TEMPLATE) {
        status = renumber_written(w);
    }
    return status;
}

// After the pixels: whatever followed the template's, and a palette known
// only now that every pixel has been seen.
static int write_ending(Writing &w)
{
    if (has_template(*w.tpl)) {
        const IoResult tail = copy_grp_tail(w.grp, w.tpl->source, grp_pixels_end(w.tpl->size),
                                            grp_pixels_end(w.rows->picture.size));
        if (tail.outcome != IO_DONE)
            return io_refused(w.tpl->name.c_str(), w.out->name.c_str(), tail);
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
    const PictureInfo &info = w.rows->picture;
    Palette palette;
    starting_palette(w.rule, info, w.tpl->palette, palette);
    if (!write_grp_header(w.grp, template_lead(*w.tpl), palette, info.size))
        return cannot_write(w);
    const bool by_colour = matches_by_colour(w.rule);
    if (by_colour && !start_colours(w.colours))
        return no_memory(w.input_path, "to match its colours");
    if (w.rule == MAP_TO_TEMPLATE)
        index_palette(w.tpl->palette, w.colours);
    const Candidates candidates = {has_template(*w.tpl) ? &w.nearest : nullptr, start_candidates,
                                   &w, false, false};
    start_unmatched(w.unmatched, candidates, w.setting->unmatched == UNMATCHED_NEAREST);
    int status = write_pixels(w);
    if (status == EXIT_DONE)
        status = settle_rule(w);
    if (status == EXIT_DONE)
        status = write_ending(w);
    if (by_colour)
        release_colours(w.colours);
    release_unmatched(w.unmatched);
    if (status != EXIT_DONE)
        return status;
    warn_colours_mapped(w.input_path, w.tpl->name, w.unmatched, w.tpl->palette);
    warn_alpha_dropped(w.input_path, w.rows->block.not_opaque);
    const std::uint64_t pixels = pixel_count(info.size);
    warn_if_short(w.input_path, pixels, pixels - w.rows->block.missing, "pixels");
    if (template_missing(*w.tpl))
        warn_no_template(w.input_path, w.out->name);
    return EXIT_DONE;
}

// The output is open: opens the template, chooses the palette, writes the
// GRP and closes the template again.
int write_with_template(const char *input_path, Output &out, RowSource &rows,
                        const Setting &setting)
{
    Template tpl;
    int status = open_template(out.name, tpl);
    Writing w = {};
    w.input_path = input_path;
    w.out = &out;
    w.grp = {out.stream, 0, 0};
    w.rows = &rows;
    w.tpl = &tpl;
    w.setting = &setting;
    w.rule = KEEP_OWN;
    if (status == EXIT_DONE)
        status = choose_rule(w);
    if (status == EXIT_DONE) {
        report_start(input_path, out, rows.picture, tpl, setting, w.rule, w.pending);
        status = write_grp(w);
    }
    close_template(tpl);
    return status;
}

