// backups_windows.h - the old output's backup while ReplaceFileW puts the
// new one in place, and what a run killed in that moment leaves behind, on
// Windows. Used by output_windows.cpp; each is described where it is made,
// in backups_windows.cpp.
//
// Names are in UTF-8.
#ifndef TOLVANE_CLI_BACKUPS_WINDOWS_H
#define TOLVANE_CLI_BACKUPS_WINDOWS_H

#include <string>

// A name in `folder` of this run's own making: ".tolvane-", the process's
// ID and `tail`.
std::string own_name(const std::string &folder, const char *tail);

// The old file's name while the new one is put in place:
// ".PIC.GRP.tolvane-old" beside PIC.GRP.
std::string aside_name(const std::string &target);

// Removes the backup, through `doomed` where its name cannot go at once.
// False, with the reason, when it cannot be deleted at all.
bool remove_backup(const std::wstring &backup, const std::wstring &doomed,
                   std::string &reason);

// Removes the whole old files that runs killed between renaming a backup
// aside and deleting it left in the output's folder.
void remove_renamed_copies(const std::string &target);

// Puts back or removes the backup a killed run left at the output, or
// refuses what has the backup's name and is no backup. Gives EXIT_DONE or
// the status after its message.
int settle_backup(const std::string &target);

#endif
