// grp_from_rows.cpp - the way back's GRP: the palette rule chosen, the
// rows matched and written block by block, then whatever followed the
// template's pixels and a palette known only at the end.
//
// The template's palette, chosen or set aside by the rules of
// palette_rule.h, is the GRP's; a picture that it cannot show is refused
// rather than given a palette of our own over it.
#include "formats/grp_from_rows.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "formats/colours.h"
#include "formats/nearest.h"

// The GRP being written, and the palette it is written with.
struct Writing {
    GrpOut *grp;
    RowSource *rows;
    const GrpTemplate *tpl;
    GrpPolicy policy;
    GrpFacts *facts;
    ColourIndex colours;     // for a rule that matches by colour
    NearestPalette nearest;  // the candidates, once a colour the palette
                             // lacks is met
    Result candidates_read;
    // A rule that waits for the indices, where it may be known early: the
    // indices are remapped as they come, on the hope that the picture uses
    // only entries whose colours the template's palette holds (ImageMagick
    // writes every indexed PNG with its palette in an order of its own).
    bool hoping;
    unsigned char early[PALETTE_ENTRIES];
    bool known[PALETTE_ENTRIES];
};

static GrpResult stopped(GrpOutcome outcome)
{
    return {outcome, done_result()};
}

static GrpResult failed(const Result &failure)
{
    return {succeeded(failure) ? GRP_DONE : GRP_FAILED, failure};
}

// A step on the GRP being written that failed, reading it back too: the
// output cannot be written.
static GrpResult cannot_write(const Result &failure)
{
    return failed(succeeded(failure) ? failure : failed_with(WRITE_FAILED, failure.err));
}

static GrpResult no_memory(const char *what)
{
    return failed(no_memory_result(what));
}

// The form refused its rows, or a read of them failed: the source's
// failure says which.
static GrpResult rows_refused()
{
    return stopped(GRP_ROWS_REFUSED);
}

// Which indices the picture uses: a first reading of an indexed picture
// whose table differs from the template's palette.
static GrpResult find_used_indices(Writing &w, bool used[PALETTE_ENTRIES])
{
    RowSource &rows = *w.rows;
    std::memset(used, 0, PALETTE_ENTRIES * sizeof used[0]);
    for (;;) {
        const BlockResult result = next_rows(rows);
        if (result == BLOCKS_DONE)
            return stopped(GRP_DONE);
        if (result != BLOCK_READY)
            return rows_refused();
        mark_used_indices(rows.block, rows.picture.size.width, used);
    }
}

// The rule for an indexed picture from the indices it uses, or its
// refusal for an index past its table.
static GrpResult rule_by_indices(Writing &w, const bool used[PALETTE_ENTRIES])
{
    GrpFacts &f = *w.facts;
    if (!choose_indexed_rule(w.rows->picture, w.tpl->palette, used, w.policy.map_nearest, &f.rule,
                             &f.beyond))
        return stopped(GRP_INDEX_BEYOND);
    return stopped(GRP_DONE);
}

// Chooses how the picture meets the template's palette, if there is one.
// Where that rests on the indices it uses, a source that notes them as it
// goes is read once, the rule chosen at its end; any other is read through
// for them first.
static GrpResult choose_rule(Writing &w)
{
    const PictureInfo &picture = w.rows->picture;
    const GrpTemplate &tpl = *w.tpl;
    GrpFacts &f = *w.facts;
    if (!picture.indexed) {
        f.rule = choose_colour_rule(tpl.present);
        return stopped(GRP_DONE);
    }
    f.rule = tpl.present ? KEEP_TEMPLATE : KEEP_OWN;
    if (!tpl.present || tables_agree(picture, tpl.palette))
        return stopped(GRP_DONE);
    if (w.rows->in_file_order) {
        f.pending = true;
        w.rows->note_used = true;
        return stopped(GRP_DONE);
    }
    bool used[PALETTE_ENTRIES];
    const GrpResult read = find_used_indices(w, used);
    rewind_rows(*w.rows);
    return read.outcome == GRP_DONE ? rule_by_indices(w, used) : read;
}

// The template's palette as candidates for the nearest colour: the entries
// its pixels use, read the first time a colour its palette lacks is met.
static bool start_candidates(void *context, NearestPalette &nearest)
{
    Writing &w = *static_cast<Writing *>(context);
    bool used[PALETTE_ENTRIES];
    w.candidates_read = template_used_entries(*w.tpl, used);
    if (!succeeded(w.candidates_read))
        return false;
    start_nearest(nearest, w.tpl->palette, used);
    return true;
}

// The template could not be read for the candidates.
static GrpResult candidates_failed(const Writing &w)
{
    return failed(w.candidates_read);
}

