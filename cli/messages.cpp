// messages.cpp - the tool's messages.
#include "cli/messages.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <langinfo.h>
#endif

// "をオープンできません。" ("cannot be opened") in the two encodings.
static const char CANNOT_OPEN_SJIS[] =
    "\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42";
static const char CANNOT_OPEN_UTF8[] =
    "\xe3\x82\x92\xe3\x82\xaa\xe3\x83\xbc\xe3\x83\x97\xe3\x83\xb3\xe3\x81\xa7"
    "\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82";

// Asked only when the message is written, so a run that succeeds never pays
// for reading the locale.
static bool locale_is_utf8()
{
#if defined(_WIN32)
    return false;
#else
    if (std::setlocale(LC_CTYPE, "") == nullptr)
        return false;
    const char *codeset = nl_langinfo(CODESET);
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
#endif
}

int cannot_open(const char *name)
{
    std::printf("%s %s\n", name, locale_is_utf8() ? CANNOT_OPEN_UTF8 : CANNOT_OPEN_SJIS);
    return EXIT_CANNOT_OPEN;
}

int fail(const char *name, const char *reason, int status)
{
    std::fprintf(stderr, "tolvane: %s: %s\n", name, reason);
    return status;
}

int fail_errno(const char *name, const char *what, int err, int status)
{
    std::fprintf(stderr, "tolvane: %s: %s: %s\n", name, what, std::strerror(err));
    return status;
}

void warn(const char *name, const char *text)
{
    std::fprintf(stderr, "tolvane: %s: warning: %s\n", name, text);
}
