// result.h - what became of a step of formats/ that can fail: done, or why
// not, in one small record that cli/ alone turns into a message and a
// status. A read or a write keeps the errno of the call that failed, taken
// there before another call could change it; a refusal keeps its reason in
// the form's own words; a lack of memory, what the memory was for.
#ifndef TOLVANE_FORMATS_RESULT_H
#define TOLVANE_FORMATS_RESULT_H

#include <cerrno>
#include <cstddef>
#include <cstdio>

enum Outcome {
    DONE,
    READ_FAILED,    // err
    WRITE_FAILED,   // err
    REFUSED,        // reason: why the input cannot be converted
    NO_MEMORY,      // reason: what for ("for its rows")
};

// Reasons are at most this long, their end included.
const std::size_t REASON_SIZE = 200;

struct Result {
    Outcome outcome;
    int err;
    char reason[REASON_SIZE];
};

// The errno of a call that has just failed, taken at once, before another
// call can change it; EIO where the library left none.
inline int failed_errno()
{
    return errno ? errno : EIO;
}

Result done_result();

// READ_FAILED or WRITE_FAILED, with the errno just left by the failing
// call (EIO where it left none).
Result failed_result(Outcome outcome);

// The same with the errno taken at the failing call.
Result failed_with(Outcome outcome, int err);

// REFUSED with the reason, printf-style.
// (mingw-w64's formatted output is C99's, whatever its printf is named.)
Result refused_result(const char *format, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// NO_MEMORY: "to hold it whole", "for its rows".
Result no_memory_result(const char *what);

inline bool succeeded(const Result &r)
{
    return r.outcome == DONE;
}

#endif
