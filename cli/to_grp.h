// to_grp.h - the way back: a BMP or a PNG, perhaps edited, into a GRP.
#ifndef TOLVANE_CLI_TO_GRP_H
#define TOLVANE_CLI_TO_GRP_H

#include <cstddef>
#include <cstdio>

#include "cli/setting.h"
#include "formats/forms.h"

// Converts the picture of `form` open as `in`, whose first head_bytes
// bytes have been read into head already, into the GRP named after it, as
// the setting of its folder says. Every form comes back exactly as a BMP
// of the same picture would. Gives the exit status; every failure
// has written its one message by then.
int to_grp(const char *input_path, std::FILE *in, const unsigned char *head,
           std::size_t head_bytes, const InputForm &form, const Setting &setting);

#endif
