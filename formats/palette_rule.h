// palette_rule.h - how a picture coming back meets the palette of the GRP it
// replaces (the template), and the matching of its colours to indices.
//
// The template's palette is used whenever it can show the picture exactly,
// and the picture's own indices are kept whenever they already agree with
// it. The rules are chosen from the BMP's colour table, the template's
// palette and the indices the picture uses, and nothing else:
//
//   KEEP_TEMPLATE    an indexed picture whose used indices have the
//                    template's colours: its indices, the template's palette
//   MAP_TO_TEMPLATE  a true colour picture, or an indexed one whose table
//                    was renumbered: each pixel by its colour to the
//                    template's palette
//   KEEP_OWN         an indexed picture with colours the template lacks, or
//                    with no template: its indices and its own table
//   FIRST_SEEN       a true colour picture with no template: a palette of
//                    its colours in the order they first appear
#ifndef TOLVANE_FORMATS_PALETTE_RULE_H
#define TOLVANE_FORMATS_PALETTE_RULE_H

#include <cstdint>

#include "formats/colours.h"
#include "formats/nearest.h"
#include "formats/rows.h"

enum PaletteRule { KEEP_TEMPLATE, KEEP_OWN, MAP_TO_TEMPLATE, FIRST_SEEN };

// Whether the picture's colour table is the template's palette entry for
// entry, all 2^bits of them: then no pixel needs looking at.
bool tables_agree(const PictureInfo &picture, const Palette template_palette);

// Notes in used[] the indices that the block's pixels use.
void mark_used_indices(const RowBlock &block, std::int32_t width, bool used[PALETTE_ENTRIES]);

// The rule for an indexed picture with a template, from the indices it
// uses. False when its pixels use an index past its colour table but are
// otherwise in the template's palette, so that they would have to be
// matched by a colour they do not have: *beyond is that index.
bool choose_indexed_rule(const PictureInfo &picture, const Palette template_palette,
                         const bool used[PALETTE_ENTRIES], PaletteRule *rule, int *beyond);

// The rule for a true colour picture.
PaletteRule choose_colour_rule(bool has_template);

// The palette the GRP's header is written with: the template's, the BMP's
// table, or for FIRST_SEEN zeros until every colour has been seen.
void starting_palette(PaletteRule rule, const PictureInfo &picture, const Palette template_palette,
                      Palette palette);

// Whether the rule finds each pixel's index by its colour.
inline bool matches_by_colour(PaletteRule rule)
{
    return rule == MAP_TO_TEMPLATE || rule == FIRST_SEEN;
}

// A colour and the first pixel that has it.
struct SeenColour {
    std::uint32_t colour;
    std::int32_t x;
    std::int32_t y;
};

// The most colours a refusal names.
const unsigned UNMATCHED_SHOWN = 3;

// What the pixels asked of the palette that it could not give: refused, or
// with `nearest` set, mapped to the nearest candidate.
struct Unmatched {
    const NearestPalette *nearest;  // nullptr: such colours are refused
    ColourSet colours;        // the distinct colours refused
    std::uint64_t pixels;     // the pixels that have them
    std::int32_t left, right, top, bottom;  // the box that holds those pixels
    SeenColour seen[UNMATCHED_SHOWN];        // the first colours, as they came
    unsigned seen_count;
    bool out_of_memory;
    // Mapped:
    std::uint64_t mapped;     // distinct colours mapped
    SeenColour farthest;      // the colour mapped the farthest, and where
    unsigned farthest_entry;
    double farthest_distance;
};

// Starts the count; `nearest` as in the struct.
void start_unmatched(Unmatched &u, const NearestPalette *nearest = nullptr);
void release_unmatched(Unmatched &u);

inline bool has_unmatched(const Unmatched &u)
{
    return u.colours.count > 0 || u.out_of_memory;
}

// Turns the block's colours, or the colours of its indices, into indices of
// the palette in `colours`: the template's, or for FIRST_SEEN the colours
// as they come. Where `template_rows` gives the template's indices for the
// block's rows, a pixel whose colour is the one its template index has
// keeps that index, even where the palette holds the colour more than once.
// Colours the palette lacks go to `unmatched`: with its `nearest`, each to
// its nearest candidate, found once and cached in `colours`; without, they
// are noted and their pixels are index 0.
void match_colours(RowSource &rows, PaletteRule rule, const Palette template_palette,
                   const unsigned char *template_rows, ColourIndex &colours,
                   Unmatched &unmatched);

// Whether some colour stands at two entries of the palette: only then can
// a pixel's colour leave its index in doubt, and the template's own rows
// decide it.
bool holds_colour_twice(const Palette palette);

// For an indexed picture matched by colour whose indices were written as
// they came: remap[i] is the template's entry for the colour of the
// picture's entry i, the lowest that holds it.
void renumbering(const PictureInfo &picture, const Palette template_palette,
                 unsigned char remap[PALETTE_ENTRIES]);

// Renumbers the first `held` indices of a row in place, as match_colours
// would have matched them; with `template_row`, a pixel whose colour is
// that of its template index keeps that index.
void renumber_row(unsigned char *row, std::int32_t held, const unsigned char remap[PALETTE_ENTRIES],
                  const PictureInfo &picture, const unsigned char *template_row,
                  const Palette template_palette);

// The palette of the colours a FIRST_SEEN picture brought, zero past them.
void seen_palette(const ColourIndex &colours, Palette palette);

#endif
