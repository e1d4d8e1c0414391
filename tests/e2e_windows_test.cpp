// e2e_windows_test.cpp - what holds on Windows alone: its paths, names
// and code pages, its file system's letter case, share modes, resources
// and console.
#include "e2e.h"

#include <csignal>
#include <iostream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The tool is alone in this console, as when Explorer starts it, and
    // fails: it would wait for Enter where the console had a window shown,
    // which Wine's console on a terminal has not. Where it asks, Enter is
    // typed, and the row fails on the question rather than hanging.
    const std::string keys_dir = make_temp_dir();
    western.stdin_path = keys_dir + "/KEYS";
    ASSERT_EQ(mkfifo(western.stdin_path.c_str(), 0666), 0);
    const Started tool = start_on_console(tool_path(), {"GONE.GRP"}, western);
    std::FILE *keys = std::fopen(western.stdin_path.c_str(), "wb");
    const RunResult r = finish_on_console(tool, keys);
    if (keys != nullptr)
        std::fclose(keys);
    remove_tree(keys_dir);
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

// An X display of the test's own, for Wine to show console windows on:
// Xvfb, which picks a free display number and writes it on a pipe once it
// takes connections. pid -1 where there is no Xvfb.
struct XDisplay {
    int pid = -1;
    std::string name;
};

