// e2e_png_test.cpp - the way back from a PNG. Every form that Pillow and
// ImageMagick save comes back to the GRP that a BMP of the same picture
// gives, with and without a template; a PNG that cannot come back is
// refused with its decoder's reason, and leaves every file as it was.
#include "e2e.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <zlib.h>

#include "png_bytes.h"

namespace {

// Debian's own programs, whatever comes first on PATH: a bare `convert`
// may be another program.
const char PYTHON[] = "/usr/bin/python3";
const std::string MAGICK =
    path_exists("/usr/bin/convert-im6.q16") ? "/usr/bin/convert-im6.q16" : "/usr/bin/convert";
const std::string PNG_FIXTURE = std::string(TOLVANE_TESTS_DIR) + "/png_fixture.py";

// test_pixels(5, 3) as 8-bit grey rows, each after its filter byte (0,
// none), and the PNG that holds them.
Bytes grey_rows()
{
    const Bytes pic = test_pixels(5, 3);
    Bytes rows;
    for (int y = 0; y < 3; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), pic.begin() + 5 * y, pic.begin() + 5 * y + 5);
    }
    return rows;
}

Bytes grey_png() { return png_of(ihdr(5, 3, 8, 0), deflated(grey_rows())); }

// A picture, its colours all from `palette`, saved as a BMP and that BMP
// saved as a PNG by Pillow or ImageMagick.
struct PngForm {
    std::string label;
    std::int32_t width;
    std::int32_t height;
    Bytes palette;            // 256 entries
    unsigned levels;          // the pixels are test_pixels() below this
    unsigned table;           // the BMP is indexed with this many entries;
                              // 0: a 24-bit BMP
    unsigned sixteen;         // 1, 3 or 4: made from a PAM of this many
                              // 16-bit channels instead of the BMP
    int transparent;          // the index that tRNS makes transparent, or -1
    unsigned translucent;     // the first pixels, top row first, not opaque
    std::vector<std::string> saver;  // "pillow" MODE OPTION..., or "magick" OPTION...
    unsigned char depth;      // what the PNG's IHDR must say
    unsigned char type;
    unsigned char interlace;
    std::vector<std::string> chunks = {};  // that the PNG must hold
    bool with_template = false;
};

void PrintTo(const PngForm &f, std::ostream *os) { *os << f.label; }

Bytes indices_of(const PngForm &f)
{
    Bytes pic = test_pixels(f.width, f.height);
    for (unsigned char &i : pic)
        i = static_cast<unsigned char>(i % f.levels);
    return pic;
}

Bytes bmp_of(const PngForm &f)
{
    const Bytes pic = indices_of(f);
    BmpFields b;
    b.width = f.width;
    b.height = f.height;
    if (f.table > 0) {
        b.table = palette_entries(f.palette);
        b.table.resize(f.table);
        b.colours_used = f.table;
        b.pixels = pack_indices(pic, f.width, f.height, 8);
    } else {
        b.bits = 24;
        b.pixels = pack_colours(colours_of(pic, f.palette), f.width, f.height, 24);
    }
    return make_bmp(b);
}

// The same colours at 16 bits: each sample up to 128 away from v * 257,
// all of which round back to v, and the first pixels' alpha 65534, short
// of opaque though it rounds to 255.
Bytes pam_of(const PngForm &f)
{
    static const char *const TUPLES[] = {"", "GRAYSCALE", "", "RGB", "RGB_ALPHA"};
    const std::string head = "P7\nWIDTH " + std::to_string(f.width) + "\nHEIGHT " +
                             std::to_string(f.height) + "\nDEPTH " + std::to_string(f.sixteen) +
                             "\nMAXVAL 65535\nTUPLTYPE " + TUPLES[f.sixteen] + "\nENDHDR\n";
    Bytes pam = text_bytes(head);
    const Bytes pic = indices_of(f);
    unsigned k = 0;
    for (std::size_t p = 0; p < pic.size(); ++p)
        for (unsigned c = 0; c < f.sixteen; ++c, ++k) {
            long v = 65535;
            if (c < 3) {
                const long off = static_cast<long>(k * 37 % 257) - 128;
                v = f.palette[3 * pic[p] + (f.sixteen == 1 ? 0 : c)] * 257L + off;
                v = v < 0 ? 0 : v > 65535 ? 65535 : v;
            } else if (p < f.translucent) {
                v = 65534;
            }
            pam.push_back(static_cast<unsigned char>(v >> 8));
            pam.push_back(static_cast<unsigned char>(v));
        }
    return pam;
}

// Greys of `bits` bits, in an order of their own, and test_palette()'s
// colours (none of them grey) after them.
Bytes grey_palette(unsigned bits)
{
    Bytes p = test_palette();
    const unsigned count = 1u << bits;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned level = (i * 5 + 1) % count * (255 / (count - 1));
        p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = static_cast<unsigned char>(level);
    }
    return p;
}

std::vector<std::string> pillow(const std::string &mode, const std::string &option = "")
{
    std::vector<std::string> saver = {"pillow", mode};
    if (!option.empty())
        saver.push_back(option);
    return saver;
}

std::vector<std::string> magick(std::vector<std::string> options = {})
{
    options.insert(options.begin(), "magick");
    return options;
}

const std::vector<std::string> GREY_DEPTH_2 = {"-define", "png:color-type=0", "-define",
                                               "png:bit-depth=2"};
const std::vector<std::string> GREY_DEPTH_4 = {"-define", "png:color-type=0", "-define",
                                               "png:bit-depth=4", "-interlace", "PNG"};
const std::vector<std::string> RGB_INTERLACED = {"-define", "png:color-type=2", "-interlace",
                                                 "PNG"};

