// grp_picture.h - a GRP picture whole, as the desktop's programs show and
// edit it (the GIMP plug-in, the GDK-Pixbuf loader, the Windows thumbnail
// handler): its lead bytes, palette, indices and whatever followed them.
//
// They show pictures; they do not convert whatever they are handed. Many
// unrelated files are named .grp (game archives, program groups), and a
// GRP has no signature, so a file is refused, quickly, when its header
// fails the tool's check, when it is shorter than its pixels (the tool's
// padding of a short file is for conversion, not for display), or when it
// holds more than GRP_SHOW_MAX_PIXELS pixels.
#ifndef TOLVANE_FORMATS_GRP_PICTURE_H
#define TOLVANE_FORMATS_GRP_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/grp.h"
#include "formats/stream.h"

const std::uint64_t GRP_SHOW_MAX_PIXELS = std::uint64_t{1} << 28;

struct GrpPicture {
    unsigned char lead[GRP_LEAD_SIZE];
    Palette palette;
    Dimensions size;
    unsigned char *indices;   // width * height, top row first, no padding
    unsigned char *tail;      // what followed the pixels
    std::uint64_t tail_size;
};

// Checks the header of the GRP in `source`, and fills lead, palette and
// size; no pixel is read. REFUSED in the tool's words for a header the
// tool refuses, or READ_FAILED.
Result read_grp_picture_header(const Source &source, GrpPicture &picture);

// The whole picture: header, indices and tail, the buffers its own; a
// source that ends before the pixels do fails as a read, with EIO.
// `picture` is to be released either way.
Result read_grp_picture(const Source &source, GrpPicture &picture);

void release_grp_picture(GrpPicture &picture);

// Writes the picture as a GRP to `out`, from its start: header, indices,
// tail. Gives DONE, or the failed write with its errno.
Result write_grp_picture(std::FILE *out, const GrpPicture &picture);

#endif
