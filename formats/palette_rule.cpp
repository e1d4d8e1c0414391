// palette_rule.cpp - choosing the palette of a GRP that comes back from a
// BMP, and noting the colours it lacks; the matching itself is in
// palette_match.cpp.
#include "formats/palette_rule.h"

#include <algorithm>
#include <cstring>

// Works out which palette a returning picture gets and, where its colours match the template's but
// their order differs, rewrites its indices to the template's. The used flags are gathered first,
// because both the choice of rule and renumbering read them. renumbering then fills the remap and
// lacking tables, and note_lacking_row has to see a row before renumber_row overwrites it. One
// Unmatched, zeroed at the start, collects the pixel count, the box and the farthest mapping along
// the way.
bool tables_agree(const PictureInfo &info, const Palette template_palette)
{
    // A table shorter than 2^bits leaves some index values without a colour, so it never agrees:
    // at 4 bits it needs 16 entries.
    if (info.colours != 1u << info.bits)
        return false;
    for (std::uint32_t i = 0; i < info.colours; ++i)
        if (info.table[i] != template_palette[i])
            return false;
    return true;
}

void mark_used_indices(const RowBlock &block, std::int32_t width, bool used[PALETTE_ENTRIES])
{
    for (std::int32_t r = 0; r < block.rows; ++r) {
        const unsigned char *row = block.indices + static_cast<std::size_t>(r) * width;
        // Rows lie width bytes apart, but only the first held[r] pixels count, so bytes past them
        // mark no index as used.
        for (std::int32_t x = 0; x < block.held[r]; ++x)
            used[row[x]] = true;
    }
}

// The lowest entry of the palette that holds the colour, or -1.
static int lowest_entry(const Palette palette, std::uint32_t colour)
{
    for (unsigned entry = 0; entry < PALETTE_ENTRIES; ++entry)
        if (palette[entry] == colour)
            return static_cast<int>(entry);
    return -1;
}

bool choose_indexed_rule(const PictureInfo &info, const Palette template_palette,
                         const bool used[PALETTE_ENTRIES], bool match_lacking, PaletteRule *rule,
                         int *beyond)
{
    bool agrees = true;
    bool all_in_palette = true;
    *beyond = -1;
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        // Unused entries are skipped, so a difference in a colour no pixel shows does not cost the
        // picture the template's palette.
        if (!used[i])
            continue;
        if (i >= info.colours) {
            agrees = false;
            // Indices rise through the loop, so this keeps the lowest used one past the table.
            if (*beyond < 0)
                *beyond = static_cast<int>(i);
            // Leaves all_in_palette alone, since there is no colour to look up. With 16 entries
            // and indices 3 and 20 in use, *beyond is 20; the result is then false if entry 3's
            // colour is in the template, but KEEP_OWN if it is lacking and match_lacking is off.
            continue;
        }
        agrees = agrees && info.table[i] == template_palette[i];
        all_in_palette = all_in_palette && lowest_entry(template_palette, info.table[i]) >= 0;
    }
    if (agrees)
        *rule = KEEP_TEMPLATE;
    else if (!all_in_palette && !match_lacking)
        *rule = KEEP_OWN;
    else if (*beyond < 0)
        *rule = MAP_TO_TEMPLATE;
    else
        return false;
    return true;
}

PaletteRule choose_colour_rule(bool has_template)
{
    return has_template ? MAP_TO_TEMPLATE : FIRST_SEEN;
}

void starting_palette(PaletteRule rule, const PictureInfo &info, const Palette template_palette,
                      Palette palette)
{
    if (rule == KEEP_OWN)
        std::memcpy(palette, info.table, sizeof(Palette));
    else if (rule == FIRST_SEEN)
        std::memset(palette, 0, sizeof(Palette));
    else
        std::memcpy(palette, template_palette, sizeof(Palette));
}

void start_unmatched(Unmatched &u, const Candidates &candidates, bool map)
{
    // Must come before the other assignments, which it would wipe. note_pixel and note_mapped rely
    // on the zero counts to recognise their first call.
    std::memset(&u, 0, sizeof u);
    u.candidates = candidates;
    u.map = map;
    start_colour_set(u.colours);
}

void release_unmatched(Unmatched &u)
{
    release_colour_set(u.colours);
}

NearestPalette *unmatched_candidates(Unmatched &u)
{
    Candidates &c = u.candidates;
    // A failed start is remembered, so later calls return nullptr at once rather than running it
    // again.
    if (c.nearest == nullptr || c.failed)
        return nullptr;
    if (!c.started) {
        c.started = true;
        c.failed = !c.start(c.context, *c.nearest);
        if (c.failed)
            return nullptr;
    }
    return c.nearest;
}

