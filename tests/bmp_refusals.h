// bmp_refusals.h - the BMPs whose header the way back refuses, each with the
// reason it gives: the unit tests hand them to the header check, and the
// end-to-end tests to the built tool, beside the GRP they would replace.
#ifndef TOLVANE_TESTS_BMP_REFUSALS_H
#define TOLVANE_TESTS_BMP_REFUSALS_H

#include <string>
#include <vector>

#include "support.h"

struct BmpRefusal {
    std::string label;
    Bytes bmp;           // the whole file
    std::string reason;  // as the header check gives it, after "tolvane: FILE: "
};

std::vector<BmpRefusal> bmp_header_refusals();

#endif
