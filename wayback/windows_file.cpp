// windows_file.cpp - the name Windows is given a file by, and what an open
// handle is.
#include "wayback/windows_file.h"

#include <io.h>

#include "wayback/long_path.h"
#include "wayback/windows_text.h"

// Turns a UTF-8 name into the wide path Windows is given, and tells what an open handle refers to.
// Names are widened, made absolute, then put in long form; comparing and resolving work on those
// wide paths. Failures come back as the input, an empty string or false, so callers need no error
// code. Nothing is kept between calls.
std::wstring full_path(const std::string &name)
{
    const std::wstring wide = widen(name);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;
    // The first call counts the terminating null, the second does not: "C:\a" gives size 5, then
    // length 4. A length of size or more means the path outgrew the buffer in between, as when the
    // current directory changed.
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size)
        return wide;
    full.resize(length);
    return full;
}

std::wstring system_path(const std::string &name)
{
    return long_path_form(full_path(name));
}

std::wstring upper_case(const std::wstring &text)
{
    std::wstring upper = text;
    if (!upper.empty())
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                      static_cast<int>(text.size()), &upper[0], static_cast<int>(upper.size()),
                      nullptr, nullptr, 0);
    return upper;
}

std::wstring name_part(const std::wstring &path)
{
    // A path ending in a separator yields an empty name, which name_in_folder turns away.
    const std::size_t end = path.find_last_of(L"\\/");
    return end == std::wstring::npos ? path : path.substr(end + 1);
}

std::wstring name_in_folder(const std::wstring &path)
{
    const std::wstring name = name_part(path);
    // "<", ">" and '"' are patterns too, to the system's own matching.
    if (name.empty() || name.find_first_of(L"*?<>\"") != std::wstring::npos)
        return std::wstring();
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                      nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return std::wstring();
    FindClose(listing);
    return found.cFileName;
}

std::wstring resolved_path(const std::wstring &path)
{
    const std::wstring name = name_in_folder(path);
    // Only the last part is replaced; folders before it keep their spelling.
    return name.empty() ? path : path.substr(0, path.size() - name_part(path).size()) + name;
}

HANDLE handle_of(std::FILE *stream)
{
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
    if (!GetFileInformationByHandle(file, &info))
        return false;
    identity.volume = info.dwVolumeSerialNumber;
    const unsigned long long index =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // Lowest byte first, so index 0x0102 gives id[0] = 2 and id[1] = 1. The upper eight bytes are
    // zeroed so that whole IDs can be compared.
    for (int i = 0; i < 16; ++i)
        identity.id[i] = i < 8 ? static_cast<unsigned char>(index >> (8 * i)) : 0;
    return true;
}

bool is_disk_file(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}
