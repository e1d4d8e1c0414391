// windows_file.cpp - the name Windows is given a file by, and what an open
// handle is.
#include "cli/windows_file.h"

#include <io.h>

#include "cli/long_path.h"
#include "cli/windows_text.h"

std::wstring system_path(const std::string &name)
{
    const std::wstring wide = widen(name);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    // The first call counts the terminating null, this one does not: "C:\a" gives 5, then 4. A
    // length of size or more means the path grew in between.
    if (length == 0 || length >= size)
        return wide;
    full.resize(length);
    return long_path_form(full);
}

HANDLE handle_of(std::FILE *stream)
{
    // The stream still owns this handle, so callers must not close it.
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool is_disk_file(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    // Folders can have the disk type too, so the attributes rule them out.
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}