std::vector<PngForm> png_forms()
{
    const Bytes colour = test_palette();
    const Bytes grey = grey_palette(8);
    // label, width, height, palette, levels, BMP table, 16-bit channels,
    // tRNS index, translucent pixels, saver; IHDR's depth, colour type and
    // interlace, and the chunks the PNG holds.
    const std::vector<PngForm> forms = {
        {"indexed, 1 bit", 5, 3, colour, 2, 2, 0, -1, 0, pillow("P", "bits=1"), 1, 3, 0},
        {"indexed, 2 bits", 5, 3, colour, 4, 4, 0, -1, 0, pillow("P", "bits=2"), 2, 3, 0},
        {"indexed, 4 bits", 5, 3, colour, 16, 16, 0, -1, 0, pillow("P", "bits=4"), 4, 3, 0},
        {"indexed, 8 bits, several blocks of rows", 1001, 1200, colour, 256, 256, 0, -1, 0,
         pillow("P"), 8, 3, 0},
        {"indexed, a palette of 200 entries", 5, 3, colour, 200, 200, 0, -1, 0, pillow("P"), 8, 3,
         0},
        {"indexed with tRNS", 5, 3, colour, 16, 16, 0, 4, 0, pillow("P", "bits=4"), 4, 3, 0,
         {"tRNS"}},
        {"grey, 1 bit", 5, 3, grey_palette(1), 2, 0, 0, -1, 0, pillow("1"), 1, 0, 0},
        {"grey, 2 bits", 5, 3, grey_palette(2), 4, 0, 0, -1, 0, magick(GREY_DEPTH_2), 2, 0, 0},
        {"grey, 4 bits, interlaced", 5, 3, grey_palette(4), 16, 0, 0, -1, 0,
         magick(GREY_DEPTH_4), 4, 0, 1},
        {"grey, 8 bits", 5, 3, grey, 256, 0, 0, -1, 0, pillow("L"), 8, 0, 0},
        {"grey, 16 bits", 13, 7, grey, 256, 0, 1, -1, 0, magick(), 16, 0, 0},
        {"grey with tRNS", 5, 3, grey, 256, 0, 0, 34, 0, pillow("L"), 8, 0, 0, {"tRNS"}},
        {"grey and alpha", 5, 3, grey, 256, 0, 0, -1, 4, pillow("L", "translucent=4"), 8, 4, 0},
        {"RGB", 5, 3, colour, 256, 0, 0, -1, 0, pillow("RGB"), 8, 2, 0},
        {"RGB with tRNS", 5, 3, colour, 256, 0, 0, 7, 0, pillow("RGB"), 8, 2, 0, {"tRNS"}},
        {"RGB with gamma, chromaticities, a colour profile and text", 5, 3, colour, 256, 0, 0, -1,
         0, pillow("RGB", "ancillary"), 8, 2, 0, {"gAMA", "cHRM", "iCCP", "tEXt"}},
        {"RGB, interlaced, several blocks of rows", 600, 1000, colour, 256, 0, 0, -1, 0,
         magick(RGB_INTERLACED), 8, 2, 1},
        {"RGB, 16 bits", 13, 7, colour, 256, 0, 3, -1, 0, magick(), 16, 2, 0},
        {"RGBA, every pixel opaque", 5, 3, colour, 256, 0, 0, -1, 0,
         pillow("RGB", "translucent=0"), 8, 6, 0},
        {"RGBA", 5, 3, colour, 256, 0, 0, -1, 6, pillow("RGB", "translucent=6"), 8, 6, 0},
        {"RGBA, 16 bits, interlaced", 13, 7, colour, 256, 0, 4, -1, 5,
         magick({"-interlace", "PNG"}), 16, 6, 1},
    };
    std::vector<PngForm> both;
    for (const PngForm &f : forms) {
        both.push_back(f);
        both.back().label += ", no template";
        both.push_back(f);
        both.back().label += ", with a template";
        both.back().with_template = true;
    }
    return both;
}

// How many pixels the PNG holds that are not wholly opaque.
std::uint64_t not_opaque(const PngForm &f)
{
    if (f.transparent < 0)
        return f.translucent;
    std::uint64_t n = 0;
    for (unsigned char i : indices_of(f))
        n += i == f.transparent;
    return n;
}

// The tRNS option of png_fixture.py: an index, a grey or a colour.
std::string transparency_option(const PngForm &f)
{
    const unsigned char *c = &f.palette[3 * f.transparent];
    std::string value = std::to_string(f.saver[1] == "P" ? f.transparent : c[0]);
    if (f.saver[1] == "RGB")
        value += "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    return "transparency=" + value;
}