void note_pixel(Unmatched &u, std::int32_t x, std::int32_t y)
{
    // The first pixel sets all four sides, as the zeros left by start_unmatched would stretch the
    // box to the origin. Pixels (5,2) and then (3,7) give left 3, right 5, top 2, bottom 7.
    if (u.pixels++ == 0) {
        u.left = u.right = x;
        u.top = u.bottom = y;
        return;
    }
    u.left = x < u.left ? x : u.left;
    u.right = x > u.right ? x : u.right;
    u.top = y < u.top ? y : u.top;
    u.bottom = y > u.bottom ? y : u.bottom;
}

void note_mapped(Unmatched &u, const LackingColour &c)
{
    // The strict comparison keeps the earlier colour on a tie, and the test for zero lets the
    // first one in even at distance 0.
    if (u.mapped++ == 0 || c.distance > u.farthest.distance)
        u.farthest = c;
}

bool holds_colour_twice(const Palette palette)
{
    std::uint32_t sorted[PALETTE_ENTRIES];
    std::memcpy(sorted, palette, sizeof sorted);
    // Sorting a copy brings equal colours side by side while the caller's palette keeps its order.
    // All 256 entries take part, so two unused black ones also count as a repeat.
    std::sort(sorted, sorted + PALETTE_ENTRIES);
    return std::adjacent_find(sorted, sorted + PALETTE_ENTRIES) != sorted + PALETTE_ENTRIES;
}

bool renumbering(const PictureInfo &picture, const Palette template_palette,
                 const bool used[PALETTE_ENTRIES], Unmatched &u,
                 unsigned char remap[PALETTE_ENTRIES], bool lacking[PALETTE_ENTRIES])
{
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        const int entry = lowest_entry(template_palette, picture.table[i]);
        // Index 0 is a placeholder for a colour not found; it stays for entries that are unused or
        // past the table, and is replaced below for lacking ones.
        remap[i] = static_cast<unsigned char>(entry < 0 ? 0 : entry);
        lacking[i] = entry < 0 && used[i] && i < picture.colours;
        if (!lacking[i])
            continue;
        NearestPalette *nearest = unmatched_candidates(u);
        if (nearest == nullptr)
            return false;
        double distance = 0;
        remap[i] = static_cast<unsigned char>(nearest_entry(*nearest, picture.table[i], &distance));
    }
    return true;
}

void early_renumbering(const PictureInfo &picture, const Palette template_palette,
                       unsigned char remap[PALETTE_ENTRIES], bool known[PALETTE_ENTRIES])
{
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        const int entry = lowest_entry(template_palette, picture.table[i]);
        remap[i] = static_cast<unsigned char>(entry < 0 ? 0 : entry);
        known[i] = entry >= 0 && i < picture.colours;
    }
}

void note_lacking_row(const unsigned char *row, std::int32_t held, std::int32_t y,
                      const PictureInfo &picture, const bool lacking[PALETTE_ENTRIES],
                      const unsigned char remap[PALETTE_ENTRIES], bool met[PALETTE_ENTRIES],
                      Unmatched &u)
{
    for (std::int32_t x = 0; x < held; ++x) {
        const unsigned char i = row[x];
        if (!lacking[i])
            continue;
        // Every lacking pixel is counted, but what follows runs once per entry and note_mapped
        // once per colour. If entries 4 and 9 share a lacking colour, meeting 9 after 4 adds
        // pixels but no second mapped colour.
        note_pixel(u, x, y);
        if (met[i])
            continue;
        met[i] = true;
        // Entries of one colour are one colour mapped, placed where the
        // first of them was met.
        bool colour_met = false;
        for (unsigned j = 0; j < PALETTE_ENTRIES && !colour_met; ++j)
            colour_met = j != i && met[j] && lacking[j] && picture.table[j] == picture.table[i];
        if (colour_met)
            continue;
        const Oklab lab = oklab_of(picture.table[i]);
        // Relies on renumbering having returned true: it marks an entry lacking only on the way to
        // obtaining the candidates, and remap[i] is then the nearest entry.
        const double distance = oklab_distance(lab, u.candidates.nearest->lab[remap[i]]);
        note_mapped(u, {{picture.table[i], x, y}, remap[i], distance});
    }
}

void renumber_row(unsigned char *row, std::int32_t held, const unsigned char remap[PALETTE_ENTRIES],
                  const PictureInfo &picture, const unsigned char *template_row,
                  const Palette template_palette)
{
    if (template_row == nullptr) {
        for (std::int32_t x = 0; x < held; ++x)
            row[x] = remap[row[x]];
        return;
    }
    for (std::int32_t x = 0; x < held; ++x) {
        const unsigned char t = template_row[x];
        // The picture's colour is looked up through the old index before it is overwritten. If the
        // template has black at 0 and 7, a black pixel whose template index is 7 keeps 7, where
        // remap would give 0.
        row[x] = template_palette[t] == picture.table[row[x]] ? t : remap[row[x]];
    }
}

void seen_palette(const ColourIndex &colours, Palette palette)
{
    std::memset(palette, 0, sizeof(Palette));
    for (unsigned i = 0; i < colours.count; ++i)
        palette[i] = colours.colours[i];
}
