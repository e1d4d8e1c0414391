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

// Writes or reads n bytes at `offset`, in as many calls as it takes, what
// the stream holds unwritten first.
static bool move_positioned(std::FILE *stream, std::uint64_t offset, unsigned char *bytes,
                            std::size_t n, bool write)
{
    if (std::fflush(stream) != 0)
        return false;
    const int fd = fileno(stream);
    while (n > 0) {
        const off_t at = static_cast<off_t>(offset);
        const ssize_t done = write ? pwrite(fd, bytes, n, at) : pread(fd, bytes, n, at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A file that takes no more, or holds no more.
            if (done == 0)
                errno = write ? ENOSPC : EIO;
            return false;
        }
        bytes += done;
        offset += static_cast<std::uint64_t>(done);
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool write_positioned(std::FILE *stream, std::uint64_t offset, const unsigned char *bytes,
                      std::size_t n)
{
    return move_positioned(stream, offset, const_cast<unsigned char *>(bytes), n, true);
}

bool read_positioned(std::FILE *stream, std::uint64_t offset, unsigned char *bytes,
                     std::size_t n)
{
    return move_positioned(stream, offset, bytes, n, false);
}
