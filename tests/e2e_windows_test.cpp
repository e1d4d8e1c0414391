// e2e_windows_test.cpp - what holds on Windows alone: its paths, names
// and code pages, its file system's letter case, share modes, resources
// and console.
#include "e2e.h"

namespace {

// Names as Windows users give them. Under Wine, the locale of the run sets
// the ANSI code page that redirected messages are written in.
struct WindowsName {
    const char *label;
    std::string file;      // where the input lies, from the test folder
    std::string arg;       // how the tool is given it
    std::string bmp;       // where the output must appear
    std::string shown_in;  // the names as the messages show them
    std::string shown_out;
    RunOptions options;
    bool replaces = false;  // a BMP is there before the run
};

void PrintTo(const WindowsName &c, std::ostream *os) { *os << c.label; }

// In `arg` and the names shown, "<dir>" stands for the test folder's full
// path as the tool sees it, which only the run's fixture knows.
const std::string DIR_MARK = "<dir>";

std::vector<WindowsName> windows_names()
{
    RunOptions japanese;
    japanese.env = {"LC_ALL=ja_JP.UTF-8"};
    RunOptions western;
    western.env = {"LC_ALL=C.UTF-8"};
    const std::string long_folder(150, 'f');
    const std::string long_name(150, 'n');
    const std::string long_file = long_folder + "/" + long_name + ".GRP";
    const std::string long_bmp = long_folder + "/" + long_name + ".BMP";
    const std::string long_grp_seen = DIR_MARK + "\\" + long_folder + "\\" + long_name + ".GRP";
    const std::string long_bmp_seen = DIR_MARK + "\\" + long_folder + "\\" + long_name + ".BMP";
    return {
        {"backslash, dot in a folder name", "DIR.V2/PIC", "DIR.V2\\PIC", "DIR.V2/PIC.BMP",
         "DIR.V2\\PIC", "DIR.V2\\PIC.BMP", {}},
        {"drive letter", "ABS.GRP", DIR_MARK + "\\ABS.GRP", "ABS.BMP", DIR_MARK + "\\ABS.GRP",
         DIR_MARK + "\\ABS.BMP", {}},
        {"Japanese name, Shift_JIS code page", "\xe7\xb5\xb5.GRP", "\xe7\xb5\xb5.GRP",
         "\xe7\xb5\xb5.BMP", "\x8a\x47.GRP", "\x8a\x47.BMP", japanese},
        {"accented name, Western code page", "\xc3\x9c" "ber.grp", "\xc3\x9c" "ber.grp",
         "\xc3\x9c" "ber.BMP", "\xdc" "ber.grp", "\xdc" "ber.BMP", western},
        {"extended path", "EXT.GRP", "\\\\?\\" + DIR_MARK + "\\EXT.GRP", "EXT.BMP",
         "\\\\?\\" + DIR_MARK + "\\EXT.GRP", "\\\\?\\" + DIR_MARK + "\\EXT.BMP", {}},
        {"device path", "DEV.GRP", "\\\\.\\" + DIR_MARK + "\\DEV.GRP", "DEV.BMP",
         "\\\\.\\" + DIR_MARK + "\\DEV.GRP", "\\\\.\\" + DIR_MARK + "\\DEV.BMP", {}},
        {"extended path of over 300 characters", long_file, "\\\\?\\" + long_grp_seen, long_bmp,
         "\\\\?\\" + long_grp_seen, "\\\\?\\" + long_bmp_seen, {}},
        // Replaces a BMP that is there, by a long path too.
        {"full path of over 300 characters", long_file, long_grp_seen, long_bmp, long_grp_seen,
         long_bmp_seen, {}, true},
    };
}

class WindowsNames : public Tool, public ::testing::WithParamInterface<WindowsName> {
protected:
    // `text` with DIR_MARK put back as the test folder the tool sees.
    std::string in_dir(std::string text) const
    {
        const std::size_t mark = text.find(DIR_MARK);
        if (mark != std::string::npos)
            text.replace(mark, DIR_MARK.size(), seen_path(dir));
        return text;
    }
};

TEST_P(WindowsNames, ConvertsWindowsPathsAndNames)
{
    if (!on_windows())
        GTEST_SKIP() << "Windows paths and code pages";
    const WindowsName &c = GetParam();
    SCOPED_TRACE(c.label);
    make_file(c.file, good_grp());
    if (c.replaces)
        write_file(at(c.bmp), text_bytes("an older BMP that must be replaced"));
    const RunResult r = run({in_dir(c.arg)}, c.options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines(BANNER + names_lines(in_dir(c.shown_in), in_dir(c.shown_out)) +
                           "Convert done.\n"));
    EXPECT_EQ(read_file(at(c.bmp)), expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
}

INSTANTIATE_TEST_SUITE_P(Tool, WindowsNames, ::testing::ValuesIn(windows_names()),
                         ByLabel());

TEST_F(Tool, RefusesWindowsNamesOfTheInputItself)
{
    if (!on_windows())
        GTEST_SKIP() << "a file system that ignores letter case";
    // PIC.bmp and PIC.BMP are one file to Windows.
    write_file(at("PIC.bmp"), good_grp());
    const RunResult r = run({"PIC.bmp"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, lines(BANNER + std::string("tolvane: PIC.BMP: the output would replace the "
                                                "input file itself; rename the input first\n")));
    EXPECT_EQ(read_file(at("PIC.bmp")), good_grp());
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"PIC.bmp"});
}

// A BMP open in another program, a viewer say, that does not share the
// access a replace needs is refused before anything is written; one that
// shares it is replaced.
struct HeldOutput {
    const char *label;  // the share mode the other program opened it with
    int status;
};

void PrintTo(const HeldOutput &c, std::ostream *os) { *os << c.label; }

class ShareModes : public Tool, public ::testing::WithParamInterface<HeldOutput> {};

TEST_P(ShareModes, RefusesAnOutputAnotherProgramHoldsWithoutSharing)
{
    if (!on_windows())
        GTEST_SKIP() << "Windows share modes";
    const HeldOutput &c = GetParam();
    SCOPED_TRACE(c.label);
    const Bytes old_bmp = text_bytes("an older BMP that must survive");
    write_file(at("PIC.GRP"), good_grp());
    write_file(at("PIC.BMP"), old_bmp);
    const RunResult r = run_helper({"hold", c.label, "PIC.BMP", seen_path(tool_path()), "PIC.GRP"});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 1) {
        EXPECT_EQ(r.out, lines("PIC.BMP" + std::string(CANNOT_OPEN_SJIS)));
        EXPECT_EQ(r.err, lines(BANNER));
        EXPECT_EQ(read_file(at("PIC.BMP")), old_bmp);
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lines(BANNER + names_lines("PIC.GRP", "PIC.BMP") + "Convert done.\n"));
        EXPECT_EQ(read_file(at("PIC.BMP")), expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
    }
    EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"PIC.BMP", "PIC.GRP"}));
}

