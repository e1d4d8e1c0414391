// to_bmp.h - the way out: a GRP into the BMP beside it.
#ifndef TOLVANE_CLI_TO_BMP_H
#define TOLVANE_CLI_TO_BMP_H

#include <cstddef>
#include <cstdio>

// Converts the GRP open as `in`, whose first head_bytes bytes (up to its
// whole header) have been read into head already, into the BMP named
// after it. Gives the exit status; every failure has written its one
// message by then.
int to_bmp(const char *input_path, std::FILE *in, const unsigned char *head,
           std::size_t head_bytes);

#endif
