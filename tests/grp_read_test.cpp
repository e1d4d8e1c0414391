// grp_read_test.cpp - the GRP reader's header: its dimensions, and what it
// refuses.
#include <cstdint>

#include <gtest/gtest.h>

#include "formats/grp_read.h"
#include "support.h"

TEST(GrpHeaderReader, DimensionsAreSignedLittleEndian)
{
    const Bytes grp = make_grp(0x01020304, -2, test_palette(), Bytes());
    const Dimensions size = read_dimensions(grp.data());
    EXPECT_EQ(size.width, 0x01020304);
    EXPECT_EQ(size.height, -2);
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
