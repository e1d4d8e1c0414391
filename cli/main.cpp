// main.cpp - tolvane: converts one GIGA GRP picture into an 8-bit BMP,
// and back.
//
//   tolvane PIC.GRP     writes PIC.BMP beside it
//   tolvane PIC.BMP     writes PIC.GRP, with the palette of the one it replaces
#include <cerrno>
#include <cstring>

#include "cli/console.h"
#include "cli/messages.h"
#include "cli/run.h"

#if defined(_WIN32)
#include <string>
#include <vector>

#include "wayback/windows_text.h"
#endif

// Patterns are the shell's business: a name holding one would convert
// whatever happened to match, or nothing at all. On Windows, the leading
// "\\?\" of an extended path and "\\.\" of a device path are no
// pattern; a "*" or "?" after them still is.
static bool holds_wildcard(const char *arg)
{
#if defined(_WIN32)
    if (std::strncmp(arg, "\\\\?\\", 4) == 0 || std::strncmp(arg, "\\\\.\\", 4) == 0)
        arg += 4;
#endif
    return std::strpbrk(arg, "*?") != nullptr;
}

static int run(int argc, char **argv)
{
    banner();
    if (argc != 2)
        return usage(argc > 0 ? argv[0] : "tolvane");
    if (holds_wildcard(argv[1]))
        return wildcard_refused();
    return convert_file(argv[1]);
}

#if defined(_WIN32)
// The C runtime would otherwise expand "*" and "?" in the arguments itself.
extern "C" {
int _dowildcard = 0;
}

// The wide entry point sees every file name, whatever the ANSI code page
// can hold; the run works with the names in UTF-8.
int wmain(int argc, wchar_t **wargv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(utf8_from_wide(wargv[i]));
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const int status = run(argc, argv.data());
    // A console that Explorer opened for a picture dropped on the tool
    // closes with it: a refusal or a warning would be gone unread.
    wait_before_closing(status != EXIT_DONE || warned(), status);
    return status;
}
#else
int main(int argc, char **argv)
{
    if (!secure_standard_streams())
        return fail_errno("/dev/null", "cannot open", errno, EXIT_IO_FAILED);
    return run(argc, argv);
}
#endif