XDisplay start_x_display()
{
    XDisplay display;
    int ready[2];
    if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(ready) != 0)
        return display;
    display.pid = fork();
    if (display.pid == 0) {
        close(ready[0]);
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null_fd, fd);
        const std::string fd = std::to_string(ready[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
              "-nolisten", "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char number[16];
    std::string got;
    ssize_t n;
    while ((n = read(ready[0], number, sizeof number)) > 0)
        got.append(number, n);
    close(ready[0]);
    if (display.pid > 0 && !got.empty() && got.back() == '\n') {
        display.name = ":" + got.substr(0, got.size() - 1);
    } else if (display.pid > 0) {
        kill(display.pid, SIGTERM);
        waitpid(display.pid, nullptr, 0);
        display.pid = -1;
    }
    return display;
}

void stop_x_display(const XDisplay &display)
{
    if (display.pid <= 0)
        return;
    kill(display.pid, SIGTERM);
    waitpid(display.pid, nullptr, 0);
}

// A run of the tool on a console window, as the Windows helper's console
// command makes it (see windows_helper.cpp): `how` the tool has its
// console, `key` what is typed when it asks for Enter, and whether it
// must ask. `shown` is what the console shows after the banner, before
// the question.
struct WindowRun {
    std::string label;
    std::string how;
    std::string key;
    std::map<std::string, Bytes> files;
    std::vector<std::string> args;
    bool waits;
    int status;
    std::string shown;
};

void PrintTo(const WindowRun &w, std::ostream *os) { *os << w.label; }

std::vector<WindowRun> window_runs()
{
    const std::string open_failure = "GONE.GRP" + std::string(CANNOT_OPEN_UTF8);
    const Bytes cut = make_grp(5, 3, test_palette(), Bytes(7, 1));
    const std::string cut_warned =
        names_lines("CUT.GRP", "CUT.BMP") +
        warning("CUT.GRP", "pixel data ends early: 8 of 15 pixel bytes are missing and are "
                           "written as palette index 0") +
        "Convert done.\n";
    const std::map<std::string, Bytes> back = {
        {"PIC.BMP", expected_bmp(5, 3, test_palette(), test_pixels(5, 3))},
        {"PIC.GRP", good_grp()},
        {"tolvane.ini", text_bytes("unmatched = nearest\n")}};
    return {
        // As Explorer starts it, with a picture dropped on it.
        {"a refusal, alone in its console", "alone", "enter", {}, {"GONE.GRP"}, true, 1,
         open_failure},
        {"a warning, alone in its console", "alone", "enter", {{"CUT.GRP", cut}}, {"CUT.GRP"},
         true, 0, cut_warned},
        {"no picture given, alone in its console", "alone", "enter", {}, {}, true, 255,
         "Usage: " + seen_path(tool_path()) + " filename.grp\n"},
        {"a clean run, alone in its console", "alone", "enter", {{"PIC.GRP", good_grp()}},
         {"PIC.GRP"}, false, 0, names_lines("PIC.GRP", "PIC.BMP") + "Convert done.\n"},
        {"the note of the setting read is no warning", "alone", "enter", back, {"PIC.BMP"},
         false, 0,
         warning("PIC.BMP", "takes unmatched = nearest from tolvane.ini") +
             names_lines("PIC.BMP", "PIC.GRP") + "Convert done.\n"},
        // Ctrl-C ends the wait with the run's status; after a conversion
        // the handler that removes a temporary file on Ctrl-C is still
        // set, and would end the run with status 3.
        {"Ctrl-C ends the wait of a refusal", "alone", "ctrl-c", {}, {"GONE.GRP"}, true, 1,
         open_failure},
        {"Ctrl-C ends the wait after a conversion that warned", "alone", "ctrl-c",
         {{"CUT.GRP", cut}}, {"CUT.GRP"}, true, 0, cut_warned},
        // The console stays after the tool, or nobody reads or answers it.
        {"a console shared with another program", "shared", "enter", {}, {"GONE.GRP"}, false, 1,
         open_failure},
        {"standard input redirected", "input-nul", "enter", {}, {"GONE.GRP"}, false, 1,
         open_failure},
        {"standard error redirected", "error-nul", "enter", {}, {"GONE.GRP"}, false, 1,
         open_failure},
        {"a console without a window", "no-window", "enter", {}, {"GONE.GRP"}, false, 1,
         open_failure},
    };
}

class ConsoleWindows : public Tool, public ::testing::WithParamInterface<WindowRun> {};

// What the console shows of the run, as the helper prints it: the tabs as
// the spaces they move over, and the question where the run asks it.
TEST_P(ConsoleWindows, WaitsForEnterOnlyInAWindowOfItsOwnAfterAFailureOrAWarning)
{
    const WindowRun &w = GetParam();
    if (!on_windows())
        GTEST_SKIP() << "Windows consoles";
    // Wine's desktop of the tests' wineserver came up without a display, so
    // every console window on it is hidden: a desktop of the run's own,
    // on a display of the test's own, shows them. A run that printed
    // nothing at all never reached the helper, Wine's own fault: it is run
    // once more from the files anew.
    RunResult r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            std::cerr << "retried under Wine, whose own fault it was: nothing printed\n";
            fresh_folder();
        }
        for (const auto &file : w.files)
            make_file(file.first, file.second);
        const XDisplay display = start_x_display();
        if (display.pid < 0 && w.how != "no-window")
            GTEST_SKIP() << "no Xvfb (Debian: xvfb) to show a console window on";
        std::vector<std::string> argv = {runner_path()};
        if (display.pid > 0)
            argv.insert(argv.end(), {"explorer", "/desktop=" + case_name(dir) + ",800x600"});
        argv.insert(argv.end(), {helper_path(), "console", w.how, w.key, seen_path(tool_path())});
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        RunOptions options;
        options.cwd = dir;
        if (display.pid > 0)
            options.env = {"DISPLAY=" + display.name};
        r = run_program(argv[0], argv, options);
        stop_x_display(display);
        if (!r.out.empty() || !r.err.empty())
            break;
    }
    if (r.err.find("shows no console window") != std::string::npos)
        GTEST_SKIP() << r.err;
    const std::string banner = w.how == "error-nul" ? "" : expand_tabs(BANNER);
    const std::string question = w.waits ? "Press Enter to close this window.\n" : "";
    EXPECT_EQ(r.out, banner + w.shown + question + "status " + std::to_string(w.status) + "\n")
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Tool, ConsoleWindows, ::testing::ValuesIn(window_runs()), ByLabel());

}  // namespace
