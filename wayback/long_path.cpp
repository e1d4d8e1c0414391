// long_path.cpp - the extended form of a long Windows path.
#include "wayback/long_path.h"

static bool starts_with(const std::wstring &text, const wchar_t *prefix)
{
    // compare takes no more than `text` holds, so a text shorter than the prefix is unequal, not
    // an error.
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

static bool is_drive_letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "C:\..." (the separator is always "\" in what GetFullPathNameW gives).
static bool is_drive_path(const std::wstring &path)
{
    return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

// "\\server\share\...".
static bool is_unc_path(const std::wstring &path)
{
    // A third backslash would leave the server's name empty, so such a path is not taken as a
    // share's.
    return path.size() >= 3 && starts_with(path, L"\\\\") && path[2] != L'\\';
}

std::wstring long_path_form(const std::wstring &full_path)
{
    // These prefixes must be ruled out before is_unc_path, which they pass too: a long "\\?\C:\a"
    // would otherwise come out as "\\?\UNC\?\C:\a".
    if (full_path.size() < WINDOWS_MAX_PATH || starts_with(full_path, L"\\\\?\\") ||
        starts_with(full_path, L"\\\\.\\"))
        return full_path;
    if (is_drive_path(full_path))
        return L"\\\\?\\" + full_path;
    if (is_unc_path(full_path))
        return L"\\\\?\\UNC\\" + full_path.substr(2);
    return full_path;
}