class Png : public Tool {
protected:
    // Runs Pillow (png_fixture.py) or ImageMagick on `source`, making P.PNG.
    void save_png(const std::vector<std::string> &saver, const std::string &source,
                  const std::string &extra = "")
    {
        std::vector<std::string> argv;
        if (saver[0] == "pillow")
            argv = {PYTHON, PNG_FIXTURE, source, "P.PNG"};
        else
            argv = {MAGICK, source};
        argv.insert(argv.end(), saver.begin() + 1, saver.end());
        if (!extra.empty())
            argv.push_back(extra);
        if (saver[0] == "magick")
            argv.push_back("PNG:P.PNG");
        RunOptions options;
        options.cwd = dir;
        const RunResult made = run_program(argv[0], argv, options);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // P.PNG is the form the case claims: its IHDR's bit depth, colour type
    // and interlace method, and the chunks named.
    void expect_form(unsigned char depth, unsigned char type, unsigned char interlace,
                     const std::vector<std::string> &chunks = {})
    {
        const Bytes png = read_file(at("P.PNG"));
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ((std::vector<int>{png[24], png[25], png[28]}),
                  (std::vector<int>{depth, type, interlace}));
        const std::string text(png.begin(), png.end());
        for (const std::string &name : chunks)
            EXPECT_NE(text.find(name), std::string::npos) << "no " << name << " chunk";
    }
};

class PngForms : public Png, public ::testing::WithParamInterface<PngForm> {};

TEST_P(PngForms, ComesBackAsTheGrpThatABmpOfThePictureGives)
{
    const PngForm &f = GetParam();
    SCOPED_TRACE(f.label);
    write_file(at("P.BMP"), bmp_of(f));
    std::string source = "P.BMP";
    if (f.sixteen > 0) {
        source = "P.PAM";
        write_file(at(source), pam_of(f));
    }
    ASSERT_NO_FATAL_FAILURE(
        save_png(f.saver, source, f.transparent >= 0 ? transparency_option(f) : ""));
    ASSERT_NO_FATAL_FAILURE(expect_form(f.depth, f.type, f.interlace, f.chunks));
    std::remove(at("P.PAM").c_str());

    // The template: the picture's palette, other pixels, and lead and
    // trailing bytes of its own.
    const Bytes tpl = make_grp(f.width, f.height, f.palette,
                               Bytes(static_cast<std::size_t>(f.width) * f.height, 0) +
                                   text_bytes("after the pixels"),
                               0x3C);
    if (f.with_template)
        write_file(at("P.GRP"), tpl);
    const RunResult from_bmp = run({"P.BMP"});
    ASSERT_EQ(from_bmp.status, 0) << from_bmp.err;
    const std::string new_grp = f.with_template ? "" : no_template("P.BMP", "P.GRP");
    EXPECT_EQ(from_bmp.err,
              lines(BANNER + names_lines("P.BMP", "P.GRP") + new_grp + "Convert done.\n"));
    const Bytes want = read_file(at("P.GRP"));
    std::remove(at("P.BMP").c_str());
    if (f.with_template)
        write_file(at("P.GRP"), tpl);
    else
        std::remove(at("P.GRP").c_str());

    const std::uint64_t translucent = not_opaque(f);
    if (f.transparent >= 0) {
        ASSERT_GT(translucent, 0u) << "the transparent colour is drawn";
    }
    const std::string warnings =
        (translucent == 0 ? ""
                          : warning("P.PNG", "its alpha channel is dropped, and " +
                                                 std::to_string(translucent) +
                                                 " of its pixels were not wholly opaque")) +
        (f.with_template ? "" : no_template("P.PNG", "P.GRP"));
    const RunResult r = run({"P.PNG"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines(BANNER + names_lines("P.PNG", "P.GRP") + warnings + "Convert done.\n"));
    EXPECT_EQ(read_file(at("P.GRP")), want);
    EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"P.GRP", "P.PNG"}));
}

INSTANTIATE_TEST_SUITE_P(Tool, PngForms, ::testing::ValuesIn(png_forms()), ByLabel());

// A game's picture through an editor: GRP to BMP by the tool, the BMP to a
// PNG by ImageMagick in one of its forms, and back to the very GRP.
struct RoundTrip {
    std::string label;
    std::vector<std::string> options;
    unsigned char depth;
    unsigned char type;
    unsigned char interlace;
};

void PrintTo(const RoundTrip &t, std::ostream *os) { *os << t.label; }

