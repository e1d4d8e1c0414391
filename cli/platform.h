// platform.h - what the run needs of the system it runs on, all at once:
// opening the files (open.h), writing the output so that no run ever
// leaves a partial file (output.h), and showing text on the console
// (console.h). A file that needs one of them includes that one alone.
#ifndef TOLVANE_CLI_PLATFORM_H
#define TOLVANE_CLI_PLATFORM_H

#include "cli/console.h"
#include "cli/open.h"
#include "cli/output.h"

#endif
