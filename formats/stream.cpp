// stream.cpp - positioned reads from a file or from memory.
#include "formats/stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Gives bytes at an offset from a Source, whether a stream, memory or a callback holds them. A
// pipe is first gathered by start_pipe_bytes and read_pipe_until, then wrapped by pipe_source as a
// memory Source. That Source borrows the buffer and its length as they stand, so it is made again
// after further reading, which may move the data, and is not used after release_pipe_bytes.
bool seek_to(std::FILE *stream, std::uint64_t offset, int whence)
{
#if defined(_WIN32)
    return _fseeki64(stream, static_cast<long long>(offset), whence) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
#endif
}

long long stream_length(std::FILE *stream)
{
    if (!seek_to(stream, 0, SEEK_END))
        return -1;
#if defined(_WIN32)
    return _ftelli64(stream);
#else
    return ftello(stream);
#endif
}

std::size_t read_at(const Source &source, std::uint64_t offset, unsigned char *buf,
                    std::size_t n)
{
    if (offset >= source.size)
        return 0;
    // Subtracting avoids the overflow offset + n could have; at offset 90 of 100 bytes, a request
    // for 32 becomes 10.
    if (n > source.size - offset)
        n = static_cast<std::size_t>(source.size - offset);
    if (source.stream == nullptr && source.data == nullptr)
        return source.read != nullptr ? source.read(source.context, offset, buf, n) : 0;
    if (source.stream == nullptr) {
        std::memcpy(buf, source.data + offset, n);
        return n;
    }
    if (!seek_to(source.stream, offset, SEEK_SET))
        return 0;
    return std::fread(buf, 1, n, source.stream);
}

Result read_checked(const Source &source, std::uint64_t offset, unsigned char *buf, std::size_t n,
                    std::size_t &got)
{
    // Cleared so that a failure leaving no errno becomes EIO, not an earlier call's stale value.
    errno = 0;
    got = read_at(source, offset, buf, n);
    return read_failed(source) ? failed_result(READ_FAILED) : done_result();
}

// Large enough for any header and colour table in one piece.
static const std::size_t PIPE_FIRST_CAPACITY = 1u << 20;

bool start_pipe_bytes(PipeBytes &p, const unsigned char *head, std::size_t n)
{
    p.capacity = PIPE_FIRST_CAPACITY;
    p.used = 0;
    p.data = static_cast<unsigned char *>(std::malloc(p.capacity));
    if (p.data == nullptr)
        return false;
    // The buffer does not grow here, so n may be at most PIPE_FIRST_CAPACITY.
    std::memcpy(p.data, head, n);
    p.used = n;
    return true;
}

static bool grow(PipeBytes &p)
{
    const std::size_t bigger = 2 * p.capacity;
    unsigned char *grown = static_cast<unsigned char *>(std::realloc(p.data, bigger));
    // A failed realloc leaves the old block in p.data, still to be freed by release_pipe_bytes.
    if (grown == nullptr)
        return false;
    p.data = grown;
    p.capacity = bigger;
    return true;
}

int read_pipe_until(std::FILE *in, PipeBytes &p, std::uint64_t want)
{
    while (p.used < want) {
        if (p.used == p.capacity && !grow(p))
            return ENOMEM;
        const std::uint64_t room = p.capacity - p.used;
        // With 1048000 of 1048576 bytes used and 2000000 wanted, this asks for 576; the next pass
        // doubles the buffer and asks for 951424.
        const std::size_t ask = static_cast<std::size_t>(want - p.used < room ? want - p.used : room);
        const std::size_t got = std::fread(p.data + p.used, 1, ask, in);
        p.used += got;
        // A short fread means the end or an error, which ferror tells apart below.
        if (got < ask)
            break;
    }
    if (!std::ferror(in))
        return 0;
    return errno ? errno : EIO;
}

void release_pipe_bytes(PipeBytes &p)
{
    std::free(p.data);
    p.data = nullptr;
    p.used = 0;
}

Source pipe_source(const PipeBytes &p)
{
    const Source source = memory_source(p.data, p.used);
    return source;
}

Result pipe_read_result(int err)
{
    if (err == 0)
        return done_result();
    if (err == ENOMEM)
        return no_memory_result("to hold it whole");
    return failed_with(READ_FAILED, err);
}
