// to_grp.h - the way back: a BMP or a PNG, perhaps edited, into a GRP.
#ifndef TOLVANE_CLI_TO_GRP_H
#define TOLVANE_CLI_TO_GRP_H

#include <cstddef>
#include <cstdio>

#include "cli/setting.h"

// Converts the BMP open as `in`, whose first head_bytes bytes have been
// read into head already, into the GRP named after it, as the setting of
// its folder says. Gives the exit
// status; every failure has written its one message by then.
int to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
           std::size_t head_bytes, const Setting &setting);

// The same for a PNG, which comes back exactly as a BMP of the same
// picture would.
int png_to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
               std::size_t head_bytes, const Setting &setting);

#endif
