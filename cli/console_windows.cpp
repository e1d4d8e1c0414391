// console_windows.cpp - text on the standard streams, on Windows: wide on
// a console, in the ANSI code page elsewhere.
#include "cli/console.h"

#include "cli/windows_file.h"
#include "cli/windows_text.h"

static bool is_console(std::FILE *stream)
{
    DWORD mode;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

void put_text(std::FILE *stream, const std::string &text)
{
    if (!is_console(stream)) {
        // The text stream turns each line end into CR LF.
        const std::string local = narrow(widen(text), CP_ACP);
        std::fwrite(local.data(), 1, local.size(), stream);
        return;
    }
    std::fflush(stream);
    std::wstring wide;
    for (wchar_t c : widen(text)) {
        if (c == L'\n')
            wide += L'\r';
        wide += c;
    }
    DWORD written;
    WriteConsoleW(handle_of(stream), wide.data(), static_cast<DWORD>(wide.size()), &written,
                  nullptr);
}

bool shows_unicode(std::FILE *stream)
{
    return is_console(stream);
}
