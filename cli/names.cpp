// names.cpp - naming the output file.
#include "cli/names.h"

#include <cstring>

// Works on the text of a path alone: find_ext locates the extension, and the other functions build
// on that position, to replace it in place, to do so on a copy, or to compare it.
std::size_t find_ext(const std::string &path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::string::npos;
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos && separator > dot)
        return std::string::npos;
    return dot + 1;
}

std::string &change_ext(std::string &path, const char *ext)
{
    const std::size_t at = find_ext(path);
    // Erasing from just after the dot keeps the dot: "PIC.grp" becomes "PIC." before the new
    // extension is added.
    if (at == std::string::npos)
        path += '.';
    else
        path.erase(at);
    path += ext;
    return path;
}

std::string output_name(const char *input_path, const char *ext)
{
    std::string name(input_path);
    return change_ext(name, ext);
}

bool has_extension(const char *path, const char *ext)
{
    const std::string name(path);
    const std::size_t at = find_ext(name);
    // Equal lengths keep name[at + i] in range in the loop below.
    if (at == std::string::npos || name.size() - at != std::strlen(ext))
        return false;
    for (std::size_t i = 0; ext[i] != '\0'; ++i) {
        const char c = name[at + i];
        if ((c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != ext[i])
            return false;
    }
    return true;
}
