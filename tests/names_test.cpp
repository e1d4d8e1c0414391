// names_test.cpp - the naming rules: the output name each input is given,
// both ways.
#include <string>

#include <gtest/gtest.h>

#include "cli/names.h"

// Each test gives output_name an input path and compares the whole result. Without a second
// argument the new extension is BMP, and the way back passes GRP. Whether an input is a BMP is
// asked apart, of has_extension.
TEST(OutputName, FollowsTheNamingTable)
{
    // Only a dot after the last slash or backslash starts an extension, so DIR.V2\PIC gains one
    // and keeps its folder whole. The stem keeps its case and the new extension is in capitals.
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
    // is_bmp needs the whole extension, in either case, and a dot before it: BMP alone is a stem.
    // The output does not depend on it, as PIC.BMPX still becomes PIC.GRP.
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
    // The path has 306 characters and its output as many, so nothing may be cut on the way.
    const std::string folder(300, 'd');
    EXPECT_EQ(output_name((folder + "/p.grp").c_str()), folder + "/p.BMP");
}
