// palette_rule.cpp - choosing the palette of a GRP that comes back from a
// BMP, and matching its pixels' colours to it.
#include "formats/palette_rule.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"

bool tables_agree(const PictureInfo &info, const Palette template_palette)
{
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
        if (!used[i])
            continue;
        if (i >= info.colours) {
            agrees = false;
            if (*beyond < 0)
                *beyond = static_cast<int>(i);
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
    std::memset(&u, 0, sizeof u);
    u.candidates = candidates;
    u.map = map;
    start_colour_set(u.colours);
}

void release_unmatched(Unmatched &u)
{
    release_colour_set(u.colours);
}

const NearestPalette *unmatched_candidates(Unmatched &u)
{
    Candidates &c = u.candidates;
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

// A pixel whose colour the palette lacks, for the count and the box.
static void note_pixel(Unmatched &u, std::int32_t x, std::int32_t y)
{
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

// A refused colour among the farthest so far, in its place: the list
// stays farthest first, and of two at one distance the one met first
// stays ahead.
static void keep_if_worse(Unmatched &u, const LackingColour &c)
{
    unsigned at = u.worst_count;
    while (at > 0 && c.distance > u.worst[at - 1].distance)
        --at;
    if (at >= UNMATCHED_SHOWN)
        return;
    const unsigned last = u.worst_count < UNMATCHED_SHOWN ? u.worst_count : UNMATCHED_SHOWN - 1;
    for (unsigned i = last; i > at; --i)
        u.worst[i] = u.worst[i - 1];
    u.worst[at] = c;
    if (u.worst_count < UNMATCHED_SHOWN)
        ++u.worst_count;
}

// A colour to refuse, measured when it is first met, where its place is
// known: only one that may be among the farthest needs its whole search.
static void note_refused(Unmatched &u, std::uint32_t colour, std::int32_t x, std::int32_t y)
{
    const std::uint64_t before = u.colours.count;
    if (!add_to_set(u.colours, colour))
        u.out_of_memory = true;
    const NearestPalette *nearest = u.colours.count > before ? unmatched_candidates(u) : nullptr;
    if (nearest == nullptr)
        return;
    const double floor =
        u.worst_count < UNMATCHED_SHOWN ? -1.0 : u.worst[UNMATCHED_SHOWN - 1].distance;
    LackingColour c = {{colour, x, y}, 0, 0};
    if (nearest_beyond(*nearest, colour, floor, &c.entry, &c.distance))
        keep_if_worse(u, c);
}

// A colour mapped to the candidate `entry` at `distance`: the farthest is
// the first met of those at the greatest distance.
static void note_mapped(Unmatched &u, const LackingColour &c)
{
    if (u.mapped++ == 0 || c.distance > u.farthest.distance)
        u.farthest = c;
}

// A colour met for the first time that the palette lacks: its nearest
// candidate, kept in `colours` for the colour's other pixels.
static unsigned map_to_nearest(const NearestPalette &nearest, std::uint32_t c,
                               ColourIndex &colours, Unmatched &u, std::int32_t x, std::int32_t y)
{
    double distance = 0;
    const unsigned entry = nearest_entry(nearest, c, &distance);
    cache_nearest(colours, c, entry);
    note_mapped(u, {{c, x, y}, entry, distance});
    return entry;
}

// The index for a colour the palette does not hold: the next free one of
// a palette made as the colours come; for a colour the palette lacks, the
// entry it was mapped to (`found` is PALETTE_ENTRIES past it), its nearest
// entry, or 0 for a colour that is refused.
//
// Kept out of line: it runs only for pixels whose colour the palette does
// not hold, and inlined into match_row its bulk slows the loop over every
// pixel by a sixth.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int new_index(std::uint32_t c, int found, PaletteRule rule, ColourIndex &colours,
                     Unmatched &u, std::int32_t x, std::int32_t y)
{
    if (rule == FIRST_SEEN && colours.count < PALETTE_ENTRIES) {
        add_colour(colours, c);
        return static_cast<int>(colours.count - 1);
    }
    note_pixel(u, x, y);
    if (found >= 0)
        return found - static_cast<int>(PALETTE_ENTRIES);
    const NearestPalette *nearest =
        u.map && rule == MAP_TO_TEMPLATE ? unmatched_candidates(u) : nullptr;
    if (nearest != nullptr)
        return static_cast<int>(map_to_nearest(*nearest, c, colours, u, x, y));
    // Candidates that could not be read leave the colour to be refused;
    // the run stops on their failure before it writes anything more.
    note_refused(u, c, x, y);
    return 0;
}

// Turns one row of colours into indices with the template's row beside
// it: a pixel that was not edited keeps its index, even where the palette
// holds its colour more than once.
static void match_row_by_template(const std::uint32_t *row, std::int32_t held,
                                  const unsigned char *tpl_row, const Palette tpl_palette,
                                  PaletteRule rule, ColourIndex &colours, Unmatched &u,
                                  std::int32_t y, unsigned char *out)
{
    for (std::int32_t x = 0; x < held; ++x) {
        const std::uint32_t c = row[x];
        if (tpl_palette[tpl_row[x]] == c) {
            out[x] = tpl_row[x];
            continue;
        }
        int index = find_colour(colours, c);
        if (static_cast<unsigned>(index) >= PALETTE_ENTRIES)
            index = new_index(c, index, rule, colours, u, x, y);
        out[x] = static_cast<unsigned char>(index);
    }
}

// Turns one row of colours, each the one `colour` gives for its column,
// into indices by colour alone.
template <typename Colour>
static void match_row(Colour colour, std::int32_t held, PaletteRule rule, ColourIndex &colours,
                      Unmatched &u, std::int32_t y, unsigned char *out)
{
    for (std::int32_t x = 0; x < held; ++x) {
        const std::uint32_t c = colour(x);
        int index = find_colour(colours, c);
        if (static_cast<unsigned>(index) >= PALETTE_ENTRIES)
            index = new_index(c, index, rule, colours, u, x, y);
        out[x] = static_cast<unsigned char>(index);
    }
}

// The colours of row r of the block: those of its indices, or for a true
// colour picture those its form gives now.
static const std::uint32_t *row_colours(RowSource &rows, std::int32_t r,
                                        const unsigned char *indices)
{
    const PictureInfo &info = rows.picture;
    if (!info.indexed)
        return colours_of_row(rows, r);
    std::uint32_t *colours = rows.block.colours;
    for (std::int32_t x = 0; x < rows.block.held[r]; ++x)
        colours[x] = info.table[indices[x]];
    return colours;
}

void match_colours(RowSource &rows, PaletteRule rule, const Palette template_palette,
                   const unsigned char *template_rows, ColourIndex &colours, Unmatched &unmatched)
{
    RowBlock &b = rows.block;
    const std::size_t width = static_cast<std::size_t>(rows.picture.size.width);
    for (std::int32_t r = 0; r < b.rows; ++r) {
        unsigned char *out = b.indices + r * width;
        const std::int32_t held = b.held[r];
        if (template_rows == nullptr && rows.packed != nullptr) {
            // Blue, green and red, read four bytes at a time and the fourth
            // dropped: the unpacking and the matching are one step.
            const unsigned char *p = packed_row(rows, r);
            match_row([p](std::int32_t x) { return read_dword(p + 3 * x) & 0x00FFFFFF; }, held,
                      rule, colours, unmatched, b.top + r, out);
        } else if (template_rows == nullptr) {
            const std::uint32_t *row = row_colours(rows, r, out);
            match_row([row](std::int32_t x) { return row[x]; }, held, rule, colours, unmatched,
                      b.top + r, out);
        } else {
            match_row_by_template(row_colours(rows, r, out), held, template_rows + r * width,
                                  template_palette, rule, colours, unmatched, b.top + r, out);
        }
        // Pixels past `held` are index 0.
        std::memset(out + held, 0, width - static_cast<std::size_t>(held));
    }
}

bool holds_colour_twice(const Palette palette)
{
    std::uint32_t sorted[PALETTE_ENTRIES];
    std::memcpy(sorted, palette, sizeof sorted);
    std::sort(sorted, sorted + PALETTE_ENTRIES);
    return std::adjacent_find(sorted, sorted + PALETTE_ENTRIES) != sorted + PALETTE_ENTRIES;
}

bool renumbering(const PictureInfo &picture, const Palette template_palette,
                 const bool used[PALETTE_ENTRIES], Unmatched &u,
                 unsigned char remap[PALETTE_ENTRIES], bool lacking[PALETTE_ENTRIES])
{
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        const int entry = lowest_entry(template_palette, picture.table[i]);
        remap[i] = static_cast<unsigned char>(entry < 0 ? 0 : entry);
        lacking[i] = entry < 0 && used[i] && i < picture.colours;
        if (!lacking[i])
            continue;
        const NearestPalette *nearest = unmatched_candidates(u);
        if (nearest == nullptr)
            return false;
        double distance = 0;
        remap[i] = static_cast<unsigned char>(nearest_entry(*nearest, picture.table[i], &distance));
    }
    return true;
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
        row[x] = template_palette[t] == picture.table[row[x]] ? t : remap[row[x]];
    }
}

void seen_palette(const ColourIndex &colours, Palette palette)
{
    std::memset(palette, 0, sizeof(Palette));
    for (unsigned i = 0; i < colours.count; ++i)
        palette[i] = colours.colours[i];
}
