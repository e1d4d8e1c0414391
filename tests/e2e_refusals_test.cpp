// e2e_refusals_test.cpp - runs that must fail, GRP to BMP and BMP to GRP,
// and leave the folder holding exactly what it held.
#include "e2e.h"

#include <utility>

#include "bmp_refusals.h"
#include "png_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A run that must fail, and leave the folder holding exactly what it held.
Scenario refusal(std::string label, std::function<void(const std::string &dir)> setup,
                 std::vector<std::string> args, RunOptions options, int status, std::string out,
                 std::string err, bool posix_only = false)
{
    // A null setup, which several rows pass, becomes an empty std::function here, so those rows
    // start with nothing put in the folder by the row. The parameters are taken by value and moved
    // on, as none is used again after its line.
    Scenario s = scenario(std::move(label), std::move(setup), std::move(args));
    s.options = std::move(options);
    s.status = status;
    s.out = std::move(out);
    s.err = std::move(err);
    // The field takes a reason in words rather than a flag. Rows that leave the argument out keep
    // whatever scenario() set.
    if (posix_only)
        s.posix_only = "POSIX names, file modes, FIFOs, locales and limits";
    return s;
}

// GRPs, and arguments, that cannot be converted.
std::vector<Scenario> grp_refusals()
{
    // Small enough to stop the BIG.GRP row midway: its 100 x 100 picture needs 10,000 bytes for
    // the pixels alone, so the BMP cannot fit in 4096.
    RunOptions fsize;
    fsize.file_size_limit = 4096;
    // Root is not held back by file modes. Rows that rely on chmod() must drop privileges, or they
    // would succeed when the suite is run as root.
    RunOptions nobody;
    nobody.unprivileged = true;
    // The missing-input refusal is run under this locale too, because the same message is expected
    // in Shift-JIS bytes by default and in UTF-8 here.
    RunOptions utf8;
    utf8.env = {"LC_ALL=C.UTF-8"};
    const std::string tool = tool_path();
    // Put where the output would go, so a run that opened or emptied the output before finding its
    // fault would be caught.
    const Bytes old_bmp = text_bytes("an older BMP that must survive");
    // Must stay shorter than the 781-byte header, since its row expects the "ends at byte"
    // refusal. That row takes the number from png.size(), so the exact size does not matter
    // otherwise.
    const Bytes png = rgb_png({0x123456, 0x654321}, 2);
    // At 6 + 4 + 800 = 810 bytes this is longer than the 781-byte header, so the length check
    // passes and the fields are read. The width falls in the 0xFF filler, and a signed field of
    // all ones is -1, which is the width its row expects to see refused.
    const Bytes jpeg = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16} + text_bytes("JFIF") + Bytes(800, 0xFF);
    Bytes bmp = make_bmp(test_bmp_fields());
    // Cut to a fixed length below 781, so the row gets the "ends at byte 100" refusal however long
    // the whole BMP is.
    bmp.resize(100);
    // The status tells the kind of failure: 255 for a wrong number of arguments, 127 for a
    // wildcard, 1 for a name that cannot be opened, 2 for a file or output name that is refused, 3
    // for a read or write that fails. Status 1 reports on standard output and leaves standard
    // error empty; the others do the reverse.
    std::vector<Scenario> cases = {
        refusal("no argument", nullptr, {}, {}, 255, "",
                "Usage: " + seen_path(tool) + " filename.grp\n"),
        refusal(
            "two arguments", [](const std::string &d) { put(d + "/PIC.GRP", good_grp()); },
            {"PIC.GRP", "PIC.GRP"}, {}, 255, "", "Usage: " + seen_path(tool) + " filename.grp\n"),
        refusal(
            "asterisk", [](const std::string &d) { put(d + "/a.grp", good_grp()); }, {"*.grp"}, {},
            127, "", "Sorry!! I cannot allow you to use wildcards.\n"),
        refusal(
            "question mark", [](const std::string &d) { put(d + "/PIC1.GRP", good_grp()); },
            {"PIC?.GRP"}, {}, 127, "", "Sorry!! I cannot allow you to use wildcards.\n"),
        // Windows takes the prefixes "\\?\" and "\\.\" for no pattern, but
        // what follows them still must hold none.
        refusal("asterisk after an extended-path prefix", nullptr, {"\\\\?\\Z:\\*.GRP"}, {}, 127,
                "", "Sorry!! I cannot allow you to use wildcards.\n"),
        refusal("question mark after a device-path prefix", nullptr, {"\\\\.\\Z:\\PIC?.GRP"}, {},
                127, "", "Sorry!! I cannot allow you to use wildcards.\n"),
        refusal("extended-path prefix, which is no prefix here", nullptr, {"\\\\?\\PIC.GRP"}, {},
                127, "", "Sorry!! I cannot allow you to use wildcards.\n", true),
        refusal("missing input", nullptr, {"GONE.GRP"}, {}, 1,
                "GONE.GRP" + std::string(CANNOT_OPEN_SJIS), ""),
        refusal("missing input, UTF-8 locale", nullptr, {"GONE.GRP"}, utf8, 1,
                "GONE.GRP" + std::string(CANNOT_OPEN_UTF8), "", true),
        refusal("empty argument", nullptr, {""}, {}, 1, CANNOT_OPEN_SJIS, ""),
        refusal("control characters in a missing name", nullptr, {"GO\nNE\x1b[2J.GRP"}, {}, 1,
                "GO\\nNE\\x1b[2J.GRP" + std::string(CANNOT_OPEN_SJIS), "", true),
        refusal(
            "output is a folder",
            [](const std::string &d) {
                put(d + "/PIC.GRP", good_grp());
                // The folder takes the very name the output needs. The message must name PIC.BMP,
                // the side that failed, and not the input.
                mkdir((d + "/PIC.BMP").c_str(), 0777);
            },
            {"PIC.GRP"}, {}, 1, "PIC.BMP" + std::string(CANNOT_OPEN_SJIS), ""),
        refusal(
            "output is a FIFO",
            [](const std::string &d) {
                put(d + "/PIC.GRP", good_grp());
                // A plain open for writing waits on a FIFO until some reader opens it, so a
                // converter that did not look at the kind of file first could hang here instead of
                // failing.
                mkfifo((d + "/PIC.BMP").c_str(), 0666);
            },
            {"PIC.GRP"}, {}, 1, "PIC.BMP" + std::string(CANNOT_OPEN_SJIS), "", true),
        refusal(
            "read-only output",
            [old_bmp](const std::string &d) {
                put(d + "/PIC.GRP", good_grp());
                put(d + "/PIC.BMP", old_bmp);
                // Set after the bytes are in, since the mode would stop an ordinary user from
                // writing them.
                chmod((d + "/PIC.BMP").c_str(), 0444);
            },
            {"PIC.GRP"}, nobody, 1, "PIC.BMP" + std::string(CANNOT_OPEN_SJIS), ""),
        refusal(
            "read-only folder",
            [](const std::string &d) {
                mkdir((d + "/ro").c_str(), 0777);
                put(d + "/ro/PIC.GRP", good_grp());
                // Mode 0555 still lets the input be found and read but lets no new name be made,
                // so only the output fails. It comes last because put() needs to create PIC.GRP in
                // the folder first.
                chmod((d + "/ro").c_str(), 0555);
            },
            {"ro/PIC.GRP"}, nobody, 1, "ro/PIC.BMP" + std::string(CANNOT_OPEN_SJIS), "", true),
        refusal(
            "header cut short",
            [old_bmp](const std::string &d) {
                // Kept in a variable so that both iterators below belong to one vector; two calls
                // of good_grp() would give iterators into two different ones.
                const Bytes grp = good_grp();
                put(d + "/SHORT.GRP", Bytes(grp.begin(), grp.begin() + 300));
                put(d + "/SHORT.BMP", old_bmp);
            },
            {"SHORT.GRP"}, {}, 2, "",
            "tolvane: SHORT.GRP: not a GRP picture: it ends at byte 300, before its 781-byte "
            "header\n"),
        refusal(
            "empty file", [](const std::string &d) { put(d + "/EMPTY.GRP", Bytes()); },
            {"EMPTY.GRP"}, {}, 2, "",
            "tolvane: EMPTY.GRP: not a GRP picture: it ends at byte 0, before its 781-byte "
            "header\n"),
        refusal(
            "negative width",
            [](const std::string &d) {
                // Six pixels match 3 x 2, so the sign of the width is the only thing wrong.
                put(d + "/NEG.GRP", make_grp(-3, 2, test_palette(), Bytes(6)));
            },
            {"NEG.GRP"}, {}, 2, "",
            "tolvane: NEG.GRP: not a GRP picture: its width is negative (-3)\n"),
        refusal(
            "height over 65535",
            [](const std::string &d) {
                // One more than the limit of 65535. The file holds no pixels, yet the height must
                // be what is reported, so the header has to be judged before the pixel data is
                // missed.
                put(d + "/TALL.GRP", make_grp(1, 65536, test_palette(), Bytes()));
            },
            {"TALL.GRP"}, {}, 2, "",
            "tolvane: TALL.GRP: picture too large: its height of 65536 pixels is more than the "
            "65535 a BMP can hold here\n"),
        // Read as GRPs because their names do not say what they are, and
        // refused, saying it.
        refusal(
            "a PNG named .BMP", [png](const std::string &d) { put(d + "/PIC.BMP", png); },
            {"PIC.BMP"}, {}, 2, "",
            "tolvane: PIC.BMP: not a GRP picture: it ends at byte " + std::to_string(png.size()) +
                ", before its 781-byte header; it begins as a PNG picture: name it PIC.PNG to take "
                "it back to a GRP\n"),
        refusal(
            "a JPEG named .PNG", [jpeg](const std::string &d) { put(d + "/Q.PNG", jpeg); },
            {"Q.PNG"}, {}, 2, "",
            "tolvane: Q.PNG: not a GRP picture: its width is negative (-1); it begins as a JPEG "
            "picture, which this converter does not read: save it as a BMP or PNG to take it back "
            "to a GRP\n"),
        refusal(
            "a GIF named .GRP",
            [](const std::string &d) { put(d + "/G.GRP", text_bytes("GIF89a...")); }, {"G.GRP"}, {},
            2, "",
            "tolvane: G.GRP: not a GRP picture: it ends at byte 9, before its 781-byte header; it "
            "begins as a GIF picture, which this converter does not read: save it as a BMP or "
            "PNG to take it back to a GRP\n"),
        refusal(
            "a BMP named .GRP", [bmp](const std::string &d) { put(d + "/B.grp", bmp); }, {"B.grp"},
            {}, 2, "",
            "tolvane: B.grp: not a GRP picture: it ends at byte 100, before its 781-byte header; "
            "it begins as a BMP picture: name it B.BMP to take it back to a GRP\n"),
        refusal(
            "output name is the input",
            [](const std::string &d) { put(d + "/PIC.BMP", good_grp()); }, {"PIC.BMP"}, {}, 2, "",
            "tolvane: PIC.BMP: the output would replace the input file itself; rename the input "
            "first\n"),
        refusal(
            "output is a hard link to the input",
            [](const std::string &d) {
                put(d + "/PIC.GRP", good_grp());
                // Two different names for one file: comparing the names would not show it, and
                // writing PIC.BMP would destroy the input.
                ASSERT_EQ(link((d + "/PIC.GRP").c_str(), (d + "/PIC.BMP").c_str()), 0);
            },
            {"PIC.GRP"}, {}, 2, "",
            "tolvane: PIC.BMP: the output would replace the input file itself; rename the input "
            "first\n"),
        refusal(
            "input is a folder", [](const std::string &d) { mkdir((d + "/D.GRP").c_str(), 0777); },
            {"D.GRP"}, {}, 3, "", "tolvane: D.GRP: cannot read: Is a directory\n"),
        refusal(
            "file-size limit reached while writing",
            [old_bmp](const std::string &d) {
                // The names are expected ahead of the error, as the fault comes only once writing
                // has begun. By then some output exists, and it must neither stay in the folder
                // nor have touched the old BMP.
                put(d + "/BIG.GRP", make_grp(100, 100, test_palette(), test_pixels(100, 100)));
                put(d + "/BIG.BMP", old_bmp);
            },
            {"BIG.GRP"}, fsize, 3, "",
            names_lines("BIG.GRP", "BIG.BMP") + "tolvane: BIG.BMP: cannot write: File too large\n",
            true),
    };
    // The other kinds of picture, each by the first bytes of one such file,
    // refused as GRPs and named. The WebP's chunk length, between its two
    // words, is one a file could have, not the "?" that stands for it.
    const struct {
        const char *label;
        const char *input;
        // Each is shorter than the 781-byte header, so the refusal gives its length: the GIF87a,
        // for one, is 6 + 7 = 13 bytes and "ends at byte 13".
        Bytes bytes;
        const char *kind;
    } foreign[] = {
        {"a GIF87a named .GRP", "OLD.GRP", text_bytes("GIF87a") + Bytes{5, 0, 3, 0, 0x80, 0, 0},
         "GIF"},
        {"a little-endian TIFF named .GRP", "II.GRP", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 14, 0},
         "TIFF"},
        {"a big-endian TIFF named .GRP", "MM.GRP", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 14},
         "TIFF"},
        {"a WebP named .GRP", "W.GRP",
         text_bytes("RIFF") + Bytes{0x1A, 0x02, 0, 0} + text_bytes("WEBPVP8L"), "WebP"},
        {"a QOI named .GRP", "Q.GRP", text_bytes("qoif") + Bytes{0, 0, 0, 5, 0, 0, 0, 3, 3, 0},
         "QOI"},
    };
    for (const auto &f : foreign) {
        // Copied, with the bytes, for the lambda to capture by value: the scenarios are returned
        // and run after this array is gone, so a reference to f would dangle.
        const std::string input = f.input;
        const Bytes bytes = f.bytes;
        cases.push_back(refusal(
            f.label, [input, bytes](const std::string &d) { put(d + "/" + input, bytes); },
            {input}, {}, 2, "",
            "tolvane: " + input + ": not a GRP picture: it ends at byte " +
                std::to_string(bytes.size()) + ", before its 781-byte header; it begins as a " +
                f.kind +
                " picture, which this converter does not read: save it as a BMP or PNG to take it "
                "back to a GRP\n"));
    }
    return cases;
}

