// bmp_read_test.cpp - the BMP reader of the way back: what the header check
// takes and refuses, field by field, and RLE decoding escape by escape.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "formats/bmp_read.h"
#include "formats/bmp_rle.h"
#include "support.h"

namespace {

BmpFields eight_bit()
{
    return test_bmp_fields();
}

BmpFields true_colour(std::uint16_t bits)
{
    BmpFields f = eight_bit();
    f.bits = bits;
    f.table.clear();
    f.pixels = pack_colours(std::vector<std::uint32_t>(15, 0x123456), 5, 3, bits);
    return f;
}

// Reads the header of `bmp` as the way back does from a file; gives the
// reason, or "" when it is taken.
std::string check(const Bytes &bmp, BmpInfo &info)
{
    char reason[200] = {0};
    const std::size_t n = bmp.size() < BMP_MAX_HEADER_BYTES ? bmp.size() : BMP_MAX_HEADER_BYTES;
    const char *bad = read_bmp_header(bmp.data(), n, bmp.size(), info, reason, sizeof reason);
    return bad != nullptr ? bad : "";
}

struct Accepted {
    const char *label;
    BmpFields bmp;
    // What the check must have read.
    unsigned bits;
    unsigned compression;
    bool top_down;
    std::uint32_t colours;
    std::uint64_t row_bytes;
    std::uint32_t masks[4];
};

TEST(BmpHeader, TakesEachFormEditorsSave)
{
    BmpFields core = eight_bit();
    core.header_size = 12;
    BmpFields top_down = eight_bit();
    top_down.height = -3;
    BmpFields shortened = eight_bit();
    shortened.table.resize(16);
    shortened.colours_used = 16;
    BmpFields cut_by_offset = eight_bit();
    cut_by_offset.table.resize(10);  // 256 declared, 10 before the pixels
    BmpFields four = eight_bit();
    four.bits = 4;
    four.table.resize(16);
    four.pixels = pack_indices(Bytes(15, 1), 5, 3, 4);
    BmpFields one = eight_bit();
    one.bits = 1;
    one.table.resize(2);
    one.pixels = pack_indices(Bytes(15, 1), 5, 3, 1);
    BmpFields rle8 = eight_bit();
    rle8.compression = 1;
    rle8.pixels = {0x00, 0x01};
    BmpFields fields40 = true_colour(32);
    fields40.compression = 3;
    fields40.masks = {0x000003FF, 0x000FFC00, 0x3FF00000};
    BmpFields fields124 = fields40;
    fields124.header_size = 124;
    fields124.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    BmpFields gap108 = eight_bit();
    gap108.header_size = 108;
    gap108.gap = 7;

    const Accepted cases[] = {
        {"12-byte core header, three-byte entries", core, 8, 0, false, 256, 8, {0, 0, 0, 0}},
        {"top-down rows", top_down, 8, 0, true, 256, 8, {0, 0, 0, 0}},
        {"table shortened to the colours used", shortened, 8, 0, false, 16, 8, {0, 0, 0, 0}},
        {"table shorter than declared ends at the pixels", cut_by_offset, 8, 0, false, 10, 8,
         {0, 0, 0, 0}},
        {"4 bits", four, 4, 0, false, 16, 4, {0, 0, 0, 0}},
        {"1 bit", one, 1, 0, false, 2, 4, {0, 0, 0, 0}},
        {"RLE8", rle8, 8, 1, false, 256, 8, {0, 0, 0, 0}},
        {"24 bits", true_colour(24), 24, 0, false, 0, 16, {0, 0, 0, 0}},
        {"32 bits, blue green red and a byte of nothing", true_colour(32), 32, 0, false, 0, 20,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
        {"bit fields after a 40-byte header", fields40, 32, 3, false, 0, 20,
         {0x000003FF, 0x000FFC00, 0x3FF00000, 0}},
        {"bit fields with alpha inside a 124-byte header", fields124, 32, 3, false, 0, 20,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
        {"108-byte header, a gap before the pixels", gap108, 8, 0, false, 256, 8, {0, 0, 0, 0}},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes bmp = make_bmp(c.bmp);
        BmpInfo info;
        ASSERT_EQ(check(bmp, info), "");
        EXPECT_EQ(info.size.width, 5);
        EXPECT_EQ(info.size.height, 3);
        EXPECT_EQ(info.bits, c.bits);
        EXPECT_EQ(info.compression, c.compression);
        EXPECT_EQ(info.top_down, c.top_down);
        EXPECT_EQ(info.colours, c.colours);
        EXPECT_EQ(info.row_bytes, c.row_bytes);
        EXPECT_EQ(info.pixel_offset, bmp.size() - c.bmp.pixels.size());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(info.masks[i], c.masks[i]) << "mask " << i;
        EXPECT_EQ(info.has_alpha, c.masks[3] != 0);
        if (c.colours > 0) {
            EXPECT_EQ(info.table[c.colours - 1], c.bmp.table[c.colours - 1]);
        }
        if (c.colours < 256) {
            EXPECT_EQ(info.table[c.colours], 0u) << "entries past the table are 0";
        }
    }
}

struct Refused {
    const char *label;
    Bytes bmp;
    const char *reason;
};

Bytes with(BmpFields f, void (*change)(BmpFields &))
{
    change(f);
    return make_bmp(f);
}

void set_le32(Bytes &b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

Bytes cut(const Bytes &b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(BmpHeader, RefusesNamingTheField)
{
    const Bytes eight = make_bmp(eight_bit());
    Bytes not_bm = eight;
    not_bm[0] = 'X';
    Bytes inside_header = eight;
    set_le32(inside_header, 10, 40);
    const Refused cases[] = {
        {"signature", not_bm, "not a BMP picture: it does not begin with \"BM\""},
        {"file header cut short", cut(eight, 10),
         "not a BMP picture: it ends at byte 10, inside its file header"},
        {"info header cut short", cut(eight, 30),
         "not a BMP picture: it ends at byte 30, inside its info header"},
        {"info header size", with(eight_bit(), [](BmpFields &f) { f.header_size = 64; }),
         "its info header size of 64 bytes is not one this converter reads (12, 40, 52, 56, 108 "
         "or 124)"},
        {"planes", with(eight_bit(), [](BmpFields &f) { f.planes = 0; }),
         "not a BMP picture: its number of colour planes is 0"},
        {"negative width", with(eight_bit(), [](BmpFields &f) { f.width = -5; }),
         "not a BMP picture: its width is negative (-5)"},
        {"height over 65535", with(eight_bit(), [](BmpFields &f) { f.height = -70000; }),
         "picture too large: its height of 70000 pixels is more than the 65535 this converter "
         "takes"},
        {"bits per pixel", with(eight_bit(), [](BmpFields &f) { f.bits = 7; }),
         "not a BMP picture: its bits per pixel of 7 is not 1, 4, 8, 24 or 32"},
        {"compression", with(eight_bit(), [](BmpFields &f) { f.compression = 9; }),
         "its compression of 9 is not one this converter reads (0 none, 1 RLE8, 2 RLE4, 3 bit "
         "fields)"},
        {"compression for another depth",
         with(eight_bit(), [](BmpFields &f) { f.compression = 2; }),
         "not a BMP picture: its compression 2 (RLE4) needs 4 bits per pixel, not 8"},
        {"bit fields masks cut short",
         cut(with(true_colour(32),
                  [](BmpFields &f) {
                      f.compression = 3;
                      f.masks = {0xFF0000, 0xFF00, 0xFF};
                  }),
             60),
         "not a BMP picture: it ends at byte 60, inside its bit field masks"},
        {"pixel offset inside the header", inside_header,
         "not a BMP picture: its pixel data offset of 40 lies inside its header"},
        {"colour table beyond the end", cut(eight, 600),
         "not a BMP picture: its colour table of 256 entries ends at byte 1078, beyond its end "
         "at byte 600"},
        {"pixel offset beyond the end",
         cut(with(true_colour(24), [](BmpFields &f) { f.pixel_offset = 5000; }), 100),
         "not a BMP picture: its pixel data offset of 5000 lies beyond its end at byte 100"},
    };
    for (const Refused &c : cases) {
        BmpInfo info;
        EXPECT_EQ(check(c.bmp, info), c.reason) << c.label;
    }
}

// RLE data decoded into the rows of a 6 x 2 picture, top-down so that the
// data's rows are the picture's, with every pixel first set to 0xEE so
// that what the data skips shows.
struct RleCase {
    const char *label;
    unsigned compression;
    Bytes data;
    Bytes rows;  // 12 indices, top row first
    RleResult result;
    bool cut;
    bool ended;
};

TEST(RleDecoding, FollowsEachEscape)
{
    const unsigned char E = 0xEE;
    const RleCase cases[] = {
        {"run, end of row, run, end of picture", 1, {3, 7, 0, 0, 2, 9, 0, 1},
         {7, 7, 7, E, E, E, 9, 9, E, E, E, E}, RLE_OK, false, true},
        {"a move in the middle of a row goes on from the pen", 1,
         {2, 4, 0, 2, 1, 0, 2, 5, 0, 1},
         {4, 4, E, 5, 5, E, E, E, E, E, E, E}, RLE_OK, false, true},
        {"a move down keeps the column", 1, {1, 3, 0, 2, 2, 1, 1, 8, 0, 1},
         {3, E, E, E, E, E, E, E, E, 8, E, E}, RLE_OK, false, true},
        {"literal of three, padded to a word", 1, {0, 3, 1, 2, 3, 0, 2, 6, 0, 1},
         {1, 2, 3, 6, 6, E, E, E, E, E, E, E}, RLE_OK, false, true},
        {"a run into the row's padding drops what lies there", 1, {8, 4, 0, 0, 0, 1},
         {4, 4, 4, 4, 4, 4, E, E, E, E, E, E}, RLE_OK, false, true},
        {"RLE4 runs alternate the two nibbles", 2, {5, 0x12, 0, 1},
         {1, 2, 1, 2, 1, E, E, E, E, E, E, E}, RLE_OK, false, true},
        {"RLE4 literal, two a byte", 2, {0, 3, 0xAB, 0xC0, 0, 1},
         {10, 11, 12, E, E, E, E, E, E, E, E, E}, RLE_OK, false, true},
        {"data cut inside a literal keeps what there is", 1, {0, 4, 1, 2},
         {1, 2, E, E, E, E, E, E, E, E, E, E}, RLE_OK, true, false},
        {"data cut inside a move", 1, {2, 1, 0, 2, 1},
         {1, 1, E, E, E, E, E, E, E, E, E, E}, RLE_OK, true, false},
        {"a run past the padding is refused", 1, {9, 1},
         {E, E, E, E, E, E, E, E, E, E, E, E}, RLE_PAST_ROW_END, false, false},
        {"a run below the last row is refused", 1, {0, 2, 0, 2, 1, 1},
         {E, E, E, E, E, E, E, E, E, E, E, E}, RLE_PAST_LAST_ROW, false, false},
    };
    for (const RleCase &c : cases) {
        SCOPED_TRACE(c.label);
        BmpFields f = eight_bit();
        f.width = 6;
        f.height = -2;
        f.bits = c.compression == 1 ? 8 : 4;
        f.table.resize(16);
        f.compression = c.compression;
        f.pixels = c.data;
        const Bytes bmp = make_bmp(f);
        BmpInfo info;
        ASSERT_EQ(check(bmp, info), "");
        const Source source = {nullptr, bmp.data(), bmp.size()};
        Bytes buf(RLE_BUFFER_SIZE);
        RleState state;
        start_rle(info, buf.data(), state);
        Bytes rows(12, E);
        // The whole picture, then on past it, as the scan of the data does.
        RleResult result = decode_rle(source, info, state, 0, 2, rows.data());
        if (result == RLE_OK && !state.ended && !state.cut)
            result = decode_rle(source, info, state, 2, 1 << 20, nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(state.cut, c.cut);
        EXPECT_EQ(state.ended, c.ended);
    }
}

}  // namespace
