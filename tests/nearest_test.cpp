// nearest_test.cpp - the nearest palette entry: Oklab against published
// and hand-worked values, and which entries may be chosen.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "formats/colours.h"
#include "formats/nearest.h"

namespace {

TEST(Oklab, TakesSrgbColoursToThePublishedValues)
{
    // Bjorn Ottosson's own table gives sRGB red, green and blue; white is
    // L = 1 and black 0, both with no hue.
    const struct {
        std::uint32_t colour;
        Oklab lab;
    } cases[] = {
        {0xFFFFFF, {1.000, 0.000, 0.000}},     {0x000000, {0.000, 0.000, 0.000}},
        {0xFF0000, {0.62796, 0.22486, 0.12585}}, {0x00FF00, {0.86644, -0.23389, 0.17950}},
        {0x0000FF, {0.45201, -0.03246, -0.31153}},
        // 0x80 is 0.21586 in linear light, whose cube root is 0.59987.
        {0x808080, {0.59987, 0.000, 0.000}},
        // Channels of 10/255 and below lie on the transfer curve's straight part,
        // c / 12.92: 0x05 is 0.0015176 in linear light, whose cube root is 0.11492, and
        // 0x01 is 0.00030353, whose cube root is 0.06720. The curve's power part would
        // give 0.12012 and 0.09945.
        {0x050505, {0.11492, 0.000, 0.000}},
        {0x010101, {0.06720, 0.000, 0.000}},
    };
    for (const auto &c : cases) {
        const Oklab lab = oklab_of(c.colour);
        EXPECT_NEAR(lab.l, c.lab.l, 5e-5) << std::hex << c.colour;
        EXPECT_NEAR(lab.a, c.lab.a, 5e-5) << std::hex << c.colour;
        EXPECT_NEAR(lab.b, c.lab.b, 5e-5) << std::hex << c.colour;
    }
    // From red to black: sqrt(0.62796^2 + 0.22486^2 + 0.12585^2).
    EXPECT_NEAR(oklab_distance(oklab_of(0xFF0000), oklab_of(0x000000)), 0.67877, 5e-5);
    EXPECT_NEAR(oklab_distance(oklab_of(0x808080), oklab_of(0xFFFFFF)), 0.40013, 5e-5);
    EXPECT_EQ(oklab_distance(oklab_of(0x123456), oklab_of(0x123456)), 0.0);
}

struct Candidates {
    const char *label;
    std::vector<unsigned char> pixels;  // the template's
    std::uint32_t colour;
    unsigned entry;
};

TEST(NearestEntry, ChoosesAmongTheUsedEntriesTheLowestOfTheNearest)
{
    // 1 and 3 hold one white; 4 a near white that no pixel uses; the rest
    // are a dark blue far from everything asked for.
    Palette palette;
    for (std::uint32_t &entry : palette)
        entry = 0x000040;
    palette[0] = 0x000000;
    palette[1] = 0xFFFFFF;
    palette[2] = 0xCC0000;
    palette[3] = 0xFFFFFF;
    palette[4] = 0xF0F0F0;
    const Candidates cases[] = {
        {"a tie goes to the lower index", {0, 1, 2, 3}, 0xE8E8E8, 1},
        {"only the higher of two alike is used", {0, 2, 3}, 0xE8E8E8, 3},
        {"an unused entry is never chosen, however near", {0, 1, 2, 3}, 0xF0F0F0, 1},
        {"used, the near white is chosen", {0, 1, 4}, 0xE8E8E8, 4},
        {"no pixel at all makes every entry a candidate", {}, 0xE8E8E8, 4},
        {"the one used entry takes every colour", {2}, 0xFFFFFF, 2},
        {"dark red is nearer red than black", {0, 1, 2}, 0x801010, 2},
    };
    for (const Candidates &c : cases) {
        bool used[PALETTE_ENTRIES] = {};
        mark_used(c.pixels.data(), c.pixels.size(), used);
        NearestPalette nearest;
        start_nearest(nearest, palette, used);
        double distance = -1;
        EXPECT_EQ(nearest_entry(nearest, c.colour, &distance), c.entry) << c.label;
        EXPECT_NEAR(distance, oklab_distance(oklab_of(c.colour), oklab_of(palette[c.entry])), 1e-12)
            << c.label;
        release_nearest(nearest);
    }
}

// The nearest by its definition: every candidate measured, the lowest
// entry among those at the least squared distance.
unsigned every_candidate(const NearestPalette &nearest, std::uint32_t colour, double *square)
{
    const Oklab lab = oklab_of(colour);
    unsigned best = PALETTE_ENTRIES;
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        const double d = squared_distance(lab, nearest.lab[i]);
        if (nearest.candidate[i] && (best == PALETTE_ENTRIES || d < *square)) {
            best = i;
            *square = d;
        }
    }
    return best;
}