class PngRoundTrip : public Png, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PngRoundTrip, GivesTheOriginalGrpBack)
{
    const RoundTrip &t = GetParam();
    SCOPED_TRACE(t.label);
    // One colour at two indices, both drawn: each pixel keeps its own.
    Bytes palette = test_palette();
    std::copy(palette.begin() + 3 * 7, palette.begin() + 3 * 8, palette.begin() + 3 * 200);
    Bytes pic = test_pixels(23, 11);
    pic[0] = 7;
    pic[1] = 200;
    const Bytes grp = make_grp(23, 11, palette, pic + text_bytes("what the game keeps"), 0x47);
    write_file(at("P.GRP"), grp);
    ASSERT_EQ(run({"P.GRP"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(save_png(magick(t.options), "P.BMP"));
    ASSERT_NO_FATAL_FAILURE(expect_form(t.depth, t.type, t.interlace));
    std::remove(at("P.BMP").c_str());
    const RunResult r = run({"P.PNG"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines(BANNER + names_lines("P.PNG", "P.GRP") + "Convert done.\n"));
    EXPECT_EQ(read_file(at("P.GRP")), grp);
    EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"P.GRP", "P.PNG"}));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, PngRoundTrip,
    ::testing::Values(RoundTrip{"indexed, in ImageMagick's own palette order", {}, 8, 3, 0},
                      RoundTrip{"indexed, interlaced", {"-interlace", "PNG"}, 8, 3, 1},
                      RoundTrip{"RGB", {"-define", "png:color-type=2"}, 8, 2, 0},
                      RoundTrip{"RGBA", {"-define", "png:color-type=6"}, 8, 6, 0},
                      RoundTrip{"RGB, 16 bits",
                                {"-define", "png:color-type=2", "-define", "png:bit-depth=16"},
                                16, 2, 0}),
    ByLabel());

// A PNG that cannot come back, as X.PNG beside the X.GRP it would replace,
// refused after the banner in `err`, from libpng, or in `err_windows`, from
// the Windows Imaging Component, where that differs (when not empty). With
// `small_memory` the run is within 256 MiB of address space, where limits
// can be set: a header is refused before memory is taken for what it claims.
Scenario unreadable_png(std::string label, const Bytes &png, std::string err,
                        const std::string &err_windows, bool small_memory = false)
{
    Scenario s = scenario(
        std::move(label),
        [png](const std::string &d) {
            put(d + "/X.PNG", png);
            put(d + "/X.GRP", good_grp());
        },
        {"X.PNG"});
    s.status = 2;
    s.err = on_windows() && !err_windows.empty() ? err_windows : std::move(err);
#if !defined(TOLVANE_SANITIZED)
    // The sanitizers reserve more address space than this.
    if (small_memory && !on_windows())
        s.options.memory_limit = 256ll << 20;
#else
    (void)small_memory;
#endif
    return s;
}

std::string refused(const std::string &reason, bool after_names = false)
{
    return (after_names ? names_lines("X.PNG", "X.GRP") : "") + "tolvane: X.PNG: " + reason +
           (after_names ? unchanged("X.GRP") : "") + "\n";
}

std::vector<Scenario> png_refusals()
{
    const Bytes good = grey_png();
    const Bytes idat = deflated(grey_rows());
    const std::size_t idat_crc = good.size() - 12 - 4;  // the last bytes before IEND
    Bytes bad_crc = good;
    bad_crc[idat_crc] ^= 1;
    Bytes bad_ihdr_crc = good;
    bad_ihdr_crc[29] ^= 1;
    // A zlib header, then a deflate block of the type that does not exist.
    const Bytes corrupt = {0x78, 0x9C, 0x07, 0, 0, 0};
    const Bytes rows = grey_rows();
    const Bytes one_row(rows.begin(), rows.begin() + 6);
    // On Windows the walk of the chunks before WIC is asked finds, in
    // libpng's words, what libpng finds in the rows, and tells it as
    // libpng does, once the names are reported.
    return {
        unreadable_png("bad CRC in IDAT", bad_crc,
                       refused("not a PNG picture: IDAT: CRC error", true), ""),
        unreadable_png("bad CRC in IHDR", bad_ihdr_crc,
                       refused("not a PNG picture: IHDR: CRC error"), ""),
        unreadable_png("cut inside IDAT",
                       Bytes(good.begin(), good.begin() + 33 + 8 + idat.size() / 2),
                       refused("not a PNG picture: the file ends inside its data", true), ""),
        unreadable_png("cut after IHDR", Bytes(good.begin(), good.begin() + 33),
                       refused("not a PNG picture: the file ends inside its data"), ""),
        unreadable_png("corrupt compressed data", png_of(ihdr(5, 3, 8, 0), corrupt),
                       refused("not a PNG picture: IDAT: invalid block type", true), ""),
        unreadable_png("compressed data that ends after one row",
                       png_of(ihdr(5, 3, 8, 0), deflated(one_row)),
                       refused("not a PNG picture: Not enough image data", true), ""),
        // A digit is no letter: libpng names it by its value.
        unreadable_png("a chunk type with a digit",
                       png_of(ihdr(5, 3, 8, 0), idat, chunk("ab1d", Bytes())),
                       refused("not a PNG picture: ab[31]d: invalid chunk type"), ""),
        unreadable_png("no IDAT", SIGNATURE + ihdr(5, 3, 8, 0) + chunk("IEND", Bytes()),
                       refused("not a PNG picture: IEND: out of place"), ""),
        unreadable_png("a bit depth that its colour type has not", png_of(ihdr(5, 3, 4, 2), idat),
                       refused("not a PNG picture: Invalid IHDR data"), ""),
        unreadable_png("indexed without PLTE", png_of(ihdr(5, 3, 8, 3), idat),
                       refused("not a PNG picture: IDAT: Missing PLTE before IDAT"), ""),
        unreadable_png(
            "width over 65535", png_of(ihdr(70000, 3, 8, 0), idat),
            refused("picture too large: its width of 70000 pixels is more than the 65535 this "
                    "converter takes"),
            ""),
        unreadable_png(
            "height over 65535", png_of(ihdr(5, 70000, 8, 0), idat),
            refused("picture too large: its height of 70000 pixels is more than the 65535 this "
                    "converter takes"),
            ""),
        // Rows of this width at 16-bit RGBA would take 16 GiB.
        unreadable_png(
            "width of 2147483647", png_of(ihdr(0x7FFFFFFF, 1, 16, 6), idat),
            refused("picture too large: its width of 2147483647 pixels is more than the 65535 this "
                    "converter takes"),
            "", true),
        // Without its IHDR straight after the signature, the file is no
        // PNG, and so is read as the GRP its name does not rule out.
        unreadable_png(
            "signature without IHDR, read as a GRP", SIGNATURE + chunk("IEND", Bytes()),
            refused("not a GRP picture: it ends at byte 20, before its 781-byte header; it begins "
                    "as a PNG picture but is damaged"),
            ""),
    };
}

class PngRefusals : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PngRefusals, RefusesWithTheDecodersReasonAndLeavesEveryFileAsItWas)
{
    run_scenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tool, PngRefusals, ::testing::ValuesIn(png_refusals()), ByLabel());