// BMPs that cannot come back, each given as X.BMP beside the X.GRP it
// would replace.
std::vector<Scenario> back_refusals()
{
    const BmpFields eight = test_bmp_fields();
    BmpFields rgb = eight;
    rgb.bits = 24;
    // A 24-bit picture holds colours in its pixels and needs no table.
    rgb.table.clear();
    // Fifteen black pixels, 5 x 3, only to make the base complete; the rows built on it put in
    // their own pixels.
    rgb.pixels = pack_colours(std::vector<std::uint32_t>(15, 0x000000), 5, 3, 24);
    const Bytes old = good_grp();
    // A row is a base picture and a change made to a copy of it. The err text is only the middle
    // of the expected line: the loop at the end puts the file name before it and, by
    // with_template, the fate of X.GRP after it.
    struct Bad {
        const char *label;
        BmpFields bmp;
        std::function<void(BmpFields &)> change;
        bool with_template;
        std::string err;
    };
    // Refused in the pixels, which are read through before anything is
    // written; the header check's refusals come from bmp_header_refusals().
    const std::vector<Bad> bad = {
        {"index beyond the table, mapped by colour", eight,
         [](BmpFields &b) {
             // The braced list copies the four entries before the assignment replaces the table,
             // so reading b.table here is sound. With the order reversed, an index no longer means
             // the colour it did, which calls for matching by colour.
             b.table = {b.table[3], b.table[2], b.table[1], b.table[0]};
             b.colours_used = 4;
             // Four entries allow indices 0 to 3. Only the last of the fifteen pixels breaks this,
             // so a check that stopped early would miss it.
             b.pixels = pack_indices({0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 9}, 5, 3, 8);
         },
         true,
         "its pixels use index 9, beyond its colour table of 4 entries, so they cannot be "
         "matched to X.GRP's palette by colour"},
    };
    // Found only as the rows are read, once the names have been reported.
    const std::vector<Bad> bad_rows = {
        // RLE data is decoded once, as the GRP is written: a fault in it
        // is found where the decoding reaches it.
        {"RLE past the last row", eight,
         [](BmpFields &b) {
             b.compression = 1;
             // Pairs of a count and an index, with 0, 0 ending a row. Three runs of 5 fill the
             // three rows of the 5 x 3 picture, and the run of 2 then starts a fourth.
             b.pixels = {0x05, 1, 0x00, 0x00, 0x05, 1, 0x00, 0x00, 0x05, 1, 0x00, 0x00, 0x02, 1};
         },
         true, "not a BMP picture: its RLE data runs on past its last row"},
        {"RLE past the padding of a row", eight,
         [](BmpFields &b) {
             b.compression = 1;
             // A row of 5 pixels is padded to 8 bytes when stored, so a run of 9 passes even the
             // padding. Rows come bottom first: the good run fills y=2 and the bad one falls in
             // y=1.
             b.pixels = {0x05, 1, 0x00, 0x00, 0x09, 1};
         },
         true, "not a BMP picture: its RLE data runs past the width of row y=1"},
        {"colours the template lacks", rgb,
         [](BmpFields &b) {
             std::vector<std::uint32_t> colours = colours_of(test_pixels(5, 3));
             // With 5 pixels to a row, 6 is x=1, y=1; 9 is x=4, y=1; and 13 is x=3, y=2. That
             // gives the 2 colours, 3 pixels and the bounds x=1-4, y=1-2 of the message.
             colours[6] = 0x123456;
             colours[9] = 0xABCDEF;
             colours[13] = 0x123456;
             b.pixels = pack_colours(colours, 5, 3, 24);
         },
         true,
         // The farthest first, though met second.
         "2 colours in 3 pixels are not in X.GRP's palette, within x=1-4, y=1-2: #ABCDEF (first "
         "at x=4, y=1) would take entry 30, #1ED5A5, at a distance of 0.164; #123456 (first at "
         "x=1, y=1) would take entry 46, #2E4575, at a distance of 0.080; to have each take its "
         "nearest entry, write the line \"unmatched = nearest\" in tolvane.ini"},
        {"more than 256 colours", rgb,
         [](BmpFields &b) {
             b.width = 300;
             b.height = 1;
             std::vector<std::uint32_t> colours;
             // From i = 255 the product no longer fits in 24 bits: 255 * 0x010203 is 0x010100FD,
             // whose low 24 bits are 0x0100FD. The factor is odd, so the low 24 bits still differ
             // for all 300 values and the count stays 300.
             for (std::uint32_t i = 0; i < 300; ++i)
                 colours.push_back(i * 0x010203);
             b.pixels = pack_colours(colours, 300, 1, 24);
         },
         false,
         "there is no X.GRP beside it to take a palette from, and it has 300 colours, more than "
         "the 256 a GRP palette holds; save it with 256 colours or fewer"},
    };
    std::vector<Scenario> cases;
    // A GRP that is there but cannot be read is not replaced without the
    // bytes it would have given.
    RunOptions nobody;
    nobody.unprivileged = true;
    // A sound picture, so the template is the only thing that can fail.
    const Bytes bmp = make_bmp(eight);
    cases.push_back(refusal(
        "a template that cannot be read",
        [bmp, old](const std::string &d) {
            put(d + "/X.BMP", bmp);
            put(d + "/X.GRP", old);
            // Writable but not readable: replacing the GRP would work, so a converter that took an
            // unreadable template for an absent one would overwrite it.
            chmod((d + "/X.GRP").c_str(), 0222);
        },
        {"X.BMP"}, nobody, 1, "X.GRP" + std::string(CANNOT_OPEN_SJIS), "", true));
    // Builds the setup for a row. The inner lambda holds its own copies of both pictures, because
    // it runs long after this function has returned.
    const auto beside_template = [old](const Bytes &bytes, bool with_template) {
        return [bytes, with_template, old](const std::string &d) {
            put(d + "/X.BMP", bytes);
            if (with_template)
                put(d + "/X.GRP", old);
        };
    };
    // Here b.reason is the whole rest of the line; no ending about X.GRP is added, unlike in the
    // loop below.
    for (const BmpRefusal &b : bmp_header_refusals())
        cases.push_back(refusal(b.label, beside_template(b.bmp, true), {"X.BMP"}, {}, 2, "",
                                "tolvane: X.BMP: " + b.reason + "\n"));
    // The two passes differ only in what comes before the error: nothing for faults found before
    // the names are reported, the names for those found while the rows are read.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Bad &b : pass == 0 ? bad : bad_rows) {
            // A copy, as the tables are const and the change edits the fields in place.
            BmpFields fields = b.bmp;
            if (b.change)
                b.change(fields);
            const std::string before = pass == 0 ? "" : names_lines("X.BMP", "X.GRP");
            // Without a template there is no X.GRP to call unchanged, so the line must say instead
            // that nothing was written.
            const std::string ending = b.with_template ? unchanged("X.GRP") : NOTHING_WRITTEN;
            cases.push_back(refusal(b.label, beside_template(make_bmp(fields), b.with_template),
                                    {"X.BMP"}, {}, 2, "",
                                    before + "tolvane: X.BMP: " + b.err + ending + "\n"));
        }
    }
    return cases;
}

// Each table is a suite of its own, and each row is run as every table's.
class GrpRefusals : public Tool, public ::testing::WithParamInterface<Scenario> {};
class BmpRefusals : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(GrpRefusals, RefusesAndLeavesEveryFileAsItWas) { run_scenario(GetParam()); }
TEST_P(BmpRefusals, RefusesAndLeavesEveryFileAsItWas) { run_scenario(GetParam()); }

// GoogleTest builds the rows while registering tests, before any fixture exists. That is why a
// setup is handed its folder as an argument instead of naming one.
INSTANTIATE_TEST_SUITE_P(Tool, GrpRefusals, ::testing::ValuesIn(grp_refusals()), ByLabel());
// Test names must differ within a suite, and the rows from bmp_header_refusals() share this one
// with those written above, so a label added in either place must not repeat one in the other.
INSTANTIATE_TEST_SUITE_P(Tool, BmpRefusals, ::testing::ValuesIn(back_refusals()), ByLabel());

}  // namespace
