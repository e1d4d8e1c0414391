// palette_match.cpp - matching a picture's colours to the indices of its
// palette, block by block, as palette_rule.h's match_colours tells.
#include "formats/palette_rule.h"

#include <cstring>

#include "formats/bytes.h"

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
    NearestPalette *nearest = u.colours.count > before ? unmatched_candidates(u) : nullptr;
    if (nearest == nullptr)
        return;
    const double floor =
        u.worst_count < UNMATCHED_SHOWN ? -1.0 : u.worst[UNMATCHED_SHOWN - 1].distance;
    LackingColour c = {{colour, x, y}, 0, 0};
    if (nearest_beyond(*nearest, colour, floor, &c.entry, &c.distance))
        keep_if_worse(u, c);
}

// A colour met for the first time that the palette lacks: its nearest
// candidate, kept in `colours` for the colour's other pixels.
static unsigned map_to_nearest(NearestPalette &nearest, std::uint32_t c,
                               ColourIndex &colours, Unmatched &u, std::int32_t x, std::int32_t y)
{
    double distance = 0;
    bool exact = false;
    const unsigned entry = nearest_in_box(nearest, c, &distance, &exact);
    cache_nearest(colours, c, entry);
    // Only a colour that may be the farthest needs its distance exactly.
    if (!exact && u.mapped > 0 && distance < u.farthest.distance) {
        ++u.mapped;
        return entry;
    }
    if (!exact)
        distance = oklab_distance(oklab_of(c), nearest.lab[entry]);
    note_mapped(u, {{c, x, y}, entry, distance});
    return entry;
}

// The index for a colour that the table in use does not hold: the next
// free one of a palette made as the colours come; for a colour the palette
// lacks, PALETTE_ENTRIES + the entry it was mapped to, where the second
// table (taken in this row) holds it, or its nearest entry, or 0 for a
// colour that is refused, each to be counted by the caller.
//
// Kept out of line: it runs only the first time a colour is met, and
// inlined into match_row its bulk slows the loop over every pixel.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int new_index(std::uint32_t c, PaletteRule rule, ColourIndex &colours, Unmatched &u,
                     std::int32_t x, std::int32_t y)
{
    const int lacking = static_cast<int>(PALETTE_ENTRIES);
    if (rule == FIRST_SEEN && colours.count < PALETTE_ENTRIES) {
        add_colour(colours, c);
        return static_cast<int>(colours.count - 1);
    }
    const int found = colours.near != nullptr ? find_near(colours, c) : -1;
    if (found >= lacking)
        return found;
    const Candidates &k = u.candidates;
    NearestPalette *nearest = !u.map || rule != MAP_TO_TEMPLATE ? nullptr
                              : k.started && !k.failed          ? k.nearest
                                                                : unmatched_candidates(u);
    if (nearest != nullptr)
        return lacking + static_cast<int>(map_to_nearest(*nearest, c, colours, u, x, y));
    // Candidates that could not be read leave the colour to be refused;
    // the run stops on their failure before it writes anything more.
    note_refused(u, c, x, y);
    return lacking;
}

// The pixels of a row whose colours were mapped before it, counted in
// locals while the row is matched and added to the count and the box at
// its end: kept in Unmatched, each would be stored for every pixel, as
// the stores of the indices may be to anything.
struct RowMapped {
    std::uint64_t pixels;
    std::int32_t left, right;
};

static void add_row_mapped(Unmatched &u, const RowMapped &m, std::int32_t y)
{
    if (m.pixels == 0)
        return;
    note_pixel(u, m.left, y);
    note_pixel(u, m.right, y);
    u.pixels += m.pixels - 2;
}

// The index of the colour of pixel (x, y), by the second table where
// `Near` (taken before the row) and by the first elsewhere, `table`, held
// in a local of the row's loop: in `colours`, every index stored would
// make the compiler read it again. A colour the palette lacks is counted
// in `m`, here: one mapped before is most pixels of a photo, and only one
// met for the first time takes new_index.
template <bool Near>
static inline int index_of(const std::uint16_t *table, std::uint32_t c, PaletteRule rule,
                           ColourIndex &colours, Unmatched &u, std::int32_t x, std::int32_t y,
                           RowMapped &m)
{
    int index = table[Near ? near_slot(c) : c & 0xFFFFFF] - 1;
    if (static_cast<unsigned>(index) < PALETTE_ENTRIES)
        return index;
    if (index < 0)
        index = new_index(c, rule, colours, u, x, y);
    if (index < static_cast<int>(PALETTE_ENTRIES))
        return index;
    m.left = m.pixels++ == 0 ? x : m.left;
    m.right = x;
    return index - static_cast<int>(PALETTE_ENTRIES);
}