TEST_F(Png, TakesThePngExtensionInAnyLetterCase)
{
    for (const std::string name : {"pic.png", "Pic.Png"}) {
        SCOPED_TRACE(name);
        write_file(at(name), grey_png());
        const std::string grp = name.substr(0, 4) + "GRP";
        const RunResult r = run({name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, lines(BANNER + names_lines(name, grp) + no_template(name, grp) + "Convert done.\n"));
        EXPECT_EQ(read_file(at(grp)), grey_grp());
        std::remove(at(name).c_str());
        std::remove(at(grp).c_str());
    }
}

TEST_F(Png, AGrpNamedPngIsConvertedAsAGrp)
{
    write_file(at("P.PNG"), good_grp());
    const RunResult r = run({"P.PNG"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, lines(BANNER + names_lines("P.PNG", "P.BMP") + "Convert done.\n"));
    EXPECT_EQ(read_file(at("P.BMP")), expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
}

// `raw`, then `mebibytes` MiB of zeros, as one zlib stream made in a
// moment however long: after a full flush the compressor starts afresh, so
// each MiB of zeros is the same bytes, and only the stream's Adler-32 sum,
// at its end, needs working out.
Bytes deflated_zeros(const Bytes &raw, std::uint32_t mebibytes)
{
    z_stream z = {};
    deflateInit(&z, 9);
    const Bytes zeros(1 << 20, 0);
    Bytes stream = deflate_step(z, raw, Z_FULL_FLUSH);
    const Bytes mebibyte = deflate_step(z, zeros, Z_FULL_FLUSH);
    const Bytes end = deflate_step(z, Bytes(), Z_FINISH);
    deflateEnd(&z);
    stream.reserve(stream.size() + mebibyte.size() * mebibytes + end.size());
    uLong sum = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
    const uLong zeros_sum = adler32(adler32(0, nullptr, 0), zeros.data(), 1u << 20);
    for (std::uint32_t i = 0; i < mebibytes; ++i) {
        stream.insert(stream.end(), mebibyte.begin(), mebibyte.end());
        sum = adler32_combine(sum, zeros_sum, 1 << 20);
    }
    // The end: the last block, then the sum of all the stream holds.
    return stream + Bytes(end.begin(), end.end() - 4) + be32(static_cast<std::uint32_t>(sum));
}

TEST_F(Png, ReadsNoMoreCompressedDataThanItsRowsHold)
{
    // Deflated zeros after the two rows of 4 pixels that IHDR claims: the
    // rows are taken, and the rest never inflated. 4 GiB of them, in a file
    // of 4 MiB, would take seconds of the processor to inflate, more than
    // the run is given. Under Wine, WIC decodes the file as it will, and
    // takes the smaller bomb.
    const Bytes rows = {0, 10, 20, 30, 40, 0, 50, 60, 70, 80};
    RunOptions one_second;
    one_second.cpu_time_limit = 1;
    write_file(at("BOMB.PNG"), png_of(ihdr(4, 2, 8, 0), deflated_zeros(rows, on_windows() ? 64 : 4096)));
    const RunResult r = run({"BOMB.PNG"}, on_windows() ? RunOptions() : one_second);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, lines(BANNER + names_lines("BOMB.PNG", "BOMB.GRP") + no_template("BOMB.PNG", "BOMB.GRP") + "Convert done.\n"));
    Bytes palette;
    for (unsigned char g : {10, 20, 30, 40, 50, 60, 70, 80})
        palette.insert(palette.end(), {g, g, g});
    palette.resize(768, 0);
    EXPECT_EQ(read_file(at("BOMB.GRP")), make_grp(4, 2, palette, {0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Png, TakesAPngFromAPipeAndReadsNoFurtherThanItsEnd)
{
    POSIX_ONLY("FIFOs");
    // The feed goes on after IEND, and stays open.
    const RunResult r = run_on_open_fifo(at("PIPE.PNG"), grey_png() + Bytes(4096, 0xEE),
                                         [this]() { return start({"PIPE.PNG"}); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, BANNER + names_lines("PIPE.PNG", "PIPE.GRP") + no_template("PIPE.PNG", "PIPE.GRP") + "Convert done.\n");
    EXPECT_EQ(read_file(at("PIPE.GRP")), grey_grp());
}

TEST_F(Png, RefusesAPipeThatEndsInsideAChunkItDrops)
{
    POSIX_ONLY("FIFOs");
    // Whether the chunk fits within what the pipe may drop or not, what
    // claims more than comes is cut short, as in a file.
    for (const std::uint32_t length : {0x10000u, 0x7FFFFFF0u}) {
        SCOPED_TRACE(length);
        const std::string name = "CUT" + std::to_string(length) + ".PNG";
        ASSERT_EQ(mkfifo(at(name).c_str(), 0666), 0);
        const Started tool = start({name});
        std::FILE *feed = feed_fifo(at(name), SIGNATURE + ihdr(5, 3, 8, 0) + be32(length) +
                                                  text_bytes("tEXt") + Bytes(1000, 'x'));
        ASSERT_NE(feed, nullptr);
        std::fclose(feed);
        const RunResult r = finish_program(tool);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(BANNER) + "tolvane: " + name +
                             ": not a PNG picture: the file ends inside its data\n");
    }
}

}  // namespace

namespace {

TEST_F(Png, TakesAPngOfMoreThanAMebibyteFromAPipeAsFromAFile)
{
    POSIX_ONLY("FIFOs");
    // Grey noise that does not compress: the pipe's buffer grows under the
    // chunks as they come.
    const std::uint32_t width = 1200, height = 1000;
    Bytes rows;
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            rows.push_back(static_cast<unsigned char>(noise >> 24));
        }
    }
    const Bytes png = png_of(ihdr(width, height, 8, 0), deflated(rows));
    ASSERT_GT(png.size(), 1u << 20);
    write_file(at("FILE.PNG"), png);
    ASSERT_EQ(run({"FILE.PNG"}).status, 0);
    const RunResult r = run_on_open_fifo(at("PIPE.PNG"), png,
                                         [this]() { return start({"PIPE.PNG"}); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, BANNER + names_lines("PIPE.PNG", "PIPE.GRP") + no_template("PIPE.PNG", "PIPE.GRP") + "Convert done.\n");
    EXPECT_EQ(read_file(at("PIPE.GRP")), read_file(at("FILE.GRP")));
}

}  // namespace

namespace {

// What a run cost, as GNU time's -v tells it: its peak resident memory and
// the processor time it took, in user and system mode together.
struct Cost {
    double mebibytes = -1;
    double seconds = -1;
};

Cost cost_in(const std::string &report)
{
    Cost c;
    const Bytes bytes = read_file(report);
    const std::string text(bytes.begin(), bytes.end());
    const auto number_after = [&text](const std::string &label) {
        const std::size_t at = text.find(label);
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + label.size()));
    };
    c.mebibytes = number_after("Maximum resident set size (kbytes): ") / 1024;
    c.seconds = number_after("User time (seconds): ") + number_after("System time (seconds): ");
    return c;
}

// A PNG that once cost far more than its rows need, and what a run on it
// may cost at most: each bound is what the rows need, with the reason
// beside it, and the fault it catches far above it.
struct BoundedPng {
    std::string label;
    std::function<Bytes()> png;
    bool from_pipe;
    int status;
    std::string err;           // after the banner
    std::string err_windows;   // under Wine, when it differs
    double mebibytes;          // peak resident memory
    double seconds;            // processor time
    double mebibytes_windows;  // under Wine, or 0 where the row is not run there
    std::function<void(const std::string &grp)> check_grp = {};
    // From a pipe, fed after png() over and over while the run reads on.
    std::function<Bytes()> endless = {};
};

void PrintTo(const BoundedPng &c, std::ostream *os) { *os << c.label; }

// The picture of grey_png() with `before` between IHDR and its IDAT.
Bytes grey_png_with(const Bytes &before)
{
    return png_of(ihdr(5, 3, 8, 0), deflated(grey_rows()), before);
}

// A text chunk of 64 KiB.
Bytes text_chunk()
{
    return chunk("tEXt", text_bytes("Comment") + Bytes(1, 0) + Bytes((64u << 10) - 20, 'x'));
}

// 64 MiB of text chunks of 64 KiB each.
Bytes text_chunks()
{
    const Bytes one = text_chunk();
    Bytes all;
    all.reserve(one.size() << 10);
    for (int i = 0; i < 1024; ++i)
        all.insert(all.end(), one.begin(), one.end());
    return all;
}

std::string refused_png(const std::string &reason, bool after_names = false)
{
    // A refusal after the names, of the picture's rows, says that nothing
    // was written.
    return (after_names ? names_lines("P.PNG", "P.GRP") : "") +
           "tolvane: P.PNG: not a PNG picture: " + reason +
           (after_names ? NOTHING_WRITTEN : "") + "\n";
}

std::string converted_png(const std::string &warnings = "")
{
    return names_lines("P.PNG", "P.GRP") + warnings + no_template("P.PNG", "P.GRP") +
           "Convert done.\n";
}

// A 1 x 1 picture of index 200 with a PLTE of 256 entries and a tRNS of
// 256, each entry's alpha its index, and the GRP it gives.
Bytes full_palette()
{
    Bytes palette;
    for (unsigned i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<unsigned char>(i),
                                       static_cast<unsigned char>(255 - i),
                                       static_cast<unsigned char>(i * 7)});
    return palette;
}

Bytes indexed_dot()
{
    Bytes alpha;
    for (unsigned i = 0; i < 256; ++i)
        alpha.push_back(static_cast<unsigned char>(i));
    return png_of(ihdr(1, 1, 8, 3), deflated({0, 200}),
                  chunk("PLTE", full_palette()) + chunk("tRNS", alpha));
}

// 128 x 128 of 8-bit grey zeros, interlaced: 16,624 filtered bytes (the
// passes' 16,384 pixels and 240 filter bytes), which deflate makes 39.
Bytes flat_interlaced()
{
    const Bytes z = deflated(Bytes(16624, 0));
    EXPECT_LT(z.size() * 258, 16624u) << "the data is to compress past 258:1";
    return png_of(ihdr(128, 128, 8, 0, 1), z);
}

// grey_rows() deflated, then `more` inflated bytes past the rows, the
// stream's sum cut off: its end, as many times as it takes.
Bytes stream_without_sum(const Bytes &more = Bytes())
{
    const Bytes z = deflated(grey_rows() + more);
    return Bytes(z.begin(), z.end() - 4);
}

// Bytes that do not compress.
Bytes noise(std::size_t n)
{
    Bytes b(n);
    std::uint32_t x = 2463534242u;
    for (unsigned char &v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<unsigned char>(x >> 24);
    }
    return b;
}

// The grey picture with its stream in two IDAT chunks, the second holding
// `sum` alone, where the stream's sum belongs.
Bytes sum_apart(const Bytes &stream, const Bytes &sum)
{
    return SIGNATURE + ihdr(5, 3, 8, 0) + chunk("IDAT", stream) + chunk("IDAT", sum) +
           chunk("IEND", Bytes());
}

Bytes bomb_grp()
{
    Bytes palette;
    for (unsigned char g : {10, 20, 30, 40, 50, 60, 70, 80})
        palette.insert(palette.end(), {g, g, g});
    palette.resize(768, 0);
    return make_grp(4, 2, palette, {0, 1, 2, 3, 4, 5, 6, 7});
}

// Adam7's passes: the first column and row of each, and its steps.
const unsigned ADAM7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// A picture of `side` pixels a side, 1-bit grey and interlaced, in black
// and white squares of 16 pixels (chequer(x, y)). Each pass has two rows
// of its own, one for each row of squares; they are deflated as they
// come, not held.
unsigned chequer(std::uint32_t x, std::uint32_t y) { return ((x >> 4) ^ (y >> 4)) & 1; }

Bytes chequered_interlaced(std::uint32_t side)
{
    z_stream z = {};
    deflateInit(&z, 1);
    Bytes stream;
    for (const unsigned *p : ADAM7) {
        const std::uint32_t columns = (side - p[0] + p[2] - 1) / p[2];
        Bytes rows[2];
        for (unsigned band = 0; band < 2; ++band) {
            rows[band].assign(1 + (columns + 7) / 8, 0);
            for (std::uint32_t i = 0; i < columns; ++i)
                if (chequer(p[0] + i * p[2], band << 4))
                    rows[band][1 + i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        }
        for (std::uint32_t y = p[1]; y < side; y += p[3]) {
            const Bytes made = deflate_step(z, rows[(y >> 4) & 1], Z_NO_FLUSH);
            stream.insert(stream.end(), made.begin(), made.end());
        }
    }
    const Bytes end = deflate_step(z, Bytes(), Z_FINISH);
    deflateEnd(&z);
    return png_of(ihdr(side, side, 1, 0, 1), stream + end);
}

// The GRP of chequered_interlaced(side): black first, as its first pixel.
void expect_chequered_grp(const std::string &path, std::uint32_t side)
{
    const Bytes grp = read_file(path);
    Bytes palette(768, 0);
    palette[3] = palette[4] = palette[5] = 255;
    const Bytes header = make_grp(static_cast<std::int32_t>(side), static_cast<std::int32_t>(side),
                                  palette, Bytes());
    ASSERT_EQ(grp.size(), header.size() + std::uint64_t{side} * side);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), grp.begin()));
    std::uint64_t wrong = 0;
    const unsigned char *pixel = grp.data() + header.size();
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            wrong += *pixel++ != chequer(x, y);
    EXPECT_EQ(wrong, 0u);
}

