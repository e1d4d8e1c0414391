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

#endif
