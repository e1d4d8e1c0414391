// nearest_box.cpp - the nearest entry of a whole box of colours at once.
//
// Across a box of 4 x 4 x 4 sRGB colours each channel's linear light runs
// between its values at the box's lowest and highest corners, and each
// cone response, a sum of them with weights above zero, between its own.
// The cube root of a response lies on or above the chord of the root
// across that range, by no more than a gap found where the root's slope is
// the chord's. So a root is a linear function of the linear light, within
// that gap, and so is an Oklab colour, by Oklab's matrix. Entry j is
// nearer than entry k to a colour q where 2 q . (k - j) < |k|^2 - |j|^2,
// which is linear in q, and its greatest over the box is found at once:
// where it holds for every other candidate, by a margin far above any
// rounding, j is the nearest to the whole box, strictly, so that no tie
// can be in doubt either.
#include "formats/nearest.h"

#include <algorithm>
#include <cmath>

// What a computed root may lie below the chord or past its gap by, and
// the margin each bound must hold by: both far above the few units in the
// last place that the roots and the distances are computed within.
const double ROOT_MARGIN = 1e-12;
const double BOUND_MARGIN = 1e-9;

// A box's colours as the chord gives them: each root is base + slope *
// its cone response, within -ROOT_MARGIN to gap + ROOT_MARGIN, and each
// channel's linear light between low and high.
struct BoxModel {
    double low[3], high[3];
    double base[3], slope[3], gap[3];
};

static double dot(const Oklab &p, const Oklab &q)
{
    return p.l * q.l + p.a * q.a + p.b * q.b;
}

// The box of 4 x 4 x 4 colours that holds the colour.
static std::uint32_t box_of(std::uint32_t colour)
{
    return (colour >> 18 & 0x3F) << 12 | (colour >> 10 & 0x3F) << 6 | (colour >> 2 & 0x3F);
}

// The chord of the box whose lowest corner is `lowest`.
static void model_box(std::uint32_t lowest, BoxModel &m)
{
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t v = lowest >> (16 - 8 * c) & 0xFF;
        m.low[c] = linear_light(v);
        m.high[c] = linear_light(v + 3);
    }
    for (int i = 0; i < 3; ++i) {
        const double *k = OKLAB_CONES[i];
        const double a = k[0] * m.low[0] + k[1] * m.low[1] + k[2] * m.low[2];
        const double b = k[0] * m.high[0] + k[1] * m.high[1] + k[2] * m.high[2];
        const double ra = std::cbrt(a);
        const double slope = (std::cbrt(b) - ra) / (b - a);
        // The root's slope, x^(-2/3) / 3, is the chord's at the widest gap.
        const double x = std::min(b, std::max(a, std::pow(3 * slope, -1.5)));
        m.base[i] = ra - slope * a;
        m.slope[i] = slope;
        m.gap[i] = std::max(0.0, std::cbrt(x) - (ra + slope * (x - a))) * (1 + 1e-6);
    }
}

// The greatest over the box's colours of the sum of u[i] * root i.
static double most_over_box(const BoxModel &m, const double u[3])
{
    double most = 0;
    double z[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        most += u[i] * m.base[i] + std::max(-u[i] * ROOT_MARGIN, u[i] * (m.gap[i] + ROOT_MARGIN));
        for (int c = 0; c < 3; ++c)
            z[c] += u[i] * m.slope[i] * OKLAB_CONES[i][c];
    }
    for (int c = 0; c < 3; ++c)
        most += std::max(z[c] * m.low[c], z[c] * m.high[c]);
    return most;
}

// Whether entry j is nearer than every other candidate to every colour of
// the box, those in near[] being the only ones that may be.
static bool nearest_to_all(const NearestPalette &nearest, unsigned j, const BoxModel &m,
                           const unsigned char *near, unsigned n)
{
    const Oklab &p = nearest.lab[j];
    const double pp = dot(p, p);
    for (unsigned i = 0; i < n; ++i) {
        if (near[i] == j)
            continue;
        const Oklab &q = nearest.lab[near[i]];
        const double w[3] = {q.l - p.l, q.a - p.a, q.b - p.b};
        double u[3];
        for (int r = 0; r < 3; ++r)
            u[r] = OKLAB_FROM_ROOTS[0][r] * w[0] + OKLAB_FROM_ROOTS[1][r] * w[1] +
                   OKLAB_FROM_ROOTS[2][r] * w[2];
        if (2 * most_over_box(m, u) >= dot(q, q) - pp - BOUND_MARGIN)
            return false;
    }
    return true;
}

// The length of the Oklab colour of a change of the roots.
static double oklab_length(const double roots[3])
{
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        const double *k = OKLAB_FROM_ROOTS[r];
        const double v = k[0] * roots[0] + k[1] * roots[1] + k[2] * roots[2];
        sum += v * v;
    }
    return std::sqrt(sum);
}

// How far apart two colours of the box may lie in Oklab: the channels'
// steps of linear light, each through the chord, and the gaps.
static double box_width(const BoxModel &m)
{
    double width = 0;
    for (int c = 0; c < 3; ++c) {
        double step[3];
        for (int i = 0; i < 3; ++i)
            step[i] = m.slope[i] * OKLAB_CONES[i][c] * (m.high[c] - m.low[c]);
        width += oklab_length(step);
    }
    for (int i = 0; i < 3; ++i) {
        double gap[3] = {0, 0, 0};
        gap[i] = m.gap[i] + 2 * ROOT_MARGIN;
        width += oklab_length(gap);
    }
    return width;
}