INSTANTIATE_TEST_SUITE_P(Tool, ShareModes,
                         ::testing::Values(HeldOutput{"none", 1}, HeldOutput{"read", 1},
                                           HeldOutput{"all", 0}),
                         ByLabel());

// What Explorer's Properties show, read the way Windows reads them, and
// the manifest that lets Windows take long paths.
TEST_F(Tool, CarriesItsVersionAndItsManifest)
{
    if (!on_windows())
        GTEST_SKIP() << "Windows resources";
    const RunResult version = run_helper({"version", seen_path(tool_path())});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "fixed " TOLVANE_VERSION ".0\n"
                           "ProductName=TOLVANE\n"
                           "ProductVersion=" TOLVANE_VERSION "\n"
                           "FileVersion=" TOLVANE_VERSION "\n"
                           "FileDescription=TOLVANE: GIGA GRP to 8-bit BMP converter\n"
                           "LegalCopyright=Copyright (c) 2026 The TOLVANE developers\n"
                           "OriginalFilename=tolvane.exe\n");
    const RunResult manifest = run_helper({"manifest", seen_path(tool_path())});
    EXPECT_EQ(manifest.status, 0) << manifest.err;
    EXPECT_NE(manifest.out.find("<longPathAware "
                                "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                                "true</longPathAware>"),
              std::string::npos)
        << manifest.out;
}

// On a console the text goes through the wide console call, so the
// Japanese of the open-failure message shows whole under a console code
// page that has no Japanese: 437, Wine's for this locale.
TEST_F(Tool, ShowsTheOpenFailureWholeOnAConsole)
{
    if (!on_windows())
        GTEST_SKIP() << "a Windows console";
    RunOptions western;
    western.env = {"LC_ALL=C.UTF-8"};
    const RunResult code_page =
        finish_program(start_on_console(helper_path(), {"code-page"}, western));
    EXPECT_EQ(console_text(code_page.out), "437\n");
    const RunResult r = finish_program(start_on_console(tool_path(), {"GONE.GRP"}, western));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(console_text(r.out), expand_tabs(BANNER) + "GONE.GRP" + CANNOT_OPEN_UTF8);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>());
}

TEST_F(Tool, WritesTheOpenFailureInShiftJisWhenRedirected)
{
    if (!on_windows())
        GTEST_SKIP() << "Windows code pages";
    RunOptions japanese;
    japanese.env = {"LC_ALL=ja_JP.UTF-8"};
    const RunResult r = run({"\xe7\xb5\xb5" "X.GRP"}, japanese);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, lines("\x8a\x47" "X.GRP" + std::string(CANNOT_OPEN_SJIS)));
}


}  // namespace