// The template's rows beside the picture's, where they decide a pixel's
// index: a colour held at two entries of its palette takes the one the
// template had there. Without them it would take the lower one, so no
// memory for them is a refusal, as for any other buffer. *buf is nullptr
// where they are not needed.
static GrpResult start_template_rows(const Writing &w, bool by_colour, unsigned char **buf)
{
    const PictureInfo &picture = w.rows->picture;
    *buf = nullptr;
    if (!by_colour || w.facts->rule != MAP_TO_TEMPLATE ||
        !template_same_size(*w.tpl, picture.size) || !holds_colour_twice(w.tpl->palette))
        return stopped(GRP_DONE);
    *buf = static_cast<unsigned char *>(
        std::malloc(static_cast<std::size_t>(picture.size.width) * w.rows->block_rows + 1));
    return *buf != nullptr ? stopped(GRP_DONE) : no_memory("to read the rows of the GRP it replaces");
}

// Remaps the held indices of the block in hand as the template's palette
// holds their colours (Writing.hoping).
static void remap_early(Writing &w)
{
    RowBlock &block = w.rows->block;
    const std::size_t width = static_cast<std::size_t>(w.rows->picture.size.width);
    for (std::int32_t r = 0; r < block.rows; ++r)
        renumber_row(block.indices + static_cast<std::size_t>(r) * width, block.held[r], w.early,
                     w.rows->picture, nullptr, w.tpl->palette);
}

// Writes the rows block by block, each as indices of the chosen palette;
// once a colour the palette cannot give is met, the rest is only counted.
static GrpResult write_pixels(Writing &w)
{
    RowSource &rows = *w.rows;
    RowBlock &block = rows.block;
    Unmatched &unmatched = w.facts->unmatched;
    const std::int32_t width = rows.picture.size.width;
    const bool by_colour = matches_by_colour(w.facts->rule) && !w.facts->pending;
    unsigned char *tpl_buf = nullptr;
    GrpResult result = start_template_rows(w, by_colour, &tpl_buf);
    while (result.outcome == GRP_DONE) {
        const BlockResult got = next_rows(rows);
        if (got == BLOCKS_DONE)
            break;
        if (got != BLOCK_READY) {
            result = rows_refused();
            break;
        }
        if (by_colour)
            match_colours(rows, w.facts->rule, w.tpl->palette,
                          template_rows(*w.tpl, block, width, tpl_buf), w.colours, unmatched);
        if (unmatched.candidates.failed) {
            result = candidates_failed(w);
            break;
        }
        if (has_unmatched(unmatched))
            continue;
        if (w.hoping)
            remap_early(w);
        result = cannot_write(write_grp_rows(*w.grp, width, block.top, block.rows, block.indices));
    }
    std::free(tpl_buf);
    if (result.outcome == GRP_DONE && has_unmatched(unmatched))
        result = stopped(GRP_COLOURS_LACKING);
    return result;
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

// Renumbers the rows of the block in hand, read back from the output, in
// place: pixels its data held, which in the file's order are all before
// the first it lacked.
static void renumber_block(Writing &w, const unsigned char remap[PALETTE_ENTRIES],
                           const bool lacking[PALETTE_ENTRIES], bool met[PALETTE_ENTRIES],
                           const unsigned char *tpl_rows)
{
    const PictureInfo &picture = w.rows->picture;
    RowBlock &block = w.rows->block;
    const std::int32_t width = picture.size.width;
    const std::uint64_t held = pixel_count(picture.size) - block.missing;
    for (std::int32_t r = 0; r < block.rows; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * width;
        const std::int32_t row_held = held_of_row(*w.rows, block.top + r, held);
        note_lacking_row(block.indices + at, row_held, block.top + r, picture, lacking, remap, met,
                         w.facts->unmatched);
        renumber_row(block.indices + at, row_held, remap, picture,
                     tpl_rows != nullptr ? tpl_rows + at : nullptr, w.tpl->palette);
    }
}

// The rows of a picture read once, whose table turned out renumbered, are
// renumbered in place, block by block.
static GrpResult renumber_written(Writing &w)
{
    const PictureInfo &picture = w.rows->picture;
    RowBlock &block = w.rows->block;
    const std::int32_t width = picture.size.width;
    const std::int32_t height = picture.size.height;
    unsigned char remap[PALETTE_ENTRIES];
    bool lacking[PALETTE_ENTRIES];
    bool met[PALETTE_ENTRIES] = {};
    if (!renumbering(picture, w.tpl->palette, w.rows->used, w.facts->unmatched, remap, lacking))
        return candidates_failed(w);
    unsigned char *tpl_buf = nullptr;
    GrpResult result = start_template_rows(w, true, &tpl_buf);
    for (std::int32_t top = 0; result.outcome == GRP_DONE && top < height;
         top += w.rows->block_rows) {
        block.top = top;
        block.rows = height - top < w.rows->block_rows ? height - top : w.rows->block_rows;
        result = cannot_write(read_grp_rows(*w.grp, width, block.top, block.rows, block.indices));
        if (result.outcome != GRP_DONE)
            break;
        renumber_block(w, remap, lacking, met, template_rows(*w.tpl, block, width, tpl_buf));
        result = cannot_write(write_grp_rows(*w.grp, width, block.top, block.rows, block.indices));
    }
    std::free(tpl_buf);
    return result;
}

// Whether the hope of remapping as the indices came held: the picture used
// only entries the template's palette holds, and its rule takes them to
// those entries, kept or renumbered.
static bool hope_held(const Writing &w)
{
    const PaletteRule rule = w.facts->rule;
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i)
        if (w.rows->used[i] && !w.known[i])
            return false;
    return rule == KEEP_TEMPLATE || rule == MAP_TO_TEMPLATE;
}