// Turns one row of colours into indices with the template's row beside
// it: a pixel that was not edited keeps its index, even where the palette
// holds its colour more than once.
template <bool Near>
static void match_row_by_template(const std::uint32_t *row, std::int32_t held,
                                  const unsigned char *tpl_row, const Palette tpl_palette,
                                  PaletteRule rule, ColourIndex &colours, Unmatched &u,
                                  std::int32_t y, unsigned char *out)
{
    const std::uint16_t *const table = Near ? colours.near : colours.slots;
    RowMapped m = {0, 0, 0};
    for (std::int32_t x = 0; x < held; ++x) {
        const std::uint32_t c = row[x];
        if (tpl_palette[tpl_row[x]] == c)
            out[x] = tpl_row[x];
        else
            out[x] = static_cast<unsigned char>(
                index_of<Near>(table, c, rule, colours, u, x, y, m));
    }
    add_row_mapped(u, m, y);
}

// Turns one row of colours, each the one `colour` gives for its column,
// into indices by colour alone.
template <bool Near, typename Colour>
static void match_row(Colour colour, std::int32_t held, PaletteRule rule, ColourIndex &colours,
                      Unmatched &u, std::int32_t y, unsigned char *out)
{
    const std::uint16_t *const table = Near ? colours.near : colours.slots;
    RowMapped m = {0, 0, 0};
    for (std::int32_t x = 0; x < held; ++x)
        out[x] = static_cast<unsigned char>(
            index_of<Near>(table, colour(x), rule, colours, u, x, y, m));
    add_row_mapped(u, m, y);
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

// Row r of the block, matched by the table `Near` names.
template <bool Near>
static void match_block_row(RowSource &rows, std::int32_t r, PaletteRule rule,
                            const Palette template_palette, const unsigned char *template_row,
                            ColourIndex &colours, Unmatched &unmatched)
{
    RowBlock &b = rows.block;
    unsigned char *out = b.indices + static_cast<std::size_t>(r) * rows.picture.size.width;
    const std::int32_t held = b.held[r];
    if (template_row == nullptr && rows.packed != nullptr) {
        // Blue, green and red, read four bytes at a time and the fourth
        // dropped: the unpacking and the matching are one step.
        const unsigned char *p = packed_row(rows, r);
        match_row<Near>([p](std::int32_t x) { return read_dword(p + 3 * x) & 0x00FFFFFF; },
                        held, rule, colours, unmatched, b.top + r, out);
    } else if (template_row == nullptr) {
        const std::uint32_t *row = row_colours(rows, r, out);
        match_row<Near>([row](std::int32_t x) { return row[x]; }, held, rule, colours,
                        unmatched, b.top + r, out);
    } else {
        match_row_by_template<Near>(row_colours(rows, r, out), held, template_row,
                                    template_palette, rule, colours, unmatched, b.top + r, out);
    }
}

void match_colours(RowSource &rows, PaletteRule rule, const Palette template_palette,
                   const unsigned char *template_rows, ColourIndex &colours, Unmatched &unmatched)
{
    RowBlock &b = rows.block;
    const std::size_t width = static_cast<std::size_t>(rows.picture.size.width);
    for (std::int32_t r = 0; r < b.rows; ++r) {
        const unsigned char *tpl_row = template_rows != nullptr ? template_rows + r * width
                                                                : nullptr;
        if (colours.near != nullptr)
            match_block_row<true>(rows, r, rule, template_palette, tpl_row, colours, unmatched);
        else
            match_block_row<false>(rows, r, rule, template_palette, tpl_row, colours, unmatched);
        // Pixels past `held` are index 0.
        unsigned char *out = b.indices + r * width;
        std::memset(out + b.held[r], 0, width - static_cast<std::size_t>(b.held[r]));
    }
}

