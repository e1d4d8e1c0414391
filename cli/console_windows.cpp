// console_windows.cpp - text on the standard streams, on Windows: wide on
// a console, in the ANSI code page elsewhere; and the console window that
// stays until its messages are read.
#include "cli/console.h"

#include <cwchar>

#include "cli/window_wait.h"
#include "wayback/windows_file.h"
#include "wayback/windows_text.h"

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

// The status the run ends with, for the handler that ends a wait for Enter.
static volatile int closing_status = 0;

// Called for Ctrl-C, Ctrl-Break and a closed window while the tool waits
// for Enter. Registered last, it comes before the C runtime's handler,
// which the guard of a temporary file set, and which would end the run
// with status 3; there is no temporary file by now.
static BOOL WINAPI end_wait(DWORD)
{
    ExitProcess(static_cast<UINT>(closing_status));
    return TRUE;
}

// IsWindowVisible is user32's, loaded only here, from the system's folder:
// no other run pays for loading it.
static bool window_visible(HWND window)
{
    if (window == nullptr)
        return false;
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const FARPROC found = user32 != nullptr ? GetProcAddress(user32, "IsWindowVisible") : nullptr;
    if (found == nullptr)
        return false;
    return reinterpret_cast<BOOL(WINAPI *)(HWND)>(reinterpret_cast<void *>(found))(window) != 0;
}

static ConsoleAtEnd console_at_end(bool failed_or_warned)
{
    ConsoleAtEnd console;
    // The count of processes attached, however few ids fit.
    DWORD ids[2];
    console.processes = GetConsoleProcessList(ids, 2);
    console.input_on_it = is_console(stdin);
    console.error_on_it = is_console(stderr);
    console.window_visible = window_visible(GetConsoleWindow());
    console.failed_or_warned = failed_or_warned;
    return console;
}

// Reads the console up to the end of a line, or until it gives nothing.
static void read_line(HANDLE input)
{
    wchar_t typed[64];
    DWORD got;
    while (ReadConsoleW(input, typed, 64, &got, nullptr) && got > 0)
        if (std::wmemchr(typed, L'\n', got) != nullptr)
            return;
}

void wait_before_closing(bool failed_or_warned, int status)
{
    // A run that ends cleanly, as most of a batch's do, asks its console
    // nothing.
    if (!failed_or_warned || !waits_for_enter(console_at_end(failed_or_warned)))
        return;
    std::fflush(stdout);
    put_text(stderr, "Press Enter to close this window.\n");
    closing_status = status;
    SetConsoleCtrlHandler(end_wait, TRUE);
    read_line(handle_of(stdin));
}
