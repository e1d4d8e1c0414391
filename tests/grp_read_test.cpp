// grp_read_test.cpp - the GRP reader's header: its palette, its dimensions,
// and what it refuses.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "formats/grp_read.h"
#include "formats/grp_write.h"
#include "support.h"

// The tests check the two steps that come before any pixel is read: taking the dimensions out of
// the header's bytes, and judging them together with the file's length. The second step is given
// numbers and no file, so sizes that would need gigabytes are tried for nothing.
TEST(GrpHeaderReader, DimensionsAreSignedLittleEndian)
{
    // Four different bytes, stored as 04 03 02 01, show a wrong byte order at once; -2 is stored
    // as FE FF FF FF and shows a lost sign.
    const Bytes grp = make_grp(0x01020304, -2, test_palette(), Bytes());
    const Dimensions size = read_dimensions(grp.data());
    EXPECT_EQ(size.width, 0x01020304);
    EXPECT_EQ(size.height, -2);
}

// Every byte of the palette different, so that a channel or an entry taken
// from the wrong place shows.
TEST(GrpHeaderReader, PaletteIsRedGreenBlueFromEntryZero)
{
    unsigned char header[GRP_HEADER_SIZE] = {};
    for (std::size_t i = 0; i < GRP_PALETTE_SIZE; ++i)
        header[GRP_PALETTE_OFFSET + i] = static_cast<unsigned char>(i * 7 + 1);
    Palette palette;
    read_palette(header, palette);
    EXPECT_EQ(palette[0], 0x01080Fu);
    EXPECT_EQ(palette[1], 0x161D24u);
    EXPECT_EQ(palette[255], 0xECF3FAu);
    unsigned char written[GRP_HEADER_SIZE] = {};
    write_grp_palette(palette, written);
    EXPECT_EQ(std::memcmp(written, header, GRP_HEADER_SIZE), 0);
}

// A colour map of fewer than 256 entries, as GIMP's may be, is read and
// written no further than its end.
TEST(ColourTriplets, TouchOnlyTheEntriesGiven)
{
    const std::uint32_t colours[3] = {0x123456, 0xABCDEF, 0x777777};
    unsigned char triplets[9];
    std::memset(triplets, 0xEE, sizeof triplets);
    colours_to_triplets(colours, 2, triplets);
    const unsigned char expected[9] = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(triplets, expected, sizeof expected), 0);
    std::uint32_t back[3] = {0, 0, 0x999999};
    colours_from_triplets(triplets, 2, back);
    EXPECT_EQ(back[0], 0x123456u);
    EXPECT_EQ(back[1], 0xABCDEFu);
    EXPECT_EQ(back[2], 0x999999u);
}

TEST(GrpHeaderReader, RefusesWhatCannotBeConverted)
{
    const struct {
        std::size_t bytes;
        Dimensions size;
        const char *reason;  // nullptr: accepted
    } cases[] = {
        {781, {0, 0}, nullptr},
        {781, {65535, 65535}, nullptr},
        {780, {1, 1}, "not a GRP picture: it ends at byte 780, before its 781-byte header"},
        {0, {0, 0}, "not a GRP picture: it ends at byte 0, before its 781-byte header"},
        {781, {-1, 1}, "not a GRP picture: its width is negative (-1)"},
        {781, {1, INT32_MIN}, "not a GRP picture: its height is negative (-2147483648)"},
        {781, {65536, 1},
         "picture too large: its width of 65536 pixels is more than the 65535 a BMP can hold here"},
        {781, {1, 70000},
         "picture too large: its height of 70000 pixels is more than the 65535 a BMP can hold here"},
    };
    for (const auto &c : cases) {
        const Result got = check_grp_header(c.bytes, c.size);
        EXPECT_EQ(got.outcome, c.reason == nullptr ? DONE : REFUSED) << got.reason;
        EXPECT_STREQ(got.reason, c.reason == nullptr ? "" : c.reason);
    }
}
