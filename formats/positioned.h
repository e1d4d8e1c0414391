// positioned.h - writing and reading a stream's file at an offset, without
// positioning the stream: pwrite and pread on POSIX (positioned_posix.cpp),
// WriteFile and ReadFile at an offset on Windows (positioned_windows.cpp).
//
// A GRP written from blocks that come bottom first (RLE) goes back a
// block each time. Positioning a stream that is open for update makes
// glibc read a buffer's worth of the file first, a whole MiB each block; a
// write at an offset reads nothing.
#ifndef TOLVANE_FORMATS_POSITIONED_H
#define TOLVANE_FORMATS_POSITIONED_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Whether the stream is a file of the system's own that takes writes at an
// offset: not one of a program's own making (GIMP's, through GIO).
bool writes_positioned(std::FILE *stream);

// Whether a write or read at an offset leaves the stream's file where the
// stream had it. Where it does not (Windows), the stream is to be
// positioned again before it is written.
extern const bool POSITIONED_KEEPS_PLACE;

// Writes n bytes at `offset`, what the stream holds unwritten first. False,
// with errno, when the file did not take every byte.
bool write_positioned(std::FILE *stream, std::uint64_t offset, const unsigned char *bytes,
                      std::size_t n);

// Reads n bytes written before at `offset`. False, with errno, when the
// file did not give every one.
bool read_positioned(std::FILE *stream, std::uint64_t offset, unsigned char *bytes,
                     std::size_t n);

#endif