// The head of a 65535 x 65535 interlaced 1-bit picture's data, rows of
// zeros, cut off after 196 KB in an IDAT chunk that claims more: once
// held as 4 GiB, of which every row its data reached was touched.
Bytes cut_interlaced()
{
    Bytes stream = deflated_zeros(Bytes(), 256);
    stream.resize(196000);
    const Bytes idat = chunk("IDAT", stream + Bytes(200000, 0));
    return SIGNATURE + ihdr(65535, 65535, 1, 0, 1) + Bytes(idat.begin(), idat.begin() + 8 + 196000);
}

std::vector<BoundedPng> bounded_pngs()
{
    const auto grey_grp_made = [](const std::string &grp) {
        EXPECT_EQ(read_file(grp), grey_grp());
    };
    // A run of this tool on a small picture stays under 4 MiB: the binary,
    // its 1 MiB output buffer, a pipe's first 1 MiB and a block of rows.
    // Half a second of the processor is ten times what such a run takes.
    // Under Wine, Wine itself takes some 22 MiB.
    const double WINE_SMALL = 40;
    return {
        // Once read as endless empty chunks, two reads each, until the
        // memory ran out. The first head after IHDR is no chunk's.
        {"a pipe of a header and zeros",
         [] { return SIGNATURE + ihdr(1, 1, 8, 0) + Bytes(64u << 20, 0); }, true, 2,
         refused_png("[00][00][00][00]: invalid chunk type"), "", 8, 0.5, 0},
        // Once held whole; each text chunk is now read and dropped.
        {"a pipe of a picture and 64 MiB of text chunks",
         [] { return grey_png_with(text_chunks()); }, true, 0, converted_png(), "", 8, 1, 0,
         [](const std::string &grp) { EXPECT_EQ(read_file(grp), grey_grp()); }},
        // Once read for as long as it came, 5 GB in 6 s and on: the chunks
        // dropped are bounded too. 1 GiB of them is read in reads of 64 KiB
        // into no memory, in some 0.4 s of the processor.
        {"an endless pipe of text chunks",
         [] { return SIGNATURE + ihdr(5, 3, 8, 0); }, true, 2,
         refused_png("more than 1 GiB of ancillary chunks"), "", 8, 2, 0, {}, text_chunk},
        // Of one chunk that claims 2 GiB, what comes is counted: 1 GiB of
        // it, and no more, is read.
        {"an endless pipe of one text chunk of 2 GiB",
         [] { return SIGNATURE + ihdr(5, 3, 8, 0) + be32(0x7FFFFFF0) + text_bytes("tEXt"); },
         true, 2, refused_png("more than 1 GiB of ancillary chunks"), "", 8, 2, 0, {},
         [] { return Bytes(64u << 10, 'x'); }},
        // Its PLTE and tRNS are held within the bound of its two filtered
        // bytes, which leave 1 MiB for what comes before its data.
        {"a pipe of a 1 x 1 indexed picture with a full PLTE and tRNS", indexed_dot, true, 0,
         converted_png(warning("P.PNG", "its alpha channel is dropped, and 1 of its pixels were "
                                        "not wholly opaque")),
         "", 8, 0.5, 0,
         [](const std::string &grp) {
             EXPECT_EQ(read_file(grp), make_grp(1, 1, full_palette(), {200}));
         }},
        // A 1 x 1 picture's two filtered bytes leave 1 MiB for its data:
        // 4 MiB of it is refused before it is read.
        {"a pipe of more compressed data than its rows can hold",
         [] { return png_of(ihdr(1, 1, 8, 0), deflated_zeros({0, 7}, 4096)); }, true, 2,
         "tolvane: P.PNG: not a PNG picture: more data than its rows can hold\n", "", 8, 0.5, 0},
        // The stream's sum (Adler-32), once passed over whenever the rows
        // were whole before it: it is read, and must hold.
        {"the Adler-32 missing",
         [] { return png_of(ihdr(5, 3, 8, 0), stream_without_sum()); }, false, 2,
         refused_png("Not enough image data", true), "", 8, 0.5, WINE_SMALL},
        {"the Adler-32 wrong, in an IDAT of its own",
         [] { return sum_apart(stream_without_sum(), be32(0x12345678)); }, false, 2,
         refused_png("IDAT: incorrect data check", true), "", 8, 0.5, WINE_SMALL},
        {"the Adler-32 right, in an IDAT of its own",
         [] {
             const Bytes z = deflated(grey_rows());
             return sum_apart(Bytes(z.begin(), z.end() - 4), Bytes(z.end() - 4, z.end()));
         },
         false, 0, converted_png(), "", 8, 0.5, WINE_SMALL, grey_grp_made},
        // 60 KiB of noise past the rows: within the budget, so the sum
        // after it is checked.
        {"the Adler-32 wrong after 60 KiB of data past the rows",
         [] { return sum_apart(stream_without_sum(noise(60u << 10)), be32(0x12345678)); },
         false, 2, refused_png("IDAT: incorrect data check", true), "", 8, 0.5, WINE_SMALL},
        // Past the budget the stream is not read on: 4 GiB of zeros would
        // take seconds to inflate. WIC inflates them all, as it will.
        {"the Adler-32 wrong after 4 GiB of zeros past the rows",
         [] {
             Bytes z = deflated_zeros({0, 10, 20, 30, 40, 0, 50, 60, 70, 80}, 4096);
             z.back() ^= 1;
             return png_of(ihdr(4, 2, 8, 0), z);
         },
         false, 0, converted_png(), "", 8, 1, 0,
         [](const std::string &grp) { EXPECT_EQ(read_file(grp), bomb_grp()); }},
        // Once held at a byte a pixel, 1 GiB. Its rows packed are 128 MiB;
        // a block of its rows as colours and the buffers of any run, under
        // 16 MiB more; under Wine, WIC holds them packed too, and Wine
        // itself takes its 22 MiB. Its 2^30 pixels take some seconds, twice
        // over.
        {"a valid 32768 x 32768 interlaced 1-bit picture",
         [] { return chequered_interlaced(32768); },
         false, 0, converted_png(), "", 144, 30, 176,
         [](const std::string &grp) { expect_chequered_grp(grp, 32768); }},
        // 196 KB can inflate to 202 MB at most, less than the 537 MB of the
        // rows it claims: it is read to its end, its rows not held. Its
        // 200 MB of rows take libpng about 1.5 s; held, they took 13 s.
        {"a cut interlaced picture", cut_interlaced, false, 2,
         refused_png("the file ends inside its data", true), "", 8, 4, WINE_SMALL},
        // Each compressed byte here makes 426: a check that took deflate's
        // longest match, 258 bytes, for the most one byte can make would
        // refuse its data as too little to fill its rows.
        {"a flat interlaced picture that compresses past 258:1", flat_interlaced, false, 0,
         converted_png(), "", 8, 0.5, WINE_SMALL,
         [](const std::string &grp) {
             EXPECT_EQ(read_file(grp), make_grp(128, 128, Bytes(768, 0), Bytes(128 * 128, 0)));
         }},
        // Under Wine, WIC was handed the chunk, and took 2 GB for it.
        {"a chunk running past the end of the file",
         [] {
             const Bytes text =
                 chunk("tEXt", text_bytes("Comment") + Bytes(1, 0) + Bytes(1000, 'x'));
             return SIGNATURE + ihdr(5, 3, 8, 0) + be32(0x7FFFFFF0) +
                    Bytes(text.begin() + 4, text.end());
         },
         false, 2, refused_png("the file ends inside its data"), "", 8, 0.5, WINE_SMALL},
        // 1 MB of zTXt that inflates to 1 GiB: WIC inflated it, in seconds.
        {"a large zTXt",
         [] {
             const Bytes z = deflated_zeros(Bytes(), 1024);
             return grey_png_with(chunk("zTXt", text_bytes("Comment") + Bytes(2, 0) + z));
         },
         false, 0, converted_png(), "", 8, 0.5, WINE_SMALL, grey_grp_made},
    };
}

