// png_filtered_test.cpp - the filtered bytes of a PNG's rows, on which
// both bounds of a PNG rest: how much a pipe's PNG is held at, and whether
// an interlaced picture's data could fill its rows before they are held.
// Too few, and a valid picture is refused; too many, and a hostile one is
// read further than its rows can need.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "formats/png_read.h"

namespace {

struct FilteredCase {
    const char *label;
    std::uint32_t width;
    std::uint32_t height;
    unsigned char depth;
    unsigned char type;       // IHDR's colour type
    unsigned char interlace;  // 0 none, 1 Adam7
    std::uint64_t bytes;      // worked out by hand below
};

// The 13 bytes of IHDR's data.
std::vector<unsigned char> ihdr_data(const FilteredCase &c)
{
    std::vector<unsigned char> d;
    for (std::uint32_t v : {c.width, c.height})
        for (int shift : {24, 16, 8, 0})
            d.push_back(static_cast<unsigned char>(v >> shift));
    d.insert(d.end(), {c.depth, c.type, 0, 0, c.interlace});
    return d;
}

// A plain 13 x 11 picture: 11 rows, each its filter byte and 13 pixels'
// bits rounded up to a byte; at 1 bit 1 + 2 bytes, at 2 bits 1 + 4 (26
// bits), at 4 bits 1 + 7 (52), and so on.
//
// Adam7 over 13 x 11: the passes are 2 x 2, 2 x 2, 4 x 1, 3 x 3, 7 x 3,
// 6 x 6 and 13 x 5 pixels (columns x rows; 143 in all), so 22 rows, each
// with a filter byte and its own rounding: at 1 bit 2 * 2 + 2 * 2 + 1 * 2 +
// 3 * 2 + 3 * 2 + 6 * 2 + 5 * 3 = 49; at 2 bits the 7- and 6-pixel rows
// take 2 bytes and the 13-pixel ones 4: 4 + 4 + 2 + 6 + 9 + 18 + 25 = 68;
// at 4 bits 4 + 4 + 3 + 9 + 15 + 24 + 40 = 99. From 8 bits a pixel on,
// no row is rounded: the 143 pixels' bytes and 22 filter bytes.
const FilteredCase CASES[] = {
    {"grey, 1 bit", 13, 11, 1, 0, 0, 11 * 3},
    {"grey, 2 bits", 13, 11, 2, 0, 0, 11 * 5},
    {"grey, 4 bits", 13, 11, 4, 0, 0, 11 * 8},
    {"grey, 8 bits", 13, 11, 8, 0, 0, 11 * 14},
    {"grey, 16 bits", 13, 11, 16, 0, 0, 11 * 27},
    {"RGB, 8 bits", 13, 11, 8, 2, 0, 11 * 40},
    {"RGB, 16 bits", 13, 11, 16, 2, 0, 11 * 79},
    {"indexed, 1 bit", 13, 11, 1, 3, 0, 11 * 3},
    {"indexed, 2 bits", 13, 11, 2, 3, 0, 11 * 5},
    {"indexed, 4 bits", 13, 11, 4, 3, 0, 11 * 8},
    {"indexed, 8 bits", 13, 11, 8, 3, 0, 11 * 14},
    {"grey and alpha, 8 bits", 13, 11, 8, 4, 0, 11 * 27},
    {"grey and alpha, 16 bits", 13, 11, 16, 4, 0, 11 * 53},
    {"RGBA, 8 bits", 13, 11, 8, 6, 0, 11 * 53},
    {"RGBA, 16 bits", 13, 11, 16, 6, 0, 11 * 105},
    {"Adam7 grey, 1 bit", 13, 11, 1, 0, 1, 49},
    {"Adam7 grey, 2 bits", 13, 11, 2, 0, 1, 68},
    {"Adam7 grey, 4 bits", 13, 11, 4, 0, 1, 99},
    {"Adam7 grey, 8 bits", 13, 11, 8, 0, 1, 143 + 22},
    {"Adam7 grey, 16 bits", 13, 11, 16, 0, 1, 143 * 2 + 22},
    {"Adam7 RGB, 8 bits", 13, 11, 8, 2, 1, 143 * 3 + 22},
    {"Adam7 RGB, 16 bits", 13, 11, 16, 2, 1, 143 * 6 + 22},
    {"Adam7 indexed, 1 bit", 13, 11, 1, 3, 1, 49},
    {"Adam7 indexed, 2 bits", 13, 11, 2, 3, 1, 68},
    {"Adam7 indexed, 4 bits", 13, 11, 4, 3, 1, 99},
    {"Adam7 indexed, 8 bits", 13, 11, 8, 3, 1, 143 + 22},
    {"Adam7 grey and alpha, 8 bits", 13, 11, 8, 4, 1, 143 * 2 + 22},
    {"Adam7 grey and alpha, 16 bits", 13, 11, 16, 4, 1, 143 * 4 + 22},
    {"Adam7 RGBA, 8 bits", 13, 11, 8, 6, 1, 143 * 4 + 22},
    {"Adam7 RGBA, 16 bits", 13, 11, 16, 6, 1, 143 * 8 + 22},
    // Passes with no columns or no rows have no filter bytes: a 1 x 1
    // picture is the first pass alone; 2 x 1 adds the sixth, 1 x 2 the
    // seventh.
    {"Adam7 1 x 1", 1, 1, 8, 0, 1, 2},
    {"Adam7 2 x 1", 2, 1, 8, 0, 1, 4},
    {"Adam7 1 x 2", 1, 2, 8, 0, 1, 4},
    // 128 x 128 grey, 8 bits: passes of 16 x 16, 16 x 16, 32 x 16, 32 x 32,
    // 64 x 32, 64 x 64 and 128 x 64 pixels, 16384 in all, and 16 + 16 + 16
    // + 32 + 32 + 64 + 64 = 240 filter bytes.
    {"Adam7 128 x 128", 128, 128, 8, 0, 1, 16384 + 240},
    // The largest picture the converter takes, at the most bits a pixel:
    // past 2^32, which a 32-bit count would wrap. Interlaced, its passes
    // are 8192 x 8192, 8192 x 8192, 16384 x 8192, 16384 x 16384, 32768 x
    // 16384, 32767 x 32768 and 65535 x 32767 pixels, 65535^2 in all, in
    // 122879 rows.
    {"65535 x 65535 RGBA, 16 bits", 65535, 65535, 16, 6, 0, 65535ull * (65535 * 8 + 1)},
    {"Adam7 65535 x 65535 RGBA, 16 bits", 65535, 65535, 16, 6, 1,
     65535ull * 65535 * 8 + 122879},
    // Rows of 2^34 bytes, 2^31 of them: more than 64 bits hold.
    {"2^31 - 1 a side, RGBA, 16 bits", 0x7FFFFFFF, 0x7FFFFFFF, 16, 6, 0, UINT64_MAX},
    {"Adam7 2^31 - 1 a side, RGBA, 16 bits", 0x7FFFFFFF, 0x7FFFFFFF, 16, 6, 1, UINT64_MAX},
};

TEST(PngFilteredBytes, AreEachRowsFilterByteAndItsSamplesPackedOverEveryPass)
{
    for (const FilteredCase &c : CASES) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(png_filtered_bytes(ihdr_data(c).data()), c.bytes);
    }
}

}  // namespace
