// colours.cpp - colour lookups.
#include "formats/colours.h"

#include <cstdlib>

// Finds a colour's palette index by direct lookup in tables with one slot for each 24-bit colour,
// where 0 means empty and so indices are stored plus one. The first table must be taken here
// before colours are put in; keep_nearest takes the second on first need. The colour set is
// separate: a bitmap with a running count.
bool start_colours(ColourIndex &colours)
{
    // calloc takes memory this large straight from the system, which gives
    // it zeroed and untouched.
    colours.slots = static_cast<std::uint16_t *>(std::calloc(1u << 24, sizeof(std::uint16_t)));
    colours.near = nullptr;
    colours.count = 0;
    return colours.slots != nullptr;
}

void release_colours(ColourIndex &colours)
{
    std::free(colours.slots);
    std::free(colours.near);
    colours.slots = nullptr;
    colours.near = nullptr;
}

void index_palette(const Palette palette, ColourIndex &colours)
{
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
        std::uint16_t &slot = colours.slots[palette[i] & 0xFFFFFF];
        // The first entry to claim a slot keeps it: if entries 3 and 9 share a colour, the slot
        // holds 4.
        if (slot == 0)
            slot = static_cast<std::uint16_t>(i + 1);
        colours.colours[i] = palette[i];
    }
    colours.count = PALETTE_ENTRIES;
}

// Fills only the first table, so colours must be added before the second is taken, which copies
// those held at that time.
void add_colour(ColourIndex &colours, std::uint32_t colour)
{
    colours.slots[colour & 0xFFFFFF] = static_cast<std::uint16_t>(colours.count + 1);
    colours.colours[colours.count++] = colour;
}

// The second table, holding the colours of the first.
static void start_near(ColourIndex &colours)
{
    colours.near = static_cast<std::uint16_t *>(std::calloc(1u << 24, sizeof(std::uint16_t)));
    if (colours.near == nullptr)
        return;
    for (unsigned i = 0; i < colours.count; ++i) {
        std::uint16_t &slot = colours.near[near_slot(colours.colours[i])];
        if (slot == 0)
            slot = static_cast<std::uint16_t>(i + 1);
    }
}

void keep_nearest(ColourIndex &colours, std::uint32_t colour, unsigned entry)
{
    if (colours.near == nullptr)
        start_near(colours);
    // Palette slots hold 1 to 256, so mapped ones start at 257: entry 5 is stored as 262, which
    // find_near returns as 261, or 256 + 5.
    const std::uint16_t slot = static_cast<std::uint16_t>(PALETTE_ENTRIES + 1 + entry);
    if (colours.near != nullptr)
        colours.near[near_slot(colour)] = slot;
    else
        colours.slots[colour & 0xFFFFFF] = slot;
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
    // One bit per colour: colour 10 is bit 2 of byte 1. The mask drops the top byte.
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
