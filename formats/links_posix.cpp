// links_posix.cpp - following a chain of symbolic links, on POSIX systems.
#include "formats/links.h"

#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

// The folder part of `path`, with its slash, or nothing for a bare name.
static std::string folder_part(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool follow_links(const std::string &name, std::string &target)
{
    target = name;
    // As many links as Linux follows before it gives ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(info.st_mode))
            return true;
        char to[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), to, sizeof to);
        if (length < 0)
            return false;
        if (length == 0 || static_cast<std::size_t>(length) >= sizeof to) {
            errno = length == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        const std::string next(to, static_cast<std::size_t>(length));
        target = next[0] == '/' ? next : folder_part(target) + next;
    }
    errno = ELOOP;
    return false;
}
