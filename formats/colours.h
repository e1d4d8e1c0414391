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

// Up to 256 colours, each with the lowest index that has it. Twice as many
// slots as colours keeps every search short.
const std::size_t COLOUR_SLOTS = 2 * PALETTE_ENTRIES;
struct ColourIndex {
    std::uint32_t colour[COLOUR_SLOTS];  // NO_COLOUR where a slot is free
    unsigned char index[COLOUR_SLOTS];
    unsigned count;                      // colours held
};

void clear_colours(ColourIndex &colours);

// Every colour of the first `entries` entries of the palette, with the
// lowest index that has it.
void index_palette(const Palette palette, std::size_t entries, ColourIndex &colours);

// The lowest index holding `colour`, or -1.
int find_colour(const ColourIndex &colours, std::uint32_t colour);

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