std::uint32_t next_random(std::uint32_t &seed)
{
    seed = seed * 1103515245 + 12345;
    return seed >> 8 & 0xFFFFFF;
}

struct Searched {
    const char *label;
    // The palette and the entries its template shows, from a seed.
    void (*make)(std::uint32_t seed, Palette palette, bool used[PALETTE_ENTRIES]);
};

void scattered(std::uint32_t seed, Palette palette, bool used[PALETTE_ENTRIES])
{
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        palette[i] = next_random(seed);
        used[i] = true;
    }
}

// Each colour at two entries: every search meets ties, which the lower
// entry must win.
void each_twice(std::uint32_t seed, Palette palette, bool used[PALETTE_ENTRIES])
{
    for (unsigned i = 0; i < PALETTE_ENTRIES / 2; ++i) {
        palette[i] = palette[i + 128] = next_random(seed);
        used[i] = used[i + 128] = true;
    }
}

// Greys and a few colours, of which the template shows one entry in five.
void few_shown(std::uint32_t seed, Palette palette, bool used[PALETTE_ENTRIES])
{
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        palette[i] = i % 3 == 0 ? next_random(seed) : i * 0x010101;
        used[i] = i % 5 == 1;
    }
}

TEST(NearestEntry, GivesWhatMeasuringEveryCandidateGives)
{
    // The cells, the boxes and the search by L each pass candidates over;
    // none may pass over the nearest, or change a tie. Colours strewn over
    // all of sRGB, then every colour of a corner of it in a box's order,
    // where boxes are met again and again.
    const Searched palettes[] = {{"scattered", scattered}, {"each colour twice", each_twice},
                                 {"one entry in five shown", few_shown}};
    for (const Searched &p : palettes) {
        Palette palette;
        bool used[PALETTE_ENTRIES];
        p.make(7, palette, used);
        NearestPalette nearest;
        start_nearest(nearest, palette, used);
        std::vector<std::uint32_t> colours;
        for (std::uint32_t c = 0; c < 1u << 24; c += 251)
            colours.push_back(c);
        for (std::uint32_t r = 96; r < 128; ++r)
            for (std::uint32_t g = 40; g < 72; ++g)
                for (std::uint32_t b = 200; b < 232; ++b)
                    colours.push_back(r << 16 | g << 8 | b);
        unsigned wrong = 0;
        for (std::uint32_t c : colours) {
            double square = 0;
            const unsigned want = every_candidate(nearest, c, &square);
            double d = -1;
            bool exact = false;
            const unsigned boxed = nearest_in_box(nearest, c, &d, &exact);
            wrong += boxed != want || (exact ? d != std::sqrt(square) : d < std::sqrt(square));
            wrong += nearest_entry(nearest, c, &d) != want || d != std::sqrt(square);
        }
        EXPECT_EQ(wrong, 0u) << p.label;
        release_nearest(nearest);
    }
}

TEST(NearSlot, GivesEveryColourASlotOfItsOwn)
{
    // The second table's order: two colours at one slot would take each
    // other's entries.
    std::vector<bool> taken(1u << 24, false);
    unsigned twice = 0;
    for (std::uint32_t c = 0; c < 1u << 24; ++c) {
        const std::uint32_t slot = near_slot(c);
        twice += slot >= 1u << 24 || taken[slot];
        if (slot < 1u << 24)
            taken[slot] = true;
    }
    EXPECT_EQ(twice, 0u);
    // Colours that differ in the low three bits of each channel alone
    // share a block of 512 slots.
    EXPECT_EQ(near_slot(0x102030) >> 9, near_slot(0x172737) >> 9);
}

}  // namespace
