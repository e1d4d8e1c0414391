// palette_rule_test.cpp - how a BMP coming back meets the template's
// palette: the rule chosen from its table and the indices it uses, and the
// matching of its colours to indices.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "formats/bmp_read.h"
#include "formats/bmp_rows.h"
#include "formats/colours.h"
#include "formats/palette_rule.h"
#include "support.h"

namespace {

// The template's palette: the test palette, so that a table that keeps
// its entries agrees with it.
void template_palette(Palette palette)
{
    const std::vector<std::uint32_t> entries = palette_entries(test_palette());
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i)
        palette[i] = entries[i];
}

struct IndexedCase {
    const char *label;
    std::vector<std::uint32_t> table;  // the BMP's colour table
    std::vector<int> used;             // the indices its pixels use
    // Stays false for a shortened table even when its entries match, since the pixels must then be
    // read to learn whether they use an index past its end.
    bool agrees;                       // tables_agree: no pixel need be read
    // When false, the picture is refused and the rule is not checked.
    bool taken;                        // choose_indexed_rule gives a rule
    PaletteRule rule;
    // The index used past the end of the table, or -1 if there is none.
    int beyond;
    bool match_lacking = false;        // unmatched = nearest
};

TEST(PaletteRule, ChosenFromTheTableAndTheIndicesUsed)
{
    Palette tpl;
    template_palette(tpl);
    const std::vector<std::uint32_t> full(tpl, tpl + PALETTE_ENTRIES);
    std::vector<std::uint32_t> shortened(full.begin(), full.begin() + 16);
    // Entry i holds the template's colour 15 - i, so the colours are all there but under other
    // numbers.
    std::vector<std::uint32_t> renumbered(shortened.rbegin(), shortened.rend());
    std::vector<std::uint32_t> recoloured = shortened;
    // Only entry 4 differs, so the outcome turns on whether a pixel uses index 4.
    recoloured[4] = 0x123456;
    std::vector<std::uint32_t> four_renumbered = {tpl[3], tpl[2], tpl[1], tpl[0]};
    // An index past the table has no colour to look up, so it is refused wherever colours must be
    // mapped, as with index 9 over four entries. KEEP_OWN copies indices as they are, so there
    // index 7 is taken, though it is still reported in beyond.
    const IndexedCase cases[] = {
        {"the tables agree", full, {0, 1, 255}, true, true, KEEP_TEMPLATE, -1},
        {"a shortened table that agrees", shortened, {0, 5, 15}, false, true, KEEP_TEMPLATE, -1},
        {"an entry that differs but is never used", recoloured, {0, 5, 15}, false, true,
         KEEP_TEMPLATE, -1},
        {"a renumbered table", renumbered, {0, 5, 15}, false, true, MAP_TO_TEMPLATE, -1},
        {"a colour the template lacks", recoloured, {0, 4}, false, true, KEEP_OWN, -1},
        {"an index past the table, the rest in the palette", four_renumbered, {0, 3, 9}, false,
         false, KEEP_OWN, 9},
        {"an index past the table and a colour the template lacks", {0x123456, tpl[1]}, {0, 1, 7},
         false, true, KEEP_OWN, 7},
        // Where the game's palette is to be kept, a colour it lacks is
        // matched, and so is refused past the table.
        {"a colour the template lacks, to be kept", recoloured, {0, 4}, false, true,
         MAP_TO_TEMPLATE, -1, true},
        {"an unused colour the template lacks, to be kept", recoloured, {0, 5}, false, true,
         KEEP_TEMPLATE, -1, true},
        {"an index past the table and a colour the template lacks, to be kept",
         {0x123456, tpl[1]}, {0, 1, 7}, false, false, KEEP_OWN, 7, true},
    };
    for (const IndexedCase &c : cases) {
        SCOPED_TRACE(c.label);
        PictureInfo info;
        std::memset(&info, 0, sizeof info);
        info.indexed = true;
        info.bits = 8;
        info.colours = static_cast<std::uint32_t>(c.table.size());
        for (std::size_t i = 0; i < c.table.size(); ++i)
            info.table[i] = c.table[i];
        bool used[PALETTE_ENTRIES] = {false};
        for (int i : c.used)
            used[i] = true;
        EXPECT_EQ(tables_agree(info, tpl), c.agrees);
        // Both start at values that no case expects, so a result left unset shows up as a failure.
        PaletteRule rule = FIRST_SEEN;
        int beyond = -2;
        EXPECT_EQ(choose_indexed_rule(info, tpl, used, c.match_lacking, &rule, &beyond), c.taken);
        if (c.taken) {
            EXPECT_EQ(rule, c.rule);
        }
        EXPECT_EQ(beyond, c.beyond);
    }
    EXPECT_EQ(choose_colour_rule(true), MAP_TO_TEMPLATE);
    EXPECT_EQ(choose_colour_rule(false), FIRST_SEEN);
}

