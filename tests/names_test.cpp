// names_test.cpp - the naming rules: the output name each input is given,
// both ways.
#include <string>

#include <gtest/gtest.h>

#include "cli/names.h"

TEST(OutputName, FollowsTheNamingTable)
{
    // Only a dot after the last slash or backslash starts an extension, so "DIR.V2\PIC" gains one
    // and its folder keeps its dot. Of several dots the last counts, and a name that is nothing
    // but an extension, or empty, still yields ".BMP".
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
    // has_extension needs the dot and the whole extension, in either case of letters: "BMP",
    // "PIC.BM" and "PIC.BMPX" all fail. output_name replaces any extension without asking which it
    // was, so "PIC.GRP" comes back unchanged.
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
    const std::string folder(300, 'd');
    EXPECT_EQ(output_name((folder + "/p.grp").c_str()), folder + "/p.BMP");
}

TEST(BackupName, CountsOnFromTheHighestNumberOfItsOwnName)
{
    // Each case starts from "2", so a lower or malformed number leaves "2" standing. Numbers are
    // compared by value, not as text, where "10" would sort before "2"; leading zeros are dropped,
    // so "003" becomes "3".
    const struct {
        const char *name;
        bool any_case;
        const char *highest;  // after "2" so far
    } cases[] = {
        {"PIC.BMP.~3~", false, "3"},
        {"PIC.BMP.~1~", false, "2"},
        {"PIC.BMP.~10~", false, "10"},
        {"PIC.BMP.~003~", false, "3"},
        {"PIC.BMP.~0~", false, "2"},
        {"PIC.BMP.~~", false, "2"},
        {"PIC.BMP.~3", false, "2"},
        {"PIC.BMP~3~", false, "2"},
        {"PIC.BMP.~3x~", false, "2"},
        {"PIC.BMP.~x3~", false, "2"},
        {"XPIC.BMP.~3~", false, "2"},
        {"PIC.BM.~3~", false, "2"},
        {"PIC.BMP.~3~.~4~", false, "2"},
        {"pic.bmp.~3~", false, "2"},
        {"pic.bmp.~3~", true, "3"},
        {"PIC.BMP.~99999999999999999999~", false, "99999999999999999999"},
    };
    for (const auto &c : cases) {
        std::string highest = "2";
        note_backup(c.name, "PIC.BMP", c.any_case, highest);
        EXPECT_EQ(highest, c.highest) << c.name;
    }
    // With no backup noted yet the highest is empty, and counting starts at 1.
    EXPECT_EQ(next_number(""), "1");
    EXPECT_EQ(next_number("1"), "2");
    EXPECT_EQ(next_number("9"), "10");
    EXPECT_EQ(next_number("199"), "200");
    // Numbers are kept as decimal text, so the step past 2^64 - 1 carries like any other instead
    // of wrapping to 0.
    EXPECT_EQ(next_number("18446744073709551615"), "18446744073709551616");
    EXPECT_EQ(backup_name("store/real.bmp", "12"), "store/real.bmp.~12~");
}

TEST(BackupName, TellsWhatABackupWasKeptOf)
{
    EXPECT_EQ(backup_of("PIC.BMP.~1~"), "PIC.BMP");
    EXPECT_EQ(backup_of("game/pic.bmp.~12~"), "game/pic.bmp");
    EXPECT_EQ(backup_of("C:\\game\\PIC.BMP.~3~"), "C:\\game\\PIC.BMP");
    // An empty result means the name is not that of a backup.
    EXPECT_EQ(backup_of("PIC.BMP"), "");
    EXPECT_EQ(backup_of("PIC.BMP.~~"), "");
    EXPECT_EQ(backup_of("PIC.BMP.~1"), "");
    // A suffix with no file name before it names no original, with or without a folder in front.
    EXPECT_EQ(backup_of(".~1~"), "");
    EXPECT_EQ(backup_of("game/.~1~"), "");
}
