// nearest.h - the nearest palette entry to a colour the palette lacks, for
// a picture whose edit brought blended colours (antialiased text) that the
// game's palette does not hold.
//
// Nearness is measured in Oklab, where equal distances look about equally
// different: each sRGB channel is made linear, the three are taken to
// Oklab with Bjorn Ottosson's matrices, and the distance is the Euclidean
// one, all in double precision. There is no dithering: every pixel of a
// colour goes to the same entry.
//
// Only the entries that the template's own pixels show are candidates, so
// that entries a game keeps for other uses (reserved, animated, a key
// colour no pixel shows) are never chosen; a template that shows no pixel
// at all leaves every entry a candidate. Ties go to the lowest index, so
// each colour's choice can be made once and cached.
#ifndef TOLVANE_FORMATS_NEAREST_H
#define TOLVANE_FORMATS_NEAREST_H

#include <cstddef>
#include <cstdint>

#include "formats/picture.h"

struct Oklab {
    double l, a, b;
};

// The colour 0x00RRGGBB, an sRGB one, in Oklab.
Oklab oklab_of(std::uint32_t colour);

double oklab_distance(Oklab p, Oklab q);

// The palette in Oklab, and which of its entries may be chosen.
struct NearestPalette {
    Oklab lab[PALETTE_ENTRIES];
    bool candidate[PALETTE_ENTRIES];
};

// Notes in used[] the indices of n pixels.
void mark_used(const unsigned char *pixels, std::size_t n, bool used[PALETTE_ENTRIES]);

// The palette's entries as candidates: those in used[], or every one when
// used[] holds none.
void start_nearest(NearestPalette &nearest, const Palette palette,
                   const bool used[PALETTE_ENTRIES]);

// The candidate nearest to the colour, the lowest index among equals, with
// its distance in *distance.
unsigned nearest_entry(const NearestPalette &nearest, std::uint32_t colour, double *distance);

// As nearest_entry, for a colour that counts only if it lies farther than
// `floor` from every candidate: false as soon as one lies within it, which
// spares the rest of the search.
bool nearest_beyond(const NearestPalette &nearest, std::uint32_t colour, double floor,
                    unsigned *entry, double *distance);

#endif
