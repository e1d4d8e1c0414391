// open_posix.cpp - opening the files the run reads, and what a name is, on
// POSIX systems.
#include "wayback/open.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE *open_input(const char *path)
{
    std::FILE *in = std::fopen(path, "rb");
    // The header and each block of rows are read in one request each,
    // straight into their buffers, so a stream buffer would only add a copy.
    if (in != nullptr)
        std::setvbuf(in, nullptr, _IONBF, 0);
    return in;
}

bool is_regular_file(std::FILE *stream)
{
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE *open_regular_file(const char *path, bool *not_regular)
{
    struct stat info;
    *not_regular = false;
    // A loop of links leads to no file at all.
    if (stat(path, &info) != 0) {
        *not_regular = errno == ELOOP;
        return nullptr;
    }
    // Opening a FIFO for reading waits for a writer, and some devices act
    // when opened: only a regular file is opened, and without waiting, in
    // case the name has become something else since it was looked at.
    *not_regular = !S_ISREG(info.st_mode);
    const int fd = *not_regular ? -1 : open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *not_regular = true;
        return nullptr;
    }
    // Reads of a regular file never wait anyway; the stream reads as any.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

std::string long_name(const std::string &path)
{
    return path;
}

bool name_exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::vector<std::string> folder_names(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool is_dangling_link(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
           stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Letter case counts in POSIX names. Where a file system ignores it, the
// other cases of a missing name are missing too, so looking costs nothing.
bool names_ignore_case(const std::string &)
{
    return false;
}

std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
