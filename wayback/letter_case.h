// letter_case.h - names that differ only in letter case, as the way back
// compares them when it looks for a GRP that a picture came from, and as
// the way out compares its backups' names.
#ifndef TOLVANE_WAYBACK_LETTER_CASE_H
#define TOLVANE_WAYBACK_LETTER_CASE_H

#include <cstddef>
#include <string>

// Whether `a` and `b` are the same bytes before byte `from`, and from it
// on differ at most in the letter case of A to Z.
bool same_but_case(const std::string &a, const std::string &b, std::size_t from = 0);

#endif
