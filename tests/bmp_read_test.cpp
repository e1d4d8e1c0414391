// bmp_read_test.cpp - the BMP reader of the way back: what the header check
// takes and refuses, field by field, masked channels scaled to eight bits,
// and RLE decoding escape by escape.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bmp_refusals.h"
#include "formats/bmp_read.h"
#include "formats/bmp_rle.h"
#include "support.h"

namespace {

// Builds small BMPs in memory by changing fields of one good 5 by 3 picture and runs them through
// the header reader, the masked-pixel unpacker and the RLE decoder. The helpers give a BmpFields,
// make_bmp() turns it into file bytes, and check() reads their header into a BmpInfo. The pixel
// tests need that call to succeed first, since unpack_colours() and decode_rle() work from the
// BmpInfo it filled.
BmpFields eight_bit()
{
    return test_bmp_fields();
}

// Turns the good picture into one without a colour table: 15 equal colours, five by three, packed
// for `bits`. sixteen() starts from it too, and then puts its own words in place of these pixels.
BmpFields true_colour(std::uint16_t bits)
{
    BmpFields f = eight_bit();
    f.bits = bits;
    f.table.clear();
    f.pixels = pack_colours(std::vector<std::uint32_t>(15, 0x123456), 5, 3, bits);
    return f;
}

// 16-bit pixels of the five-by-three picture, all one value.
BmpFields sixteen(std::uint32_t compression, std::vector<std::uint32_t> masks)
{
    BmpFields f = true_colour(16);
    f.compression = compression;
    f.masks = masks;
    f.pixels = pack_words(std::vector<std::uint16_t>(15, 0x1234), 5, 3);
    return f;
}

// Overwrites four bytes in place, low byte first whatever the host's own order, so 40 becomes 28
// 00 00 00. The caller keeps `at` + 4 within `b`.
void set_le32(Bytes &b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The BMP of `f` with its 40-byte header cut to the first 16 bytes, the
// shortest OS/2 2.x header.
Bytes with_16_byte_header(const BmpFields &f)
{
    Bytes b = make_bmp(f);
    // Bytes 30 to 53 go, so the colour table and the pixels move down by 24. The size and the
    // offset below must be worked out after this, from the shortened vector.
    b.erase(b.begin() + 14 + 16, b.begin() + 14 + 40);
    set_le32(b, 2, static_cast<std::uint32_t>(b.size()));
    // Counted back from the end, which holds because the pixels are the last bytes of the file.
    set_le32(b, 10, static_cast<std::uint32_t>(b.size() - f.pixels.size()));
    set_le32(b, 14, 16);
    return b;
}

// Reads the header of `bmp` as the way back does from a file; gives the
// reason, or "" when it is taken.
std::string check(const Bytes &bmp, BmpInfo &info)
{
    // The reader is given at most BMP_MAX_HEADER_BYTES of the file, so the whole size goes to it
    // as an argument of its own.
    const std::size_t n = bmp.size() < BMP_MAX_HEADER_BYTES ? bmp.size() : BMP_MAX_HEADER_BYTES;
    const Result header = read_bmp_header(bmp.data(), n, bmp.size(), info);
    return header.reason;
}

// One picture the check must take. `bmp` is a source of expectations too: the pixel offset and the
// table entries are compared against it.
struct Accepted {
    const char *label;
    BmpFields bmp;
    // What the check must have read.
    unsigned bits;
    unsigned compression;
    // Set for a negative height, which the reader gives back as a positive one: -3 becomes 3 with
    // this flag.
    bool top_down;
    std::uint32_t colours;
    // Row length padded to a multiple of four bytes: five pixels of 4 bits are 20 bits, so 3 bytes
    // and then 4; at 24 bits, 15 bytes become 16.
    std::uint64_t row_bytes;
    // Red, green, blue and alpha in this order; 0 throughout for pictures with a colour table and
    // for 24 bits.
    std::uint32_t masks[4];
    bool cut_to_16 = false;  // with_16_byte_header() of `bmp`
};

TEST(BmpHeaderReader, TakesEachFormEditorsSave)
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
    // The data is no more than the end-of-picture escape: the header check has to take it without
    // looking for 15 pixels.
    BmpFields rle8 = eight_bit();
    rle8.compression = 1;
    rle8.pixels = {0x00, 0x01};
    BmpFields fields40 = true_colour(32);
    fields40.compression = 3;
    fields40.masks = {0x000003FF, 0x000FFC00, 0x3FF00000};
    // This header holds the masks within itself, with a fourth for alpha, where the 40-byte one
    // has three masks after it and an expected alpha mask of 0.
    BmpFields fields124 = fields40;
    fields124.header_size = 124;
    fields124.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    BmpFields gap108 = eight_bit();
    gap108.header_size = 108;
    gap108.gap = 7;
    BmpFields alpha16 = sixteen(3, {0x0F00, 0x00F0, 0x000F, 0xF000});
    alpha16.header_size = 56;
    BmpFields os2 = shortened;
    os2.header_size = 64;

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
        {"16 bits, five bits a channel", sixteen(0, {}), 16, 0, false, 0, 12,
         {0x7C00, 0x03E0, 0x001F, 0}},
        {"16-bit bit fields after a 40-byte header", sixteen(3, {0xF800, 0x07E0, 0x001F}), 16,
         3, false, 0, 12, {0xF800, 0x07E0, 0x001F, 0}},
        {"16-bit bit fields with alpha inside a 56-byte header", alpha16, 16, 3, false, 0, 12,
         {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"OS/2 2.x header of 64 bytes, four-byte entries", os2, 8, 0, false, 16, 8,
         {0, 0, 0, 0}},
        {"OS/2 2.x header of 16 bytes: no compression, 2^bits entries", eight_bit(), 8, 0, false,
         256, 8, {0, 0, 0, 0}, true},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes bmp = c.cut_to_16 ? with_16_byte_header(c.bmp) : make_bmp(c.bmp);
        BmpInfo info;
        // Stops the test at the first picture refused, since the expectations below read what a
        // successful check put in `info`.
        ASSERT_EQ(check(bmp, info), "");
        EXPECT_EQ(info.size.width, 5);
        EXPECT_EQ(info.size.height, 3);
        EXPECT_EQ(info.bits, c.bits);
        EXPECT_EQ(info.compression, c.compression);
        EXPECT_EQ(info.top_down, c.top_down);
        EXPECT_EQ(info.colours, c.colours);
        EXPECT_EQ(info.row_bytes, c.row_bytes);
        // Table, masks and gap lie before the pixels, so counting back from the end of the file
        // gives the offset whatever the header.
        EXPECT_EQ(info.pixel_offset, bmp.size() - c.bmp.pixels.size());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(info.masks[i], c.masks[i]) << "mask " << i;
        EXPECT_EQ(info.has_alpha, c.masks[3] != 0);
        // The last entry shows up a wrong entry size: with three-byte entries, entry 255 starts
        // 765 bytes into the table, with four-byte ones 1020.
        if (c.colours > 0) {
            EXPECT_EQ(info.table[c.colours - 1], c.bmp.table[c.colours - 1]);
        }
        // A full table of 256 has no entry after it to look at.
        if (c.colours < 256) {
            EXPECT_EQ(info.table[c.colours], 0u) << "entries past the table are 0";
        }
    }
}

// One file the check must refuse, whole or cut short. The reason is compared in full, so new
// wording in the reader needs the same change here.
struct Refused {
    const char *label;
    Bytes bmp;
    const char *reason;
};

// `f` is a copy, so a change stays within its row. `change` is a plain function pointer, which
// takes a lambda only if it captures nothing.
Bytes with(BmpFields f, void (*change)(BmpFields &))
{
    change(f);
    return make_bmp(f);
}

// `n` must not be more than b.size().
Bytes cut(const Bytes &b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// Each row takes a good picture and changes as little as the refusal needs. The height of -70000
// is reported as 70000, since its sign tells only the order of the rows.
TEST(BmpHeaderReader, RefusesNamingTheField)
{
    const Bytes eight = make_bmp(eight_bit());
    Bytes not_bm = eight;
    not_bm[0] = 'X';
    Bytes inside_header = eight;
    // The headers end at byte 14 + 40 = 54, so a pixel offset of 40 points back into them.
    set_le32(inside_header, 10, 40);
    const Refused cases[] = {
        {"signature", not_bm, "not a BMP picture: it does not begin with \"BM\""},
        {"file header cut short", cut(eight, 10),
         "not a BMP picture: it ends at byte 10, inside its file header"},
        {"height over 65535", with(eight_bit(), [](BmpFields &f) { f.height = -70000; }),
         "picture too large: its height of 70000 pixels is more than the 65535 this converter "
         "takes"},
        {"bits per pixel", with(eight_bit(), [](BmpFields &f) { f.bits = 7; }),
         "not a BMP picture: its bits per pixel of 7 is not 1, 4, 8, 16, 24 or 32"},
        {"16 bits in a core header",
         with(sixteen(0, {}), [](BmpFields &f) { f.header_size = 12; }),
         "not a BMP picture: its bits per pixel of 16 is not 1, 4, 8 or 24, as its 12-byte "
         "header allows"},
        {"compression", with(eight_bit(), [](BmpFields &f) { f.compression = 9; }),
         "its compression of 9 is not one this converter reads (0 none, 1 RLE8, 2 RLE4, 3 bit "
         "fields)"},
        {"compression for another depth",
         with(eight_bit(), [](BmpFields &f) { f.compression = 2; }),
         "not a BMP picture: its compression 2 (RLE4) needs 4 bits per pixel, not 8"},
        {"bit fields at 8 bits", with(eight_bit(), [](BmpFields &f) {
             f.compression = 3;
             // Masks of 3, 3 and 2 bits fill the byte without overlap, so it is the depth that is
             // refused and not the masks.
             f.masks = {0xE0, 0x1C, 0x03};
         }),
         "not a BMP picture: its compression 3 (bit fields) needs 16 or 32 bits per pixel, "
         "not 8"},
        {"compression of the Windows headers in an OS/2 2.x header",
         with(true_colour(24), [](BmpFields &f) {
             f.header_size = 64;
             f.compression = 5;
         }),
         "its compression of 5 is not one this converter reads in an OS/2 2.x header (0 none, 1 "
         "RLE8, 2 RLE4)"},
        {"bit fields masks cut short",
         cut(with(true_colour(32),
                  [](BmpFields &f) {
                      f.compression = 3;
                      // These three masks take bytes 54 to 65. Cutting the file at 60 leaves the
                      // first whole and half of the second.
                      f.masks = {0xFF0000, 0xFF00, 0xFF};
                  }),
             60),
         "not a BMP picture: it ends at byte 60, inside its bit field masks"},
        {"pixel offset inside the header", inside_header,
         "not a BMP picture: its pixel data offset of 40 lies inside its header"},    };
    for (const Refused &c : cases) {
        BmpInfo info;
        // EXPECT and not ASSERT, so that one wrong reason does not hide the rows after it.
        EXPECT_EQ(check(c.bmp, info), c.reason) << c.label;
    }
    // And those that the built tool is seen to refuse in the same words.
    for (const BmpRefusal &c : bmp_header_refusals()) {
        BmpInfo info;
        EXPECT_EQ(check(c.bmp, info), c.reason) << c.label;
    }
}

// The rule under test is v x 255 / top, rounded to the nearest, where top is the largest value of
// that width. For 3 bits, 2 x 255 / 7 is 72.9 and gives 73, while 3 x 255 / 7 is 109.3 and gives
// 109.
TEST(ChannelScale, RoundsEachWidthToEightBits)
{
    for (unsigned bits = 1; bits <= 32; ++bits) {
        // Shifting a 32-bit value by 32 is undefined in C++, so the full width has its top written
        // out.
        const std::uint32_t top = bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1;
        EXPECT_EQ(scale_channel(0, bits), 0u) << bits << " bits";
        EXPECT_EQ(scale_channel(top, bits), 255u) << bits << " bits";
    }
    for (std::uint32_t v = 0; v < 256; ++v)
        EXPECT_EQ(scale_channel(v, 8), v) << "8 bits are as they are";
    const struct {
        unsigned bits;
        std::vector<std::uint32_t> levels;  // of 0, 1, ... up to the top value
    } cases[] = {
        {1, {0, 255}},
        {2, {0, 85, 170, 255}},
        {3, {0, 36, 73, 109, 146, 182, 219, 255}},
        {4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
        {5, {0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,  90,  99,  107, 115, 123,
             132, 140, 148, 156, 165, 173, 181, 189, 197, 206, 214, 222, 230, 239, 247, 255}},
        {6, {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  45,  49,  53,  57,  61,
             65,  69,  73,  77,  81,  85,  89,  93,  97,  101, 105, 109, 113, 117, 121, 125,
             130, 134, 138, 142, 146, 150, 154, 158, 162, 166, 170, 174, 178, 182, 186, 190,
             194, 198, 202, 206, 210, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255}},
    };
    for (const auto &c : cases) {
        std::vector<std::uint32_t> got;
        for (std::uint32_t v = 0; v < c.levels.size(); ++v)
            got.push_back(scale_channel(v, c.bits));
        EXPECT_EQ(got, c.levels) << c.bits << " bits";
    }
    // Wide channels round too, where taking the top eight bits would not.
    EXPECT_EQ(scale_channel(3, 10), 1u);
    // 511 x 255 / 65535 is 1.99 and rounds to 2, while the top eight bits of 0x01FF are 1.
    EXPECT_EQ(scale_channel(0x01FF, 16), 2u);
    // The two values on either side of the middle, 127.5, must part into 127 and 128. Their
    // products with 255 do not fit in 32 bits.
    EXPECT_EQ(scale_channel(0x7FFFFFFF, 32), 127u);
    EXPECT_EQ(scale_channel(0x80000000, 32), 128u);
}

// One row of masked pixels, as the blocks hand it to the decoder.
struct MaskedRow {
    const char *label;
    BmpFields bmp;
    // Expected colours as 0x00RRGGBB, one for each pixel; their number is also the size of the
    // buffer unpack_colours() writes to.
    std::vector<std::uint32_t> colours;
    std::uint32_t not_opaque;
};

// Low byte first. A 32-bit row is a multiple of four bytes at any width, so no padding is added.
Bytes dwords(const std::vector<std::uint32_t> &values)
{
    Bytes b;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return b;
}

// A one-row picture of `values`: 16-bit words, or 32-bit dwords.
BmpFields row_of(std::uint16_t bits, std::uint32_t compression,
                 std::vector<std::uint32_t> masks, const std::vector<std::uint32_t> &values)
{
    BmpFields f = true_colour(bits);
    // Four masks need a header with room for alpha; three, or none, go with the 40-byte one.
    f.header_size = masks.size() == 4 ? 124 : 40;
    f.compression = compression;
    f.masks = masks;
    f.width = static_cast<std::int32_t>(values.size());
    f.height = 1;
    // Each value must fit in 16 bits here, as the copy into words drops the rest.
    f.pixels = bits == 16 ? pack_words(std::vector<std::uint16_t>(values.begin(), values.end()),
                                       f.width, 1)
                          : dwords(values);
    return f;
}

// Traced for 3 << 10 | 4 << 5 | 16 at five bits a channel: 3 x 255 / 31 rounds to 25, 4 gives 33
// and 16 gives 132, so 0x192184. A channel whose mask is 0 comes out as 0. Alpha is counted but
// not mixed in: 0x0FFF, with alpha 0, still unpacks to white.
TEST(BmpPixels, ScalesEachMaskedChannelToEightBits)
{
    const MaskedRow cases[] = {
        {"16 bits, five bits a channel; the top bit means nothing",
         row_of(16, 0, {}, {0x0000, 0x7FFF, 0xFFFF, 3 << 10 | 4 << 5 | 16, 0x8000 | 1 << 10}),
         {0x000000, 0xFFFFFF, 0xFFFFFF, 0x192184, 0x080000}, 0},
        {"16-bit bit fields of 5, 6 and 5 bits",
         row_of(16, 3, {0xF800, 0x07E0, 0x001F}, {0xF800, 0x07E0, 0x001F, 3 << 11 | 4 << 5 | 1}),
         {0xFF0000, 0x00FF00, 0x0000FF, 0x191008}, 0},
        {"16-bit bit fields of four bits, alpha below full counted",
         row_of(16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0xF123, 0x7FFF, 0x0FFF, 0xFA5C}),
         {0x112233, 0xFFFFFF, 0xFFFFFF, 0xAA55CC}, 2},
        {"16-bit bit fields in any order and width",
         row_of(16, 3, {0x0007, 0xFFF8, 0x0000}, {0xFFFF, 0x0001 | 0x0010}),
         {0xFFFF00, 0x240000}, 0},
        {"32-bit bit fields of ten bits are rounded",
         row_of(32, 3, {0x000003FF, 0x000FFC00, 0x3FF00000}, {0x3FFFFFFF, 3 | 512 << 10 | 1 << 20}),
         {0xFFFFFF, 0x018000}, 0},
        {"32-bit bit fields of eight bits elsewhere are as they are",
         row_of(32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
                {0xFF563412, 0x80000000}),
         {0x123456, 0x000000}, 1},
    };
    for (const MaskedRow &c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes bmp = make_bmp(c.bmp);
        BmpInfo info;
        ASSERT_EQ(check(bmp, info), "");
        std::vector<std::uint32_t> colours(c.colours.size());
        const std::uint32_t not_opaque =
            unpack_colours(bmp.data() + info.pixel_offset, info, c.bmp.width, colours.data());
        EXPECT_EQ(colours, c.colours);
        EXPECT_EQ(not_opaque, c.not_opaque);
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
    const char *refusal;  // "" where the data is taken
    // The data ran out before its end-of-picture escape.
    bool cut;
    // The end-of-picture escape was met. This and `cut` are both false after a refusal.
    bool ended;
};

// A byte pair is a run, count and value, unless the count is 0: then 0 ends the row, 1 ends the
// picture, 2 moves the pen, and 3 or more starts a literal. In {1, 3, 0, 2, 2, 1, 1, 8, 0, 1} the
// run leaves the pen at column 1, the move adds 2 columns and 1 row, and the 8 lands at column 3
// of row 1, index 9.
TEST(RleDecoding, FollowsEachEscape)
{
    const unsigned char E = 0xEE;
    const RleCase cases[] = {
        {"run, end of row, run, end of picture", 1, {3, 7, 0, 0, 2, 9, 0, 1},
         {7, 7, 7, E, E, E, 9, 9, E, E, E, E}, "", false, true},
        {"a move in the middle of a row goes on from the pen", 1,
         {2, 4, 0, 2, 1, 0, 2, 5, 0, 1},
         {4, 4, E, 5, 5, E, E, E, E, E, E, E}, "", false, true},
        {"a move down keeps the column", 1, {1, 3, 0, 2, 2, 1, 1, 8, 0, 1},
         {3, E, E, E, E, E, E, E, E, 8, E, E}, "", false, true},
        {"literal of three, padded to a word", 1, {0, 3, 1, 2, 3, 0, 2, 6, 0, 1},
         {1, 2, 3, 6, 6, E, E, E, E, E, E, E}, "", false, true},
        {"a run into the row's padding drops what lies there", 1, {8, 4, 0, 0, 0, 1},
         {4, 4, 4, 4, 4, 4, E, E, E, E, E, E}, "", false, true},
        {"RLE4 runs alternate the two nibbles", 2, {5, 0x12, 0, 1},
         {1, 2, 1, 2, 1, E, E, E, E, E, E, E}, "", false, true},
        {"RLE4 literal, two a byte", 2, {0, 3, 0xAB, 0xC0, 0, 1},
         {10, 11, 12, E, E, E, E, E, E, E, E, E}, "", false, true},
        {"data cut inside a literal keeps what there is", 1, {0, 4, 1, 2},
         {1, 2, E, E, E, E, E, E, E, E, E, E}, "", true, false},
        {"data cut inside a move", 1, {2, 1, 0, 2, 1},
         {1, 1, E, E, E, E, E, E, E, E, E, E}, "", true, false},
        {"a run past the padding is refused", 1, {9, 1},
         {E, E, E, E, E, E, E, E, E, E, E, E},
         "not a BMP picture: its RLE data runs past the width of row y=0", false, false},
        {"a run below the last row is refused", 1, {0, 2, 0, 2, 1, 1},
         {E, E, E, E, E, E, E, E, E, E, E, E},
         "not a BMP picture: its RLE data runs on past its last row", false, false},
    };
    for (const RleCase &c : cases) {
        SCOPED_TRACE(c.label);
        BmpFields f = eight_bit();
        f.width = 6;
        f.height = -2;
        // Depth and compression must agree, or the header check refuses the picture before any
        // decoding.
        f.bits = c.compression == 1 ? 8 : 4;
        f.table.resize(16);
        f.compression = c.compression;
        f.pixels = c.data;
        const Bytes bmp = make_bmp(f);
        BmpInfo info;
        ASSERT_EQ(check(bmp, info), "");
        const Source source = memory_source(bmp.data(), bmp.size());
        // Kept to the end of the case, since start_rle() is given its address for the decoding
        // that follows.
        Bytes buf(RLE_BUFFER_SIZE);
        RleState state;
        start_rle(info, buf.data(), state);
        // Two rows of 6 without padding, although a run may reach column 8, the padded width: a
        // run of 8 is taken and one of 9 refused.
        Bytes rows(12, E);
        // The whole picture, then on past it, as the scan of the data does.
        Result result = decode_rle(source, info, state, 0, 2, rows.data());
        // `state` carries the place in the data over to the second call, which has rows from 2 on
        // and no buffer. That call is left out once the data was refused, has ended or was cut.
        if (succeeded(result) && !state.ended && !state.cut)
            result = decode_rle(source, info, state, 2, 1 << 20, nullptr);
        EXPECT_EQ(result.outcome, c.refusal[0] == '\0' ? DONE : REFUSED);
        EXPECT_STREQ(result.reason, c.refusal);
        // Compared after a refusal too: the refused cases expect no pixel to have been written.
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(state.cut, c.cut);
        EXPECT_EQ(state.ended, c.ended);
    }
}

}  // namespace
