// bmp_write.h - writing the BMP laid out in bmp.h.
#ifndef TOLVANE_FORMATS_BMP_WRITE_H
#define TOLVANE_FORMATS_BMP_WRITE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/bmp.h"

// Fills the 54-byte header for a picture of `size` at `bits` per pixel.
// The size must have passed check_grp_header, which keeps every field exact.
void make_bmp_header(Dimensions size, std::uint16_t bits, unsigned char *header);

// Size of the whole BMP file for a picture of `size`.
std::uint64_t bmp_file_size(Dimensions size);

// What is shown each run of bytes that the writers below put out, in the
// file's order, once the stream has taken them: the way out compares them
// with the BMP that its output replaces, without reading back what it wrote.
struct WriteWatch {
    void (*wrote)(void *context, const unsigned char *bytes, std::size_t n);
    void *context;
};

// Each of these writes its part at the stream's position, showing it to
// `watch` when there is one, and gives false when the stream did not take
// every byte.
bool write_header(Dimensions size, std::FILE *out, const WriteWatch *watch = nullptr);
bool write_palette(const Palette palette, std::FILE *out, const WriteWatch *watch = nullptr);
bool write_rows(const unsigned char *pixels, Dimensions size, std::FILE *out,
                const WriteWatch *watch = nullptr);

#endif
