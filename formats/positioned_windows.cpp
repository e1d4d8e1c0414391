// positioned_windows.cpp - WriteFile and ReadFile at an offset under a
// stream (positioned.h). A handle opened for synchronous use moves its
// file pointer past what such a call wrote or read, so the stream is
// positioned again before its next write.
#include "formats/positioned.h"

#include <cerrno>

#include <io.h>
#include <windows.h>

const bool POSITIONED_KEEPS_PLACE = false;

static HANDLE handle_of(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool writes_positioned(std::FILE *stream)
{
    const HANDLE handle = handle_of(stream);
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

// The errno a failed write or read stands for, as the C library gives it
// for the same error of its own writes.
static int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    default:
        return EIO;
    }
}

static OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// At most this much a call, which a DWORD holds.
static const std::size_t MOST = 1u << 30;

// Writes or reads n bytes at `offset`, in as many calls as it takes, what
// the stream holds unwritten first.
static bool move_positioned(std::FILE *stream, std::uint64_t offset, unsigned char *bytes,
                            std::size_t n, bool write)
{
    if (std::fflush(stream) != 0)
        return false;
    const HANDLE handle = handle_of(stream);
    while (n > 0) {
        OVERLAPPED at = at_offset(offset);
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(n < MOST ? n : MOST);
        const BOOL moved = write ? WriteFile(handle, bytes, want, &done, &at)
                                 : ReadFile(handle, bytes, want, &done, &at);
        if (!moved) {
            errno = errno_of(GetLastError());
            return false;
        }
        // A file that takes no more, or holds no more.
        if (done == 0) {
            errno = write ? ENOSPC : EIO;
            return false;
        }
        bytes += done;
        offset += done;
        n -= done;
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
