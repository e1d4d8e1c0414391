// thumbnail_pixels.cpp - the thumbnail's size; its colours, each the mean
// of the block of the picture it covers, are made by formats/grp_shrink.cpp
// as the picture is read.
#include "thumbnail_pixels.h"

Dimensions thumbnail_size(Dimensions size, unsigned cx)
{
    const std::uint64_t side = cx;
    const std::uint64_t w = static_cast<std::uint64_t>(size.width);
    const std::uint64_t h = static_cast<std::uint64_t>(size.height);
    if (w <= side && h <= side)
        return size;
    const std::uint64_t longer = w > h ? w : h;
    const std::uint64_t shorter = w > h ? h : w;
    std::uint64_t across = (shorter * side + longer / 2) / longer;
    if (across == 0)
        across = 1;
    const std::int32_t a = static_cast<std::int32_t>(side);
    const std::int32_t b = static_cast<std::int32_t>(across);
    return w > h ? Dimensions{a, b} : Dimensions{b, a};
}
