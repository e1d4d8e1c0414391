// unit_test.cpp - the naming rules and the bytes of the two formats.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "cli/long_path.h"
#include "cli/names.h"
#include "formats/bmp_write.h"
#include "formats/grp_read.h"
#include "support.h"

// Checks the tool's pure building blocks without running it: output names, long Windows paths, BMP
// header and palette bytes, and GRP header parsing and refusal. Most tests walk a table of inputs
// with literal expected results, so a new rule usually means a new row. EXPECT lets the remaining
// rows run after a mismatch, while ASSERT guards file steps that later lines depend on. No state
// passes between tests, so they can run in any order.
TEST(OutputName, FollowsTheNamingTable)
{
    // Only a dot after the last slash or backslash starts an extension, and only the last such dot
    // counts: "A.B.GRP" keeps "A.B", while the dot in "DIR.V2\PIC" belongs to the folder and
    // stays.
    const struct {
        const char *input;
        const char *output;
    } cases[] = {
        {"PIC.GRP", "PIC.BMP"},
        {"pic.grp", "pic.BMP"},
        {"PIC", "PIC.BMP"},
        {"PIC.", "PIC.BMP"},
        {"A.B.GRP", "A.B.BMP"},
        {".grp", ".BMP"},
        {"P.G", "P.BMP"},
        {"DIR.V2\\PIC", "DIR.V2\\PIC.BMP"},
        {"dir.x/pic", "dir.x/pic.BMP"},
        {"dir.x/pic.grp", "dir.x/pic.BMP"},
        {"C:\\pics.old\\a b.grp", "C:\\pics.old\\a b.BMP"},
        {"", ".BMP"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(output_name(c.input), c.output) << "input " << c.input;
}

TEST(OutputName, GoesBackToGrpOnlyFromABmpName)
{
    // The two answers are independent: "PIC.BMPX" is not a BMP name, yet its extension is still
    // replaced. A bare "BMP" has no dot, so it is a stem and not an extension.
    const struct {
        const char *input;
        bool is_bmp;
        const char *output;
    } cases[] = {
        {"PIC.BMP", true, "PIC.GRP"},
        {"pic.bmp", true, "pic.GRP"},
        {"Pic.Bmp", true, "Pic.GRP"},
        {"DIR.V2\\PIC.bmp", true, "DIR.V2\\PIC.GRP"},
        {"dir.bmp/pic", false, "dir.bmp/pic.GRP"},
        {"PIC.BMPX", false, "PIC.GRP"},
        {"PIC.BM", false, "PIC.GRP"},
        {"BMP", false, "BMP.GRP"},
        {"PIC.GRP", false, "PIC.GRP"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(has_extension(c.input, "BMP"), c.is_bmp) << "input " << c.input;
        EXPECT_EQ(output_name(c.input, "GRP"), c.output) << "input " << c.input;
    }
}

TEST(OutputName, HoldsPathsOfAnyLength)
{
    // The 306-character input would expose a fixed-size path buffer or a cut-off name.
    const std::string folder(300, 'd');
    EXPECT_EQ(output_name((folder + "/p.grp").c_str()), folder + "/p.BMP");
}

// What Windows is given to open: a full path too long for the plain form
// in its extended form, everything else as it is.
TEST(LongPathForm, ExtendsOnlyFullPathsOfMaxPathOrMore)
{
    const std::wstring folder(300, L'd');
    // The fixed parts take 3 + 8 = 11 characters, so the full path is exactly WINDOWS_MAX_PATH
    // long; substr(1) drops one letter to land just below the limit.
    const std::wstring at_limit(WINDOWS_MAX_PATH - 11, L'e');  // "C:\" + it + "\PIC.GRP"
    const struct {
        const char *label;
        std::wstring full_path;
        std::wstring opened;
    } cases[] = {
        {"short drive path", L"C:\\pics\\PIC.GRP", L"C:\\pics\\PIC.GRP"},
        {"one character under the limit", L"C:\\" + at_limit.substr(1) + L"\\PIC.GRP",
         L"C:\\" + at_limit.substr(1) + L"\\PIC.GRP"},
        {"exactly the limit", L"C:\\" + at_limit + L"\\PIC.GRP",
         L"\\\\?\\C:\\" + at_limit + L"\\PIC.GRP"},
        {"long drive path", L"C:\\" + folder + L"\\PIC.GRP",
         L"\\\\?\\C:\\" + folder + L"\\PIC.GRP"},
        {"long path, lower-case drive", L"z:\\" + folder + L"\\PIC.GRP",
         L"\\\\?\\z:\\" + folder + L"\\PIC.GRP"},
        {"short UNC path", L"\\\\server\\share\\PIC.GRP", L"\\\\server\\share\\PIC.GRP"},
        {"long UNC path", L"\\\\server\\share\\" + folder + L"\\PIC.GRP",
         L"\\\\?\\UNC\\server\\share\\" + folder + L"\\PIC.GRP"},
        {"already extended", L"\\\\?\\C:\\" + folder + L"\\PIC.GRP",
         L"\\\\?\\C:\\" + folder + L"\\PIC.GRP"},
        {"already extended UNC", L"\\\\?\\UNC\\server\\share\\" + folder,
         L"\\\\?\\UNC\\server\\share\\" + folder},
        {"device form", L"\\\\.\\C:\\" + folder + L"\\PIC.GRP",
         L"\\\\.\\C:\\" + folder + L"\\PIC.GRP"},
        {"short relative", L"PIC.GRP", L"PIC.GRP"},
        {"long relative", folder + L"\\PIC.GRP", folder + L"\\PIC.GRP"},
        {"short drive-relative", L"C:PIC.GRP", L"C:PIC.GRP"},
        {"long drive-relative", L"C:" + folder + L"\\PIC.GRP", L"C:" + folder + L"\\PIC.GRP"},
        {"long rooted, no drive", L"\\" + folder + L"\\PIC.GRP", L"\\" + folder + L"\\PIC.GRP"},
        {"long, with slashes", L"C:/" + folder + L"/PIC.GRP", L"C:/" + folder + L"/PIC.GRP"},
        {"empty", L"", L""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(long_path_form(c.full_path), c.opened) << c.label;
}

TEST(BmpHeader, MatchesTheKnownBytesFor640x480)
{
    unsigned char header[BMP_HEADER_SIZE];
    // A nonzero fill makes any header byte that is left unwritten show up in the comparisons.
    std::memset(header, 0xAA, sizeof header);
    make_bmp_header(Dimensions{640, 480}, 8, header);
    // Little-endian fields: the file size 0x0004B436 is 308278 = 1078 + 640 * 480, and the pixel
    // offset 0x436 is 1078 = 54 header bytes + 256 * 4 palette bytes.
    const unsigned char first[30] = {
        0x42, 0x4D, 0x36, 0xB4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x36, 0x04, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x80, 0x02,
        0x00, 0x00, 0xE0, 0x01, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00};
    EXPECT_EQ(Bytes(header, header + 30), Bytes(first, first + 30));
    EXPECT_EQ(Bytes(header + 30, header + 54), Bytes(24, 0));
}

TEST(BmpHeader, FileSizeCountsPaddedRows)
{
    // 65535 wide pads to 65536: the largest picture still fits 32 bits.
    const struct {
        // Rows pad to a multiple of four bytes, so 3 x 2 stores 2 * 4 = 8 pixel bytes. A zero
        // width or height leaves just the 1078 bytes before the pixels.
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

TEST(Palette, GrpTripletBecomesBlueGreenRedZero)
{
    Bytes grp = make_grp(1, 1, Bytes(768, 0xEE), Bytes{0});
    // Entry 7 starts at 5 + 3 * 7 = 26, after the five lead bytes. Its neighbours stay 0xEE, so an
    // offset error shows in entry 6 or 7.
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
    // A stream switched from writing to reading needs a reposition in between.
    std::rewind(f);
    ASSERT_EQ(std::fread(table, 1, sizeof table, f), sizeof table);
    std::fclose(f);
    // Four bytes an entry put entry 7 at 28 and entry 255 at 1020.
    EXPECT_EQ(Bytes(table + 28, table + 32), (Bytes{0x30, 0x20, 0x10, 0x00}));
    EXPECT_EQ(Bytes(table + 1020, table + 1024), (Bytes{0xEE, 0xEE, 0xEE, 0x00}));
}

TEST(GrpHeader, DimensionsAreSignedLittleEndian)
{
    // Four different bytes reveal a wrong byte order, and -2 reveals an unsigned read.
    const Bytes grp = make_grp(0x01020304, -2, test_palette(), Bytes());
    const Dimensions size = read_dimensions(grp.data());
    EXPECT_EQ(size.width, 0x01020304);
    EXPECT_EQ(size.height, -2);
}

TEST(GrpHeader, RefusesWhatCannotBeConverted)
{
    // The header is 5 + 768 + 8 = 781 bytes. Zero sizes and 65535 are accepted, and 65536 is the
    // first width refused.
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
        char reason[160];
        const char *got = check_grp_header(c.bytes, c.size, reason, sizeof reason);
        // The streamed message is evaluated only on failure, when got is not null.
        if (c.reason == nullptr)
            EXPECT_EQ(got, nullptr) << got;
        else
            EXPECT_STREQ(got, c.reason);
    }
}
