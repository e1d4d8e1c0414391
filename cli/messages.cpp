// messages.cpp - the tool's messages.
#include "cli/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/platform.h"

// "をオープンできません。" ("cannot be opened") in the two encodings.
static const char CANNOT_OPEN_SJIS[] =
    "\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42";
static const char CANNOT_OPEN_UTF8[] =
    "\xe3\x82\x92\xe3\x82\xaa\xe3\x83\xbc\xe3\x83\x97\xe3\x83\xb3\xe3\x81\xa7"
    "\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82";

// A name as the messages show it: its control bytes written as C escapes,
// so that a hostile name can neither forge lines nor send the terminal
// commands; every other byte as it stands.
std::string shown(const char *name)
{
    static const char letters[] = "abtnvfr";  // for \a to \r
    std::string text;
    for (const char *p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7f) {
            text += *p;
        } else if (c >= '\a' && c <= '\r') {
            text += '\\';
            text += letters[c - '\a'];
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        }
    }
    return text;
}

void banner()
{
    std::fputs("TOLVANE ver 1.0.0. GIGA's GRP to BMP Converter.\n"
               "\t\t\t\tWritten by the TOLVANE developers.\n"
               "\n",
               stderr);
}

int usage(const char *program)
{
    put_text(stderr, std::string("Usage: ") + shown(program) + " filename.grp\n");
    return EXIT_USAGE;
}

int wildcard_refused()
{
    std::fputs("Sorry!! I cannot allow you to use wildcards.\n", stderr);
    return EXIT_WILDCARD;
}

void report_names(const char *input, const std::string &output)
{
    put_text(stderr, "Input file: " + shown(input) + "\nOutput file: " + shown(output.c_str()) +
                         "\n\n");
}

void report_done()
{
    std::fputs("Convert done.\n", stderr);
}

int cannot_open(const char *name)
{
    if (shows_unicode(stdout)) {
        put_text(stdout, shown(name) + " " + CANNOT_OPEN_UTF8 + "\n");
    } else {
        put_text(stdout, shown(name) + " ");
        std::fputs(CANNOT_OPEN_SJIS, stdout);
        std::fputs("\n", stdout);
    }
    return EXIT_CANNOT_OPEN;
}

int fail(const char *name, const char *reason, int status)
{
    put_text(stderr, "tolvane: " + shown(name) + ": " + reason + "\n");
    return status;
}

int fail_errno(const char *name, const char *what, int err, int status)
{
    return fail(name, (std::string(what) + ": " + std::strerror(err)).c_str(), status);
}

void warn(const char *name, const char *text)
{
    put_text(stderr, "tolvane: " + shown(name) + ": warning: " + text + "\n");
}

// The system lacked the room or the descriptors for the file: a full disk,
// a quota, an inode limit, or too many open files.
static bool lacks_resources(int err)
{
#if defined(EDQUOT)
    if (err == EDQUOT)
        return true;
#endif
    return err == ENOSPC || err == EMFILE || err == ENFILE || err == ENOMEM;
}

int cannot_open_for(const char *name, const char *what, int err)
{
    if (lacks_resources(err))
        return fail_errno(name, what, err, EXIT_IO_FAILED);
    return cannot_open(name);
}
