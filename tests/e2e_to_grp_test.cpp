// e2e_to_grp_test.cpp - the way back: a BMP, perhaps re-saved by an
// editor, into a GRP.
#include "e2e.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>

#include <sys/stat.h>

namespace {

// A conversion's picture as a game would hold it: lead bytes of its own,
// and bytes after the pixels when it has all of them.
Bytes game_grp(const Conversion &c)
{
    const std::size_t full = 781 + static_cast<std::size_t>(c.width) * c.height;
    Bytes grp = make_grp(c.width, c.height, test_palette(), c.pixels, 0x47);
    if (grp.size() >= full)
        grp = grp + text_bytes("what the game keeps after the pixels");
    return grp;
}

// What GRP -> BMP -> GRP gives: the GRP itself, with the pixels it lacked
// as index 0; without the GRP as its template, lead bytes of 0 and nothing
// after the pixels.
Bytes back_grp(const Conversion &c, bool with_template)
{
    const std::size_t full = 781 + static_cast<std::size_t>(c.width) * c.height;
    Bytes grp = with_template ? game_grp(c) : make_grp(c.width, c.height, test_palette(), c.pixels);
    if (grp.size() < full)
        grp.resize(full, 0);
    if (!with_template)
        grp.resize(full);
    return grp;
}

std::string back_name(const std::string &bmp)
{
    return bmp.substr(0, bmp.size() - 3) + "GRP";
}

bool same_but_case(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

class BackFromBmp : public Tool, public ::testing::WithParamInterface<Conversion> {};

TEST_P(BackFromBmp, EveryPictureComesBackFromItsBmpByteForByte)
{
    const Conversion &c = GetParam();
    SCOPED_TRACE(c.label + ": " + c.input);
    make_file(c.input, game_grp(c));
    ASSERT_EQ(run({c.input}).status, 0);

    // The GRP is its own template, unless the way back names another
    // file: "PIC" gives "PIC.BMP", which gives "PIC.GRP". Where letter
    // case counts, "pic.grp" is found for "pic.GRP", and replaced under
    // its own name. On Windows it is found under the name as the way back
    // gives it, and keeps its own name on disk.
    const bool with_template = same_but_case(back_name(c.output), c.input);
    const std::string grp = with_template && !on_windows() ? c.input : back_name(c.output);
    const std::string on_disk = with_template ? c.input : grp;
    std::string warnings;
    if (c.width == 0 || c.height == 0)
        warnings = warning(c.output, "the picture is empty (" + std::to_string(c.width) + " x " +
                                         std::to_string(c.height) + ")");
    if (!with_template)
        warnings += no_template(c.output, grp);
    const RunResult r = run({c.output});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines(BANNER + names_lines(c.output, grp) + warnings + "Convert done.\n"));
    EXPECT_EQ(read_file(at(on_disk)), back_grp(c, with_template));
}

INSTANTIATE_TEST_SUITE_P(Tool, BackFromBmp, ::testing::ValuesIn(conversions()), ByLabel());

const std::string GRP_NAME = "P.GRP";

std::vector<std::uint32_t> first_entries(std::size_t n)
{
    std::vector<std::uint32_t> entries = palette_entries(test_palette());
    entries.resize(n);
    return entries;
}

// A form of 16-bit pixels: the bits of red, green and blue, and where
// each channel's lowest bit lies.
struct Form16 {
    unsigned bits[3];
    unsigned shift[3];
};

const Form16 RGB555 = {{5, 5, 5}, {10, 5, 0}};
const Form16 RGB565 = {{5, 6, 5}, {11, 5, 0}};
const Form16 ARGB4444 = {{4, 4, 4}, {8, 4, 0}};

// Channel c of palette entry i in the form: red runs through its values,
// green counts their rounds and blue steps by seven, so that no two
// entries are alike.
std::uint32_t channel_value(const Form16 &form, unsigned i, int c)
{
    const unsigned top = (1u << form.bits[c]) - 1;
    const unsigned values[3] = {i & top, i >> form.bits[0] & top, i * 7 & top};
    return values[c];
}

// The palette that the form's pixels of channel_value() show, each channel
// rounded to eight bits.
Bytes palette16(const Form16 &form)
{
    Bytes rgb;
    for (unsigned i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t top = (1u << form.bits[c]) - 1;
            rgb.push_back(static_cast<unsigned char>(
                (channel_value(form, i, c) * 255 + top / 2) / top));
        }
    return rgb;
}

// The picture's indices as the form's pixels of their palette16() colours,
// each with the bits outside the channels that `extra` gives it.
std::vector<std::uint16_t> pixels16(const Form16 &form, const Bytes &indices,
                                    std::uint32_t (*extra)(std::size_t pixel))
{
    std::vector<std::uint16_t> words;
    for (std::size_t p = 0; p < indices.size(); ++p) {
        std::uint32_t v = extra(p);
        for (int c = 0; c < 3; ++c)
            v |= channel_value(form, indices[p], c) << form.shift[c];
        words.push_back(static_cast<std::uint16_t>(v));
    }
    return words;
}

// The BMP of `f` with its 40-byte header cut to the first 16 bytes, the
// shortest OS/2 2.x header, which ends with the bits per pixel.
Bytes with_16_byte_header(const BmpFields &f)
{
    Bytes b = make_bmp(f);
    b.erase(b.begin() + 14 + 16, b.begin() + 14 + 40);
    Bytes fields;
    for (std::uint32_t v : {static_cast<std::uint32_t>(b.size()), 0u,
                            static_cast<std::uint32_t>(b.size() - f.pixels.size()), 16u})
        for (int i = 0; i < 4; ++i)
            fields.push_back(static_cast<unsigned char>(v >> (8 * i)));
    std::copy(fields.begin(), fields.end(), b.begin() + 2);
    return b;
}

struct BackConversion {
    std::string label;
    Bytes bmp;         // P.BMP
    Bytes template_;   // P.GRP before the run; empty for none
    Bytes grp;         // P.GRP after it
    std::string warnings;
};

// 16-bit pictures, each channel rounded to eight bits: with templates whose
// palettes the pixels can show, and without one.
std::vector<BackConversion> sixteen_bit_conversions()
{
    const Bytes pic = test_pixels(5, 3);
    const Bytes tail = text_bytes("after the pixels");
    // A GRP of the form's palette: the template, with other pixels, and
    // what the run must make of it.
    const auto grp16 = [&](const Form16 &form, const Bytes &pixels) {
        return make_grp(5, 3, palette16(form), pixels + tail, 0x3C);
    };
    const Bytes other = Bytes(15, 9);
    std::vector<BackConversion> cases;
    BmpFields rgb555;
    rgb555.width = 5;
    rgb555.height = 3;
    rgb555.bits = 16;
    const auto top_bit = [](std::size_t p) -> std::uint32_t { return p % 2 == 1 ? 0x8000 : 0; };
    rgb555.pixels = pack_words(pixels16(RGB555, pic, top_bit), 5, 3);
    cases.push_back({"16 bits, five bits a channel and the top bit unused", make_bmp(rgb555),
                     grp16(RGB555, other), grp16(RGB555, pic), ""});
    BmpFields rgb565 = rgb555;
    rgb565.compression = 3;
    rgb565.masks = {0xF800, 0x07E0, 0x001F};
    const auto nothing = [](std::size_t) -> std::uint32_t { return 0; };
    rgb565.pixels = pack_words(pixels16(RGB565, pic, nothing), 5, 3, true);
    rgb565.height = -3;
    cases.push_back({"16 bits, top-down bit fields of 5, 6 and 5 bits", make_bmp(rgb565),
                     grp16(RGB565, other), grp16(RGB565, pic), ""});
    BmpFields argb4444 = rgb555;
    argb4444.header_size = 56;
    argb4444.compression = 3;
    argb4444.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    const auto alpha16 = [](std::size_t p) -> std::uint32_t {
        return p % 3 == 0 ? 0x7000 : 0xF000;  // every third pixel 7 of 15
    };
    argb4444.pixels = pack_words(pixels16(ARGB4444, pic, alpha16), 5, 3);
    cases.push_back({"16 bits, bit fields of four bits and alpha", make_bmp(argb4444),
                     grp16(ARGB4444, other), grp16(ARGB4444, pic),
                     warning("P.BMP", "its alpha channel is dropped, and 5 of its pixels were "
                                      "not wholly opaque")});
    // Without a template, the rounded colours in the order they appear:
    // five bits of 1, 2, 3, 4, 16 and 31 are 8, 16, 25, 33, 132 and 255.
    BmpFields rounded = rgb555;
    const std::uint16_t cycle[3] = {3 << 10 | 4 << 5 | 31, 0, 16 << 10 | 1 << 5 | 2};
    std::vector<std::uint16_t> three;
    for (int p = 0; p < 15; ++p)
        three.push_back(cycle[p % 3]);
    rounded.pixels = pack_words(three, 5, 3);
    cases.push_back({"16 bits, a new palette of rounded colours", make_bmp(rounded), Bytes(),
                     make_grp(5, 3, palette_with({0x1921FF, 0x000000, 0x840810}),
                              Bytes{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}),
                     ""});
    return cases;
}

std::vector<BackConversion> back_conversions()
{
    const Bytes pal = test_palette();
    const Bytes pic = test_pixels(5, 3);
    const Bytes tail = text_bytes("after the pixels");
    // The template the game had: other pixels, lead bytes and a tail.
    const Bytes old = make_grp(5, 3, pal, Bytes(15, 9) + tail, 0x3C);
    const auto like_old = [&](const Bytes &palette, const Bytes &pixels) {
        return make_grp(5, 3, palette, pixels + tail, 0x3C);
    };
    const Bytes small = {1, 2, 3, 4, 0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};  // under 16

    BmpFields eight;
    eight.width = 5;
    eight.height = 3;
    eight.table = palette_entries(pal);
    eight.pixels = pack_indices(pic, 5, 3, 8);

    std::vector<BackConversion> cases;
    cases.push_back({"no template: the BMP's indices and table", make_bmp(eight), Bytes(),
                     make_grp(5, 3, pal, pic), ""});
    cases.push_back({"the template's lead bytes and tail are kept", make_bmp(eight), old,
                     like_old(pal, pic), ""});
    cases.push_back({"a file in the template's place that is no GRP", make_bmp(eight),
                     text_bytes("not a GRP"), make_grp(5, 3, pal, pic),
                     warning("P.BMP", "P.GRP, which it replaces, is not a GRP picture: its "
                                      "palette and lead bytes cannot be kept")});

    BmpFields top_down = eight;
    top_down.height = -3;
    top_down.pixels = pack_indices(pic, 5, 3, 8, true);
    cases.push_back({"top-down rows", make_bmp(top_down), Bytes(), make_grp(5, 3, pal, pic), ""});

    // A table cut to the colours used keeps the template's other entries.
    BmpFields shortened = eight;
    shortened.table = first_entries(16);
    shortened.colours_used = 16;
    shortened.pixels = pack_indices(small, 5, 3, 8);
    cases.push_back({"shortened table that agrees", make_bmp(shortened), old, like_old(pal, small),
                     ""});
    BmpFields four = shortened;
    four.bits = 4;
    four.colours_used = 0;
    four.pixels = pack_indices(small, 5, 3, 4);
    cases.push_back({"4 bits", make_bmp(four), old, like_old(pal, small), ""});
    BmpFields one = shortened;
    one.bits = 1;
    one.colours_used = 0;
    one.table = first_entries(2);
    const Bytes bits = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0};
    one.pixels = pack_indices(bits, 5, 3, 1);
    cases.push_back({"1 bit", make_bmp(one), old, like_old(pal, bits), ""});

