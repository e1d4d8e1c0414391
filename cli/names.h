// names.h - how the output file is named after the input.
#ifndef TOLVANE_CLI_NAMES_H
#define TOLVANE_CLI_NAMES_H

#include <cstddef>
#include <string>

// Position just after the extension's dot in `path`, or std::string::npos
// when the file name has no dot. Both "\" and "/" end a folder name, so a
// dot inside a folder name is no extension: "DIR.V2\PIC" has none.
std::size_t find_ext(const std::string &path);

// Replaces the extension of `path` with `ext`, or appends "." and `ext`
// when it has none; gives `path` back.
std::string &change_ext(std::string &path, const char *ext);

// The output name for an input path: its extension made `ext` ("BMP" for
// a GRP, "GRP" for a BMP), always in upper case, whatever the input's case.
std::string output_name(const char *input_path, const char *ext = "BMP");

// Whether the path's extension is `ext` (upper case) in any letter case.
bool has_extension(const char *path, const char *ext);

// The backups that the way out keeps of an edited BMP it replaces, named
// as GNU cp --backup=numbered names them: "PIC.BMP.~1~", "PIC.BMP.~2~"...

// The name of backup `number` (decimal digits) of the file `path`.
std::string backup_name(const std::string &path, const std::string &number);

// Where `name`, a name in a folder, is a backup of the file named `base`
// there, makes `highest` its number when that is higher. Letter case
// counts in the comparison of the names unless `any_case`. Numbers are
// decimal digits without leading zeros, "" for none yet.
void note_backup(const std::string &name, const std::string &base, bool any_case,
                 std::string &highest);

// The number after `number` ("1" after "").
std::string next_number(std::string number);

// The file that `path` names a backup of ("PIC.BMP" for "PIC.BMP.~1~"),
// or "" when its name is no backup's.
std::string backup_of(const std::string &path);

#endif
