// e2e_rle_test.cpp - RLE8 pictures coming back as their stored form does.
//
// RLE data is decoded once, in the file's order, and its palette rule
// chosen only at its end from the indices it used; stored rows are read
// for their indices first. Either way the GRP, the messages and the status
// must be the same, for every rule and for pictures of several blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

void append(Bytes &out, std::initializer_list<unsigned> bytes)
{
    for (unsigned b : bytes)
        out.push_back(static_cast<unsigned char>(b));
}

// The longest stretch from x of the same index, at most 255 pixels.
std::int32_t run_at(const unsigned char *row, std::int32_t x, std::int32_t end)
{
    std::int32_t r = x + 1;
    while (r < end && row[r] == row[x] && r - x < 255)
        ++r;
    return r - x;
}

// One row as an editor writes it: runs, literals of three or more, moves
// over stretches of index 0, and an end of row before trailing zeros.
void encode_row(const unsigned char *row, std::int32_t width, Bytes &out)
{
    std::int32_t end = width;
    while (end > 0 && row[end - 1] == 0)
        --end;
    for (std::int32_t x = 0; x < end;) {
        const std::int32_t run = run_at(row, x, end);
        if (row[x] == 0 && run >= 3) {
            append(out, {0, 2, static_cast<unsigned>(run), 0});
        } else if (run >= 2 || row[x] == 0) {
            append(out, {static_cast<unsigned>(run), row[x]});
        } else {
            std::int32_t l = x;
            while (l < end && l - x < 255 && row[l] != 0 && (l + 1 >= end || row[l + 1] != row[l]))
                ++l;
            if (l - x < 3) {
                append(out, {1, row[x]});
                ++x;
                continue;
            }
            append(out, {0, static_cast<unsigned>(l - x)});
            out.insert(out.end(), row + x, row + l);
            if ((l - x) % 2 != 0)
                out.push_back(0);
            x = l;
            continue;
        }
        x += run;
    }
}

// The picture as RLE8, or with `held` only its first pixels in the file's
// order, the data ending there.
Bytes encode_rle8(const Bytes &pixels, std::int32_t width, std::int32_t height, bool top_down,
                  std::int64_t held)
{
    Bytes out;
    for (std::int32_t r = 0; r < height; ++r) {
        const std::int32_t y = top_down ? r : height - 1 - r;
        const std::int64_t left = held - static_cast<std::int64_t>(r) * width;
        const std::int32_t n = held == 0 || left >= width ? width : static_cast<std::int32_t>(left);
        encode_row(pixels.data() + static_cast<std::size_t>(y) * width, n, out);
        if (n < width)
            return out;
        append(out, {0, r == height - 1 ? 1u : 0u});
    }
    return out;
}

// Painted art: runs of up to `longest` pixels of a few indices, and with
// `zeros` stretches of index 0 that the RLE data moves over rather than
// draws.
Bytes art(std::int32_t width, std::int32_t height, bool zeros, std::uint32_t longest)
{
    Bytes pixels(static_cast<std::size_t>(width) * height);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < pixels.size();) {
        seed = seed * 1103515245 + 12345;
        const std::size_t n = 1 + (seed >> 16) % longest;
        const bool gap = zeros && (i == 2 || (seed >> 8) % 11 == 0);
        const unsigned char index = gap ? 0 : static_cast<unsigned char>(1 + (seed >> 24) % 6);
        for (std::size_t k = 0; k < (gap ? n + 3 : n) && i < pixels.size(); ++k)
            pixels[i++] = index;
    }
    return pixels;
}

struct RleCase {
    std::string label;
    std::int32_t width;
    std::int32_t height;
    bool top_down;
    bool zeros;
    // The picture's table, from the template's palette.
    std::vector<std::uint32_t> (*table)(const Bytes &palette);
    // The template's palette and its pixels, from the picture's.
    Bytes (*template_palette)();
    Bytes (*template_pixels)(const Bytes &pixels);
    std::string refusal;  // the last line of a refused run, or ""
    std::int64_t held = 0;  // the pixels the data holds, in the file's
                            // order; 0 for all of them
    std::uint32_t longest = 7;  // the longest run of one index
};

std::vector<std::uint32_t> same_table(const Bytes &palette) { return palette_entries(palette); }