// A true colour or indexed BMP read as the way back reads it, one block.
struct Read {
    // The source is given a pointer into these bytes, so they are kept here beside it for as long
    // as rows are read.
    Bytes bmp;
    BmpInfo info;
    Source source;
    RowSource rows;
};

// The ASSERT macros need a function returning void, and a failure leaves only this function, not
// the test that called it. A Read may be filled again once match() has released its rows.
void read_block(Read &r, const BmpFields &fields)
{
    r.bmp = make_bmp(fields);
    const Result header = read_bmp_header(r.bmp.data(), r.bmp.size(), r.bmp.size(), r.info);
    ASSERT_TRUE(succeeded(header)) << header.reason;
    r.source = memory_source(r.bmp.data(), r.bmp.size());
    ASSERT_TRUE(open_bmp_rows(r.rows, r.source, r.info));
    // One call is made, so test pictures must be small enough to fit whole in the first block,
    // from which match() copies every pixel.
    ASSERT_EQ(next_rows(r.rows), BLOCK_READY);
}

BmpFields rgb_of(const std::vector<std::uint32_t> &colours, std::int32_t width)
{
    BmpFields f;
    f.width = width;
    // The division drops a remainder, so the number of colours must be a multiple of the width:
    // six colours at width 3 make two rows.
    f.height = static_cast<std::int32_t>(colours.size()) / width;
    f.bits = 24;
    f.pixels = pack_colours(colours, f.width, f.height, 24);
    return f;
}

struct Matched {
    Bytes indices;
    // Still held when match() returns; the caller passes it to release_unmatched.
    Unmatched unmatched;
    unsigned count;
};

// Every entry of the palette as a candidate, as for a template that shows
// no pixel; the count of calls in *context.
const std::uint32_t *candidate_palette = nullptr;
bool every_entry(void *context, NearestPalette &nearest)
{
    ++*static_cast<int *>(context);
    // With no entry marked as used, start_nearest takes all of them as candidates.
    const bool used[PALETTE_ENTRIES] = {false};
    // The storage outlasts a single match, so whatever an earlier call started in it is released
    // before it is started again.
    release_nearest(nearest);
    start_nearest(nearest, candidate_palette, used);
    return true;
}

NearestPalette candidate_storage;
int candidate_starts = 0;

// Runs one block through match_colours and copies out what the tests look at. The order matters:
// the colour index and the candidates must be ready before matching, and the indices and the count
// must be taken before their owners are released.
Matched match(Read &r, PaletteRule rule, const Palette tpl, const unsigned char *tpl_rows,
              bool map = false)
{
    ColourIndex colours = {};
    EXPECT_TRUE(start_colours(colours));
    // Mapping looks colours up in the template's palette, so that is entered first. Under
    // FIRST_SEEN the index starts empty and is filled as colours are met.
    if (rule == MAP_TO_TEMPLATE)
        index_palette(tpl, colours);
    Matched m;
    // every_entry reads the palette through this pointer during match_colours, so it must be set
    // before that call.
    candidate_palette = tpl;
    candidate_starts = 0;
    // Without storage no distances are measured, so under FIRST_SEEN the list of worst colours
    // stays empty.
    const Candidates candidates = {rule == MAP_TO_TEMPLATE ? &candidate_storage : nullptr,
                                   every_entry, &candidate_starts, false, false};
    start_unmatched(m.unmatched, candidates, map);
    match_colours(r.rows, rule, tpl, tpl_rows, colours, m.unmatched);
    // The width is widened before multiplying, so the product is not worked out in 32 bits.
    const std::size_t n = static_cast<std::size_t>(r.info.size.width) * r.info.size.height;
    m.indices.assign(r.rows.block.indices, r.rows.block.indices + n);
    m.count = colours.count;
    release_colours(colours);
    release_rows(r.rows);
    return m;
}

TEST(ColourMatching, AColourHeldTwiceKeepsTheIndexItHadWhereUnedited)
{
    Palette tpl;
    template_palette(tpl);
    // Two entries now share one colour, so the colour alone no longer tells which index a pixel
    // had.
    tpl[200] = tpl[7];
    // Where the template had 200, the colour of 7 and 200 stays 200; where
    // it had 1, the same colour drawn anew takes the lowest index, 7.
    const unsigned char before[] = {7, 200, 1, 200, 3, 4};
    const std::vector<std::uint32_t> colours = {tpl[7], tpl[7], tpl[7], tpl[200], tpl[9], tpl[4]};
    Read r;
    read_block(r, rgb_of(colours, 3));
    Matched with_rows = match(r, MAP_TO_TEMPLATE, tpl, before);
    EXPECT_EQ(with_rows.indices, (Bytes{7, 200, 7, 200, 9, 4}));
    EXPECT_FALSE(has_unmatched(with_rows.unmatched));
    release_unmatched(with_rows.unmatched);

    // match() released the rows, so the same picture is read afresh.
    read_block(r, rgb_of(colours, 3));
    Matched without = match(r, MAP_TO_TEMPLATE, tpl, nullptr);
    // With no template rows to consult, each pixel of the shared colour takes the lowest index, 7,
    // even where 200 was before.
    EXPECT_EQ(without.indices, (Bytes{7, 7, 7, 7, 9, 4}));
    release_unmatched(without.unmatched);
}

