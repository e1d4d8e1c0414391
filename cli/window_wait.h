// window_wait.h - whether tolvane.exe keeps the console window that was
// opened for it until its messages have been read. The rule alone, on
// any system, so that it can be tried anywhere; only the Windows console
// layer asks it (console_windows.cpp), and Linux never waits.
#ifndef TOLVANE_CLI_WINDOW_WAIT_H
#define TOLVANE_CLI_WINDOW_WAIT_H

// What the tool knows of its console as a run ends.
struct ConsoleAtEnd {
    unsigned long processes;  // attached to the console, the tool with them; 0 for none
    bool input_on_it;         // standard input is the console
    bool error_on_it;         // standard error is the console
    bool window_visible;      // the console has a window, and it is shown
    bool failed_or_warned;    // the run failed, or wrote a warning
};

// True where the console was opened for the tool alone, as when a picture
// is dropped on tolvane.exe in Explorer, and closes as the tool ends,
// while its messages are worth reading. A console shared with a shell
// stays open after the tool; a redirected stream takes the messages, or
// gives the answer, somewhere else; and a console without a window has
// nobody to read it.
bool waits_for_enter(const ConsoleAtEnd &console);

#endif
