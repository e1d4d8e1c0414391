// signals.h - the temporary file of a run that a signal stops, removed
// before the run dies of that signal.
#ifndef TOLVANE_CLI_SIGNALS_H
#define TOLVANE_CLI_SIGNALS_H

#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

#if defined(_WIN32)
// From now on Ctrl-C, Ctrl-Break and SIGTERM remove the temporary file
// `temp`, by its wide name, before they end the run.
void guard_temp(const std::wstring &temp);
#else
// Holds the signals that stop the run back until `restore_signals`: one
// that arrived between making the temporary file and guarding it would
// leave the file behind. Gives the mask the run had.
sigset_t hold_stopping_signals();

// Puts back the mask the run had, so a signal its caller blocked stays
// blocked.
void restore_signals(const sigset_t &old);

// From now on every signal that would stop the run removes the temporary
// file `temp` first, and a write past a file-size limit fails instead.
void guard_temp(const std::string &temp);
#endif

// The temporary file is gone or in place: an interruption from now on has
// nothing to remove.
void forget_temp();

#if !defined(_WIN32)
// The same for a backup of the old output while it is copied, where no
// hard link can be made: from now on a stopping signal removes `backup`
// too, not yet whole, until forget_backup.
void guard_backup(const std::string &backup);
void forget_backup();
#endif

#endif
