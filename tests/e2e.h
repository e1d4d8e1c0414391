// e2e.h - what the end-to-end tests share: the built tool run from
// outside, in a folder of its own, and what they look at afterwards: exit
// status, both output streams and every byte of what it leaves behind.
#ifndef TOLVANE_TESTS_E2E_H
#define TOLVANE_TESTS_E2E_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

inline constexpr char BANNER[] =
    "TOLVANE ver 1.0.0. GIGA's GRP to BMP Converter.\n"
    "\t\t\t\tWritten by the TOLVANE developers.\n"
    "\n";
inline constexpr char CANNOT_OPEN_SJIS[] =
    " \x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
inline constexpr char CANNOT_OPEN_UTF8[] = " をオープンできません。\n";

// The tool under test: the one built beside these tests, or the one named
// by TOLVANE, which may be tolvane.exe run by the program named by
// TOLVANE_RUNNER (Wine).
std::string tool_path();
std::string runner_path();
bool on_windows();

#define POSIX_ONLY(why) \
    do { \
        if (on_windows()) \
            GTEST_SKIP() << why; \
    } while (0)

// Text as the tool writes it: on Windows every line end is CR LF.
std::string lines(std::string text);

// How the tool sees an absolute path of this system: on Windows, under
// Wine's drive Z:, with backslashes.
std::string seen_path(const std::string &path);

// The program that does for the Windows tests what POSIX calls cannot,
// built beside tolvane.exe.
std::string helper_path();

// What a terminal shows of what Wine's console wrote to it: Wine moves the
// cursor forward over cleared cells ("ESC [ n C") where the text has spaces
// or a tab, and every other control sequence, and each CR, shows nothing.
std::string console_text(const std::string &raw);

// `text` with each tab shown as the spaces up to the next eighth column.
std::string expand_tabs(const std::string &text);

std::string names_lines(const std::string &in, const std::string &out);
std::string warning(const std::string &name, const std::string &text);

// The warning of a way back from `input` that finds no GRP under its
// output's name, `grp`, which is then new.
std::string no_template(const std::string &input, const std::string &grp);

// How a refusal of the way back ends: the GRP under its output's name is
// as it was, or there was none and nothing was written.
std::string unchanged(const std::string &grp);
inline constexpr char NOTHING_WRITTEN[] = "; nothing was written";
std::vector<std::string> sorted(std::vector<std::string> v);

// A run of the tool as a row of a table, and all that must hold of it:
// what the folder holds first, how the run is made and driven, its status,
// both streams (each as the tool writes text) and what the folder holds
// after it, byte for byte. In `args`, `out` and `err`, "<dir>" stands for
// the test folder as the tool sees it, which only the run's fixture knows.
struct Scenario {
    std::string label;
    std::function<void(const std::string &dir)> setup;  // fills the folder, or nullptr
    std::vector<std::string> args;
    RunOptions options;
    bool by_helper = false;  // `args` are the Windows helper's, which runs the tool itself
    // Drives the run while it lasts (feeds a FIFO, sends a signal, closes
    // the pipe), or nullptr.
    std::function<void(const std::string &dir, Started &run)> during;
    int status = 0;
    std::string out;
    std::string err;  // after the banner...
    bool banner = true;  // ...which is not there where the row closes standard error or takes it
    std::map<std::string, Bytes> made;  // files new or changed, as snapshot shows them
    std::vector<std::string> gone;      // files the run removes
    std::function<void(const std::string &dir)> check;  // more that must hold, or nullptr
    // Removes what the row made outside the folder, or nullptr.
    std::function<void(const std::string &dir)> cleanup;
    // Where the row cannot run, and why: only on POSIX or on Windows (the
    // reason, or empty), only as root, only with a small tmpfs (its mount
    // options) mounted on "small" first.
    std::string posix_only;
    std::string windows_only;
    bool needs_root = false;
    const char *tmpfs = nullptr;
    // What only a probe at the time the row runs can tell: puts it into the
    // run's options, or says why the row cannot run; nullptr for none.
    std::function<std::string(RunOptions &options)> probe;
};

void PrintTo(const Scenario &s, std::ostream *os);

// Whether a run under Wine failed in one of the ways only Wine fails, when
// it was to end with `status` and print `out` and `err`.
bool wine_failed(const RunResult &r, int status, const std::string &out, const std::string &err);

