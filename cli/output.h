// output.h - writing the output so that no run ever leaves a partial file.
// One implementation for POSIX systems, one for Windows, and what they
// share in output.cpp.
//
// The BMP goes to a temporary file in the output's folder, which is renamed
// onto the output name only once every byte is written and the file is
// closed. Whatever stood under the output name stays as it was until that
// rename, and is kept for good when the run fails.
//
// Names are passed as the bytes the command line gave them on POSIX
// systems, and in UTF-8 on Windows.
#ifndef TOLVANE_CLI_OUTPUT_H
#define TOLVANE_CLI_OUTPUT_H

#include <cstdio>
#include <string>

struct Output {
    std::string name;    // the output name, as reported
    std::string target;  // the file the rename replaces: name, or the
                         // file that name links to, which a dangling
                         // link's rename makes
    std::string temp;    // the temporary file, empty when there is none
    std::FILE *stream;   // open for update: the way back may read rows
                         // it wrote, to renumber them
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

// Flushes and closes the temporary file and renames it onto the target.
// Gives EXIT_DONE, or EXIT_IO_FAILED after writing the message and removing
// the temporary file. (output.cpp, for every system.)
int finish_output(Output &out);

// Closes and removes the temporary file of a run that failed.
// (output.cpp, for every system.)
void discard_output(Output &out);

// Moves `from` onto `to`, replacing a file there; on failure, gives false
// and says why in `reason`, and in `what` what failed where that is other
// than the replace ("cannot put back" the old file, on Windows).
bool replace_file(const std::string &from, const std::string &to, std::string &what,
                  std::string &reason);

void remove_file(const std::string &path);


// Gives the temporary file's stream the buffer the picture is gathered
// in. (output.cpp, for every system.)
void buffer_output(std::FILE *stream);

#endif
