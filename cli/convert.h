// convert.h - one conversion run, from the GRP at a path to the BMP beside
// it, or from a BMP back to its GRP.
#ifndef TOLVANE_CLI_CONVERT_H
#define TOLVANE_CLI_CONVERT_H

#include <cstdint>

#include "formats/picture.h"

// Converts the file at input_path, a GRP, or a BMP named *.BMP that goes
// back to a GRP, and gives the exit status. Every failure has written its
// one message by the time this returns.
int convert_file(const char *input_path);

// What both directions share.

// errno, or EIO where a failed call left none.
int last_error();

// The warnings for a picture of width or height 0, and for pixel data
// that ends early, naming the input.
void warn_if_empty(const char *input_path, Dimensions size, const char *consequence);
void warn_if_short(const char *input_path, std::uint64_t expected, std::uint64_t got,
                   const char *what);

#endif
