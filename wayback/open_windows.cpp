// open_windows.cpp - opening the files the run reads, and what a name is,
// on Windows.
#include "wayback/open.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>

#include "wayback/windows_file.h"
#include "wayback/windows_text.h"

std::FILE *open_input(const char *path)
{
    const std::wstring wide = system_path(path);
    std::FILE *in = _wfopen(wide.c_str(), L"rb");
    if (in == nullptr) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
        return nullptr;
    }
    // The header and each block of rows are read in one request each,
    // straight into their buffers, so a stream buffer would only add a copy.
    std::setvbuf(in, nullptr, _IONBF, 0);
    return in;
}

bool is_regular_file(std::FILE *stream)
{
    return GetFileType(handle_of(stream)) == FILE_TYPE_DISK;
}

// The errno that stands for a failed open's error, as the callers tell
// "there is no such file" and a lack of room or descriptors apart from
// every other refusal.
static int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EACCES;
    }
}

std::FILE *open_regular_file(const char *path, bool *not_regular)
{
    *not_regular = false;
    // Every sharing, delete access too: another run, or a viewer, may still
    // replace the file while it is read, and no run is refused for it.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, to be told from a file.
    HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    if (!is_disk_file(file)) {
        CloseHandle(file);
        *not_regular = true;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE *in = _fdopen(fd, "rb");
    if (in == nullptr) {
        const int err = errno;
        _close(fd);
        errno = err;
        return nullptr;
    }
    // Read in whole requests straight into their buffers, as the input is.
    std::setvbuf(in, nullptr, _IONBF, 0);
    return in;
}

std::string long_name(const std::string &path)
{
    const std::wstring found = name_in_folder(system_path(path));
    const std::string folder = folder_of(path);
    if (found.empty() || upper_case(found) == upper_case(widen(path.substr(folder.size()))))
        return path;
    return folder + utf8_from_wide(found.c_str());
}

// Windows finds a name in any letter case: NTFS, FAT, exFAT and the shares
// of a Windows server alike. A folder made case-sensitive for WSL is the
// one exception, and the tool takes no other letter case of a name there.
bool name_exists(const std::string &path)
{
    if (GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD err = GetLastError();
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

bool names_ignore_case(const std::string &)
{
    return true;
}

// Windows names ignore letter case, so no other case of a name is ever
// looked for in a listing.
std::vector<std::string> folder_names(const std::string &)
{
    return std::vector<std::string>();
}

bool is_dangling_link(const std::string &path)
{
    const std::wstring wide = system_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string folder_of(const std::string &path)
{
    const std::size_t end = path.find_last_of("\\/:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}