    // Renumbered by an editor: mapped back by colour.
    BmpFields renumbered = eight;
    renumbered.table.clear();
    Bytes renumbered_pixels;
    for (int i = 15; i >= 0; --i)
        renumbered.table.push_back(palette_entries(pal)[i]);
    for (unsigned char i : small)
        renumbered_pixels.push_back(static_cast<unsigned char>(15 - i));
    renumbered.pixels = pack_indices(renumbered_pixels, 5, 3, 8);
    cases.push_back({"renumbered table", make_bmp(renumbered), old, like_old(pal, small), ""});

    // A colour the template lacks: the BMP's own table, zero past its end.
    BmpFields recoloured = shortened;
    recoloured.table[4] = 0x123456;
    std::vector<std::uint32_t> own = recoloured.table;
    cases.push_back({"a colour the template lacks", make_bmp(recoloured), old,
                     like_old(palette_with(own), small),
                     warning("P.BMP", "its colour table differs from the palette of P.GRP; "
                                      "the GRP takes the BMP's colour table; to keep P.GRP's "
                                      "palette instead, write the line \"unmatched = nearest\" "
                                      "in tolvane.ini")});

    // Core header, with three-byte table entries.
    BmpFields core = eight;
    core.header_size = 12;
    cases.push_back({"OS/2 core header", make_bmp(core), Bytes(), make_grp(5, 3, pal, pic), ""});
    for (std::uint32_t size : {52u, 56u, 108u, 124u}) {
        BmpFields larger = eight;
        larger.header_size = size;
        larger.gap = 7;
        cases.push_back({"larger header of " + std::to_string(size) +
                             " bytes, and a gap before the pixels",
                         make_bmp(larger), Bytes(), make_grp(5, 3, pal, pic), ""});
    }

