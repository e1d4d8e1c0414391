// fuzz_bmp.cpp - libFuzzer target: any bytes as a BMP file, read block by
// block as the way back reads it. Every input must either be refused with
// a reason, or give exactly width * height pixels, the same from a file
// and from memory and whatever the block size, and the same as a plain
// pixel-by-pixel reading of the format written here on its own.
//
//   fuzz_bmp CORPUS_DIR          fuzz
//   fuzz_bmp CRASH_FILE ...      replay
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bmp_read.h"
#include "formats/bmp_rows.h"
#include "check_rows.h"
#include "fuzz_check.h"

// A whole picture as the row source gave it, held to the contract of
// every row source.
typedef RowsRead Picture;

static Picture read_blocks(const Source &source, const BmpInfo &info, std::int32_t block_rows)
{
    RowSource rows;
    check(open_bmp_rows(rows, source, info, block_rows), "buffers");
    const Picture p = check_row_source(rows);
    release_rows(rows);
    return p;
}

// A 16-bit pixel without bit fields: the top bit unused, then five bits
// each of red, green and blue, each rounded to eight bits.
static std::uint32_t five_five_five(unsigned word)
{
    std::uint32_t colour = 0;
    for (int shift = 10; shift >= 0; shift -= 5)
        colour = colour << 8 | ((word >> shift & 31) * 255 + 15) / 31;
    return colour;
}

// The same picture read the plain way: each pixel from where the format
// puts it, and RLE as a straight walk through its escapes.
static Picture read_plainly(const unsigned char *data, std::size_t size, const BmpInfo &info)
{
    const std::int64_t w = info.size.width;
    const std::int64_t h = info.size.height;
    Picture p;
    p.pixels.assign(static_cast<std::size_t>(w * h), 0);
    p.missing = 0;
    p.not_opaque = 0;
    p.result = BLOCKS_DONE;
    // An empty picture has no pixels to read, whatever data follows.
    if (w == 0 || h == 0)
        return p;
    if (info.compression == BMP_NONE) {
        for (std::int64_t y = 0; y < h; ++y) {
            const std::int64_t f = info.top_down ? y : h - 1 - y;
            for (std::int64_t x = 0; x < w; ++x) {
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * info.bits;
                const std::uint64_t at = info.pixel_offset + f * info.row_bytes + bit / 8;
                const std::uint64_t end = at + (info.bits < 8 ? 1 : info.bits / 8);
                // A 32-bit pixel without bit fields is blue, green, red and
                // a byte that means nothing.
                std::uint32_t &v = p.pixels[y * w + x];
                if (end > size) {
                    ++p.missing;
                    continue;
                }
                if (info.bits < 8)
                    v = data[at] >> (8 - info.bits - bit % 8) & ((1u << info.bits) - 1);
                else if (info.bits == 8)
                    v = data[at];
                else if (info.bits == 16)
                    v = five_five_five(data[at] | data[at + 1] << 8);
                else
                    v = static_cast<std::uint32_t>(data[at + 2]) << 16 | data[at + 1] << 8 |
                        data[at];
            }
        }
        return p;
    }
    if (info.compression != BMP_RLE8 && info.compression != BMP_RLE4)
        return p;
    const bool rle8 = info.compression == BMP_RLE8;
    const std::int64_t padded = (w + 3) / 4 * 4;
    std::uint64_t pos = info.pixel_offset;
    std::int64_t x = 0;
    std::int64_t y = 0;  // in the file's order
    const auto cut = [&]() {
        if (y < h)
            p.missing = static_cast<std::uint64_t>((h - y) * w - (x < w ? x : w));
        return p;
    };
    const auto put = [&](unsigned v) {
        if (x < w)
            p.pixels[(info.top_down ? y : h - 1 - y) * w + x] = v;
        ++x;
    };
    for (;;) {
        if (pos + 2 > size)
            return cut();
        const unsigned a = data[pos];
        const unsigned b = data[pos + 1];
        pos += 2;
        if (a == 0 && b == 0) {
            ++y;
            x = 0;
        } else if (a == 0 && b == 1) {
            return p;
        } else if (a == 0 && b == 2) {
            if (pos + 2 > size)
                return cut();
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
        } else {
            const std::int64_t n = a > 0 ? a : b;
            if (y >= h) {
                p.result = BLOCK_FAILED;
                p.reason = "not a BMP picture: its RLE data runs on past its last row";
                return p;
            }
            if (x + n > padded) {
                p.result = BLOCK_FAILED;
                p.reason = "not a BMP picture: its RLE data runs past the width of row y=" +
                           std::to_string(info.top_down ? y : h - 1 - y);
                return p;
            }
            for (std::int64_t i = 0; i < n; ++i) {
                unsigned byte = b;
                if (a == 0) {
                    const std::uint64_t at = pos + (rle8 ? i : i / 2);
                    if (at >= size)
                        return cut();
                    byte = data[at];
                }
                put(rle8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 15));
            }
            if (a == 0) {
                const std::uint64_t bytes = rle8 ? n : (n + 1) / 2;
                pos += bytes + bytes % 2;
                if (pos > size)
                    return cut();
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    BmpInfo info;
    const std::size_t n = size < BMP_MAX_HEADER_BYTES ? size : BMP_MAX_HEADER_BYTES;
    const Result header = read_bmp_header(data, n, size, info);
    if (!succeeded(header)) {
        check(header.outcome == REFUSED && header.reason[0] != '\0',
              "a refusal gives its reason");
        return 0;
    }
    check(info.size.width >= 0 && info.size.width <= MAX_SIDE && info.size.height >= 0 &&
              info.size.height <= MAX_SIDE,
          "accepted sizes");
    check(info.pixel_offset <= size, "the pixels begin inside the file");
    if (static_cast<std::uint64_t>(info.size.width) * info.size.height > FUZZ_MAX_PIXELS)
        return 0;

    // From memory in blocks whose size a byte the reader ignores chooses,
    // and from a file in the blocks the tool would use.
    const Source memory = memory_source(data, size);
    const std::int32_t block_rows = info.size.height > 0 ? 1 + data[6] % info.size.height : 0;
    const Picture small = read_blocks(memory, info, block_rows);
    std::vector<unsigned char> copy(data, data + size);
    std::FILE *file = fmemopen(copy.data(), size, "rb");
    check(file != nullptr, "memory file");
    const Source from_file = file_source(file, size);
    const Picture usual = read_blocks(from_file, info, 0);
    std::fclose(file);
    check(small.result == usual.result && small.reason == usual.reason,
          "the same outcome whatever the blocks");
    // Bit fields, of 16 or 32 bits, are left to the checks above.
    const bool modelled = info.compression != BMP_BIT_FIELDS;
    const Picture model = read_plainly(data, size, info);
    if (modelled)
        check(model.result == small.result && model.reason == small.reason,
              "the same outcome as the plain reading");
    if (small.result != BLOCKS_DONE)
        return 0;
    check(small.pixels == usual.pixels && small.missing == usual.missing,
          "the same pixels whatever the blocks");
    if (modelled) {
        check(model.pixels == small.pixels, "the same pixels as the plain reading");
        check(model.missing == small.missing, "the same missing pixels as the plain reading");
    }
    return 0;
}
