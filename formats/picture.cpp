// picture.cpp - a palette's colours as bytes, and the one buffer that holds a
// picture's pixels.
#include "formats/picture.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// A whole picture is touched once on reading and once on writing. Backing a
// large buffer with huge pages cuts its page faults by a factor of 512, which
// is most of what separates the conversion from a plain copy of the file.
#if defined(__linux__)
static const std::uint64_t HUGE_BUFFER_MIN = 2u << 20;
#endif

void colours_to_triplets(const std::uint32_t *colours, std::size_t n, unsigned char *triplets)
{
    for (std::size_t i = 0; i < n; ++i, triplets += TRIPLET_SIZE) {
        triplets[0] = static_cast<unsigned char>(colours[i] >> 16);
        triplets[1] = static_cast<unsigned char>(colours[i] >> 8);
        triplets[2] = static_cast<unsigned char>(colours[i]);
    }
}

void colours_from_triplets(const unsigned char *triplets, std::size_t n, std::uint32_t *colours)
{
    for (std::size_t i = 0; i < n; ++i, triplets += TRIPLET_SIZE)
        colours[i] = static_cast<std::uint32_t>(triplets[0]) << 16 |
                     static_cast<std::uint32_t>(triplets[1]) << 8 | triplets[2];
}

unsigned char *allocate_pixels(std::uint64_t bytes)
{
    if (bytes > SIZE_MAX)
        return nullptr;
#if defined(__linux__)
    if (bytes >= HUGE_BUFFER_MIN) {
        // Anonymous memory comes zero-filled.
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<unsigned char *>(p);
    }
#endif
    // One byte at the least, so an empty picture still has a buffer.
    return static_cast<unsigned char *>(std::calloc(bytes ? bytes : 1, 1));
}

void release_pixels(unsigned char *pixels, std::uint64_t bytes)
{
    if (pixels == nullptr)
        return;
#if defined(__linux__)
    if (bytes >= HUGE_BUFFER_MIN) {
        munmap(pixels, bytes);
        return;
    }
#else
    (void)bytes;
#endif
    std::free(pixels);
}

Result check_side(const char *format, const char *name, std::int64_t value, const char *limit)
{
    if (value < 0)
        return refused_result("not a %s picture: its %s is negative (%" PRId64 ")", format, name,
                              value);
    if (value > MAX_SIDE)
        return refused_result("picture too large: its %s of %" PRId64 " pixels is more than the "
                              "%" PRId32 " %s",
                              name, value, MAX_SIDE, limit);
    return done_result();
}

std::int32_t rows_in_block(std::uint64_t row_bytes, std::int32_t height)
{
    const std::uint64_t fit = row_bytes > 0 ? BLOCK_BYTES / row_bytes : 1;
    const std::int32_t rows =
        fit < 1 ? 1 : fit > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(fit);
    return rows < height ? rows : height;
}
