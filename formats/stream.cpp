// stream.cpp - positioned reads from a file or from memory.
#include "formats/stream.h"

#include <cstring>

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
    if (n > source.size - offset)
        n = static_cast<std::size_t>(source.size - offset);
    if (source.stream == nullptr) {
        std::memcpy(buf, source.data + offset, n);
        return n;
    }
    if (!seek_to(source.stream, offset, SEEK_SET))
        return 0;
    return std::fread(buf, 1, n, source.stream);
}
