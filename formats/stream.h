// stream.h - positioning a C stream anywhere in a file of any size, and
// taking bytes at an offset from a picture that may lie in a file or, when
// it came through a pipe, in memory.
#ifndef TOLVANE_FORMATS_STREAM_H
#define TOLVANE_FORMATS_STREAM_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/result.h"

// Positions beyond 2 GiB need the 64-bit forms of fseek and ftell.
bool seek_to(std::FILE *stream, std::uint64_t offset, int whence);

// The length of a stream that can be positioned, or -1. Leaves the stream
// at its end.
long long stream_length(std::FILE *stream);

// An input as the readers see it: a file that can be positioned, the
// whole of a pipe's bytes held in memory, or, for a program that hands
// over a stream of its own (a Windows shell extension's IStream), bytes
// from its own reader.
struct Source {
    std::FILE *stream;          // nullptr when the bytes are elsewhere
    const unsigned char *data;  // the bytes, when in memory
    std::uint64_t size;         // the input's length in bytes
    // With neither: copies up to n bytes from `offset`, giving how many;
    // `failed` says whether a read has failed, with errno set.
    std::size_t (*read)(void *context, std::uint64_t offset, unsigned char *buf, std::size_t n);
    bool (*failed)(void *context);
    void *context;
};

inline Source file_source(std::FILE *stream, std::uint64_t size)
{
    return {stream, nullptr, size, nullptr, nullptr, nullptr};
}

inline Source memory_source(const unsigned char *data, std::uint64_t size)
{
    return {nullptr, data, size, nullptr, nullptr, nullptr};
}

// Copies up to n bytes from `offset` into buf; gives how many there were.
// A read error leaves ferror set on the stream.
std::size_t read_at(const Source &source, std::uint64_t offset, unsigned char *buf,
                    std::size_t n);

// read_at, and whether its read failed: READ_FAILED with the errno of the
// call that failed, taken there, or DONE with `got` bytes, fewer than n
// only where the source ends first.
Result read_checked(const Source &source, std::uint64_t offset, unsigned char *buf, std::size_t n,
                    std::size_t &got);

// Whether a read of the source has failed; bytes in memory never do.
inline bool read_failed(const Source &source)
{
    if (source.stream != nullptr)
        return std::ferror(source.stream) != 0;
    return source.data == nullptr && source.failed != nullptr && source.failed(source.context);
}

// A pipe's bytes, taken into memory: it cannot be read twice or from its
// end. The buffer grows only as far as the bytes that come.
struct PipeBytes {
    unsigned char *data;
    std::size_t used;
    std::size_t capacity;
};

// Starts the buffer with the n bytes already read from the pipe; false
// when the memory cannot be had.
bool start_pipe_bytes(PipeBytes &p, const unsigned char *head, std::size_t n);

// Reads on until the buffer holds `want` bytes or the pipe ends. Gives 0,
// ENOMEM when the buffer cannot grow, or the read's errno (EIO where it
// left none).
int read_pipe_until(std::FILE *in, PipeBytes &p, std::uint64_t want);

// What read_pipe_until's `err` means: done at 0; no memory "to hold it
// whole" at ENOMEM; else the read failed.
Result pipe_read_result(int err);

void release_pipe_bytes(PipeBytes &p);

// The pipe's bytes as a source to read the picture from.
Source pipe_source(const PipeBytes &p);

#endif
