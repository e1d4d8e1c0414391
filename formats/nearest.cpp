// nearest.cpp - the nearest palette entry in Oklab.
#include "formats/nearest.h"

#include <cmath>
#include <cstring>

// The sRGB transfer curve undone: a channel of 0 to 255 as linear light.
static double linear(std::uint32_t channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Oklab oklab_of(std::uint32_t colour)
{
    const double r = linear(colour >> 16 & 0xFF);
    const double g = linear(colour >> 8 & 0xFF);
    const double b = linear(colour & 0xFF);
    // Linear sRGB to the cone responses, then their cube roots to Oklab.
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double oklab_distance(Oklab p, Oklab q)
{
    const double dl = p.l - q.l;
    const double da = p.a - q.a;
    const double db = p.b - q.b;
    return std::sqrt(dl * dl + da * da + db * db);
}

void mark_used(const unsigned char *pixels, std::size_t n, bool used[PALETTE_ENTRIES])
{
    for (std::size_t i = 0; i < n; ++i)
        used[pixels[i]] = true;
}

void start_nearest(NearestPalette &nearest, const Palette palette,
                   const bool used[PALETTE_ENTRIES])
{
    bool any = false;
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i)
        any = any || used[i];
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
        nearest.lab[i] = oklab_of(palette[i]);
        nearest.candidate[i] = used[i] || !any;
    }
}

unsigned nearest_entry(const NearestPalette &nearest, std::uint32_t colour, double *distance)
{
    // No distance is below zero: the search runs to its end.
    unsigned entry = PALETTE_ENTRIES;
    *distance = 0;
    nearest_beyond(nearest, colour, -1.0, &entry, distance);
    return entry;
}

bool nearest_beyond(const NearestPalette &nearest, std::uint32_t colour, double floor,
                    unsigned *entry, double *distance)
{
    const Oklab lab = oklab_of(colour);
    unsigned best = PALETTE_ENTRIES;
    double best_distance = 0;
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        if (!nearest.candidate[i])
            continue;
        const double d = oklab_distance(lab, nearest.lab[i]);
        if (d <= floor)
            return false;
        if (best == PALETTE_ENTRIES || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    *entry = best;
    *distance = best_distance;
    return true;
}