// The first sixteen entries in the opposite order.
std::vector<std::uint32_t> renumbered(const Bytes &palette)
{
    std::vector<std::uint32_t> t = palette_entries(palette);
    std::vector<std::uint32_t> table(t.begin(), t.begin() + 16);
    for (int i = 0; i < 16; ++i)
        table[i] = t[15 - i];
    return table;
}

// Renumbered, with entry 0 a colour the template lacks: only a picture
// that leaves index 0 somewhere keeps its own table.
std::vector<std::uint32_t> renumbered_new_zero(const Bytes &palette)
{
    std::vector<std::uint32_t> table = renumbered(palette);
    table[0] = 0x123457;
    return table;
}

// Renumbered, with a used entry of a colour the template lacks.
std::vector<std::uint32_t> own_colour(const Bytes &palette)
{
    std::vector<std::uint32_t> table = renumbered(palette);
    table[3] = 0x123457;
    return table;
}

// Renumbered and cut to five entries, below the indices it uses.
std::vector<std::uint32_t> short_table(const Bytes &palette)
{
    std::vector<std::uint32_t> table = renumbered(palette);
    table.resize(5);
    return table;
}

Bytes plain_palette() { return test_palette(); }

// Entry 200 holds the colour of entry 14, which the renumbered table gives
// index 1.
Bytes palette_twice()
{
    Bytes p = test_palette();
    for (int c = 0; c < 3; ++c)
        p[3 * 200 + c] = p[3 * 14 + c];
    return p;
}

// A template whose pixels were all painted over.
Bytes painted_over(const Bytes &pixels) { return Bytes(pixels.size(), 9); }

// The template had 200 where every third pixel of index 1 now is: those
// keep 200, the others take 14.
Bytes pixels_with_200(const Bytes &pixels)
{
    Bytes t(pixels.size(), 9);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] == 1 && i % 3 == 0)
            t[i] = 200;
    return t;
}

void PrintTo(const RleCase &c, std::ostream *os) { *os << c.label; }

std::vector<RleCase> rle_cases()
{
    const std::string beyond = "tolvane: P.BMP: its pixels use index 5, beyond its colour table of "
                               "5 entries, so they cannot be matched to P.GRP's palette by colour; "
                               "P.GRP is unchanged\n";
    return {
        {"table of the template's palette", 7, 5, false, true, same_table, plain_palette,
         painted_over, ""},
        {"renumbered table", 7, 5, false, false, renumbered, plain_palette, painted_over, ""},
        {"renumbered table, top-down", 7, 5, true, false, renumbered, plain_palette, painted_over,
         ""},
        {"renumbered table and a colour the template holds twice", 7, 5, false, false, renumbered,
         palette_twice, pixels_with_200, ""},
        {"a used entry the template lacks keeps the own table", 7, 5, false, false, own_colour,
         plain_palette, painted_over, ""},
        {"index 0 left by moves keeps the own table", 7, 5, false, true, renumbered_new_zero,
         plain_palette, painted_over, ""},
        {"index 0 never left is renumbered", 7, 5, false, false, renumbered_new_zero,
         plain_palette, painted_over, ""},
        {"an index past the table is refused", 7, 5, false, false, short_table, plain_palette,
         painted_over, beyond},
        {"many blocks, renumbered", 65535, 19, false, true, renumbered, plain_palette,
         painted_over, ""},
        {"many blocks, top-down, a colour held twice", 65535, 19, true, false, renumbered,
         palette_twice, pixels_with_200, ""},
        {"many blocks, own table", 65535, 19, false, true, renumbered_new_zero, plain_palette,
         painted_over, ""},
        // Renumbered in place, the pixels past the end of the data stay 0.
        {"data cut short, renumbered", 8, 5, false, false, renumbered, plain_palette,
         painted_over, "", 19},
        {"data cut short, top-down, renumbered", 8, 5, true, false, renumbered, plain_palette,
         painted_over, "", 19},
        // Runs of 8 to 32 pixels are put as words that overlap, ending at
        // the run's end; longer ones and those at a row's end otherwise.
        {"runs of up to 40, the template's palette", 67, 9, false, false, same_table,
         plain_palette, painted_over, "", 0, 40},
        {"runs of up to 40, renumbered", 67, 9, true, true, renumbered, plain_palette,
         painted_over, "", 0, 40},
        {"runs of up to 40, cut short", 64, 9, false, false, renumbered, plain_palette,
         painted_over, "", 300, 40},
    };
}

