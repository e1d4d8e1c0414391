// long_path.h - the form in which Windows opens a path of any length.
//
// Windows refuses a plain path of MAX_PATH (260) characters or more unless
// both the program and the system's setting allow long paths. The extended
// form, "\\?\C:\..." or "\\?\UNC\server\share\...", has no such limit
// anywhere, but Windows takes it literally: no "." or ".." steps, no "/",
// nothing relative. So only a full path, as GetFullPathNameW gives it, is
// ever put in that form. Plain C++, so that its tests run on every system.
#ifndef TOLVANE_WAYBACK_LONG_PATH_H
#define TOLVANE_WAYBACK_LONG_PATH_H

#include <cstddef>
#include <string>

// Windows' MAX_PATH: the terminator counts, so a path of this many
// characters is already too long for the plain form.
const std::size_t WINDOWS_MAX_PATH = 260;

// The extended form of `full_path` when it is WINDOWS_MAX_PATH characters
// or longer: "\\?\" before a drive path, "\\?\UNC\" in place of the "\\"
// of a "\\server\share" path. Any other path comes back as it is: a short
// one, one already in the extended or device form ("\\?\", "\\.\"), and one
// that is not full (relative, "C:PIC.GRP", "\PIC.GRP"), which has no
// extended form.
std::wstring long_path_form(const std::wstring &full_path);

#endif
