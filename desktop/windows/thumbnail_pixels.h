// thumbnail_pixels.h - a GRP picture made small for Explorer: the size of
// its thumbnail and its colours, with nothing of Windows in it.
#ifndef TOLVANE_DESKTOP_THUMBNAIL_PIXELS_H
#define TOLVANE_DESKTOP_THUMBNAIL_PIXELS_H

#include <cstdint>

#include "formats/grp_picture.h"

// The thumbnail of a picture of `size` that Explorer asks to fit in a
// square of `cx` pixels: the picture as it is when it fits, else its long
// side cx and its short side in proportion, rounded, at least one pixel.
// Never larger than the picture: Explorer scales up itself where it wants.
Dimensions thumbnail_size(Dimensions size, unsigned cx);

// Fills `bgra`, 4 * thumb.width bytes a row, the top row first, with the
// picture's colours: each thumbnail pixel the mean of the block of picture
// pixels it covers, in blue, green, red and 255. `thumb` is no larger than
// the picture on either side, and neither is zero. False when the memory
// for the sums cannot be had.
bool thumbnail_pixels(const GrpPicture &picture, Dimensions thumb, unsigned char *bgra);

#endif