class RleBack : public Tool, public ::testing::WithParamInterface<RleCase> {
protected:
    // Runs the way back on the picture stored as `pixel_data` with
    // `compression`, over a fresh template; gives the run and the GRP.
    RunResult run_with(BmpFields fields, unsigned compression, const Bytes &pixel_data,
                       const Bytes &tpl, Bytes &grp)
    {
        fields.compression = compression;
        fields.pixels = pixel_data;
        write_file(at("P.BMP"), make_bmp(fields));
        write_file(at("P.GRP"), tpl);
        const RunResult r = run({"P.BMP"});
        grp = read_file(at("P.GRP"));
        EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"P.BMP", "P.GRP"}));
        return r;
    }
};

TEST_P(RleBack, GivesWhatTheStoredFormGives)
{
    const RleCase &c = GetParam();
    const Bytes pixels = art(c.width, c.height, c.zeros, c.longest);
    const Bytes palette = c.template_palette();
    const Bytes tpl = make_grp(c.width, c.height, palette, c.template_pixels(pixels));
    BmpFields fields;
    fields.width = c.width;
    fields.height = c.top_down ? -c.height : c.height;
    fields.bits = 8;
    fields.table = c.table(palette);
    fields.colours_used = static_cast<std::uint32_t>(fields.table.size());
    Bytes stored_pixels = pack_indices(pixels, c.width, c.height, 8, c.top_down);
    if (c.held != 0)
        stored_pixels.resize(static_cast<std::size_t>(c.held));  // rows of a width of 8
    Bytes stored_grp;
    Bytes rle_grp;
    const RunResult stored = run_with(fields, 0, stored_pixels, tpl, stored_grp);
    const RunResult rle = run_with(fields, 1,
                                   encode_rle8(pixels, c.width, c.height, c.top_down, c.held),
                                   tpl, rle_grp);
    EXPECT_EQ(rle.out, stored.out);
    EXPECT_EQ(rle_grp, stored_grp);
    if (c.refusal.empty()) {
        EXPECT_EQ(stored.status, 0);
        EXPECT_EQ(rle.status, 0);
        EXPECT_EQ(rle.err, stored.err);
        EXPECT_NE(rle_grp, tpl);
        return;
    }
    // Stored rows are read for their indices before anything is said; RLE
    // data is decoded once, so its refusal follows the names.
    EXPECT_EQ(stored.status, 2);
    EXPECT_EQ(rle.status, 2);
    EXPECT_EQ(stored.err, lines(BANNER + c.refusal));
    EXPECT_EQ(rle.err, lines(BANNER + names_lines("P.BMP", "P.GRP") + c.refusal));
    EXPECT_EQ(rle_grp, tpl);
}

INSTANTIATE_TEST_SUITE_P(Tool, RleBack, ::testing::ValuesIn(rle_cases()), ByLabel());

// A GRP that the file-size limit cuts short is refused, whether its blocks
// came top first (stored rows) or bottom first, each written at its offset
// (RLE), and the GRP it would replace stays as it was.
TEST_F(RleBack, AWriteThatFailsLeavesTheGrpAsItWas)
{
    if (on_windows())
        GTEST_SKIP() << "POSIX limits";
    const std::int32_t width = 65535;
    const std::int32_t height = 19;
    const Bytes pixels = art(width, height, true, 7);
    const Bytes tpl = make_grp(width, height, plain_palette(), painted_over(pixels));
    BmpFields fields;
    fields.width = width;
    fields.height = height;
    fields.bits = 8;
    fields.table = same_table(plain_palette());
    fields.colours_used = static_cast<std::uint32_t>(fields.table.size());
    for (unsigned compression : {0u, 1u}) {
        SCOPED_TRACE(compression == 0 ? "stored" : "RLE8");
        fields.compression = compression;
        fields.pixels = compression == 0 ? pack_indices(pixels, width, height, 8, false)
                                         : encode_rle8(pixels, width, height, false, 0);
        write_file(at("P.BMP"), make_bmp(fields));
        write_file(at("P.GRP"), tpl);
        RunOptions limited;
        limited.file_size_limit = 600 << 10;
        const RunResult r = run({"P.BMP"}, limited);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lines(BANNER + names_lines("P.BMP", "P.GRP") +
                               "tolvane: P.GRP: cannot write: File too large; P.GRP is unchanged\n"));
        EXPECT_EQ(read_file(at("P.GRP")), tpl);
        EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"P.BMP", "P.GRP"}));
    }
}

}  // namespace
