// colours.h - finding a colour's index in a palette, for a picture that
// comes back from a BMP as colours rather than indices.
#ifndef TOLVANE_FORMATS_COLOURS_H
#define TOLVANE_FORMATS_COLOURS_H

#include <cstddef>
#include <cstdint>

#include "formats/picture.h"

// A pixel the input did not hold; it becomes index 0. Colours are 24-bit,
// so no colour has this value.
const std::uint32_t NO_COLOUR = 0xFF000000u;

// Up to 256 colours, each with the lowest index that has it. Sixteen times
// as many slots as colours makes nearly every search a single look, which
// matters once for each pixel of a true colour picture.
const std::size_t COLOUR_SLOTS = 16 * PALETTE_ENTRIES;
struct ColourIndex {
    std::uint32_t colour[COLOUR_SLOTS];  // NO_COLOUR where a slot is free
    unsigned char index[COLOUR_SLOTS];
    unsigned count;                      // colours held
};

void clear_colours(ColourIndex &colours);

// Every colour of the first `entries` entries of the palette, with the
// lowest index that has it.
void index_palette(const Palette palette, std::size_t entries, ColourIndex &colours);

inline std::size_t colour_slot(std::uint32_t colour)
{
    // Neighbouring colours are common in one picture; the multiply spreads
    // them over the slots.
    return (colour * 2654435761u) >> 20 & (COLOUR_SLOTS - 1);
}

// The lowest index holding `colour`, or -1. Inline: it runs once for each
// pixel of a true colour picture.
inline int find_colour(const ColourIndex &colours, std::uint32_t colour)
{
    for (std::size_t s = colour_slot(colour);; s = (s + 1) & (COLOUR_SLOTS - 1)) {
        if (colours.colour[s] == colour)
            return colours.index[s];
        if (colours.colour[s] == NO_COLOUR)
            return -1;
    }
}

// Gives `colour` the next free index, count, which must be below 256.
void add_colour(ColourIndex &colours, std::uint32_t colour);

// A set of any of the 2^24 colours, to count the distinct ones: 2 MiB,
// taken only once a picture has a colour it needs counting for.
struct ColourSet {
    unsigned char *bits;
    std::uint64_t count;
};

void start_colour_set(ColourSet &set);
// Adds the colour; false when the memory for the set cannot be had.
bool add_to_set(ColourSet &set, std::uint32_t colour);
void release_colour_set(ColourSet &set);

#endif