// The record of a mixed box: its chord, the middle of each root's gap
// taken, within `error` of every colour's own Oklab. BOX_MIXED alone where
// there is no room for it, or the error is too wide for the cells.
static std::uint32_t mixed_box(NearestCells &cells, const BoxModel &m)
{
    if (cells.mixed_used >= MIXED_BOXES)
        return BOX_MIXED;
    MixedBox &b = cells.mixed[cells.mixed_used];
    b.error = BOUND_MARGIN;
    for (int i = 0; i < 3; ++i) {
        b.base[i] = m.base[i] + m.gap[i] / 2;
        b.slope[i] = m.slope[i];
        double gap[3] = {0, 0, 0};
        gap[i] = m.gap[i] / 2 + ROOT_MARGIN;
        b.error += oklab_length(gap) * (1 + 1e-6);
    }
    if (!(b.error < CELL_MARGIN))
        return BOX_MIXED;
    return ++cells.mixed_used << 16 | BOX_MIXED;
}

// What the box of `colour` keeps, the colour's nearest entry j lying at
// `distance`. Every colour of the box lies within its width of the colour,
// so within distance + width of j, and only a candidate within distance +
// 2 width of the colour can be nearer than j to any of them: where j is,
// the box keeps j and distance + width.
static std::uint32_t settle_box(const NearestPalette &nearest, NearestCells &cells,
                                std::uint32_t colour, unsigned j, double distance)
{
    BoxModel m;
    model_box(colour & 0xFCFCFC, m);
    const double width = box_width(m);
    unsigned char near[PALETTE_ENTRIES];
    const double reach = (distance + 2 * width) * (1 + 1e-6) + BOUND_MARGIN;
    const unsigned n = candidates_within(nearest, oklab_of(colour), reach, near);
    if (!nearest_to_all(nearest, j, m, near, n))
        return mixed_box(cells, m);
    const double units = std::ceil((distance + width + BOUND_MARGIN) * BOX_DISTANCE_UNITS);
    if (!(units < 65535))
        return BOX_MIXED;
    return static_cast<std::uint32_t>(units + 1) << 16 | (j + 1);
}

// The nearest of a cell's candidates to `lab`, the lowest entry of those
// at one squared distance, with the square of the second nearest, or of
// one infinitely far where the list holds one alone.
static unsigned nearest_of(const NearestPalette &nearest, const unsigned char *list,
                           const Oklab &lab, double *best_square, double *second_square)
{
    const unsigned n = list[0] + 1u;
    unsigned best = list[1];
    double best_d = squared_distance(lab, nearest.lab[best]);
    double second_d = HUGE_VAL;
    for (unsigned k = 1; k < n; ++k) {
        // Chosen without a branch, which a photo's colours would take
        // either way as often.
        const double d = squared_distance(lab, nearest.lab[list[1 + k]]);
        const bool nearer = d < best_d;
        second_d = std::min(second_d, nearer ? best_d : d);
        best = nearer ? list[1 + k] : best;
        best_d = nearer ? d : best_d;
    }
    *best_square = best_d;
    *second_square = second_d;
    return best;
}

// A colour of a mixed box by its chord, where the cell the chord gives
// has a list and one of its candidates is nearer than every other by
// more than twice the chord's error; by nearest_entry elsewhere.
static unsigned in_mixed_box(NearestPalette &nearest, const MixedBox &b, std::uint32_t colour,
                             double *distance, bool *exact)
{
    double lms[3];
    cone_responses(colour, lms);
    double roots[3];
    for (int i = 0; i < 3; ++i)
        roots[i] = b.base[i] + b.slope[i] * lms[i];
    const Oklab lab = oklab_from_roots(roots);
    const unsigned char *list = cell_list(nearest, lab);
    if (list != nullptr) {
        double best = 0;
        double second = 0;
        const unsigned entry = nearest_of(nearest, list, lab, &best, &second);
        *distance = std::sqrt(best);
        if (std::sqrt(second) - *distance > 2 * b.error) {
            *distance += b.error;
            *exact = false;
            return entry;
        }
    }
    *exact = true;
    return nearest_entry(nearest, colour, distance);
}

unsigned nearest_in_box(NearestPalette &nearest, std::uint32_t colour, double *distance,
                        bool *exact)
{
    NearestCells *const cells = take_cells(nearest);
    *exact = true;
    if (cells == nullptr)
        return nearest_entry(nearest, colour, distance);
    std::uint32_t &box = cells->box[box_of(colour)];
    if (box != 0 && (box & 0xFFFF) != BOX_MIXED) {
        *exact = false;
        *distance = (box >> 16) / BOX_DISTANCE_UNITS;
        return (box & 0xFFFF) - 1;
    }
    if (box >> 16 != 0)
        return in_mixed_box(nearest, cells->mixed[(box >> 16) - 1], colour, distance, exact);
    const unsigned entry = nearest_entry(nearest, colour, distance);
    if (box == 0)
        box = settle_box(nearest, *cells, colour, entry, *distance);
    return entry;
}
