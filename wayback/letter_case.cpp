// letter_case.cpp - comparing names in another letter case.
#include "wayback/letter_case.h"

static char folded(char c)
{
    // Only A to Z change, whatever the locale: 'Q' gives 'q', while the bytes of a UTF-8 accented
    // letter stay as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_but_case(const std::string &a, const std::string &b, std::size_t from)
{
    // A `from` past the end is harmless: compare stops at the names' end, so they must then match
    // exactly.
    if (a.size() != b.size() || a.compare(0, from, b, 0, from) != 0)
        return false;
    for (std::size_t i = from; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i]))
            return false;
    return true;
}
