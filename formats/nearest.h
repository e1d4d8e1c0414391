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
// at all leaves every entry a candidate. Distances are compared as their
// squares, and of candidates at the same square the lowest index is
// chosen, so each colour's choice can be made once and cached.
//
// A photo brings millions of colours, each to be measured: the search
// passes over every candidate that cannot be the nearest (nearest.cpp),
// and a box of near colours that one entry is nearest to throughout takes
// it with no search at all (nearest_box.cpp).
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

// The colour's cone responses, from its linear sRGB: each of 0 to 1.
void cone_responses(std::uint32_t colour, double lms[3]);

// Oklab's two matrices: from linear sRGB to the cone responses, and from
// their cube roots to Oklab.
extern const double OKLAB_CONES[3][3];
extern const double OKLAB_FROM_ROOTS[3][3];

// A channel of 0 to 255 as linear light.
double linear_light(std::uint32_t channel);

// The same in two steps: the cube roots of the colour's cone responses,
// each of 0 to 1 and rising with each of its channels, then Oklab, a
// linear function of them.
void oklab_roots(std::uint32_t colour, double roots[3]);
Oklab oklab_from_roots(const double roots[3]);

// The square of the distance, which orders colours as the distance does
// and is what the search compares: of two candidates at the same square
// the lower entry is chosen.
inline double squared_distance(Oklab p, Oklab q)
{
    const double dl = p.l - q.l;
    const double da = p.a - q.a;
    const double db = p.b - q.b;
    return dl * dl + da * da + db * db;
}

double oklab_distance(Oklab p, Oklab q);

// Oklab space, as far as sRGB reaches into it, cut into cells: each cell
// keeps, once a colour in it is first looked for, the candidates that may
// be the nearest to some colour in it, a few of them, so that a photo's
// millions of colours are each measured against those alone.
const unsigned CELLS_L = 64;
const unsigned CELLS_AB = 32;
const unsigned CELLS = CELLS_L * CELLS_AB * CELLS_AB;
// The lists of the cells met, each its length and its entries: a photo
// meets some ten thousand cells, of a few candidates each. A colour whose
// cell is met once this is full is searched as one outside every cell is.
const unsigned CELL_LISTS_SIZE = 1u << 20;

// Boxes of 4 x 4 x 4 sRGB colours, those that share the high six bits of
// each channel: where one entry is the nearest to every colour of a box,
// found when its first colour is met, the box's other colours take it with
// no search at all. A photo's colours are some forty to each box it meets.
const unsigned BOXES = 1u << 18;

// A box whose colours have more than one nearest entry between them: each
// root of a cone response as a straight line of the response, within
// `error` in Oklab, which settles most of its colours, by the list of the
// cell the line gives, with no cube root at all.
const unsigned MIXED_BOXES = 32768;

struct MixedBox {
    double base[3], slope[3];
    double error;
};

struct NearestCells {
    // For each cell, 0 until it is met, then where its list starts in
    // `lists` + 1, or CELL_SEARCHED where it has none.
    std::uint32_t cell[CELLS];
    unsigned char lists[CELL_LISTS_SIZE];
    std::uint32_t used;
    // For each box, 0 until it is met; then its entry + 1 with above it a
    // distance that no colour of the box lies past from that entry, in
    // BOX_DISTANCE_UNITS rounded up; or BOX_MIXED, with above it its place
    // in `mixed` + 1, or 0 where it has none.
    std::uint32_t box[BOXES];
    MixedBox mixed[MIXED_BOXES];
    std::uint32_t mixed_used;
};

const std::uint32_t BOX_MIXED = 0xFFFF;
const double BOX_DISTANCE_UNITS = 8192;

const std::uint32_t CELL_SEARCHED = 0xFFFFFFFF;

// The palette in Oklab, and which of its entries may be chosen: the
// candidates also in the order of their L, so that a colour outside the
// cells is searched from its own L outwards, up to where L alone lies
// farther than the nearest found so far.
struct NearestPalette {
    Oklab lab[PALETTE_ENTRIES];
    bool candidate[PALETTE_ENTRIES];
    Oklab by_l[PALETTE_ENTRIES];          // the candidates, by L
    unsigned char entry[PALETTE_ENTRIES];  // the entry of each of them
    unsigned count;                        // candidates
    NearestCells *cells;  // taken at the first search; nullptr before, or
                          // where its memory could not be had
    bool cells_tried;
};

// Notes in used[] the indices of n pixels.
void mark_used(const unsigned char *pixels, std::size_t n, bool used[PALETTE_ENTRIES]);

// The palette's entries as candidates: those in used[], or every one when
// used[] holds none. Whatever started it keeps it until release_nearest.
void start_nearest(NearestPalette &nearest, const Palette palette,
                   const bool used[PALETTE_ENTRIES]);

// The cells and boxes, taken the first time they are asked for; nullptr
// where their memory cannot be had, and a search then goes without them.
NearestCells *take_cells(NearestPalette &nearest);

// Releases what the searches took.
void release_nearest(NearestPalette &nearest);

// The candidate nearest to the colour, the lowest index among those at
// the same squared distance, with its distance in *distance. The cell of
// the colour keeps its list for the colours after it.
unsigned nearest_entry(NearestPalette &nearest, std::uint32_t colour, double *distance);

// How far each cell's box is widened: a colour given a cell by a line
// within this of its own Oklab still lies in the widened box, and so may
// take the cell's list.
const double CELL_MARGIN = 5e-4;

// The list of the cell that holds `lab`, its length - 1 and its entries,
// rising; nullptr for a colour outside the cells, or where the lists'
// memory could not be had or is full.
const unsigned char *cell_list(NearestPalette &nearest, const Oklab &lab);

// The candidates that lie within `radius` of `lab`, or a little farther,
// into within[]: how many.
unsigned candidates_within(const NearestPalette &nearest, const Oklab &lab, double radius,
                           unsigned char within[PALETTE_ENTRIES]);

// The entry nearest_entry gives, by the colour's box where that is known
// to have one entry for all its colours, or by a line through its box
// that leaves the entry in no doubt: then *exact is false, and *distance
// a distance that the colour's own is not past.
unsigned nearest_in_box(NearestPalette &nearest, std::uint32_t colour, double *distance,
                        bool *exact);

// As nearest_entry, for a colour that counts only if it lies farther than
// `floor` from every candidate: false where one lies within it.
bool nearest_beyond(NearestPalette &nearest, std::uint32_t colour, double floor,
                    unsigned *entry, double *distance);

#endif
