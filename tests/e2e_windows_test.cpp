// e2e_windows_test.cpp - what holds on Windows alone: its paths, names
// and code pages, its file system's letter case, share modes, resources
// and console.
#include "e2e.h"

#include <utility>

namespace {

// In `arg` and the names shown, "<dir>" stands for the test folder's full
// path as the tool sees it, which a Scenario puts back when the row runs.
const std::string DIR_MARK = "<dir>";

// A name as Windows users give it: where the input lies, from the test
// folder, how the tool is given it, where the output must appear, and the
// names as the messages show them; `replaces` puts a BMP there before the
// run, which differs from the new one and so is kept beside it. Under
// Wine, the locale of the run sets the ANSI code page that redirected
// messages are written in.
Scenario windows_name(std::string label, const std::string &file, std::string arg,
                      const std::string &bmp, const std::string &shown_in,
                      const std::string &shown_out, RunOptions options, bool replaces = false)
{
    const Bytes old = text_bytes("an older BMP that must be replaced");
    Scenario s = scenario(
        std::move(label),
        [file, bmp, replaces, old](const std::string &d) {
            make_file_in(d, file, good_grp());
            if (replaces)
                write_file(d + "/" + bmp, old);
        },
        {std::move(arg)});
    s.options = std::move(options);
    s.err = names_lines(shown_in, shown_out);
    s.made = {{bmp, expected_bmp(5, 3, test_palette(), test_pixels(5, 3))}};
    if (replaces) {
        s.err += warning(shown_out, "it differs from the picture in " + shown_in +
                                        "; it is kept as " + shown_out + ".~1~");
        s.made[bmp + ".~1~"] = old;
    }
    s.err += "Convert done.\n";
    s.windows_only = "Windows paths and code pages";
    return s;
}

std::vector<Scenario> windows_names()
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
        windows_name("backslash, dot in a folder name", "DIR.V2/PIC", "DIR.V2\\PIC",
                     "DIR.V2/PIC.BMP", "DIR.V2\\PIC", "DIR.V2\\PIC.BMP", {}),
        windows_name("drive letter", "ABS.GRP", DIR_MARK + "\\ABS.GRP", "ABS.BMP",
                     DIR_MARK + "\\ABS.GRP", DIR_MARK + "\\ABS.BMP", {}),
        windows_name("Japanese name, Shift_JIS code page", "\xe7\xb5\xb5.GRP", "\xe7\xb5\xb5.GRP",
                     "\xe7\xb5\xb5.BMP", "\x8a\x47.GRP", "\x8a\x47.BMP", japanese),
        windows_name("accented name, Western code page", "\xc3\x9c" "ber.grp", "\xc3\x9c" "ber.grp",
                     "\xc3\x9c" "ber.BMP", "\xdc" "ber.grp", "\xdc" "ber.BMP", western),
        windows_name("extended path", "EXT.GRP", "\\\\?\\" + DIR_MARK + "\\EXT.GRP", "EXT.BMP",
                     "\\\\?\\" + DIR_MARK + "\\EXT.GRP", "\\\\?\\" + DIR_MARK + "\\EXT.BMP", {}),
        windows_name("device path", "DEV.GRP", "\\\\.\\" + DIR_MARK + "\\DEV.GRP", "DEV.BMP",
                     "\\\\.\\" + DIR_MARK + "\\DEV.GRP", "\\\\.\\" + DIR_MARK + "\\DEV.BMP", {}),
        windows_name("extended path of over 300 characters", long_file, "\\\\?\\" + long_grp_seen,
                     long_bmp, "\\\\?\\" + long_grp_seen, "\\\\?\\" + long_bmp_seen, {}),
        // Replaces a BMP that is there, by a long path too.
        windows_name("full path of over 300 characters", long_file, long_grp_seen, long_bmp,
                     long_grp_seen, long_bmp_seen, {}, true),
    };
}

class WindowsNames : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(WindowsNames, ConvertsWindowsPathsAndNames) { run_scenario(GetParam()); }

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
// shares it is replaced, and kept, as it differs from the new one. The
// label is the share mode the other program opened it with.
Scenario held_output(std::string mode, int status)
{
    const Bytes old_bmp = text_bytes("an older BMP that must survive");
    Scenario s = scenario(
        mode,
        [old_bmp](const std::string &d) {
            write_file(d + "/PIC.GRP", good_grp());
            write_file(d + "/PIC.BMP", old_bmp);
        },
        {"hold", mode, "PIC.BMP", seen_path(tool_path()), "PIC.GRP"});
    s.by_helper = true;
    s.status = status;
    if (status == 1) {
        s.out = "PIC.BMP" + std::string(CANNOT_OPEN_SJIS);
    } else {
        s.err = names_lines("PIC.GRP", "PIC.BMP") +
                warning("PIC.BMP", "it differs from the picture in PIC.GRP; it is kept as "
                                   "PIC.BMP.~1~") +
                "Convert done.\n";
        s.made = {{"PIC.BMP", expected_bmp(5, 3, test_palette(), test_pixels(5, 3))},
                  {"PIC.BMP.~1~", old_bmp}};
    }
    s.windows_only = "Windows share modes";
    return s;
}

class ShareModes : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ShareModes, RefusesAnOutputAnotherProgramHoldsWithoutSharing) { run_scenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tool, ShareModes,
                         ::testing::Values(held_output("none", 1), held_output("read", 1),
                                           held_output("all", 0)),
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
