// positioned_posix.cpp - pwrite and pread under a stream (positioned.h).
#include "formats/positioned.h"

#include <cerrno>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

const bool POSITIONED_KEEPS_PLACE = true;

bool writes_positioned(std::FILE *stream)
{
    struct stat st;
    const int fd = fileno(stream);
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool write_positioned(std::FILE *stream, std::uint64_t offset, const unsigned char *bytes,
                      std::size_t n)
{
    if (std::fflush(stream) != 0)
        return false;
    const int fd = fileno(stream);
    while (n > 0) {
        const ssize_t done = pwrite(fd, bytes, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += done;
        offset += static_cast<std::uint64_t>(done);
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool read_positioned(std::FILE *stream, std::uint64_t offset, unsigned char *bytes,
                     std::size_t n)
{
    if (std::fflush(stream) != 0)
        return false;
    const int fd = fileno(stream);
    while (n > 0) {
        const ssize_t done = pread(fd, bytes, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        bytes += done;
        offset += static_cast<std::uint64_t>(done);
        n -= static_cast<std::size_t>(done);
    }
    return true;
}