// A row with its label, what the folder holds first and the tool's
// arguments; the rest is set by name, and what is left as it is expects
// status 0, the banner alone and no file made.
Scenario scenario(std::string label, std::function<void(const std::string &dir)> setup,
                  std::vector<std::string> args);

// The same, of one input, for a row that runs on POSIX alone, for the
// reason `why`.
Scenario posix_scenario(const std::string &why, std::string label,
                        std::function<void(const std::string &dir)> setup, std::string input);

// Writes `bytes` as `name` in `dir`, making the folder that `name` lies in
// when it names one.
void make_file_in(const std::string &dir, const std::string &name, const Bytes &bytes);

class Tool : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override;
    void TearDown() override;
    // Empties the test folder, for a row run again from its fixture.
    void fresh_folder();

    std::string at(const std::string &name) const { return dir + "/" + name; }

    // Writes `bytes` as `name` in the test folder, making the folder that
    // `name` lies in when it names one.
    void make_file(const std::string &name, const Bytes &bytes) const;

    Started start(const std::vector<std::string> &args, RunOptions options = RunOptions());
    RunResult run(const std::vector<std::string> &args, RunOptions options = RunOptions());

    // Runs a table's row and checks all it says of the run (see Scenario).
    void run_scenario(const Scenario &s);

    // Runs the Windows helper under Wine in the test folder.
    RunResult run_helper(const std::vector<std::string> &args);

    // Starts `program` (tolvane.exe or the helper) under Wine on a console
    // of its own: a pseudo-terminal made by script(1), whose transcript
    // is the run's standard output. Keys written to options.stdin_path are
    // typed on it.
    Started start_on_console(const std::string &program, const std::vector<std::string> &args,
                             RunOptions options);
};

// Waits for a run that start_on_console started with a FIFO as its
// options.stdin_path, open for writing as `keys`, and types Enter on its
// console each time the console comes to ask "Press Enter to close this
// window.", so that a tool that waits there, alone in its console, still
// ends. With `keys` nullptr, as finish_program.
RunResult finish_on_console(const Started &run, std::FILE *keys);

// A row's label as the name of its test case, so that --gtest_filter runs
// the one row and a failure names it: each run of characters other than
// letters and digits becomes one underscore, and an apostrophe none
// ("the BMP's table" is the_BMPs_table).
std::string case_name(const std::string &label);

// The name generator of a table whose rows have a `label`.
struct ByLabel {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return case_name(info.param.label);
    }
};

// What a folder holds: each file's bytes, a folder as "<dir>".
std::map<std::string, Bytes> snapshot(const std::string &dir);

// The files under a folder, without the folders that hold them.
std::vector<std::string> files_in(const std::string &dir);

// Opens the FIFO at `path` for writing, which waits for the tool to open it
// for reading, and writes `bytes` into it.
std::FILE *feed_fifo(const std::string &path, const Bytes &bytes);

// Writes the GRP's header into the FIFO in `dir`, waits until the run has
// made its temporary file, calls `meanwhile`, then writes the rest of the
// GRP.
void feed_in_two(const std::string &dir, const std::string &fifo, const Bytes &grp,
                 const std::function<void()> &meanwhile);

// Looks at what the folder holds until `holds` is true of it, for up to
// five seconds; false when it never was.
bool folder_comes_to(const std::string &dir,
                     const std::function<bool(const std::vector<std::string> &)> &holds);

// Waits until a temporary file of the tool's appears in `dir`.
bool temp_file_appears(const std::string &dir);

// Waits until the folder holds `count` entries.
bool wait_for_entries(const std::string &dir, std::size_t count);

void put(const std::string &path, const Bytes &bytes);

Bytes good_grp();

// Indices as colours of the test palette.
std::vector<std::uint32_t> colours_of(const Bytes &indices, const Bytes &palette = test_palette());

// A GRP palette of the 0x00RRGGBB entries, zero past them.
Bytes palette_with(std::vector<std::uint32_t> entries);

// A picture converted from its GRP name to its BMP name, with what the run
// must say between the two names and "Convert done.". The way back takes
// each of them back from its BMP.
struct Conversion {
    std::string label;
    std::string input;
    std::string output;
    std::int32_t width;
    std::int32_t height;
    Bytes pixels;        // the pixel bytes the GRP holds, as many as it has
    unsigned char lead;  // the five bytes nobody reads
    std::string warnings;
};

std::vector<Conversion> conversions();

// Where gtest shows a row's value, it shows its label.
void PrintTo(const Conversion &c, std::ostream *os);

#endif
