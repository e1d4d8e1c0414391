// platform.h - what the run needs of the system it runs on: opening the
// files, writing the BMP so that no run ever leaves a partial file, and
// showing text on the console. One implementation for POSIX systems, one
// for Windows.
//
// The BMP goes to a temporary file in the output's folder, which is renamed
// onto the output name only once every byte is written and the file is
// closed. Whatever stood under the output name stays as it was until that
// rename, and is kept for good when the run fails.
//
// Names are passed as the bytes the command line gave them on POSIX
// systems, and in UTF-8 on Windows.
#ifndef TOLVANE_CLI_PLATFORM_H
#define TOLVANE_CLI_PLATFORM_H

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

#if !defined(_WIN32)
// Run first of all: gives /dev/null to each of standard input, output and
// error that is closed, and lets a message written to a reader that has
// gone away fail instead of ending the run. False, with errno, when
// /dev/null cannot be opened.
bool secure_standard_streams();
#endif

// Opens the input for reading, in binary mode; nullptr when it cannot be,
// with errno EISDIR when it is a folder.
std::FILE *open_input(const char *path);

// Whether the open stream is a regular file, which can be positioned.
bool is_regular_file(std::FILE *stream);

// Opens an existing file for reading, in binary mode, only when it is a
// regular file, and without ever waiting on it: a FIFO or a device under
// that name can neither hold the run nor be read, and what the name is is
// checked again on the open file. Other programs, other runs among them,
// may still replace or delete the file while it is open. nullptr when it
// cannot be, with *not_regular set when the name is there but no regular
// file, and otherwise errno (ENOENT: there is no such file).
std::FILE *open_regular_file(const char *path, bool *not_regular);

// The folder part of a path, up to and with its last separator ("/"; on
// Windows also "\\" and a drive's ":"), or "" for a name alone.
std::string folder_of(const std::string &path);

// Whether the name is taken by anything at all, a dangling link included.
bool name_exists(const std::string &path);

// Whether the output's folder takes "P.grp" and "P.GRP" for one name, so
// that no other letter case of a name need be looked for.
bool names_ignore_case(const std::string &path);

// Checks the output name against the open input and creates the temporary
// file. Gives EXIT_DONE, or the status after writing the one message.
int open_output(const char *name, std::FILE *input, Output &out);

// Lets the next run at the same output go on, once this run's output is
// in place or discarded: on Windows, where runs at one output take turns
// from the start of open_output, as the replace there leaves the output
// name without a file for a moment. Nothing on POSIX systems, whose rename
// never does. (finish_output and discard_output call it.)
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

// The temporary file is gone or in place: an interruption from now on has
// nothing to remove.
void forget_temp();

// Writes text to standard output or standard error so that its reader
// sees it: as it stands on POSIX systems; on Windows, through the wide
// console call on a console, and in the system's ANSI code page elsewhere.
void put_text(std::FILE *stream, const std::string &text);

#if defined(_WIN32)
// A wide string, such as an argument of wmain, in UTF-8.
std::string utf8_from_wide(const wchar_t *wide);
#endif

// Whether text written with put_text to the stream may hold any character:
// where the locale's character set is UTF-8, or on a Windows console.
bool shows_unicode(std::FILE *stream);

#endif
