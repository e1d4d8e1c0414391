// signals_windows.cpp - removing the temporary file of a run that Ctrl-C
// or Ctrl-Break stops, on Windows.
#include "cli/signals.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <wchar.h>

// The temporary file of the run in progress, for the signal handler: a run
// stopped by Ctrl-C or Ctrl-Break leaves no temporary file behind either.
static wchar_t *volatile pending_temp = nullptr;

extern "C" void remove_pending_temp(int sig)
{
    if (pending_temp != nullptr)
        _wunlink(pending_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

void guard_temp(const std::wstring &temp)
{
    pending_temp = _wcsdup(temp.c_str());
    signal(SIGINT, remove_pending_temp);
    signal(SIGTERM, remove_pending_temp);
    signal(SIGBREAK, remove_pending_temp);
}

void forget_temp()
{
    wchar_t *temp = pending_temp;
    pending_temp = nullptr;
    std::free(temp);
}