    // True colour, with the template: each pixel by colour, and a colour
    // held at two indices keeps the index it had where it was not edited.
    Bytes twice = pal;
    twice[3 * 200] = pal[3 * 7];
    twice[3 * 200 + 1] = pal[3 * 7 + 1];
    twice[3 * 200 + 2] = pal[3 * 7 + 2];
    const Bytes before = {7, 200, 7, 200, 1, 2, 3, 4, 5, 6, 7, 200, 8, 9, 10};
    Bytes edited = before;
    edited[4] = 200;  // the colour of 7 and 200, drawn where 1 was
    edited[6] = 9;
    const Bytes expected = {7, 200, 7, 200, 7, 2, 9, 4, 5, 6, 7, 200, 8, 9, 10};
    BmpFields rgb;
    rgb.width = 5;
    rgb.height = 3;
    rgb.bits = 24;
    rgb.pixels = pack_colours(colours_of(edited, twice), 5, 3, 24);
    const Bytes twice_old = make_grp(5, 3, twice, before + tail, 0x3C);
    cases.push_back({"24 bits, with the template", make_bmp(rgb), twice_old,
                     like_old(twice, expected), ""});
    // Without one: the colours in the order they first appear.
    std::vector<std::uint32_t> first_seen;
    for (unsigned char i : {7, 2, 9, 4, 5, 6, 8, 10})
        first_seen.push_back(palette_entries(twice)[i]);
    cases.push_back({"24 bits, a new palette", make_bmp(rgb), Bytes(),
                     make_grp(5, 3, palette_with(first_seen),
                              Bytes{0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 6, 2, 7}),
                     ""});
    BmpFields alpha = rgb;
    alpha.bits = 32;
    alpha.header_size = 124;
    alpha.compression = 3;
    alpha.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    alpha.pixels = pack_colours(colours_of(pic), 5, 3, 32, 0x80);
    cases.push_back({"32 bits with an alpha channel", make_bmp(alpha), old, like_old(pal, pic),
                     warning("P.BMP", "its alpha channel is dropped, and 15 of its pixels were "
                                      "not wholly opaque")});
    BmpFields masks = alpha;
    masks.header_size = 40;
    masks.masks = {0x000003FF, 0x000FFC00, 0x3FF00000};  // ten bits each, blue highest
    masks.pixels.clear();
    // The lowest ten-bit value that rounds to each channel; for a third of
    // the channel values, its top eight bits alone are one less.
    const auto ten = [](std::uint32_t c) { return c == 0 ? 0 : (c * 1023 - 511 + 254) / 255; };
    for (std::int32_t y = 2; y >= 0; --y)
        for (std::int32_t x = 0; x < 5; ++x) {
            const std::uint32_t c = palette_entries(pal)[pic[y * 5 + x]];
            const std::uint32_t v = ten(c >> 16 & 0xFF) | ten(c >> 8 & 0xFF) << 10 |
                                    ten(c & 0xFF) << 20;
            for (int i = 0; i < 4; ++i)
                masks.pixels.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    cases.push_back({"32 bits with ten-bit masks", make_bmp(masks), old, like_old(pal, pic), ""});

    // OS/2 2.x headers, with four-byte table entries.
    cases.push_back({"OS/2 2.x header of 16 bytes", with_16_byte_header(eight), Bytes(),
                     make_grp(5, 3, pal, pic), ""});
    BmpFields os2 = four;
    os2.header_size = 64;
    os2.colours_used = 16;
    cases.push_back({"OS/2 2.x header of 64 bytes, 4 bits and a shortened table",
                     make_bmp(os2), old, like_old(pal, small), ""});

    // RLE8 and RLE4 with every escape, and runs into the row's padding.
    BmpFields rle8 = eight;
    rle8.compression = 1;
    rle8.pixels = {0x00, 0x03, 1, 2, 3, 0x00,  // literal, padded to a word
                   0x02, 9, 0x00, 0x00,        // run, end of row
                   0x00, 0x02, 2, 0,           // move right by two
                   0x03, 5, 0x00, 0x00,
                   0x08, 4,                    // three of the eight are padding
                   0x00, 0x01};
    cases.push_back({"RLE8", make_bmp(rle8), Bytes(),
                     make_grp(5, 3, pal, {4, 4, 4, 4, 4, 0, 0, 5, 5, 5, 1, 2, 3, 9, 9}), ""});
    BmpFields rle4 = shortened;
    rle4.bits = 4;
    rle4.compression = 2;
    rle4.colours_used = 0;
    rle4.pixels = {0x05, 0x12, 0x00, 0x00,  // 1 2 1 2 1
                   0x00, 0x02, 3, 1,        // move to the next row, x 3
                   0x00, 0x03, 0xAB, 0xC0,  // literal A B C; C is padding
                   0x00, 0x01};
    cases.push_back({"RLE4", make_bmp(rle4), Bytes(),
                     make_grp(5, 3, palette_with(first_entries(16)),
                              {0, 0, 0, 10, 11, 0, 0, 0, 0, 0, 1, 2, 1, 2, 1}),
                     ""});
    BmpFields rle_cut = rle8;
    rle_cut.pixels = {0x05, 7, 0x00, 0x00, 0x02, 3};
    cases.push_back({"RLE8 cut short", make_bmp(rle_cut), Bytes(),
                     make_grp(5, 3, pal, {0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 7, 7, 7, 7, 7}),
                     warning("P.BMP", "pixel data ends early: 8 of 15 pixels are missing and "
                                      "are written as palette index 0")});
    BmpFields cut = eight;
    cut.pixels.resize(10);  // the bottom row and half the next
    Bytes cut_pixels(15, 0);
    for (int x = 0; x < 5; ++x)
        cut_pixels[10 + x] = pic[10 + x];
    for (int x = 0; x < 2; ++x)
        cut_pixels[5 + x] = pic[5 + x];
    cases.push_back({"uncompressed, cut short", make_bmp(cut), Bytes(), make_grp(5, 3, pal, cut_pixels),
                     warning("P.BMP", "pixel data ends early: 8 of 15 pixels are missing and "
                                      "are written as palette index 0")});
    for (const BackConversion &c : sixteen_bit_conversions())
        cases.push_back(c);
    return cases;
}

void PrintTo(const BackConversion &c, std::ostream *os) { *os << c.label; }

class ToGrp : public Tool, public ::testing::WithParamInterface<BackConversion> {};

TEST_P(ToGrp, ConvertsBmpsBack)
{
    const BackConversion &c = GetParam();
    SCOPED_TRACE(c.label);
    write_file(at("P.BMP"), c.bmp);
    if (!c.template_.empty())
        write_file(at(GRP_NAME), c.template_);
    const RunResult r = run({"P.BMP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string new_grp = c.template_.empty() ? no_template("P.BMP", GRP_NAME) : "";
    EXPECT_EQ(r.err, lines(BANNER + names_lines("P.BMP", GRP_NAME) + c.warnings + new_grp +
                           "Convert done.\n"));
    EXPECT_EQ(read_file(at(GRP_NAME)), c.grp);
    EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"P.BMP", GRP_NAME}));
}

