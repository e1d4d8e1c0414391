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
    IoResult candidates_read;
};

static GrpResult done()
{
    return {GRP_DONE, IO_OK, nullptr};
}

static GrpResult stopped(GrpOutcome outcome)
{
    return {outcome, IO_OK, nullptr};
}

static GrpResult cannot_write(const Writing &w)
{
    return {GRP_IO_FAILED, {IO_WRITE_FAILED, w.grp->error}, nullptr};
}

static GrpResult no_memory(const char *what)
{
    return {GRP_NO_MEMORY, IO_OK, what};
}

static GrpResult rows_refused(Writing &w, BlockResult result)
{
    w.facts->refused_rows = result;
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
            return done();
        if (result != BLOCK_READY)
            return rows_refused(w, result);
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
    return done();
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
        return done();
    }
    f.rule = tpl.present ? KEEP_TEMPLATE : KEEP_OWN;
    if (!tpl.present || tables_agree(picture, tpl.palette)) {
        w.rows->used_unwanted = true;
        return done();
    }
    if (w.rows->in_file_order) {
        f.pending = true;
        return done();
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
    if (w.candidates_read.outcome != IO_DONE)
        return false;
    start_nearest(nearest, w.tpl->palette, used);
    return true;
}

// The template could not be read for the candidates.
static GrpResult candidates_failed(const Writing &w)
{
    return {GRP_IO_FAILED, w.candidates_read, nullptr};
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
        return done();
    *buf = static_cast<unsigned char *>(
        std::malloc(static_cast<std::size_t>(picture.size.width) * w.rows->block_rows + 1));
    return *buf != nullptr ? done() : no_memory("to read the rows of the GRP it replaces");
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
            result = rows_refused(w, got);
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
        if (!write_grp_rows(*w.grp, width, block.top, block.rows, block.indices))
            result = cannot_write(w);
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
        if (!read_grp_rows(*w.grp, width, block.top, block.rows, block.indices)) {
            result = cannot_write(w);
            break;
        }
        renumber_block(w, remap, lacking, met, template_rows(*w.tpl, block, width, tpl_buf));
        if (!write_grp_rows(*w.grp, width, block.top, block.rows, block.indices))
            result = cannot_write(w);
    }
    std::free(tpl_buf);
    return result;
}

// The rule of a picture read once, now that its indices are known: its
// own table goes over the template's palette, or its indices are
// renumbered to it.
static GrpResult settle_rule(Writing &w)
{
    GrpFacts &f = *w.facts;
    if (!f.pending)
        return done();
    const GrpResult result = rule_by_indices(w, w.rows->used);
    if (result.outcome != GRP_DONE)
        return result;
    if (f.rule == KEEP_OWN) {
        f.own_table_late = true;
        if (!write_late_palette(*w.grp, w.rows->picture.table))
            return cannot_write(w);
    } else if (f.rule == MAP_TO_TEMPLATE) {
        return renumber_written(w);
    }
    return done();
}

// After the pixels: whatever followed the template's, and a palette known
// only now that every pixel has been seen.
static GrpResult write_ending(Writing &w)
{
    if (w.tpl->present) {
        const IoResult tail =
            copy_grp_tail(*w.grp, w.tpl->source, grp_pixels_end(w.tpl->size),
                          grp_pixels_end(w.rows->picture.size));
        if (tail.outcome != IO_DONE)
            return {GRP_IO_FAILED, tail, nullptr};
    }
    if (w.facts->rule != FIRST_SEEN)
        return done();
    Palette seen;
    seen_palette(w.colours, seen);
    return write_late_palette(*w.grp, seen) ? done() : cannot_write(w);
}

// The rule chosen: writes the GRP.
static GrpResult write_grp(Writing &w)
{
    const PictureInfo &info = w.rows->picture;
    GrpFacts &f = *w.facts;
    Palette palette;
    starting_palette(f.rule, info, w.tpl->palette, palette);
    if (!write_grp_header(*w.grp, template_lead(*w.tpl), palette, info.size))
        return cannot_write(w);
    const bool by_colour = matches_by_colour(f.rule);
    if (by_colour && !start_colours(w.colours))
        return no_memory("to match its colours");
    if (f.rule == MAP_TO_TEMPLATE)
        index_palette(w.tpl->palette, w.colours);
    const Candidates candidates = {w.tpl->present ? &w.nearest : nullptr, start_candidates, &w,
                                   false, false};
    start_unmatched(f.unmatched, candidates, w.policy.map_nearest);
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
    const GrpResult result = choose_rule(w);
    facts.started = result.outcome == GRP_DONE;
    return result;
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

void release_grp_facts(GrpFacts &facts)
{
    if (facts.started)
        release_unmatched(facts.unmatched);
    facts.started = false;
}
