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
//
// The colours a palette lacks, mapped to their nearest entries, go to a
// second table of all 2^24, taken when the first of them is met, whose
// order keeps near colours together: blocks of 8 x 8 x 8 colours that
// share the high five bits of each channel. A photo brings millions of
// colours, each near the last; in the first table they would scatter its
// reads over all of its pages, in this one they fall in a few blocks. Once
// it is taken it holds the palette's colours too, so that each pixel still
// takes one look.
struct ColourIndex {
    std::uint16_t *slots;  // for each colour, its index + 1, or 0
    std::uint16_t *near;   // nullptr, or in the order of near_slot, for
                           // each colour its index + 1; for one the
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

// The colour's place in the second table: its block from the high five
// bits of red, green and blue, and in the block from their low three,
// each channel's share looked up.
struct NearSlots {
    std::uint32_t red[256], green[256], blue[256];
};

constexpr NearSlots near_slots()
{
    NearSlots t = {};
    for (std::uint32_t v = 0; v < 256; ++v) {
        t.red[v] = (v >> 3) << 19 | (v & 7) << 6;
        t.green[v] = (v >> 3) << 14 | (v & 7) << 3;
        t.blue[v] = (v >> 3) << 9 | (v & 7);
    }
    return t;
}

constexpr NearSlots NEAR_SLOTS = near_slots();

inline std::uint32_t near_slot(std::uint32_t colour)
{
    return NEAR_SLOTS.red[colour >> 16 & 0xFF] | NEAR_SLOTS.green[colour >> 8 & 0xFF] |
           NEAR_SLOTS.blue[colour & 0xFF];
}

// The colour's lowest index, 256 + the entry that a colour the palette
// lacks was mapped to, or -1, by the second table, once it is taken.
inline int find_near(const ColourIndex &colours, std::uint32_t colour)
{
    return colours.near[near_slot(colour)] - 1;
}

// Gives the colour, which the table does not hold, the next free index,
// count, which must be below 256.
void add_colour(ColourIndex &colours, std::uint32_t colour);

// Keeps the entry that a colour the palette lacks is mapped to: in the
// second table, taken now if it is not yet, or where its memory cannot be
// had, in the first. keep_nearest is all but its most frequent step.
void keep_nearest(ColourIndex &colours, std::uint32_t colour, unsigned entry);

inline void cache_nearest(ColourIndex &colours, std::uint32_t colour, unsigned entry)
{
    if (colours.near != nullptr)
        colours.near[near_slot(colour)] = static_cast<std::uint16_t>(PALETTE_ENTRIES + 1 + entry);
    else
        keep_nearest(colours, colour, entry);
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
