// nearest_test.cpp - the nearest palette entry: Oklab against published
// and hand-worked values, and which entries may be chosen.
#include <vector>

#include <gtest/gtest.h>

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
    }
}

}  // namespace
