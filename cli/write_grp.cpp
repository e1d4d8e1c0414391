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
    BmpBlocks *blocks;
    const Template *tpl;
    const Setting *setting;
    PaletteRule rule;
    ColourIndex colours;  // for a rule that matches by colour
    Unmatched unmatched;  // colours the palette lacks
    NearestPalette nearest;  // their candidates, when they are mapped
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
    if (has_template(tpl) && !template_same_size(tpl, info.size))
        warn_size_changed(input_path, info.size, tpl.name, tpl.size);
    if (rule == KEEP_OWN && has_template(tpl))
        warn_own_table(input_path, tpl.name);
}

// The template's palette as candidates for the nearest colour: the entries
// its pixels use. Gives EXIT_DONE or the failure's status after its message.
static int start_candidates(Writing &w)
{
    bool used[PALETTE_ENTRIES];
    errno = 0;
    if (!template_used_entries(*w.tpl, used))
        return fail_errno(w.tpl->name.c_str(), "cannot read", last_error(), EXIT_IO_FAILED);
    start_nearest(w.nearest, w.tpl->palette, used);
    return EXIT_DONE;
}

// Refuses the colours the palette lacks, naming the entries that mapping
// them would choose.
static int refuse_colours(Writing &w)
{
    const Unmatched &u = w.unmatched;
    const bool named = w.rule == MAP_TO_TEMPLATE && !u.out_of_memory;
    if (named) {
        const int status = start_candidates(w);
        if (status != EXIT_DONE)
            return status;
    }
    return colours_refused(w.input_path, w.tpl->name, w.rule, u, w.colours.count,
                           named ? &w.nearest : nullptr, w.tpl->palette, w.setting->path);
}

// Writes the rows block by block, each as indices of the chosen palette;
// once a colour the palette cannot give is met, the rest is only counted.
static int write_pixels(Writing &w)
{
    BmpBlocks &blocks = *w.blocks;
    const std::int32_t width = blocks.info->size.width;
    // Without the template's rows, a colour held at two entries would take
    // the lower one where the picture had the other: no memory for them is
    // a refusal, as for any other buffer.
    unsigned char *tpl_buf = nullptr;
    if (w.rule == MAP_TO_TEMPLATE && template_same_size(*w.tpl, blocks.info->size)) {
        tpl_buf = static_cast<unsigned char *>(
            std::malloc(static_cast<std::size_t>(width) * blocks.block_rows + 1));
        if (tpl_buf == nullptr)
            return no_memory(w.input_path, "to read the rows of the GRP it replaces");
    }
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
                          w.colours, w.unmatched);
        if (has_unmatched(w.unmatched))
            continue;
        errno = 0;
        if (!write_grp_rows(w.grp, width, blocks.top, blocks.rows, blocks.indices)) {
            status = cannot_write(w);
            break;
        }
    }
    std::free(tpl_buf);
    if (status == EXIT_DONE && has_unmatched(w.unmatched))
        status = refuse_colours(w);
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
    int status = EXIT_DONE;
    const bool mapping = w.rule == MAP_TO_TEMPLATE && w.setting->unmatched == UNMATCHED_NEAREST;
    if (w.rule == MAP_TO_TEMPLATE)
        index_palette(w.tpl->palette, w.colours);
    if (mapping)
        status = start_candidates(w);
    start_unmatched(w.unmatched, mapping ? &w.nearest : nullptr);
    if (status == EXIT_DONE)
        status = write_pixels(w);
    if (status == EXIT_DONE)
        status = write_ending(w);
    if (by_colour)
        release_colours(w.colours);
    release_unmatched(w.unmatched);
    if (status != EXIT_DONE)
        return status;
    warn_colours_mapped(w.input_path, w.tpl->name, w.unmatched, w.tpl->palette);
    warn_alpha_dropped(w.input_path, w.blocks->not_opaque);
    const std::uint64_t pixels = pixel_count(info.size);
    warn_if_short(w.input_path, pixels, pixels - w.blocks->missing, "pixels");
    return EXIT_DONE;
}

// The output is open: opens the template, chooses the palette, writes the
// GRP and closes the template again.
int write_with_template(const char *input_path, Output &out, BmpBlocks &blocks,
                        const Setting &setting)
{
    Template tpl;
    int status = open_template(out.name, tpl);
    Writing w = {};
    w.input_path = input_path;
    w.out = &out;
    w.grp = {out.stream, 0};
    w.blocks = &blocks;
    w.tpl = &tpl;
    w.setting = &setting;
    w.rule = KEEP_OWN;
    if (status == EXIT_DONE)
        status = choose_rule(input_path, blocks, tpl, &w.rule);
    if (status == EXIT_DONE) {
        report_start(input_path, out, *blocks.info, tpl, w.rule);
        status = write_grp(w);
    }
    close_template(tpl);
    return status;
}

