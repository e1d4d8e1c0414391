// result.cpp - making the results of result.h.
#include "formats/result.h"

#include <cstdarg>
#include <cstdio>

// Builds each Result on a DONE record, so a field the outcome does not use still holds zero or an
// empty string.
Result done_result()
{
    Result r;
    r.outcome = DONE;
    r.err = 0;
    r.reason[0] = '\0';
    return r;
}

Result failed_result(Outcome outcome)
{
    return failed_with(outcome, failed_errno());
}

Result failed_with(Outcome outcome, int err)
{
    Result r = done_result();
    r.outcome = outcome;
    r.err = err;
    return r;
}

Result refused_result(const char *format, ...)
{
    Result r = done_result();
    r.outcome = REFUSED;
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(r.reason, sizeof r.reason, format, args);
    va_end(args);
    return r;
}

Result no_memory_result(const char *what)
{
    Result r = done_result();
    r.outcome = NO_MEMORY;
    // Passed through "%s", a percent sign in the text is copied as it stands; text past 199
    // characters is cut.
    std::snprintf(r.reason, sizeof r.reason, "%s", what);
    return r;
}
