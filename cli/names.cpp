// names.cpp - naming the output file.
#include "cli/names.h"

#include <cstring>

#include "wayback/letter_case.h"

// Builds and takes apart file names purely as text, without looking at the disk. Replacing and
// testing an extension both rest on one search for the last dot after the last separator. Backup
// names get a number between ".~" and "~", and one scan finds it again. To number a new backup, a
// caller passes each name in the folder to note_backup, starting from an empty highest, then uses
// next_number and backup_name.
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
    // The position is just past the dot, so erasing from there keeps it: "PIC.GRP" is cut at 4 to
    // "PIC.".
    const std::size_t at = find_ext(path);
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
    // Equal lengths keep name[at + i] inside the name in the loop below.
    if (at == std::string::npos || name.size() - at != std::strlen(ext))
        return false;
    for (std::size_t i = 0; ext[i] != '\0'; ++i) {
        const char c = name[at + i];
        if ((c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != ext[i])
            return false;
    }
    return true;
}

std::string backup_name(const std::string &path, const std::string &number)
{
    return path + ".~" + number + "~";
}

// Where a backup's number starts in `name`: just after ".~", with decimal
// digits and one "~" after it to the end; std::string::npos when `name`
// does not end so.
static std::size_t backup_number_at(const std::string &name)
{
    if (name.size() < 4 || name.back() != '~')
        return std::string::npos;
    std::size_t at = name.size() - 1;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9')
        --at;
    // Refuses a "~" with no digits before it, and keeps at - 2 from wrapping below zero.
    if (at == name.size() - 1 || at < 2 || name.compare(at - 2, 2, ".~") != 0)
        return std::string::npos;
    return at;
}

void note_backup(const std::string &name, const std::string &base, bool any_case,
                 std::string &highest)
{
    const std::size_t at = backup_number_at(name);
    if (at == std::string::npos)
        return;
    const std::string of = name.substr(0, at - 2);
    if (any_case ? !same_but_case(of, base) : of != base)
        return;
    std::size_t first = at;
    // Stops at the last digit, so "000" becomes "0" rather than "", which means no backup yet.
    while (first < name.size() - 2 && name[first] == '0')
        ++first;
    // Compared as digits, so that no number is too long to count.
    const std::string number = name.substr(first, name.size() - 1 - first);
    // Without leading zeros, more digits means a higher number: "10" beats "9", though as text it
    // sorts lower.
    if (number.size() > highest.size() || (number.size() == highest.size() && number > highest))
        highest = number;
}

std::string next_number(std::string number)
{
    std::size_t at = number.size();
    while (at > 0 && number[at - 1] == '9')
        number[--at] = '0';
    // The carry ran off the front: "99" has become "00" and gives "100".
    if (at == 0)
        return "1" + number;
    ++number[at - 1];
    return number;
}

std::string backup_of(const std::string &path)
{
    const std::size_t at = backup_number_at(path);
    const std::size_t separator = path.find_last_of("\\/");
    const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
    // ".~1~" alone is a backup of no name.
    if (at == std::string::npos || at - 2 <= start)
        return std::string();
    return path.substr(0, at - 2);
}
