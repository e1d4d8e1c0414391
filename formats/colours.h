// colours.h - finding a colour's index in a palette, for a picture that
// comes back from a BMP as colours rather than indices.
#ifndef TOLVANE_FORMATS_COLOURS_H
#define TOLVANE_FORMATS_COLOURS_H

#include <cstddef>
#include <cstdint>

#include "formats/picture.h"

// Up to 256 colours, each with the lowest index that has it, found by a
// table of all 2^24 colours. Its 32 MiB are only address space: the pages
// of the few colours a palette holds are all that is ever touched, and one
// look for each pixel is what lets a true colour picture come back at
// nearly the speed of copying it.
struct ColourIndex {
    std::uint16_t *slots;  // for each colour, its index + 1; for one the
                           // palette lacks, the entry it is mapped to +
                           // 257; or 0
    Palette colours;       // the colours held, in the order of their indices
    unsigned count;        // colours held
};

// Takes the table, empty; false when the memory cannot be had.
bool start_colours(ColourIndex &colours);
void release_colours(ColourIndex &colours);

// Holds every colour of the palette, with the lowest index that has it.
void index_palette(const Palette palette, ColourIndex &colours);

// The lowest index holding the colour (0x00RRGGBB), 256 + the entry that
// a colour the palette lacks was mapped to, or -1.
inline int find_colour(const ColourIndex &colours, std::uint32_t colour)
{
    return colours.slots[colour & 0xFFFFFF] - 1;
}

// Gives the colour, which the table does not hold, the next free index,
// count, which must be below 256.
void add_colour(ColourIndex &colours, std::uint32_t colour);

// Keeps the entry that a colour the palette lacks is mapped to.
inline void cache_nearest(ColourIndex &colours, std::uint32_t colour, unsigned entry)
{
    colours.slots[colour & 0xFFFFFF] = static_cast<std::uint16_t>(PALETTE_ENTRIES + 1 + entry);
}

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