TEST(ColourMatching, NotesColoursThePaletteLacksAndWhereTheFirstIs)
{
    Palette tpl;
    template_palette(tpl);
    const std::vector<std::uint32_t> colours = {tpl[1], tpl[2], 0xABCDEF, tpl[3], 0x123456,
                                                0xABCDEF};
    Read r;
    read_block(r, rgb_of(colours, 3));
    Matched m = match(r, MAP_TO_TEMPLATE, tpl, nullptr);
    // A pixel whose colour is lacking is given 0, which is also a real index; only the unmatched
    // record tells the two apart.
    EXPECT_EQ(m.indices, (Bytes{1, 2, 0, 3, 0, 0}));
    EXPECT_TRUE(has_unmatched(m.unmatched));
    // 0xABCDEF is met twice and 0x123456 once, so there are two colours but three pixels.
    EXPECT_EQ(m.unmatched.colours.count, 2u);
    EXPECT_EQ(m.unmatched.pixels, 3u);
    EXPECT_EQ(m.unmatched.worst_count, 2u);
    // The list is ordered by distance, not by when a colour was met, so the colour is looked for
    // in both places.
    const LackingColour &first = m.unmatched.worst[0].seen.colour == 0xABCDEFu
                                     ? m.unmatched.worst[0] : m.unmatched.worst[1];
    EXPECT_EQ(first.seen.colour, 0xABCDEFu);
    // At width 3 the third colour lies at x 2, y 0. Meeting it again at x 2, y 1 must not move the
    // place noted.
    EXPECT_EQ(first.seen.x, 2);
    EXPECT_EQ(first.seen.y, 0);
    release_unmatched(m.unmatched);
}

// A refusal names the colours farthest from the palette, however they
// come: each is measured where it is first met, the farthest first, and
// of two at one distance the first met first.
TEST(ColourMatching, KeepsTheFarthestColoursTheRefusalNames)
{
    Palette tpl;
    // Black fills entry 0 and everything from 3 up, so a colour nearest black must be given entry
    // 0, the lowest.
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i)
        tpl[i] = 0x000000;
    tpl[1] = 0xFFFFFF;
    tpl[2] = 0x808080;
    // Greys between the entries, the nearest first, one of them twice.
    const std::vector<std::uint32_t> colours = {0x7F7F7F, 0x818181, 0x404040, 0x101010, 0xF0F0F0,
                                                0x505050, 0x404040, 0xC0C0C0, 0x606060};
    Read r;
    read_block(r, rgb_of(colours, 9));
    Matched m = match(r, MAP_TO_TEMPLATE, tpl, nullptr);
    // The candidates are set up at the first lacking colour and then serve the other seven.
    EXPECT_EQ(candidate_starts, 1);
    EXPECT_EQ(m.unmatched.colours.count, 8u);
    // Only three of the eight are kept. In Oklab 0x404040 lies about 0.228 from 0x808080, 0xC0C0C0
    // about 0.192 from white and 0x101010 about 0.173 from black; 0x505050, at about 0.169, just
    // misses.
    ASSERT_EQ(m.unmatched.worst_count, 3u);
    std::vector<std::pair<double, std::size_t>> by_distance;
    NearestPalette all;
    const bool none[PALETTE_ENTRIES] = {false};
    // The expected order is worked out apart from the matcher, over the same palette and with the
    // same candidates.
    start_nearest(all, tpl, none);
    for (std::size_t x = 0; x < colours.size(); ++x) {
        // Position 6 repeats the colour at position 2, and only the first meeting counts.
        if (colours[x] == 0x404040 && x == 6)
            continue;  // met before
        double d = 0;
        nearest_entry(all, colours[x], &d);
        // The distance is negated so that an ascending sort puts the farthest first.
        by_distance.push_back({-d, x});
    }
    // A stable sort leaves colours at equal distances in the order they were met, which is the tie
    // rule being checked.
    std::stable_sort(by_distance.begin(), by_distance.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::size_t x = by_distance[i].second;
        EXPECT_EQ(m.unmatched.worst[i].seen.colour, colours[x]);
        // The picture is a single row, so a colour's place in the list is its x.
        EXPECT_EQ(m.unmatched.worst[i].seen.x, static_cast<std::int32_t>(x));
        double d = 0;
        EXPECT_EQ(m.unmatched.worst[i].entry, nearest_entry(all, colours[x], &d));
        EXPECT_DOUBLE_EQ(m.unmatched.worst[i].distance, d);
    }
    release_nearest(all);
    // Guards the test itself: if all the distances were equal, the order checked above would prove
    // nothing.
    EXPECT_GT(m.unmatched.worst[0].distance, m.unmatched.worst[2].distance);
    release_unmatched(m.unmatched);

    // A picture whose colours the palette holds never reads the template
    // for candidates.
    read_block(r, rgb_of({tpl[0], tpl[1], tpl[2]}, 3));
    Matched held = match(r, MAP_TO_TEMPLATE, tpl, nullptr);
    EXPECT_EQ(candidate_starts, 0);
    release_unmatched(held.unmatched);
}

