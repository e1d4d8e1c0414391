// console.h - the standard streams, and showing text on them so that
// their reader sees it. One implementation for POSIX systems, one for
// Windows.
#ifndef TOLVANE_CLI_CONSOLE_H
#define TOLVANE_CLI_CONSOLE_H

#include <cstdio>
#include <string>

#if !defined(_WIN32)
// Run first of all: gives /dev/null to each of standard input, output and
// error that is closed, and lets a message written to a reader that has
// gone away fail instead of ending the run. False, with errno, when
// /dev/null cannot be opened.
bool secure_standard_streams();
#endif

// Writes text to standard output or standard error so that its reader
// sees it: as it stands on POSIX systems; on Windows, through the wide
// console call on a console, and in the system's ANSI code page elsewhere.
void put_text(std::FILE *stream, const std::string &text);

// Whether text written with put_text to the stream may hold any character:
// where the locale's character set is UTF-8, or on a Windows console.
bool shows_unicode(std::FILE *stream);

#if defined(_WIN32)
// Run last of all. Where the console closes as the run ends, having been
// opened for it alone (see waits_for_enter), and the run failed or
// warned: writes "Press Enter to close this window." on standard error
// and waits for a line, so that the messages can be read. Ctrl-C,
// Ctrl-Break or closing the window ends the wait, and the process, with
// the run's `status` all the same.
void wait_before_closing(bool failed_or_warned, int status);
#endif

#endif
