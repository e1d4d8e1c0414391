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

#endif
