// png_decode_none.cpp - the decoder of a build made where libpng was not
// to be found: it refuses every PNG, saying why, so that such a file is
// neither taken for a GRP nor half read.
#include "formats/png_read.h"

#include <cstdio>

struct PngDecoder {
    int unused;
};

PngDecoder *open_png_decoder(const Source &, PngHeader &, char *reason, std::size_t reason_size)
{
    std::snprintf(reason, reason_size,
                  "this tolvane was built without libpng, so it reads no PNG; "
                  "build it again with libpng-dev installed");
    return nullptr;
}

bool decode_png_rows(PngDecoder *, std::uint32_t, unsigned char *, char *, std::size_t)
{
    return false;
}

void close_png_decoder(PngDecoder *)
{
}
