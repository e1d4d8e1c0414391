// fuzz_check.h - what the fuzz targets share: an invariant that, broken,
// stops the fuzzer with the input that broke it.
#ifndef TOLVANE_FUZZ_CHECK_H
#define TOLVANE_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

inline void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Headers may claim up to 65535 x 65535; the readers' fuzzers decode only
// pictures of this many pixels, so they stay fast and inside their memory,
// and only check the headers of larger ones.
const unsigned long long FUZZ_MAX_PIXELS = 1u << 18;

#endif