TEST(ColourMatching, FirstSeenNumbersColoursInTheOrderTheyCome)
{
    Palette none = {0};
    const std::vector<std::uint32_t> colours = {0x30, 0x10, 0x30, 0x20, 0x10, 0x40};
    Read r;
    read_block(r, rgb_of(colours, 3));
    Matched m = match(r, FIRST_SEEN, none, nullptr);
    // 0x30 is met first and becomes 0, 0x10 becomes 1, 0x20 becomes 2 and 0x40 becomes 3; a colour
    // met again keeps its number.
    EXPECT_EQ(m.indices, (Bytes{0, 1, 0, 2, 1, 3}));
    EXPECT_EQ(m.count, 4u);
    EXPECT_FALSE(has_unmatched(m.unmatched));
    release_unmatched(m.unmatched);

    // The 257th colour has no index left.
    std::vector<std::uint32_t> many;
    // The factor is odd, so its multiples stay different even when cut to 24 bits, and the row
    // holds 258 distinct colours, two more than there are indices.
    for (std::uint32_t i = 0; i < 258; ++i)
        many.push_back(i * 0x010203);
    read_block(r, rgb_of(many, 258));
    Matched full = match(r, FIRST_SEEN, none, nullptr);
    EXPECT_EQ(full.count, 256u);
    EXPECT_EQ(full.unmatched.colours.count, 2u);
    EXPECT_EQ(full.unmatched.left, 256);
    EXPECT_EQ(full.unmatched.worst_count, 0u);
    EXPECT_EQ(full.indices[255], 255);
    // The 257th colour gets 0, the number of the first colour, so the indices alone do not show
    // that it was left out.
    EXPECT_EQ(full.indices[256], 0);
    release_unmatched(full.unmatched);
}

TEST(ColourMatching, MapsARenumberedPictureByTheColoursOfItsIndices)
{
    Palette tpl;
    template_palette(tpl);
    BmpFields f;
    f.width = 4;
    f.height = 1;
    // Pixel value i stands for the template's colour 3 - i, so mapping by colour turns 0, 1, 2, 3
    // into 3, 2, 1, 0. Copying the numbers would give the wrong colours.
    f.table = {tpl[3], tpl[2], tpl[1], tpl[0]};
    f.pixels = pack_indices({0, 1, 2, 3}, 4, 1, 8);
    Read r;
    read_block(r, f);
    Matched m = match(r, MAP_TO_TEMPLATE, tpl, nullptr);
    EXPECT_EQ(m.indices, (Bytes{3, 2, 1, 0}));
    release_unmatched(m.unmatched);
}

TEST(PaletteRule, StartsTheHeaderWithThePaletteTheRuleKeeps)
{
    Palette tpl;
    template_palette(tpl);
    PictureInfo info;
    std::memset(&info, 0, sizeof info);
    // Only entry 0 is set and info.colours stays 0, so KEEP_OWN must take the table as it stands,
    // and entry 255 comes out as 0.
    info.table[0] = 0x0A0B0C;
    const struct {
        PaletteRule rule;
        std::uint32_t first;
    } cases[] = {{KEEP_TEMPLATE, tpl[0]}, {MAP_TO_TEMPLATE, tpl[0]}, {KEEP_OWN, 0x0A0B0C},
                 {FIRST_SEEN, 0}};
    for (const auto &c : cases) {
        Palette palette;
        // The fill differs from every expected value, so an entry that starting_palette leaves
        // unwritten is noticed. FIRST_SEEN must clear the palette too, although its colours are
        // not known yet.
        std::memset(palette, 0xEE, sizeof palette);
        starting_palette(c.rule, info, tpl, palette);
        EXPECT_EQ(palette[0], c.first) << "rule " << c.rule;
        EXPECT_EQ(palette[255], c.rule == KEEP_TEMPLATE || c.rule == MAP_TO_TEMPLATE ? tpl[255] : 0u);
    }
}

}  // namespace
