// messages.cpp - the tool's messages.
#include "cli/messages.h"

#include <cstdio>
#include <cstring>

#include "cli/platform.h"

// "をオープンできません。" ("cannot be opened") in the two encodings.
static const char CANNOT_OPEN_SJIS[] =
    "\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42";
static const char CANNOT_OPEN_UTF8[] =
    "\xe3\x82\x92\xe3\x82\xaa\xe3\x83\xbc\xe3\x83\x97\xe3\x83\xb3\xe3\x81\xa7"
    "\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82";

void banner()
{
    std::fputs("TOLVANE ver 1.0.0. GIGA's GRP to BMP Converter.\n"
               "\t\t\t\tWritten by the TOLVANE developers.\n"
               "\n",
               stderr);
}

int usage(const char *program)
{
    put_text(stderr, std::string("Usage: ") + program + " filename.grp\n");
    return EXIT_USAGE;
}

int wildcard_refused()
{
    std::fputs("Sorry!! I cannot allow you to use wildcards.\n", stderr);
    return EXIT_WILDCARD;
}

void report_names(const char *input, const std::string &output)
{
    put_text(stderr, std::string("Input file: ") + input + "\nOutput file: " + output + "\n\n");
}

void report_done()
{
    std::fputs("Convert done.\n", stderr);
}

int cannot_open(const char *name)
{
    if (shows_unicode(stdout)) {
        put_text(stdout, std::string(name) + " " + CANNOT_OPEN_UTF8 + "\n");
    } else {
        put_text(stdout, std::string(name) + " ");
        std::fputs(CANNOT_OPEN_SJIS, stdout);
        std::fputs("\n", stdout);
    }
    return EXIT_CANNOT_OPEN;
}

int fail(const char *name, const char *reason, int status)
{
    put_text(stderr, std::string("tolvane: ") + name + ": " + reason + "\n");
    return status;
}

int fail_errno(const char *name, const char *what, int err, int status)
{
    return fail(name, (std::string(what) + ": " + std::strerror(err)).c_str(), status);
}

void warn(const char *name, const char *text)
{
    put_text(stderr, std::string("tolvane: ") + name + ": warning: " + text + "\n");
}
