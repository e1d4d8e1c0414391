// turn.h - runs at one output taking turns, on Windows.
//
// Runs at one output take turns, from the start of open_output until the
// output is in place or discarded. ReplaceFileW, which alone keeps the old
// file's attributes, ACL, creation time and alternate data streams, first
// moves the old file to the backup name and only then the new one under the
// output name, so for a moment that name has no file. A run that opened the
// output's template in that moment would take it for "no template", and
// one whose replace met another's would fail part way or leave its backup
// behind. A replace that never leaves the name empty (MoveFileExW) would
// lose all that ReplaceFileW keeps; so runs wait for each other instead,
// and every run sees the output whole, before or after another's.
//
// One output has one turn however it is named: its folder by a drive
// letter, through \\?\ or \\.\, by its short name or through another
// drive letter, and the file by its long name or its short (8.3) one, in
// any letter case. The turn is keyed on the folder's identity and on the
// name the folder holds the file under. A name that no file has now, and
// that holds "~", may become a file's short name while the run goes on; so
// that run takes the folder's turn instead, for the whole run, and every
// run into the folder takes the folder's turn for the moment of its
// replace, when one file's name may have no file and a new file gets its
// name and its short one.
//
// The turn is a named mutex, in the session's namespace (the runs that
// meet are those one user starts at once, from a batch or a loop). A run
// that was killed in its turn leaves the mutex abandoned, and the next run
// simply takes it over. Where the mutex cannot be had at all, the run goes
// on without waiting, as it would have without turns.
#ifndef TOLVANE_CLI_TURN_H
#define TOLVANE_CLI_TURN_H

#include <string>

// Waits for the turn at the output `path`, as system_path gives it, and
// takes it; end_output_turn (output.h) gives it up.
void wait_for_turn(const std::wstring &path);

// Waits for the turn of the folder of the output `path` and takes it, for
// the moment of the replace; end_folder_turn gives it up.
void wait_for_folder_turn(const std::wstring &path);
void end_folder_turn();

#endif