class BoundedPngs : public Png, public ::testing::WithParamInterface<BoundedPng> {};

TEST_P(BoundedPngs, CostNoMoreThanTheRowsNeed)
{
    const BoundedPng &c = GetParam();
    SCOPED_TRACE(c.label);
    if (c.from_pipe)
        POSIX_ONLY("FIFOs");
    if (on_windows() && c.mebibytes_windows == 0)
        GTEST_SKIP() << "the same under Wine as on Linux";
    if (!path_exists("/usr/bin/time"))
        GTEST_SKIP() << "GNU time (Debian: time) is not installed";
#if defined(TOLVANE_SANITIZED)
    if (c.seconds > 5)
        GTEST_SKIP() << "the sanitizers slow a run of seconds past its time limit";
#endif
    // A run that takes the pipe for endless goes on waiting for more: it
    // is killed after a while, which fails the row as well.
    RunOptions options;
    options.wrapper = {"/usr/bin/time", "-v", "-o", at("cost.txt"), "/usr/bin/timeout", "-s",
                       "KILL", "20"};
    const Bytes png = c.png();
    RunResult r;
    if (c.endless) {
        r = run_on_endless_fifo(at("P.PNG"), png, c.endless(),
                                [&]() { return start({"P.PNG"}, options); });
    } else if (c.from_pipe) {
        r = run_on_open_fifo(at("P.PNG"), png, [&]() { return start({"P.PNG"}, options); });
    } else {
        write_file(at("P.PNG"), png);
        r = run({"P.PNG"}, options);
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    const std::string &err = on_windows() && !c.err_windows.empty() ? c.err_windows : c.err;
    EXPECT_EQ(r.err, lines(BANNER + err));
    const Cost cost = cost_in(at("cost.txt"));
    EXPECT_GT(cost.mebibytes, 0);
#if !defined(TOLVANE_SANITIZED)
    // The sanitizers' shadow memory and checks cost more than the run.
    EXPECT_LE(cost.mebibytes, on_windows() ? c.mebibytes_windows : c.mebibytes);
    EXPECT_LE(cost.seconds, c.seconds);
#endif
    if (c.check_grp && c.status == 0)
        c.check_grp(at("P.GRP"));
}

INSTANTIATE_TEST_SUITE_P(Tool, BoundedPngs, ::testing::ValuesIn(bounded_pngs()), ByLabel());

}  // namespace
