// output.h - writing the BMP so that no run ever leaves a partial file.
//
// The picture goes to a temporary file in the output's folder, which is
// renamed onto the output name only once every byte is written and the file
// is closed. Whatever stood under the output name before stays as it was
// until that rename, and is kept for good when the run fails.
#ifndef TOLVANE_CLI_OUTPUT_H
#define TOLVANE_CLI_OUTPUT_H

#include <cstdio>
#include <string>

struct Output {
    std::string name;    // the output name, as reported
    std::string target;  // the file the rename replaces: name, or the
                         // file that name links to
    std::string temp;    // the temporary file, empty when there is none
    std::FILE *stream;
};

// Opens the input for reading, in binary mode; nullptr when it cannot be.
std::FILE *open_input(const char *path);

// Whether the open stream is a regular file, which can be positioned.
bool is_regular_file(std::FILE *stream);

// Checks the output name against the open input and creates the temporary
// file. Gives EXIT_DONE, or the status after writing the one message.
int open_output(const char *name, std::FILE *input, Output &out);

// Flushes and closes the temporary file and renames it onto the target.
// Gives EXIT_DONE, or EXIT_IO_FAILED after writing the message and removing
// the temporary file.
int finish_output(Output &out);

// Closes and removes the temporary file of a run that failed.
void discard_output(Output &out);

#endif
