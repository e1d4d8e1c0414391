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
// uses. With `match_lacking`, colours of its table that the template's
// palette lacks are matched by colour, to be mapped to their nearest
// entries, rather than bringing the picture's own table: the template's
// palette and its order are kept whatever the picture's table holds.
// False when its pixels use an index past its colour table but would be
// matched by colour, a colour they do not have: *beyond is that index.
bool choose_indexed_rule(const PictureInfo &picture, const Palette template_palette,
                         const bool used[PALETTE_ENTRIES], bool match_lacking, PaletteRule *rule,
                         int *beyond);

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

// A colour the palette lacks, where it was first met, and the candidate
// nearest to it.
struct LackingColour {
    SeenColour seen;
    unsigned entry;
    double distance;
};

// The most colours a refusal names.
const unsigned UNMATCHED_SHOWN = 3;

// The template's candidates for the nearest colour, taken only once a
// colour the palette lacks is met, as finding them reads every pixel of
// the template: `start` fills `nearest`, or gives false where that read
// failed (its context keeps why).
struct Candidates {
    NearestPalette *nearest;
    bool (*start)(void *context, NearestPalette &nearest);
    void *context;
    bool started;
    bool failed;
};

// What the pixels asked of the palette that it could not give: refused,
// or with `map`, mapped to the nearest candidate.
struct Unmatched {
    Candidates candidates;    // its nearest nullptr without a template
    bool map;                 // such colours take their nearest entries
    ColourSet colours;        // the distinct colours refused
    std::uint64_t pixels;     // the pixels that have them
    std::int32_t left, right, top, bottom;  // the box that holds those pixels
    // Refused: the colours farthest from their nearest candidates, the
    // farthest first, each measured as it was first met.
    LackingColour worst[UNMATCHED_SHOWN];
    unsigned worst_count;
    bool out_of_memory;
    // Mapped:
    std::uint64_t mapped;     // distinct colours mapped
    LackingColour farthest;   // the colour mapped the farthest
};

// Starts the count, with the candidates to measure against, or to map to
// where `map` is set.
void start_unmatched(Unmatched &u, const Candidates &candidates, bool map);
void release_unmatched(Unmatched &u);

inline bool has_unmatched(const Unmatched &u)
{
    return u.colours.count > 0 || u.out_of_memory;
}

// The candidates, taken the first time they are asked for; nullptr where
// there are none or they could not be read (candidates.failed).
NearestPalette *unmatched_candidates(Unmatched &u);

// A pixel whose colour the palette lacks, for the count and the box.
void note_pixel(Unmatched &u, std::int32_t x, std::int32_t y);

// A colour mapped to its nearest candidate: the farthest is the first met
// of those at the greatest distance.
void note_mapped(Unmatched &u, const LackingColour &c);

// Turns the block's colours, or the colours of its indices, into indices of
// the palette in `colours`: the template's, or for FIRST_SEEN the colours
// as they come. Where `template_rows` gives the template's indices for the
// block's rows, a pixel whose colour is the one its template index has
// keeps that index, even where the palette holds the colour more than once.
// Colours the palette lacks go to `unmatched`: with its `map`, each to its
// nearest candidate, found once and cached in `colours`; without, they are
// noted, each measured against the candidates where there are any, and
// their pixels are index 0.
void match_colours(RowSource &rows, PaletteRule rule, const Palette template_palette,
                   const unsigned char *template_rows, ColourIndex &colours,
                   Unmatched &unmatched);

// Whether some colour stands at two entries of the palette: only then can
// a pixel's colour leave its index in doubt, and the template's own rows
// decide it.
bool holds_colour_twice(const Palette palette);

// For an indexed picture matched by colour whose indices were written as
// they came: remap[i] is the template's entry for the colour of the
// picture's entry i, the lowest that holds it. An entry among used[] whose
// colour the palette lacks takes its nearest candidate, and is marked in
// lacking[]; false when the candidates could not be read.
bool renumbering(const PictureInfo &picture, const Palette template_palette,
                 const bool used[PALETTE_ENTRIES], Unmatched &u,
                 unsigned char remap[PALETTE_ENTRIES], bool lacking[PALETTE_ENTRIES]);

// The same ahead of the indices, for a picture whose rule waits for them
// and a template's palette that holds no colour twice: remap[i] the entry
// holding the colour of the picture's entry i, where known[i] says the
// palette holds it. Indices remapped so as they come are those that
// renumbering gives, as long as the picture uses known entries alone.
void early_renumbering(const PictureInfo &picture, const Palette template_palette,
                       unsigned char remap[PALETTE_ENTRIES], bool known[PALETTE_ENTRIES]);

// Renumbers the first `held` indices of a row in place, as match_colours
// would have matched them; with `template_row`, a pixel whose colour is
// that of its template index keeps that index.
void renumber_row(unsigned char *row, std::int32_t held, const unsigned char remap[PALETTE_ENTRIES],
                  const PictureInfo &picture, const unsigned char *template_row,
                  const Palette template_palette);

// Counts the pixels of picture row y, before renumber_row, whose entries
// are in lacking[], as match_colours counts the colours it maps: the
// first pixel of each colour is where the warning places it. met[] keeps,
// from row to row, the entries met so far; it starts all false.
void note_lacking_row(const unsigned char *row, std::int32_t held, std::int32_t y,
                      const PictureInfo &picture, const bool lacking[PALETTE_ENTRIES],
                      const unsigned char remap[PALETTE_ENTRIES], bool met[PALETTE_ENTRIES],
                      Unmatched &u);

// The palette of the colours a FIRST_SEEN picture brought, zero past them.
void seen_palette(const ColourIndex &colours, Palette palette);

#endif
