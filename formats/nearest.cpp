// nearest.cpp - the nearest palette entry in Oklab.
#include "formats/nearest.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The sRGB transfer curve undone: a channel of 0 to 255 as linear light.
static double linear(std::uint32_t channel)
{
    const double c = channel / 255.0;
    // The curve is a straight line near black: channel 10 is 0.0392 and takes the division,
    // channel 11 is 0.0431 and takes the power.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Each channel's linear light, worked out once: a photo's millions of
// colours would otherwise take three powers each.
struct LinearTable {
    double of[256];
};

static LinearTable linear_table()
{
    LinearTable t;
    for (std::uint32_t c = 0; c < 256; ++c)
        t.of[c] = linear(c);
    return t;
}

const double OKLAB_CONES[3][3] = {{0.4122214708, 0.5363325363, 0.0514459929},
                                  {0.2119034982, 0.6806995451, 0.1073969566},
                                  {0.0883024619, 0.2817188376, 0.6299787005}};
const double OKLAB_FROM_ROOTS[3][3] = {{0.2104542553, 0.7936177850, -0.0040720468},
                                       {1.9779984951, -2.4285922050, 0.4505937099},
                                       {0.0259040371, 0.7827717662, -0.8086757660}};

double linear_light(std::uint32_t channel)
{
    static const LinearTable table = linear_table();
    return table.of[channel & 0xFF];
}

void cone_responses(std::uint32_t colour, double lms[3])
{
    const double r = linear_light(colour >> 16);
    const double g = linear_light(colour >> 8);
    const double b = linear_light(colour);
    for (int i = 0; i < 3; ++i)
        lms[i] = OKLAB_CONES[i][0] * r + OKLAB_CONES[i][1] * g + OKLAB_CONES[i][2] * b;
}

// Oklab from the cube roots of the cone responses.
static Oklab lab_of_roots(double l, double m, double s)
{
    const double (&k)[3][3] = OKLAB_FROM_ROOTS;
    return {k[0][0] * l + k[0][1] * m + k[0][2] * s, k[1][0] * l + k[1][1] * m + k[1][2] * s,
            k[2][0] * l + k[2][1] * m + k[2][2] * s};
}

void oklab_roots(std::uint32_t colour, double roots[3])
{
    double lms[3];
    cone_responses(colour, lms);
    for (int i = 0; i < 3; ++i)
        roots[i] = std::cbrt(lms[i]);
}

Oklab oklab_from_roots(const double roots[3])
{
    return lab_of_roots(roots[0], roots[1], roots[2]);
}

Oklab oklab_of(std::uint32_t colour)
{
    double roots[3];
    oklab_roots(colour, roots);
    return lab_of_roots(roots[0], roots[1], roots[2]);
}

double oklab_distance(Oklab p, Oklab q)
{
    return std::sqrt(squared_distance(p, q));
}

void mark_used(const unsigned char *pixels, std::size_t n, bool used[PALETTE_ENTRIES])
{
    // Eight indices a read: a template as large as a photo is read whole.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, pixels + i, sizeof word);
        for (int k = 0; k < 8; ++k)
            used[word >> 8 * k & 0xFF] = true;
    }
    for (; i < n; ++i)
        used[pixels[i]] = true;
}

void start_nearest(NearestPalette &nearest, const Palette palette,
                   const bool used[PALETTE_ENTRIES])
{
    bool any = false;
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i)
        any = any || used[i];
    nearest.count = 0;
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
        nearest.lab[i] = oklab_of(palette[i]);
        nearest.candidate[i] = used[i] || !any;
        if (nearest.candidate[i])
            nearest.entry[nearest.count++] = static_cast<unsigned char>(i);
    }
    unsigned char *const entries = nearest.entry;
    const Oklab *const lab = nearest.lab;
    std::stable_sort(entries, entries + nearest.count,
                     [lab](unsigned char x, unsigned char y) { return lab[x].l < lab[y].l; });
    for (unsigned k = 0; k < nearest.count; ++k)
        nearest.by_l[k] = nearest.lab[entries[k]];
    nearest.cells = nullptr;
    nearest.cells_tried = false;
}

