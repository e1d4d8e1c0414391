// windows_file.cpp - the name Windows is given a file by, and what an open
// handle is.
#include "cli/windows_file.h"

#include <io.h>

#include "cli/long_path.h"
#include "cli/windows_text.h"

std::wstring full_path(const std::string &name)
{
    const std::wstring wide = widen(name);
    // Asked without a buffer, the call counts the terminating null, 9 for "C:\a.grp"; the second
    // call gives 8, and the resize drops the null.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    // The path can outgrow the buffer if the current folder changes between the two calls.
    if (length == 0 || length >= size)
        return wide;
    full.resize(length);
    return full;
}

std::wstring system_path(const std::string &name)
{
    return long_path_form(full_path(name));
}

HANDLE handle_of(std::FILE *stream)
{
    // The stream still owns the handle: closing the stream closes it.
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool identity_of(HANDLE file, FileIdentity &identity)
{
    FILE_ID_INFO id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        identity.volume = id.VolumeSerialNumber;
        for (int i = 0; i < 16; ++i)
            identity.id[i] = id.FileId.Identifier[i];
        return true;
    }
    // Reached where the file system gives no 128-bit id.
    if (!GetFileInformationByHandle(file, &info))
        return false;
    identity.volume = info.dwVolumeSerialNumber;
    const unsigned long long index =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // Lowest byte first, the upper eight zero: index 0x0102 gives id[0] = 2, id[1] = 1.
    for (int i = 0; i < 16; ++i)
        identity.id[i] = i < 8 ? static_cast<unsigned char>(index >> (8 * i)) : 0;
    return true;
}

bool is_disk_file(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    // A folder's handle is of the disk type too, so the attributes must rule it out.
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}
