// main.cpp - tolvane: converts one GIGA GRP picture into an 8-bit BMP.
//
//   tolvane PIC.GRP     writes PIC.BMP beside it
#include <cstdio>
#include <cstring>

#include "cli/convert.h"
#include "cli/messages.h"

static const char BANNER[] =
    "TOLVANE ver 1.0.0. GIGA's GRP to BMP Converter.\n"
    "\t\t\t\tWritten by the TOLVANE developers.\n"
    "\n";

int main(int argc, char **argv)
{
    std::fputs(BANNER, stderr);
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s filename.grp\n", argc > 0 ? argv[0] : "tolvane");
        return EXIT_USAGE;
    }
    // Patterns are the shell's business: a name holding one would convert
    // whatever happened to match, or nothing at all.
    if (std::strpbrk(argv[1], "*?") != nullptr) {
        std::fputs("Sorry!! I cannot allow you to use wildcards.\n", stderr);
        return EXIT_WILDCARD;
    }
    return convert_file(argv[1]);
}
