// output.h - writing the output so that no run ever leaves a partial file.
// One implementation for POSIX systems, one for Windows, and what they
// share in output.cpp.
//
// The BMP goes to a temporary file in the output's folder, which is renamed
// onto the output name only once every byte is written and the file is
// closed. Whatever stood under the output name stays as it was until that
// rename, and is kept for good when the run fails.
//
// The way out never replaces an edited BMP unseen: a file under the
// output name whose bytes differ from the new file's is kept as a backup,
// "PIC.BMP.~N~", before the new file takes its name (compare_with_old).
//
// Names are passed as the bytes the command line gave them on POSIX
// systems, and in UTF-8 on Windows.
#ifndef TOLVANE_CLI_OUTPUT_H
#define TOLVANE_CLI_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/bmp_write.h"

struct Output {
    std::string name;    // the output name, as reported
    std::string target;  // the file the rename replaces: name, or the
                         // file that name links to, which a dangling
                         // link's rename makes
    std::string temp;    // the temporary file, empty when there is none
    std::FILE *stream;   // open for update: the way back may read rows
                         // it wrote, to renumber them
    // What the way out compares and keeps (compare_with_old).
    bool keep_old;       // the file replaced is kept: it differs from the
                         // new one, or could not be read to tell
    std::FILE *old;      // the file replaced, read alongside the new one
                         // while every byte so far is the same
    std::size_t old_held;  // of its bytes in the buffer, how many
    std::size_t old_used;  // and how many of those are compared
    WriteWatch watch;    // what the writers show each byte to
    std::string backup;  // where the file replaced is kept, once it is
};

// An output of `name` with nothing made for it yet, which open_output
// starts from on every system.
void start_output(Output &out, const char *name);

// Checks the output name against the open input and creates the temporary
// file. Gives EXIT_DONE, or the status after writing the one message.
int open_output(const char *name, std::FILE *input, Output &out);

// Lets the next run at the same output go on, once this run's output is
// in place or discarded: on Windows, where runs at one output take turns
// from the start of open_output, as the replace there leaves the output
// name without a file for a moment (turn.h). Nothing on POSIX systems,
// whose rename never does. (finish_output and discard_output call it.)
void end_output_turn();

// The way out: starts telling whether the new file, of `size` bytes,
// differs from the file it replaces, which finish_output then keeps. The
// old file is read once, alongside the new one as it is written, and only
// when it is a regular file of the same size; one of another size differs
// unread. Gives the watch for the writers to show each byte to, or
// nullptr where there is nothing to compare. (output.cpp, for every
// system.)
const WriteWatch *compare_with_old(Output &out, std::uint64_t size);

// Flushes and closes the temporary file and renames it onto the target,
// keeping the file it replaces as `out.backup` first where keep_old says
// so. Gives EXIT_DONE, or EXIT_IO_FAILED after writing the message and
// removing the temporary file. (output.cpp, for every system.)
int finish_output(Output &out);

// Closes and removes the temporary file of a run that failed.
// (output.cpp, for every system.)
void discard_output(Output &out);

// Moves `from` onto `to`, replacing a file there; on failure, gives false
// and says why in `reason`, and in `what` what failed where that is other
// than the replace ("cannot put back" the old file, on Windows).
bool replace_file(const std::string &from, const std::string &to, std::string &what,
                  std::string &reason);

// As replace_file, once the file `to` is kept as `backup`: "<to>.~N~", N
// one more than the highest N of such a name in its folder, under a name
// that no file had. On failure, `not_kept` says that the backup could not
// be made, and then `backup` names the one tried and nothing has changed;
// otherwise no backup is left, but where the old file cannot be put back
// (Windows: `what`). Where `to` is gone, nothing is kept, and `backup` is
// empty.
bool replace_keeping(const std::string &from, const std::string &to, std::string &backup,
                     bool &not_kept, std::string &what, std::string &reason);

void remove_file(const std::string &path);


// Gives the temporary file's stream the buffer the picture is gathered
// in. (output.cpp, for every system.)
void buffer_output(std::FILE *stream);

#endif
