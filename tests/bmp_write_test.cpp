// bmp_write_test.cpp - the bytes the BMP writer puts down: the header of
// each size, and the colour table as the GRP reader hands it the palette.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "formats/bmp_write.h"
#include "formats/grp_read.h"
#include "support.h"

TEST(BmpHeaderWriter, MatchesTheKnownBytesFor640x480)
{
    unsigned char header[BMP_HEADER_SIZE];
    std::memset(header, 0xAA, sizeof header);
    make_bmp_header(Dimensions{640, 480}, 8, header);
    const unsigned char first[30] = {
        0x42, 0x4D, 0x36, 0xB4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x36, 0x04, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x80, 0x02,
        0x00, 0x00, 0xE0, 0x01, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00};
    EXPECT_EQ(Bytes(header, header + 30), Bytes(first, first + 30));
    EXPECT_EQ(Bytes(header + 30, header + 54), Bytes(24, 0));
}

TEST(BmpHeaderWriter, FileSizeCountsPaddedRows)
{
    // 65535 wide pads to 65536: the largest picture still fits 32 bits.
    const struct {
        Dimensions size;
        std::uint32_t file_size;
    } cases[] = {
        {{3, 2}, 1078 + 8},
        {{0, 7}, 1078},
        {{5, 0}, 1078},
        {{65535, 65535}, 1078u + 65536u * 65535u},
    };
    for (const auto &c : cases) {
        unsigned char header[BMP_HEADER_SIZE];
        make_bmp_header(c.size, 8, header);
        EXPECT_EQ(read_dword(header + 2), c.file_size) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(read_dword(header + 18), static_cast<std::uint32_t>(c.size.width));
        EXPECT_EQ(read_dword(header + 22), static_cast<std::uint32_t>(c.size.height));
    }
}

// The palette from the GRP reader as the BMP writer puts it down: each red,
// green, blue triplet an entry of blue, green, red and zero.
TEST(PaletteReaderAndWriter, GrpTripletBecomesBlueGreenRedZero)
{
    Bytes grp = make_grp(1, 1, Bytes(768, 0xEE), Bytes{0});
    grp[5 + 3 * 7] = 0x10;
    grp[5 + 3 * 7 + 1] = 0x20;
    grp[5 + 3 * 7 + 2] = 0x30;
    Palette palette;
    read_palette(grp.data(), palette);
    EXPECT_EQ(palette[7], 0x00102030u);
    EXPECT_EQ(palette[6], 0x00EEEEEEu);
    EXPECT_EQ(palette[255], 0x00EEEEEEu);

    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(write_palette(palette, f));
    ASSERT_EQ(std::ftell(f), 1024);
    unsigned char table[1024];
    std::rewind(f);
    ASSERT_EQ(std::fread(table, 1, sizeof table, f), sizeof table);
    std::fclose(f);
    EXPECT_EQ(Bytes(table + 28, table + 32), (Bytes{0x30, 0x20, 0x10, 0x00}));
    EXPECT_EQ(Bytes(table + 1020, table + 1024), (Bytes{0xEE, 0xEE, 0xEE, 0x00}));
}