// The rule of a picture read once, now that its indices are known: its
// own table goes over the template's palette, or its indices are
// renumbered to it. Where they were remapped as they came and that turns
// out wrong, the picture is read and written once more as it is.
static GrpResult settle_rule(Writing &w)
{
    GrpFacts &f = *w.facts;
    if (!f.pending)
        return stopped(GRP_DONE);
    GrpResult result = rule_by_indices(w, w.rows->used);
    if (result.outcome != GRP_DONE || (w.hoping && hope_held(w)))
        return result;
    if (w.hoping) {
        w.hoping = false;
        rewind_rows(*w.rows);
        result = write_pixels(w);
        if (result.outcome != GRP_DONE)
            return result;
    }
    if (f.rule == KEEP_OWN) {
        f.own_table_late = true;
        return cannot_write(write_late_palette(*w.grp, w.rows->picture.table));
    } else if (f.rule == MAP_TO_TEMPLATE) {
        return renumber_written(w);
    }
    return stopped(GRP_DONE);
}

// After the pixels: whatever followed the template's, and a palette known
// only now that every pixel has been seen.
static GrpResult write_ending(Writing &w)
{
    if (w.tpl->present) {
        const GrpResult tail = failed(copy_grp_tail(*w.grp, w.tpl->source,
                                                    template_tail_offset(*w.tpl),
                                                    grp_pixels_end(w.rows->picture.size)));
        if (tail.outcome != GRP_DONE)
            return tail;
    }
    if (w.facts->rule != FIRST_SEEN)
        return stopped(GRP_DONE);
    Palette seen;
    seen_palette(w.colours, seen);
    return cannot_write(write_late_palette(*w.grp, seen));
}

// The rule chosen: writes the GRP.
static GrpResult write_grp(Writing &w)
{
    const PictureInfo &info = w.rows->picture;
    GrpFacts &f = *w.facts;
    Palette palette;
    starting_palette(f.rule, info, w.tpl->palette, palette);
    const GrpResult header =
        cannot_write(write_grp_header(*w.grp, template_lead(*w.tpl), palette, info.size));
    if (header.outcome != GRP_DONE)
        return header;
    const bool by_colour = matches_by_colour(f.rule);
    if (by_colour && !start_colours(w.colours))
        return no_memory("to match its colours");
    if (f.rule == MAP_TO_TEMPLATE)
        index_palette(w.tpl->palette, w.colours);
    const Candidates candidates = {w.tpl->present ? &w.nearest : nullptr, start_candidates, &w,
                                   false, false};
    start_unmatched(f.unmatched, candidates, w.policy.map_nearest);
    w.hoping = f.pending && !holds_colour_twice(w.tpl->palette);
    if (w.hoping)
        early_renumbering(w.rows->picture, w.tpl->palette, w.early, w.known);
    GrpResult result = write_pixels(w);
    if (result.outcome == GRP_DONE)
        result = settle_rule(w);
    if (result.outcome == GRP_DONE)
        result = write_ending(w);
    f.colours_seen = w.colours.count;
    if (by_colour)
        release_colours(w.colours);
    release_nearest(w.nearest);
    return result;
}

static Writing writing(RowSource &rows, const GrpTemplate &tpl, GrpPolicy policy, GrpOut *out,
                       GrpFacts &facts)
{
    Writing w = {};
    w.grp = out;
    w.rows = &rows;
    w.tpl = &tpl;
    w.policy = policy;
    w.facts = &facts;
    return w;
}

GrpResult choose_grp_rule(RowSource &rows, const GrpTemplate &tpl, GrpPolicy policy,
                          GrpFacts &facts)
{
    facts = GrpFacts();
    facts.rule = KEEP_OWN;
    facts.beyond = -1;
    Writing w = writing(rows, tpl, policy, nullptr, facts);
    return choose_rule(w);
}

GrpResult grp_from_rows(RowSource &rows, const GrpTemplate &tpl, GrpPolicy policy, GrpOut &out,
                        GrpFacts &facts)
{
    Writing w = writing(rows, tpl, policy, &out, facts);
    const GrpResult result = write_grp(w);
    facts.missing = rows.block.missing;
    facts.not_opaque = rows.block.not_opaque;
    return result;
}

// The colours counted are all it holds: an Unmatched never started, as
// choose_grp_rule leaves it, holds none.
void release_grp_facts(GrpFacts &facts)
{
    release_unmatched(facts.unmatched);
}
