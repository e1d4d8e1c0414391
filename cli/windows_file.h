// windows_file.h - what the Windows code shares of files: the name by
// which Windows is given one, the handle under a stream, and what an open
// handle is.
//
// Names arrive in UTF-8 (see wmain) and are opened by their wide form, so
// a name the ANSI code page cannot hold still converts, and by their full
// path, in the extended form when it is long, so that a path of any length
// converts whatever the system's long-path setting. Messages show the names
// as they were typed.
#ifndef TOLVANE_CLI_WINDOWS_FILE_H
#define TOLVANE_CLI_WINDOWS_FILE_H

#include <cstdio>
#include <string>

#include <windows.h>

// Every sharing, delete access too.
const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The name by which Windows is given the file `name` names. A name whose
// full path cannot be found (an empty one) is passed on as it is, to fail
// as it would have.
std::wstring system_path(const std::string &name);

HANDLE handle_of(std::FILE *stream);

// Whether the open handle is a file on a disk, not a folder, a device or a
// pipe.
bool is_disk_file(HANDLE file);

#endif