void release_nearest(NearestPalette &nearest)
{
    std::free(nearest.cells);
    nearest.cells = nullptr;
}

// The first candidate, in the order of L, whose L is not below l.
static unsigned first_at_or_above(const NearestPalette &nearest, double l)
{
    unsigned low = 0;
    unsigned high = nearest.count;
    while (low < high) {
        const unsigned mid = (low + high) / 2;
        if (nearest.by_l[mid].l < l)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

unsigned candidates_within(const NearestPalette &nearest, const Oklab &lab, double radius,
                           unsigned char within[PALETTE_ENTRIES])
{
    const double square = radius * radius;
    unsigned n = 0;
    for (unsigned k = first_at_or_above(nearest, lab.l - radius);
         k < nearest.count && nearest.by_l[k].l <= lab.l + radius; ++k)
        if (squared_distance(lab, nearest.by_l[k]) <= square)
            within[n++] = nearest.entry[k];
    return n;
}

// The nearest candidate to `lab` and its squared distance: from the
// candidates of the nearest L outwards, the nearer in L first, until L
// alone lies farther on both sides than the best so far. A square of the
// difference in L is never above the whole square, and only grows away
// from the colour's L, so every candidate passed over is strictly farther.
static unsigned search(const NearestPalette &nearest, const Oklab &lab, double *best_square)
{
    const Oklab *const by_l = nearest.by_l;
    const int count = static_cast<int>(nearest.count);
    int up = static_cast<int>(first_at_or_above(nearest, lab.l));
    int down = up - 1;
    unsigned best = PALETTE_ENTRIES;
    double best_d = 0;
    for (;;) {
        const double dl_up = up < count ? lab.l - by_l[up].l : 0;
        const double dl_down = down >= 0 ? lab.l - by_l[down].l : 0;
        const bool has_up = up < count && (best == PALETTE_ENTRIES || dl_up * dl_up <= best_d);
        const bool has_down =
            down >= 0 && (best == PALETTE_ENTRIES || dl_down * dl_down <= best_d);
        if (!has_up && !has_down)
            break;
        const int k = has_up && (!has_down || dl_up * dl_up <= dl_down * dl_down) ? up++ : down--;
        const double d = squared_distance(lab, by_l[k]);
        const unsigned entry = nearest.entry[k];
        if (best == PALETTE_ENTRIES || d < best_d || (d == best_d && entry < best)) {
            best = entry;
            best_d = d;
        }
    }
    *best_square = best_d;
    return best;
}

// Where the cells lie: L from just below 0 to just above 1, a and b a
// little past the farthest that sRGB's colours reach.
const double CELL_LOW[3] = {-0.001, -0.25, -0.33};
const double CELL_SPAN[3] = {1.002, 0.54, 0.54};
const unsigned CELL_COUNT[3] = {CELLS_L, CELLS_AB, CELLS_AB};
// The share by which the lists' bound is widened, for the rounding of
// the bound itself, which only lengthens a list a little.
const double BOUND_MARGIN = 1e-9;

// The cell of the colour, or -1 for a colour outside every cell.
static int cell_of(const Oklab &lab, unsigned at[3])
{
    const double v[3] = {lab.l, lab.a, lab.b};
    for (int i = 0; i < 3; ++i) {
        const double t = (v[i] - CELL_LOW[i]) * (CELL_COUNT[i] / CELL_SPAN[i]);
        if (!(t >= 0 && t < CELL_COUNT[i]))
            return -1;
        at[i] = static_cast<unsigned>(t);
    }
    return static_cast<int>((at[0] * CELLS_AB + at[1]) * CELLS_AB + at[2]);
}

// The squares of the least and the greatest distance from `lab` to the
// box of a cell, given as its lowest and highest corners.
static void box_reach(const Oklab &lab, const double low[3], const double high[3],
                      double *least, double *most)
{
    const double v[3] = {lab.l, lab.a, lab.b};
    *least = 0;
    *most = 0;
    for (int i = 0; i < 3; ++i) {
        const double below = low[i] - v[i];
        const double above = v[i] - high[i];
        const double out = below > 0 ? below : (above > 0 ? above : 0);
        const double far = below * below > above * above ? below : above;
        *least += out * out;
        *most += far * far;
    }
}

// Lists the candidates of the cell at at[]: every one that some colour of
// its box may lie at least as near as it lies to every other. No colour
// of the box lies farther from its nearest than `bound`, the least of
// the candidates' farthest corners; a candidate whose nearest corner lies
// beyond that is never the nearest. Gives where the list starts + 1, or
// CELL_SEARCHED where the lists are full.
static std::uint32_t list_cell(const NearestPalette &nearest, NearestCells &cells,
                               const unsigned at[3])
{
    double low[3];
    double high[3];
    for (int i = 0; i < 3; ++i) {
        const double step = CELL_SPAN[i] / CELL_COUNT[i];
        low[i] = CELL_LOW[i] + step * at[i] - CELL_MARGIN;
        high[i] = CELL_LOW[i] + step * (at[i] + 1) + CELL_MARGIN;
    }
    double least[PALETTE_ENTRIES];
    double bound = 0;
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        double most = 0;
        box_reach(nearest.lab[i], low, high, &least[i], &most);
        if (nearest.candidate[i] && (bound == 0 || most < bound))
            bound = most;
    }
    bound += bound * BOUND_MARGIN;
    const std::uint32_t start = cells.used;
    std::uint32_t n = 0;
    for (unsigned i = 0; i < PALETTE_ENTRIES && start + 1 + n < CELL_LISTS_SIZE; ++i)
        if (nearest.candidate[i] && least[i] <= bound)
            cells.lists[start + 1 + n++] = static_cast<unsigned char>(i);
    if (start + 1 + n >= CELL_LISTS_SIZE || n == 0)
        return CELL_SEARCHED;
    cells.lists[start] = static_cast<unsigned char>(n - 1);
    cells.used = start + 1 + n;
    return start + 1;
}

// The nearest among a cell's list, of length list[0] + 1, entries rising.
static unsigned search_list(const NearestPalette &nearest, const unsigned char *list,
                            const Oklab &lab, double *best_square)
{
    const unsigned n = list[0] + 1u;
    unsigned best = list[1];
    double best_d = squared_distance(lab, nearest.lab[best]);
    for (unsigned k = 1; k < n; ++k) {
        const double d = squared_distance(lab, nearest.lab[list[1 + k]]);
        if (d < best_d) {
            best = list[1 + k];
            best_d = d;
        }
    }
    *best_square = best_d;
    return best;
}

NearestCells *take_cells(NearestPalette &nearest)
{
    if (nearest.cells == nullptr && !nearest.cells_tried) {
        nearest.cells_tried = true;
        nearest.cells = static_cast<NearestCells *>(std::calloc(1, sizeof(NearestCells)));
    }
    return nearest.cells;
}

// Made now where the cell is met for the first time.
const unsigned char *cell_list(NearestPalette &nearest, const Oklab &lab)
{
    unsigned at[3];
    const int cell = nearest.count > 0 ? cell_of(lab, at) : -1;
    if (cell < 0)
        return nullptr;
    NearestCells *const cells = take_cells(nearest);
    if (cells == nullptr)
        return nullptr;
    std::uint32_t &list = cells->cell[cell];
    if (list == 0)
        list = list_cell(nearest, *cells, at);
    return list != CELL_SEARCHED ? cells->lists + list - 1 : nullptr;
}

unsigned nearest_entry(NearestPalette &nearest, std::uint32_t colour, double *distance)
{
    const Oklab lab = oklab_of(colour);
    const unsigned char *list = cell_list(nearest, lab);
    double square = 0;
    const unsigned entry =
        list != nullptr ? search_list(nearest, list, lab, &square) : search(nearest, lab, &square);
    *distance = std::sqrt(square);
    return entry;
}

bool nearest_beyond(NearestPalette &nearest, std::uint32_t colour, double floor,
                    unsigned *entry, double *distance)
{
    // Some candidate lies within the floor exactly where the nearest does.
    double d = 0;
    const unsigned best = nearest_entry(nearest, colour, &d);
    if (d <= floor)
        return false;
    *entry = best;
    *distance = d;
    return true;
}
