// png_data_end.cpp - what both PNG decoders check of a picture's data
// past the point where they stop reading it.
#include "formats/png_read.h"

#include <cstring>

#include <zlib.h>

#include "formats/bytes.h"

// Checks the stored CRCs of the IDAT chunks from the decoder's stopping point onward, walking the
// chunk headers from the signature to find them. Each sum covers the chunk's type and data, read
// in pieces of up to 64 KB, and a read that ends early fails it. The walk itself ends successfully
// when no full header is left.
bool png_chunk_crc_holds(const Source &source, std::uint64_t at, std::uint32_t length)
{
    static unsigned char buf[64u << 10];
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t from = at + 4;
    for (std::uint64_t left = std::uint64_t{length} + 4; left > 0;) {
        const std::size_t want = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
        const std::size_t got = read_at(source, from, buf, want);
        if (got == 0)
            return false;
        crc = crc32(crc, buf, static_cast<uInt>(got));
        from += got;
        left -= got;
    }
    unsigned char stored[4];
    return read_at(source, from, stored, 4) == 4 && read_be32(stored) == crc;
}

bool png_rest_of_data_holds(const Source &source, std::uint64_t next)
{
    unsigned char head[8];
    bool reached = false;
    for (std::uint64_t at = PNG_SIGNATURE_SIZE; read_at(source, at, head, 8) == 8;) {
        const std::uint32_t length = read_be32(head);
        const std::uint64_t end = at + 12 + length;
        const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (reached && !idat)
            return true;
        // A chunk counts once its end lies past next, so one read only in part is checked whole.
        // For a chunk ending at 145, next 144 includes it and 145 does not.
        reached = reached || next < end;
        if (reached && idat && !png_chunk_crc_holds(source, at, length))
            return false;
        at = end;
    }
    return true;
}
