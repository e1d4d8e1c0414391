// signature.h - what a file that is no GRP begins as, for a refusal that
// can say what the file really is: a PNG named PIC.BMP, a JPEG named
// Q.PNG.
//
// A GRP has no signature of its own, so only a whole signature of another
// format counts, and only once the GRP header check has refused the file.
#ifndef TOLVANE_FORMATS_SIGNATURE_H
#define TOLVANE_FORMATS_SIGNATURE_H

#include <cstddef>

#include "formats/forms.h"

// The kind of picture the bytes begin as, or nullptr.
const PictureKind *picture_kind(const unsigned char *bytes, std::size_t n);

#endif
