// colours.cpp - colour lookups.
#include "formats/colours.h"

#include <cstdlib>

void clear_colours(ColourIndex &colours)
{
    for (std::size_t i = 0; i < COLOUR_SLOTS; ++i)
        colours.colour[i] = NO_COLOUR;
    colours.count = 0;
}

static void put_colour(ColourIndex &colours, std::uint32_t colour, unsigned index)
{
    std::size_t s = colour_slot(colour);
    while (colours.colour[s] != NO_COLOUR) {
        if (colours.colour[s] == colour)
            return;  // an earlier index has it already
        s = (s + 1) & (COLOUR_SLOTS - 1);
    }
    colours.colour[s] = colour;
    colours.index[s] = static_cast<unsigned char>(index);
    ++colours.count;
}

void index_palette(const Palette palette, std::size_t entries, ColourIndex &colours)
{
    clear_colours(colours);
    for (std::size_t i = 0; i < entries; ++i)
        put_colour(colours, palette[i], static_cast<unsigned>(i));
}

void add_colour(ColourIndex &colours, std::uint32_t colour)
{
    put_colour(colours, colour, colours.count);
}

void start_colour_set(ColourSet &set)
{
    set.bits = nullptr;
    set.count = 0;
}

bool add_to_set(ColourSet &set, std::uint32_t colour)
{
    if (set.bits == nullptr) {
        set.bits = static_cast<unsigned char *>(std::calloc(1u << 21, 1));
        if (set.bits == nullptr)
            return false;
    }
    unsigned char &byte = set.bits[colour >> 3 & 0x1FFFFF];
    const unsigned char bit = static_cast<unsigned char>(1u << (colour & 7));
    if ((byte & bit) == 0) {
        byte |= bit;
        ++set.count;
    }
    return true;
}

void release_colour_set(ColourSet &set)
{
    std::free(set.bits);
    set.bits = nullptr;
}
