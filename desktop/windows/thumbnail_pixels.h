// thumbnail_pixels.h - a GRP picture made small for Explorer: the size of
// its thumbnail, with nothing of Windows in it.
#ifndef TOLVANE_DESKTOP_THUMBNAIL_PIXELS_H
#define TOLVANE_DESKTOP_THUMBNAIL_PIXELS_H

#include <cstdint>

#include "formats/picture.h"

// The thumbnail of a picture of `size` that Explorer asks to fit in a
// square of `cx` pixels: the picture as it is when it fits, else its long
// side cx and its short side in proportion, rounded, at least one pixel.
// Never larger than the picture: Explorer scales up itself where it wants.
Dimensions thumbnail_size(Dimensions size, unsigned cx);

#endif
