// windows_file.h - what the Windows code shares of files: the name by
// which Windows is given one, the handle under a stream, and what an open
// handle is.
//
// Names arrive in UTF-8 (see wmain) and are opened by their wide form, so
// a name the ANSI code page cannot hold still converts, and by their full
// path, in the extended form when it is long, so that a path of any length
// converts whatever the system's long-path setting. Messages show the names
// as they were typed.
#ifndef TOLVANE_WAYBACK_WINDOWS_FILE_H
#define TOLVANE_WAYBACK_WINDOWS_FILE_H

#include <cstdio>
#include <string>

#include <windows.h>

// Every sharing, delete access too.
const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The full path of `name`, as GetFullPathNameW makes it: "." and ".."
// steps taken off by name, "/" as "\\". A name whose full path cannot be
// found (an empty one) comes back as it is.
std::wstring full_path(const std::string &name);

// The name by which Windows is given the file `name` names: its full path,
// in the extended form when it is long. A name whose full path cannot be
// found is passed on as it is, to fail as it would have.
std::wstring system_path(const std::string &name);

// `text` in upper case, as the file system compares names.
std::wstring upper_case(const std::wstring &text);

// The last part of the path `path`: the name in its folder.
std::wstring name_part(const std::wstring &path);

// The name under which the folder holds the file of the full path `path`:
// its long name, in the letter case the folder gives it, however `path`
// spells it (its short 8.3 name, another letter case), as FindFirstFileW
// finds it. Empty when no file has the name now, and for a name that is
// a pattern to FindFirstFileW, which would find another file.
std::wstring name_in_folder(const std::wstring &path);

// `path` with its last part the name that name_in_folder gives, or as it
// is where that is empty.
std::wstring resolved_path(const std::wstring &path);

HANDLE handle_of(std::FILE *stream);

// Whether the open handle is a file on a disk, not a folder, a device or a
// pipe.
bool is_disk_file(HANDLE file);

// What an open file or folder is: its volume's serial number and its file
// ID. One file has it however it is spelled: by a drive letter or through
// \\?\ or \\.\, by its short name, through another drive letter (subst)
// or a link to it. FileIdInfo, which gives NTFS and ReFS their whole
// 128-bit IDs, is not there before Windows 8 nor on every file system; the
// older call gives 64 bits of it. false when neither can tell.
struct FileIdentity {
    unsigned long long volume;
    unsigned char id[16];
};
bool identity_of(HANDLE file, FileIdentity &identity);

#endif
