// open.h - opening the files the run reads (the input, the template, the
// setting), and what the system makes of a name. One implementation for
// POSIX systems, one for Windows.
//
// Names are passed as the bytes the command line gave them on POSIX
// systems, and in UTF-8 on Windows.
#ifndef TOLVANE_WAYBACK_OPEN_H
#define TOLVANE_WAYBACK_OPEN_H

#include <cstdio>
#include <string>
#include <vector>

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

// `path` with its last part the name under which its folder holds the
// file: on Windows its long name where `path` gives its short (8.3) one
// ("LongPictureName.BMP" for "LONG~AWA.BMP"), so that a name derived from
// it is the long file's. `path` as it is where it names the file by that
// name in any letter case, where no file has it, and on POSIX systems,
// whose files have one name each.
std::string long_name(const std::string &path);

// Whether the name is taken by anything at all, a dangling link included.
bool name_exists(const std::string &path);

// Whether the output's folder takes "P.grp" and "P.GRP" for one name, so
// that no other letter case of a name need be looked for.
bool names_ignore_case(const std::string &path);

// The names in `folder` ("" for the current one), "." and ".." left out;
// none where it cannot be listed, even if it can be searched.
std::vector<std::string> folder_names(const std::string &folder);

// Whether the name is a symbolic link whose chain ends at no file.
bool is_dangling_link(const std::string &path);

#endif