INSTANTIATE_TEST_SUITE_P(Tool, ToGrp, ::testing::ValuesIn(back_conversions()), ByLabel());

TEST_F(Tool, TakesABmpBackFromAPipeAndReadsNoFurtherThanItsPixels)
{
    POSIX_ONLY("FIFOs");
    // The feed stays open after the picture and more: a run that read on
    // to the pipe's end would never finish. The run may be gone before the
    // last of the feed is written, which then meets a closed pipe.
    ASSERT_EQ(mkfifo(at("PIPE.BMP").c_str(), 0666), 0);
    void (*old_handler)(int) = std::signal(SIGPIPE, SIG_IGN);
    const Started tool = start({"PIPE.BMP"});
    std::FILE *feed = feed_fifo(at("PIPE.BMP"), expected_bmp(5, 3, test_palette(), test_pixels(5, 3)) +
                                                    Bytes(4096, 0xEE));
    ASSERT_NE(feed, nullptr);
    const RunResult r = finish_program(tool);
    std::fclose(feed);
    std::signal(SIGPIPE, old_handler);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, BANNER + names_lines("PIPE.BMP", "PIPE.GRP") +
                         no_template("PIPE.BMP", "PIPE.GRP") + "Convert done.\n");
    EXPECT_EQ(read_file(at("PIPE.GRP")), make_grp(5, 3, test_palette(), test_pixels(5, 3)));
}

}  // namespace
