// e2e_test.cpp - the built tool run from outside, in a folder of its own:
// exit status, both output streams and every byte of what it leaves behind.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

const char BANNER[] =
    "TOLVANE ver 1.0.0. GIGA's GRP to BMP Converter.\n"
    "\t\t\t\tWritten by the TOLVANE developers.\n"
    "\n";
const char CANNOT_OPEN_SJIS[] =
    " \x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
const char CANNOT_OPEN_UTF8[] = " をオープンできません。\n";

// The tool under test: the one built beside these tests, or the one named
// by TOLVANE, which may be tolvane.exe run by the program named by
// TOLVANE_RUNNER (Wine).
std::string tool_path()
{
    const char *path = std::getenv("TOLVANE");
    return path && *path ? path : TOLVANE_PATH;
}

std::string runner_path()
{
    const char *path = std::getenv("TOLVANE_RUNNER");
    return path ? path : "";
}

bool on_windows()
{
    const std::string tool = tool_path();
    return tool.size() > 4 && tool.compare(tool.size() - 4, 4, ".exe") == 0;
}

#define POSIX_ONLY(why) \
    do { \
        if (on_windows()) \
            GTEST_SKIP() << why; \
    } while (0)

// Text as the tool writes it: on Windows every line end is CR LF.
std::string lines(std::string text)
{
    if (!on_windows())
        return text;
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// How the tool sees an absolute path of this system: on Windows, under
// Wine's drive Z:, with backslashes.
std::string seen_path(const std::string &path)
{
    if (!on_windows())
        return path;
    std::string dos = "Z:" + path;
    for (char &c : dos)
        if (c == '/')
            c = '\\';
    return dos;
}

// The program that does for the Windows tests what POSIX calls cannot,
// built beside tolvane.exe.
std::string helper_path()
{
    const std::string tool = tool_path();
    return tool.substr(0, tool.rfind('/') + 1) + "windows_helper.exe";
}

// `word` quoted for the shell.
std::string shell_quoted(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a terminal shows of what Wine's console wrote to it: Wine moves the
// cursor forward over cleared cells ("ESC [ n C") where the text has spaces
// or a tab, and every other control sequence, and each CR, shows nothing.
std::string console_text(const std::string &raw)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r')
            continue;
        if (raw[i] != '\x1b' || i + 1 >= raw.size() || raw[i + 1] != '[') {
            text += raw[i];
            continue;
        }
        std::size_t end = i + 2;
        while (end < raw.size() && !(raw[end] >= '@' && raw[end] <= '~'))
            ++end;
        if (end < raw.size() && raw[end] == 'C')
            text.append(std::max(1, std::atoi(raw.c_str() + i + 2)), ' ');
        i = end;
    }
    return text;
}

// `text` with each tab shown as the spaces up to the next eighth column.
std::string expand_tabs(const std::string &text)
{
    std::string shown;
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\t') {
            do
                shown += ' ';
            while (++column % 8 != 0);
            continue;
        }
        shown += c;
        column = c == '\n' ? 0 : column + 1;
    }
    return shown;
}

std::string names_lines(const std::string &in, const std::string &out)
{
    return "Input file: " + in + "\nOutput file: " + out + "\n\n";
}

std::string warning(const std::string &name, const std::string &text)
{
    return "tolvane: " + name + ": warning: " + text + "\n";
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

class Tool : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }

    std::string at(const std::string &name) const { return dir + "/" + name; }

    Started start(const std::vector<std::string> &args, RunOptions options = RunOptions())
    {
        if (options.cwd.empty())
            options.cwd = dir;
        // The open-failure message follows the locale: pin it.
        options.env.insert(options.env.begin(), "LC_ALL=C");
        // Windows has no file modes to drop rights for; a read-only file
        // is read-only to every user there.
        if (on_windows())
            options.unprivileged = false;
        std::vector<std::string> argv = {tool_path()};
        if (options.unprivileged && geteuid() == 0)
            argv[0] = runnable_by_anyone(tool_path());
        if (!runner_path().empty())
            argv.insert(argv.begin(), runner_path());
        argv.insert(argv.begin(), options.wrapper.begin(), options.wrapper.end());
        argv.insert(argv.end(), args.begin(), args.end());
        return start_program(argv[0], argv, options);
    }

    RunResult run(const std::vector<std::string> &args, RunOptions options = RunOptions())
    {
        return finish_program(start(args, options));
    }

    // Runs the Windows helper under Wine in the test folder.
    RunResult run_helper(const std::vector<std::string> &args)
    {
        RunOptions options;
        options.cwd = dir;
        std::vector<std::string> argv = {runner_path(), helper_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv[0], argv, options);
    }

    // Starts `program` (tolvane.exe or the helper) under Wine on a console
    // of its own: a pseudo-terminal made by script(1), whose transcript
    // is the run's standard output. Keys written to options.stdin_path are
    // typed on it.
    Started start_on_console(const std::string &program, const std::vector<std::string> &args,
                             RunOptions options)
    {
        if (options.cwd.empty())
            options.cwd = dir;
        // script(1) runs the command with the user's $SHELL, and a shell
        // that stays to wait for Wine would take the Ctrl-C itself.
        std::string command = "exec " + shell_quoted(runner_path()) + " " + shell_quoted(program);
        for (const std::string &arg : args)
            command += " " + shell_quoted(arg);
        return start_program("/usr/bin/script", {"script", "-qec", command, "/dev/null"},
                             options);
    }
};

// What a folder holds: each file's bytes, a folder as "<dir>".
std::map<std::string, Bytes> snapshot(const std::string &dir)
{
    std::map<std::string, Bytes> files;
    for (const std::string &name : list_dir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            files[name + "/"] = text_bytes("<dir>");
            for (const auto &inner : snapshot(path))
                files[name + "/" + inner.first] = inner.second;
        } else if (S_ISREG(st.st_mode)) {
            files[name] = read_file(path);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            files[name] = text_bytes("-> " + std::string(target, n > 0 ? n : 0));
        } else {
            files[name] = text_bytes("<special>");
        }
    }
    return files;
}

// The files under a folder, without the folders that hold them.
std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : snapshot(dir))
        if (entry.first.back() != '/')
            names.push_back(entry.first);
    return names;
}

// A picture converted from its GRP name to its BMP name, with what the run
// must say between the two names and "Convert done.".
struct Conversion {
    const char *label;
    std::string input;
    std::string output;
    std::int32_t width;
    std::int32_t height;
    Bytes pixels;        // the pixel bytes the GRP holds, as many as it has
    unsigned char lead;  // the five bytes nobody reads
    std::string warnings;
};

std::vector<Conversion> conversions()
{
    const Bytes pic = test_pixels(5, 3);
    const std::string long_folder(120, 'f');
    const std::string long_name = long_folder + "/" + std::string(100, 'n') + ".grp";
    std::vector<Conversion> cases = {
        {"asymmetric picture", "PIC.GRP", "PIC.BMP", 5, 3, pic, 0, ""},
        {"first five bytes ignored", "LEAD.GRP", "LEAD.BMP", 5, 3, pic, 0xA5, ""},
        {"bytes after the last row ignored", "TAIL.GRP", "TAIL.BMP", 5, 3,
         pic + text_bytes("trailing bytes"), 0, ""},
        {"lower-case extension", "pic.grp", "pic.BMP", 5, 3, pic, 0, ""},
        {"no extension", "PIC", "PIC.BMP", 5, 3, pic, 0, ""},
        {"dot in a folder name", "dir.x/pic", "dir.x/pic.BMP", 5, 3, pic, 0, ""},
        {"spaces in the name", "my pic.grp", "my pic.BMP", 5, 3, pic, 0, ""},
        {"path of 225 characters", long_name, long_folder + "/" + std::string(100, 'n') + ".BMP",
         5, 3, pic, 0, ""},
        {"path of 305 characters", std::string(150, 'f') + "/" + std::string(150, 'n') + ".GRP",
         std::string(150, 'f') + "/" + std::string(150, 'n') + ".BMP", 5, 3, pic, 0, ""},
        {"taller than 1024 rows", "TALL.GRP", "TALL.BMP", 1, 5000, test_pixels(1, 5000), 0, ""},
        {"height 0", "FLAT.GRP", "FLAT.BMP", 4, 0, Bytes(), 0,
         warning("FLAT.GRP", "the picture is empty (4 x 0); many viewers will not open its BMP")},
        {"width 0", "THIN.GRP", "THIN.BMP", 0, 5, Bytes(), 0,
         warning("THIN.GRP", "the picture is empty (0 x 5); many viewers will not open its BMP")},
        {"pixel data cut short", "CUT.GRP", "CUT.BMP", 5, 3, Bytes(pic.begin(), pic.begin() + 7),
         0,
         warning("CUT.GRP", "pixel data ends early: 8 of 15 pixel bytes are missing and are "
                            "written as palette index 0")},
        {"no pixel data at all", "NONE.GRP", "NONE.BMP", 6, 2, Bytes(), 0,
         warning("NONE.GRP", "pixel data ends early: 12 of 12 pixel bytes are missing and are "
                             "written as palette index 0")},
    };
    // Larger than one block of rows, and the same cut short in the middle.
    const Bytes large = test_pixels(1001, 1200);
    cases.push_back({"several blocks of rows", "LARGE.GRP", "LARGE.BMP", 1001, 1200, large, 0, ""});
    cases.push_back({"several blocks, cut short", "LCUT.GRP", "LCUT.BMP", 1001, 1200,
                     Bytes(large.begin(), large.begin() + 700001), 0,
                     warning("LCUT.GRP", "pixel data ends early: 501199 of 1201200 pixel bytes "
                                         "are missing and are written as palette index 0")});
    // Every padding remainder, and rows of 4 that need none.
    for (std::int32_t width = 1; width <= 8; ++width)
        cases.push_back({"padding", "W" + std::to_string(width) + ".GRP",
                         "W" + std::to_string(width) + ".BMP", width, 3,
                         test_pixels(width, 3), 0, ""});
    return cases;
}

// Writes the conversion's GRP where the test folder must hold it.
void put_conversion(const Conversion &c, const std::string &dir)
{
    const std::size_t slash = c.input.rfind('/');
    if (slash != std::string::npos)
        mkdir((dir + "/" + c.input.substr(0, slash)).c_str(), 0777);
    write_file(dir + "/" + c.input, make_grp(c.width, c.height, test_palette(), c.pixels, c.lead));
}

TEST_F(Tool, ConvertsEachPictureExactly)
{
    for (const Conversion &c : conversions()) {
        SCOPED_TRACE(std::string(c.label) + ": " + c.input);
        put_conversion(c, dir);

        const RunResult r = run({c.input});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lines(BANNER + names_lines(c.input, c.output) + c.warnings +
                               "Convert done.\n"));
        EXPECT_EQ(read_file(at(c.output)),
                  expected_bmp(c.width, c.height, test_palette(), c.pixels));
        EXPECT_EQ(files_in(dir), sorted({c.input, c.output})) << "a stray file was left";
        remove_tree(dir);
        dir = make_temp_dir();
    }
}

TEST_F(Tool, PadsEachRowAndWritesTheBottomRowFirst)
{
    const Bytes rows = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    write_file(at("P.GRP"), make_grp(3, 2, test_palette(), rows));
    ASSERT_EQ(run({"P.GRP"}).status, 0);
    const Bytes bmp = read_file(at("P.BMP"));
    ASSERT_EQ(bmp.size(), 1078u + 8u);
    EXPECT_EQ(Bytes(bmp.begin() + 2, bmp.begin() + 6), (Bytes{0x3E, 0x04, 0x00, 0x00}));
    EXPECT_EQ(Bytes(bmp.begin() + 1078, bmp.end()),
              (Bytes{0x04, 0x05, 0x06, 0x00, 0x01, 0x02, 0x03, 0x00}));
}

TEST_F(Tool, ReplacesAnExistingOutputAndKeepsItsPermissions)
{
    write_file(at("PIC.GRP"), make_grp(5, 3, test_palette(), test_pixels(5, 3)));
    write_file(at("PIC.BMP"), text_bytes("an older picture, longer than nothing at all"));
    chmod(at("PIC.BMP").c_str(), 0640);
    // On Windows, what the owner sees of a file is its attributes.
    if (on_windows()) {
        ASSERT_EQ(run_helper({"hide", "PIC.BMP"}).status, 0);
    }
    ASSERT_EQ(run({"PIC.GRP"}).status, 0);
    EXPECT_EQ(read_file(at("PIC.BMP")), expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
    struct stat st;
    ASSERT_EQ(stat(at("PIC.BMP").c_str(), &st), 0);
    if (!on_windows()) {
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    } else {
        EXPECT_EQ(run_helper({"attributes", "PIC.BMP"}).out, "hidden\nsystem\n");
    }
    EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"PIC.BMP", "PIC.GRP"}));
}

TEST_F(Tool, WritesThroughALinkedOutputAndKeepsTheLink)
{
    POSIX_ONLY("symbolic links");
    mkdir(at("store").c_str(), 0777);
    write_file(at("store/real.bmp"), text_bytes("old"));
    ASSERT_EQ(symlink("store/real.bmp", at("PIC.BMP").c_str()), 0);
    write_file(at("PIC.GRP"), make_grp(5, 3, test_palette(), test_pixels(5, 3)));
    ASSERT_EQ(run({"PIC.GRP"}).status, 0);
    char target[64] = {0};
    ASSERT_GT(readlink(at("PIC.BMP").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "store/real.bmp");
    EXPECT_EQ(read_file(at("store/real.bmp")),
              expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
    EXPECT_EQ(list_dir(at("store")), std::vector<std::string>{"real.bmp"});
}

// Opens the FIFO at `path` for writing, which waits for the tool to open it
// for reading, and writes `bytes` into it.
std::FILE *feed_fifo(const std::string &path, const Bytes &bytes)
{
    std::FILE *feed = std::fopen(path.c_str(), "wb");
    if (feed != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), feed);
        std::fflush(feed);
    }
    return feed;
}

// Looks at what the folder holds until `holds` is true of it, for up to
// five seconds; false when it never was.
bool folder_comes_to(const std::string &dir,
                     const std::function<bool(const std::vector<std::string> &)> &holds)
{
    for (int tries = 0; tries < 500; ++tries) {
        if (holds(list_dir(dir)))
            return true;
        usleep(10000);
    }
    return false;
}

// Waits until a temporary file of the tool's appears in `dir`.
bool temp_file_appears(const std::string &dir)
{
    return folder_comes_to(dir, [](const std::vector<std::string> &names) {
        return std::any_of(names.begin(), names.end(), [](const std::string &name) {
            return name.compare(0, 9, ".tolvane-") == 0;
        });
    });
}

TEST_F(Tool, ConvertsFromAPipe)
{
    POSIX_ONLY("FIFOs");
    // A pipe cannot be positioned: the picture is read in one piece.
    ASSERT_EQ(mkfifo(at("PIPE.GRP").c_str(), 0666), 0);
    const Started tool = start({"PIPE.GRP"});
    std::FILE *feed = feed_fifo(at("PIPE.GRP"), make_grp(5, 3, test_palette(), test_pixels(5, 3)));
    ASSERT_NE(feed, nullptr);
    std::fclose(feed);
    const RunResult r = finish_program(tool);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, BANNER + names_lines("PIPE.GRP", "PIPE.BMP") + "Convert done.\n");
    EXPECT_EQ(read_file(at("PIPE.BMP")), expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
}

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
    EXPECT_EQ(r.err, BANNER + names_lines("PIPE.BMP", "PIPE.GRP") + "Convert done.\n");
    EXPECT_EQ(read_file(at("PIPE.GRP")), make_grp(5, 3, test_palette(), test_pixels(5, 3)));
}

#if !defined(TOLVANE_SANITIZED)
// The sanitizers reserve more address space than this limit allows.
TEST_F(Tool, RefusesAPictureThatMemoryCannotHold)
{
    POSIX_ONLY("FIFOs and address-space limits");
    ASSERT_EQ(mkfifo(at("HUGE.GRP").c_str(), 0666), 0);
    RunOptions small_memory;
    small_memory.memory_limit = 512ll << 20;
    const Started tool = start({"HUGE.GRP"}, small_memory);
    std::FILE *feed = feed_fifo(at("HUGE.GRP"), make_grp(65535, 65535, test_palette(), Bytes()));
    ASSERT_NE(feed, nullptr);
    const RunResult r = finish_program(tool);
    std::fclose(feed);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, BANNER + std::string("tolvane: HUGE.GRP: not enough memory for a picture of "
                                          "4294901760 bytes\n"));
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"HUGE.GRP"});
}
#endif

// Waits until the folder holds `count` entries.
bool wait_for_entries(const std::string &dir, std::size_t count)
{
    return folder_comes_to(
        dir, [count](const std::vector<std::string> &names) { return names.size() == count; });
}

TEST_F(Tool, AnInterruptedRunLeavesNoTemporaryFile)
{
    // Fed through a FIFO, the run stops at the pixels, with its temporary
    // file made, until the test writes them, which it never does. On
    // Windows the interruption is a Ctrl-C typed on the run's console, and
    // the C runtime ends the run with status 3.
    ASSERT_EQ(mkfifo(at("SLOW.GRP").c_str(), 0666), 0);
    const std::string keys_dir = make_temp_dir();
    RunOptions console;
    console.env = {"LC_ALL=C.UTF-8"};
    console.stdin_path = keys_dir + "/KEYS";
    if (on_windows()) {
        ASSERT_EQ(mkfifo(console.stdin_path.c_str(), 0666), 0);
    }
    const Started tool = on_windows() ? start_on_console(tool_path(), {"SLOW.GRP"}, console)
                                      : start({"SLOW.GRP"});
    std::FILE *keys = on_windows() ? std::fopen(console.stdin_path.c_str(), "wb") : nullptr;
    std::FILE *feed = feed_fifo(at("SLOW.GRP"), make_grp(100, 100, test_palette(), Bytes()));
    ASSERT_NE(feed, nullptr);
    EXPECT_TRUE(temp_file_appears(dir)) << "the run never made its temporary file";
    if (on_windows()) {
        usleep(200000);  // for the run to set its handler after making the file
        std::fputc('\x03', keys);
        std::fflush(keys);
        // Had the Ctrl-C not stopped it, the end of the input ends the run.
        wait_for_entries(dir, 1);
    } else {
        kill(tool.pid, SIGINT);
    }
    std::fclose(feed);
    const RunResult r = finish_program(tool);
    if (keys != nullptr)
        std::fclose(keys);
    remove_tree(keys_dir);
    EXPECT_EQ(r.status, on_windows() ? 3 : 1000 + SIGINT);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"SLOW.GRP"});
}

// A run that must fail, and leave the folder holding exactly what it held.
struct Refusal {
    const char *label;
    std::function<void(const std::string &dir)> setup;
    std::vector<std::string> args;
    RunOptions options;
    int status;
    std::string out;
    std::string err;  // after the banner
    bool posix_only = false;
};

void put(const std::string &path, const Bytes &bytes) { write_file(path, bytes); }

Bytes good_grp() { return make_grp(5, 3, test_palette(), test_pixels(5, 3)); }

// Indices as colours of the test palette.
std::vector<std::uint32_t> colours_of(const Bytes &indices, const Bytes &palette = test_palette())
{
    const std::vector<std::uint32_t> entries = palette_entries(palette);
    std::vector<std::uint32_t> colours;
    for (unsigned char i : indices)
        colours.push_back(entries[i]);
    return colours;
}


// BMPs that cannot come back, each given as X.BMP beside the X.GRP it
// would replace.
std::vector<Refusal> back_refusals()
{
    BmpFields eight;
    eight.width = 5;
    eight.height = 3;
    eight.table = palette_entries(test_palette());
    eight.pixels = pack_indices(test_pixels(5, 3), 5, 3, 8);
    BmpFields rgb = eight;
    rgb.bits = 24;
    rgb.table.clear();
    rgb.pixels = pack_colours(std::vector<std::uint32_t>(15, 0x000000), 5, 3, 24);
    const Bytes old = good_grp();
    struct Bad {
        const char *label;
        BmpFields bmp;
        std::function<void(BmpFields &)> change;
        bool with_template;
        std::string err;
        std::function<Bytes(const Bytes &)> cut = nullptr;
    };
    const std::vector<Bad> bad = {
        {"width over 65535", eight, [](BmpFields &b) { b.width = 70000; }, true,
         "picture too large: its width of 70000 pixels is more than the 65535 this converter "
         "takes"},
        {"negative width", eight, [](BmpFields &b) { b.width = -5; }, true,
         "not a BMP picture: its width is negative (-5)"},
        {"16 bits", rgb, [](BmpFields &b) { b.bits = 16; }, true,
         "it has 16 bits per pixel, which this converter does not read; save it as 8-bit or "
         "24-bit"},
        {"JPEG inside", rgb, [](BmpFields &b) { b.compression = 4; }, true,
         "it holds a JPEG picture (compression 4); save it as an uncompressed BMP"},
        {"PNG inside", rgb, [](BmpFields &b) { b.compression = 5; }, true,
         "it holds a PNG picture (compression 5); save it as an uncompressed BMP"},
        {"other compression", rgb, [](BmpFields &b) { b.compression = 6; }, true,
         "its compression of 6 is not one this converter reads (0 none, 1 RLE8, 2 RLE4, 3 bit "
         "fields)"},
        {"32 bits in a core header", rgb,
         [](BmpFields &b) {
             b.header_size = 12;
             b.bits = 32;
         },
         true,
         "not a BMP picture: its bits per pixel of 32 is not 1, 4, 8 or 24, as its 12-byte "
         "header allows"},
        {"0 planes", eight, [](BmpFields &b) { b.planes = 0; }, true,
         "not a BMP picture: its number of colour planes is 0"},
        {"unknown header size", eight, [](BmpFields &b) { b.header_size = 64; }, true,
         "its info header size of 64 bytes is not one this converter reads (12, 40, 52, 56, 108 "
         "or 124)"},
        {"header cut short", eight, nullptr, true,
         "not a BMP picture: it ends at byte 30, inside its info header",
         [](const Bytes &b) { return Bytes(b.begin(), b.begin() + 30); }},
        {"colour table beyond the file", eight, nullptr, true,
         "not a BMP picture: its colour table of 256 entries ends at byte 1078, beyond its end "
         "at byte 600",
         [](const Bytes &b) { return Bytes(b.begin(), b.begin() + 600); }},
        {"pixel offset beyond the file", rgb, [](BmpFields &b) { b.pixel_offset = 5000; }, true,
         "not a BMP picture: its pixel data offset of 5000 lies beyond its end at byte 100",
         [](const Bytes &b) { return Bytes(b.begin(), b.begin() + 100); }},
        {"index beyond the table, mapped by colour", eight,
         [](BmpFields &b) {
             b.table = {b.table[3], b.table[2], b.table[1], b.table[0]};
             b.colours_used = 4;
             b.pixels = pack_indices({0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 9}, 5, 3, 8);
         },
         true,
         "its pixels use index 9, beyond its colour table of 4 entries, so they cannot be "
         "matched to X.GRP's palette by colour"},
        // RLE data is read through before anything is written.
        {"RLE past the last row", eight,
         [](BmpFields &b) {
             b.height = 1;
             b.compression = 1;
             b.pixels = {0x05, 1, 0x00, 0x00, 0x02, 1};
         },
         true, "not a BMP picture: its RLE data runs on past its last row"},
        {"RLE past the padding of a row", eight,
         [](BmpFields &b) {
             b.compression = 1;
             b.pixels = {0x05, 1, 0x00, 0x00, 0x09, 1};
         },
         true, "not a BMP picture: its RLE data runs past the width of row y=1"},
    };
    // Found only as the rows are read, once the names have been reported.
    const std::vector<Bad> bad_rows = {
        {"colours the template lacks", rgb,
         [](BmpFields &b) {
             std::vector<std::uint32_t> colours = colours_of(test_pixels(5, 3));
             colours[6] = 0x123456;
             colours[9] = 0xABCDEF;
             colours[13] = 0x123456;
             b.pixels = pack_colours(colours, 5, 3, 24);
         },
         true,
         "2 colours are not in X.GRP's palette (the first at x=1, y=1: #123456); save the "
         "picture with that palette, or remove X.GRP to make a new palette"},
        {"more than 256 colours", rgb,
         [](BmpFields &b) {
             b.width = 300;
             b.height = 1;
             std::vector<std::uint32_t> colours;
             for (std::uint32_t i = 0; i < 300; ++i)
                 colours.push_back(i * 0x010203);
             b.pixels = pack_colours(colours, 300, 1, 24);
         },
         false,
         "it has 300 colours, more than the 256 a GRP palette holds; save it with 256 colours "
         "or fewer"},
    };
    std::vector<Refusal> cases;
    // A GRP that is there but cannot be read is not replaced without the
    // bytes it would have given.
    RunOptions nobody;
    nobody.unprivileged = true;
    const Bytes bmp = make_bmp(eight);
    cases.push_back({"a template that cannot be read",
                     [bmp, old](const std::string &d) {
                         put(d + "/X.BMP", bmp);
                         put(d + "/X.GRP", old);
                         chmod((d + "/X.GRP").c_str(), 0222);
                     },
                     {"X.BMP"}, nobody, 1, "X.GRP" + std::string(CANNOT_OPEN_SJIS), "", true});
    for (int pass = 0; pass < 2; ++pass) {
        for (const Bad &b : pass == 0 ? bad : bad_rows) {
            BmpFields fields = b.bmp;
            if (b.change)
                b.change(fields);
            Bytes bytes = make_bmp(fields);
            if (b.cut)
                bytes = b.cut(bytes);
            const bool with_template = b.with_template;
            const std::string before = pass == 0 ? "" : names_lines("X.BMP", "X.GRP");
            cases.push_back({b.label,
                             [bytes, with_template, old](const std::string &d) {
                                 put(d + "/X.BMP", bytes);
                                 if (with_template)
                                     put(d + "/X.GRP", old);
                             },
                             {"X.BMP"}, {}, 2, "", before + "tolvane: X.BMP: " + b.err + "\n"});
        }
    }
    return cases;
}

std::vector<Refusal> refusals()
{
    RunOptions fsize;
    fsize.file_size_limit = 4096;
    RunOptions nobody;
    nobody.unprivileged = true;
    RunOptions utf8;
    utf8.env = {"LC_ALL=C.UTF-8"};
    const std::string tool = tool_path();
    const Bytes old_bmp = text_bytes("an older BMP that must survive");
    std::vector<Refusal> cases = {
        {"no argument", nullptr, {}, {}, 255, "", "Usage: " + seen_path(tool) + " filename.grp\n"},
        {"two arguments", [](const std::string &d) { put(d + "/PIC.GRP", good_grp()); },
         {"PIC.GRP", "PIC.GRP"}, {}, 255, "", "Usage: " + seen_path(tool) + " filename.grp\n"},
        {"asterisk", [](const std::string &d) { put(d + "/a.grp", good_grp()); },
         {"*.grp"}, {}, 127, "", "Sorry!! I cannot allow you to use wildcards.\n"},
        {"question mark", [](const std::string &d) { put(d + "/PIC1.GRP", good_grp()); },
         {"PIC?.GRP"}, {}, 127, "", "Sorry!! I cannot allow you to use wildcards.\n"},
        // Windows takes the prefixes "\\?\" and "\\.\" for no pattern, but
        // what follows them still must hold none.
        {"asterisk after an extended-path prefix", nullptr, {"\\\\?\\Z:\\*.GRP"}, {}, 127, "",
         "Sorry!! I cannot allow you to use wildcards.\n"},
        {"question mark after a device-path prefix", nullptr, {"\\\\.\\Z:\\PIC?.GRP"}, {}, 127,
         "", "Sorry!! I cannot allow you to use wildcards.\n"},
        {"extended-path prefix, which is no prefix here", nullptr, {"\\\\?\\PIC.GRP"}, {}, 127,
         "", "Sorry!! I cannot allow you to use wildcards.\n", true},
        {"missing input", nullptr, {"GONE.GRP"}, {}, 1, "GONE.GRP" + std::string(CANNOT_OPEN_SJIS), ""},
        {"missing input, UTF-8 locale", nullptr, {"GONE.GRP"}, utf8, 1,
         "GONE.GRP" + std::string(CANNOT_OPEN_UTF8), "", true},
        {"empty argument", nullptr, {""}, {}, 1, CANNOT_OPEN_SJIS, ""},
        {"control characters in a missing name", nullptr, {"GO\nNE\x1b[2J.GRP"}, {}, 1,
         "GO\\nNE\\x1b[2J.GRP" + std::string(CANNOT_OPEN_SJIS), "", true},
        {"output is a folder",
         [](const std::string &d) {
             put(d + "/PIC.GRP", good_grp());
             mkdir((d + "/PIC.BMP").c_str(), 0777);
         },
         {"PIC.GRP"}, {}, 1, "PIC.BMP" + std::string(CANNOT_OPEN_SJIS), ""},
        {"output is a FIFO",
         [](const std::string &d) {
             put(d + "/PIC.GRP", good_grp());
             mkfifo((d + "/PIC.BMP").c_str(), 0666);
         },
         {"PIC.GRP"}, {}, 1, "PIC.BMP" + std::string(CANNOT_OPEN_SJIS), "", true},
        {"read-only output",
         [old_bmp](const std::string &d) {
             put(d + "/PIC.GRP", good_grp());
             put(d + "/PIC.BMP", old_bmp);
             chmod((d + "/PIC.BMP").c_str(), 0444);
         },
         {"PIC.GRP"}, nobody, 1, "PIC.BMP" + std::string(CANNOT_OPEN_SJIS), ""},
        {"read-only folder",
         [](const std::string &d) {
             mkdir((d + "/ro").c_str(), 0777);
             put(d + "/ro/PIC.GRP", good_grp());
             chmod((d + "/ro").c_str(), 0555);
         },
         {"ro/PIC.GRP"}, nobody, 1, "ro/PIC.BMP" + std::string(CANNOT_OPEN_SJIS), "", true},
        {"header cut short",
         [old_bmp](const std::string &d) {
             const Bytes grp = good_grp();
             put(d + "/SHORT.GRP", Bytes(grp.begin(), grp.begin() + 300));
             put(d + "/SHORT.BMP", old_bmp);
         },
         {"SHORT.GRP"}, {}, 2, "",
         "tolvane: SHORT.GRP: not a GRP picture: it ends at byte 300, before its 781-byte header\n"},
        {"empty file", [](const std::string &d) { put(d + "/EMPTY.GRP", Bytes()); },
         {"EMPTY.GRP"}, {}, 2, "",
         "tolvane: EMPTY.GRP: not a GRP picture: it ends at byte 0, before its 781-byte header\n"},
        {"negative width",
         [](const std::string &d) { put(d + "/NEG.GRP", make_grp(-3, 2, test_palette(), Bytes(6))); },
         {"NEG.GRP"}, {}, 2, "", "tolvane: NEG.GRP: not a GRP picture: its width is negative (-3)\n"},
        {"height over 65535",
         [](const std::string &d) { put(d + "/TALL.GRP", make_grp(1, 65536, test_palette(), Bytes())); },
         {"TALL.GRP"}, {}, 2, "",
         "tolvane: TALL.GRP: picture too large: its height of 65536 pixels is more than the 65535 a "
         "BMP can hold here\n"},
        {"output name is the input",
         [](const std::string &d) { put(d + "/PIC.BMP", good_grp()); },
         {"PIC.BMP"}, {}, 2, "",
         "tolvane: PIC.BMP: the output would replace the input file itself; rename the input first\n"},
        {"output is a hard link to the input",
         [](const std::string &d) {
             put(d + "/PIC.GRP", good_grp());
             ASSERT_EQ(link((d + "/PIC.GRP").c_str(), (d + "/PIC.BMP").c_str()), 0);
         },
         {"PIC.GRP"}, {}, 2, "",
         "tolvane: PIC.BMP: the output would replace the input file itself; rename the input first\n"},
        {"input is a folder", [](const std::string &d) { mkdir((d + "/D.GRP").c_str(), 0777); },
         {"D.GRP"}, {}, 3, "", "tolvane: D.GRP: cannot read: Is a directory\n"},
        {"file-size limit reached while writing",
         [old_bmp](const std::string &d) {
             put(d + "/BIG.GRP", make_grp(100, 100, test_palette(), test_pixels(100, 100)));
             put(d + "/BIG.BMP", old_bmp);
         },
         {"BIG.GRP"}, fsize, 3, "",
         names_lines("BIG.GRP", "BIG.BMP") + "tolvane: BIG.BMP: cannot write: File too large\n",
         true},
    };
    for (Refusal &c : back_refusals())
        cases.push_back(c);
    return cases;
}

TEST_F(Tool, RefusesAndLeavesEveryFileAsItWas)
{
    for (const Refusal &c : refusals()) {
        SCOPED_TRACE(c.label);
        if (c.posix_only && on_windows())
            continue;
        if (c.setup)
            c.setup(dir);
        const std::map<std::string, Bytes> before = snapshot(dir);

        const RunResult r = run(c.args, c.options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, lines(c.out));
        EXPECT_EQ(r.err, lines(BANNER + c.err));
        EXPECT_EQ(snapshot(dir), before);
        remove_tree(dir);
        dir = make_temp_dir();
    }
}

// A run in a hostile setting (closed streams, broken pipes, ignored
// signals, broken links, another user's file, exhausted limits, a name the
// folder cannot hold or one full of control bytes) and what must hold.
struct Fault {
    const char *label;
    std::function<void(const std::string &dir)> setup;
    std::string input;
    RunOptions options;
    // Drives the run while it lasts (feeds a FIFO, sends signals, closes
    // the pipe), or nullptr.
    std::function<void(const std::string &dir, Started &run)> during;
    int status;
    std::string out;
    std::string err;  // all of it: nothing when standard error is closed
    std::map<std::string, Bytes> made;  // files new or changed, as snapshot shows them
    std::function<void(const std::string &dir)> check;  // more that must hold, or nullptr
    const char *tmpfs = nullptr;  // options of a small tmpfs mounted on "small" first
    bool needs_root = false;
};

// Writes the GRP's header into the FIFO, waits until the run has made its
// temporary file, calls `meanwhile`, then writes the rest of the GRP.
void feed_in_two(const std::string &dir, const std::string &fifo, const Bytes &grp,
                 const std::function<void()> &meanwhile)
{
    std::FILE *feed = feed_fifo(dir + "/" + fifo, Bytes(grp.begin(), grp.begin() + 781));
    ASSERT_NE(feed, nullptr);
    EXPECT_TRUE(temp_file_appears(dir)) << "the run never made its temporary file";
    meanwhile();
    std::fwrite(grp.data() + 781, 1, grp.size() - 781, feed);
    std::fclose(feed);
}

// Which of the run's openat calls makes its temporary file, counted under
// strace; 0 when strace cannot tell. The count differs between builds (the
// sanitizers' runtime and the shared libraries open files of their own).
int openat_of_temp_file()
{
    if (access("/usr/bin/strace", X_OK) != 0)
        return 0;
    const std::string scratch = make_temp_dir();
    put(scratch + "/PIC.GRP", good_grp());
    const std::string log = scratch + "/strace.log";
    RunOptions options;
    options.cwd = scratch;
    run_program("/usr/bin/strace",
                {"strace", "-qq", "-o", log, "-e", "trace=openat", tool_path(), "PIC.GRP"},
                options);
    const Bytes traced = read_file(log);
    std::istringstream lines(std::string(traced.begin(), traced.end()));
    remove_tree(scratch);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 7, "openat(") != 0)
            continue;
        ++count;
        if (line.find(".tolvane-") != std::string::npos)
            return count;
    }
    return 0;
}

std::vector<Fault> faults()
{
    const Bytes grp = good_grp();
    const Bytes bmp = expected_bmp(5, 3, test_palette(), test_pixels(5, 3));
    const Bytes pixels = test_pixels(5, 3);
    const Bytes cut_pixels(pixels.begin(), pixels.begin() + 7);
    const Bytes cut = make_grp(5, 3, test_palette(), cut_pixels);
    const Bytes cut_bmp = expected_bmp(5, 3, test_palette(), cut_pixels);
    const Bytes old_bmp = text_bytes("an older BMP that must survive");
    const std::string done = BANNER + names_lines("PIC.GRP", "PIC.BMP") + "Convert done.\n";
    const std::string refused = "PIC.BMP" + std::string(CANNOT_OPEN_SJIS);
    const std::string long_name(255, 'n');
    const std::string odd_name = "A\nB\x1b[2J\t\x7f";
    const auto pic = [grp](const std::string &d) { put(d + "/PIC.GRP", grp); };
    const auto pic_and_link = [grp](const char *to, const char *folder, mode_t mode) {
        return [grp, to, folder, mode](const std::string &d) {
            put(d + "/PIC.GRP", grp);
            if (folder != nullptr)
                mkdir((d + "/" + folder).c_str(), mode);
            ASSERT_EQ(symlink(to, (d + "/PIC.BMP").c_str()), 0);
        };
    };
    const auto fifo = [](const std::string &d) { mkfifo((d + "/PIPE.GRP").c_str(), 0666); };
    const auto with_pic_old = [grp, old_bmp](const std::string &d) {
        put(d + "/PIC.GRP", grp);
        put(d + "/PIC.BMP", old_bmp);
    };

    RunOptions out_err_closed, in_err_closed, all_closed, head_gone, piped, nohup, nobody,
        four_files, three_files;
    out_err_closed.closed_fds = {1, 2};
    in_err_closed.closed_fds = {0, 2};
    all_closed.closed_fds = {0, 1, 2};
    head_gone.pipe_reader_gone = true;
    piped.messages_to_pipe = true;
    nohup.ignored_signals = {SIGHUP, SIGINT, SIGQUIT};
    nobody.unprivileged = true;
    four_files.open_files_limit = 4;
    three_files.open_files_limit = 3;

    std::vector<Fault> cases = {
        {"standard output and error closed (>&- 2>&-)", pic, "PIC.GRP", out_err_closed, nullptr,
         0, "", "", {{"PIC.BMP", bmp}}, nullptr},
        {"standard input and error closed (<&- 2>&-)", pic, "PIC.GRP", in_err_closed, nullptr, 0,
         "", "", {{"PIC.BMP", bmp}}, nullptr},
        {"all three standard streams closed", pic, "PIC.GRP", all_closed, nullptr, 0, "", "",
         {{"PIC.BMP", bmp}}, nullptr},
        {"short input, messages into a pipe whose reader has quit (2>&1 | head)",
         [cut](const std::string &d) { put(d + "/CUT.GRP", cut); }, "CUT.GRP", head_gone, nullptr,
         0, "", "", {{"CUT.BMP", cut_bmp}}, nullptr},
        {"FIFO input, the reader of the messages goes away mid-run", fifo, "PIPE.GRP", piped,
         [cut](const std::string &d, Started &run) {
             feed_in_two(d, "PIPE.GRP", cut, [&run] {
                 close(run.pipe_fd);
                 run.pipe_fd = -1;
             });
         },
         0, "", "", {{"PIPE.BMP", cut_bmp}}, nullptr},
        {"SIGHUP, SIGINT and SIGQUIT ignored from the start (nohup) and sent mid-run", fifo,
         "PIPE.GRP", nohup,
         [grp](const std::string &d, Started &run) {
             feed_in_two(d, "PIPE.GRP", grp, [&run] {
                 for (int sig : {SIGHUP, SIGINT, SIGQUIT})
                     kill(run.pid, sig);
             });
         },
         0, "", BANNER + names_lines("PIPE.GRP", "PIPE.BMP") + "Convert done.\n",
         {{"PIPE.BMP", bmp}}, nullptr},
        {"output a dangling link: the file it names is made", pic_and_link("store/new.bmp", "store", 0777),
         "PIC.GRP", {}, nullptr, 0, "", done, {{"store/new.bmp", bmp}}, nullptr},
        {"output a dangling link into a missing folder", pic_and_link("gone/new.bmp", nullptr, 0),
         "PIC.GRP", {}, nullptr, 1, refused, BANNER, {}, nullptr},
        {"output a dangling link into a folder that does not allow writing",
         pic_and_link("ro/new.bmp", "ro", 0555), "PIC.GRP", nobody, nullptr, 1, refused, BANNER,
         {}, nullptr},
        {"output a link to itself", pic_and_link("PIC.BMP", nullptr, 0), "PIC.GRP", {}, nullptr, 1,
         refused, BANNER, {}, nullptr},
        {"output a loop of two links",
         [grp](const std::string &d) {
             put(d + "/PIC.GRP", grp);
             ASSERT_EQ(symlink("LOOP.BMP", (d + "/PIC.BMP").c_str()), 0);
             ASSERT_EQ(symlink("PIC.BMP", (d + "/LOOP.BMP").c_str()), 0);
         },
         "PIC.GRP", {}, nullptr, 1, refused, BANNER, {}, nullptr},
        {"output a link into a folder that cannot be searched",
         [grp, old_bmp](const std::string &d) {
             put(d + "/PIC.GRP", grp);
             mkdir((d + "/locked").c_str(), 0777);
             put(d + "/locked/real.bmp", old_bmp);
             chmod((d + "/locked").c_str(), 0);
             ASSERT_EQ(symlink("locked/real.bmp", (d + "/PIC.BMP").c_str()), 0);
         },
         "PIC.GRP", nobody, nullptr, 1, refused, BANNER, {}, nullptr},
        {"another user's setuid and setgid output replaced as root",
         [with_pic_old](const std::string &d) {
             with_pic_old(d);
             ASSERT_EQ(chown((d + "/PIC.BMP").c_str(), 65534, 65534), 0);
             chmod((d + "/PIC.BMP").c_str(), 06755);
         },
         "PIC.GRP", {}, nullptr, 0, "", done, {{"PIC.BMP", bmp}},
         [](const std::string &d) {
             struct stat st;
             ASSERT_EQ(stat((d + "/PIC.BMP").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0755u);
             EXPECT_EQ(st.st_uid, 65534u);
             EXPECT_EQ(st.st_gid, 65534u);
         },
         nullptr, true},
        {"no inode left for the temporary file",
         [grp](const std::string &d) { put(d + "/small/PIC.GRP", grp); }, "small/PIC.GRP", {},
         nullptr, 3, "",
         BANNER + std::string("tolvane: small/PIC.BMP: cannot create the output: No space left "
                              "on device\n"),
         {}, nullptr, "size=1m,nr_inodes=2"},
        {"no descriptor left for the temporary file", with_pic_old, "PIC.GRP", four_files, nullptr,
         3, "", BANNER + std::string("tolvane: PIC.BMP: cannot create the output: Too many open "
                                     "files\n"),
         {}, nullptr},
        {"output name longer than the folder allows",
         [grp, long_name](const std::string &d) { put(d + "/" + long_name, grp); }, long_name, {},
         nullptr, 3, "",
         BANNER + ("tolvane: " + long_name + ".BMP: cannot create the output: File name too "
                   "long\n"),
         {}, nullptr},
        {"control characters in the name",
         [grp, odd_name](const std::string &d) { put(d + "/" + odd_name + ".GRP", grp); },
         odd_name + ".GRP", {}, nullptr, 0, "",
         BANNER + names_lines("A\\nB\\x1b[2J\\t\\x7f.GRP", "A\\nB\\x1b[2J\\t\\x7f.BMP") +
             "Convert done.\n",
         {{odd_name + ".BMP", bmp}}, nullptr},
    };
    // strace sends the signal as the call that makes the temporary file
    // is entered, so it is there to be taken before the run has guarded it.
    const int temp_open = openat_of_temp_file();
    if (temp_open > 0) {
        RunOptions stopped;
        stopped.wrapper = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                           "inject=openat:signal=SIGTERM:when=" + std::to_string(temp_open)};
        cases.push_back({"SIGTERM the moment the temporary file is made", pic, "PIC.GRP", stopped,
                         nullptr, 1000 + SIGTERM, "", BANNER, {}, nullptr});
    } else {
        std::printf("[ SKIPPED  ] SIGTERM the moment the temporary file is made: needs strace\n");
    }
#if !defined(TOLVANE_SANITIZED)
    // The sanitizers' build loads shared libraries, which takes a descriptor
    // more than the three that this limit leaves.
    cases.push_back({"no descriptor left for the input", pic, "PIC.GRP", three_files, nullptr, 3,
                     "", BANNER + std::string("tolvane: PIC.GRP: cannot read: Too many open "
                                              "files\n"),
                     {}, nullptr});
#endif
    return cases;
}

TEST_F(Tool, HoldsUnderEachFault)
{
    POSIX_ONLY("closed descriptors, pipes, signals, links, owners and limits");
    for (const Fault &c : faults()) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && geteuid() != 0) {
            std::printf("[ SKIPPED  ] %s: needs root\n", c.label);
            continue;
        }
        const std::string small = at("small");
        if (c.tmpfs != nullptr) {
            mkdir(small.c_str(), 0777);
            if (mount("tmpfs", small.c_str(), "tmpfs", 0, c.tmpfs) != 0) {
                std::printf("[ SKIPPED  ] %s: no tmpfs can be mounted here\n", c.label);
                continue;
            }
        }
        if (c.setup)
            c.setup(dir);
        std::map<std::string, Bytes> after = snapshot(dir);
        for (const auto &file : c.made)
            after[file.first] = file.second;

        Started tool = start({c.input}, c.options);
        if (c.during)
            c.during(dir, tool);
        const RunResult r = finish_program(tool);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(snapshot(dir), after);
        if (c.check)
            c.check(dir);
        if (c.tmpfs != nullptr)
            umount2(small.c_str(), MNT_DETACH);
        remove_tree(dir);
        dir = make_temp_dir();
    }
}

}  // namespace

namespace {

// Names as Windows users give them. Under Wine, the locale of the run sets
// the ANSI code page that redirected messages are written in.
TEST_F(Tool, ConvertsWindowsPathsAndNames)
{
    if (!on_windows())
        GTEST_SKIP() << "Windows paths and code pages";
    RunOptions japanese;
    japanese.env = {"LC_ALL=ja_JP.UTF-8"};
    RunOptions western;
    western.env = {"LC_ALL=C.UTF-8"};
    const std::string long_file = std::string(150, 'f') + "/" + std::string(150, 'n') + ".GRP";
    const std::string long_bmp = std::string(150, 'f') + "/" + std::string(150, 'n') + ".BMP";
    const struct {
        const char *label;
        std::string file;      // where the input lies, from the test folder
        std::string arg;       // how the tool is given it
        std::string bmp;       // where the output must appear
        std::string shown_in;  // the names as the messages show them
        std::string shown_out;
        RunOptions options;
    } cases[] = {
        {"backslash, dot in a folder name", "DIR.V2/PIC", "DIR.V2\\PIC", "DIR.V2/PIC.BMP",
         "DIR.V2\\PIC", "DIR.V2\\PIC.BMP", {}},
        {"drive letter", "ABS.GRP", seen_path(at("ABS.GRP")), "ABS.BMP", seen_path(at("ABS.GRP")),
         seen_path(at("ABS.BMP")), {}},
        {"Japanese name, Shift_JIS code page", "\xe7\xb5\xb5.GRP", "\xe7\xb5\xb5.GRP",
         "\xe7\xb5\xb5.BMP", "\x8a\x47.GRP", "\x8a\x47.BMP", japanese},
        {"accented name, Western code page", "\xc3\x9c" "ber.grp", "\xc3\x9c" "ber.grp",
         "\xc3\x9c" "ber.BMP", "\xdc" "ber.grp", "\xdc" "ber.BMP", western},
        {"extended path", "EXT.GRP", "\\\\?\\" + seen_path(at("EXT.GRP")), "EXT.BMP",
         "\\\\?\\" + seen_path(at("EXT.GRP")), "\\\\?\\" + seen_path(at("EXT.BMP")), {}},
        {"device path", "DEV.GRP", "\\\\.\\" + seen_path(at("DEV.GRP")), "DEV.BMP",
         "\\\\.\\" + seen_path(at("DEV.GRP")), "\\\\.\\" + seen_path(at("DEV.BMP")), {}},
        {"extended path of over 300 characters", long_file, "\\\\?\\" + seen_path(at(long_file)),
         long_bmp, "\\\\?\\" + seen_path(at(long_file)), "\\\\?\\" + seen_path(at(long_bmp)), {}},
        // Replaces the BMP that the case before made, by a long path too.
        {"full path of over 300 characters", long_file, seen_path(at(long_file)), long_bmp,
         seen_path(at(long_file)), seen_path(at(long_bmp)), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.file.find('/') != std::string::npos)
            mkdir(at(c.file.substr(0, c.file.find('/'))).c_str(), 0777);
        write_file(at(c.file), good_grp());
        const RunResult r = run({c.arg}, c.options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lines(BANNER + names_lines(c.shown_in, c.shown_out) + "Convert done.\n"));
        EXPECT_EQ(read_file(at(c.bmp)), expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
    }
}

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
TEST_F(Tool, RefusesAnOutputAnotherProgramHoldsWithoutSharing)
{
    if (!on_windows())
        GTEST_SKIP() << "Windows share modes";
    const Bytes old_bmp = text_bytes("an older BMP that must survive");
    const struct {
        const char *share;
        int status;
    } cases[] = {{"none", 1}, {"read", 1}, {"all", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.share);
        write_file(at("PIC.GRP"), good_grp());
        write_file(at("PIC.BMP"), old_bmp);
        const RunResult r =
            run_helper({"hold", c.share, "PIC.BMP", seen_path(tool_path()), "PIC.GRP"});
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
}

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

namespace {

// The way back: a BMP, perhaps re-saved by an editor, into a GRP.

// What GRP -> BMP -> GRP gives: the GRP itself, with the pixels it lacked
// as index 0.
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

TEST_F(Tool, EveryPictureComesBackFromItsBmpByteForByte)
{
    for (const Conversion &c : conversions()) {
        SCOPED_TRACE(std::string(c.label) + ": " + c.input);
        const std::size_t slash = c.input.rfind('/');
        if (slash != std::string::npos)
            mkdir(at(c.input.substr(0, slash)).c_str(), 0777);
        write_file(at(c.input), game_grp(c));
        ASSERT_EQ(run({c.input}).status, 0);

        // The GRP is its own template, unless the way back names another
        // file: "PIC" gives "PIC.BMP", which gives "PIC.GRP". Where letter
        // case counts, "pic.grp" is found for "pic.GRP", with a warning.
        const std::string grp = back_name(c.output);
        const bool with_template = same_but_case(grp, c.input);
        std::string warnings;
        if (c.width == 0 || c.height == 0)
            warnings = warning(c.output, "the picture is empty (" + std::to_string(c.width) +
                                             " x " + std::to_string(c.height) + ")");
        if (with_template && grp != c.input && !on_windows())
            warnings += warning(c.output, "there is no " + grp + ": it takes the palette, lead "
                                          "and trailing bytes of " + c.input +
                                          ", which stays as it was");
        const RunResult r = run({c.output});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lines(BANNER + names_lines(c.output, grp) + warnings + "Convert done.\n"));
        EXPECT_EQ(read_file(at(grp)), back_grp(c, with_template));
        remove_tree(dir);
        dir = make_temp_dir();
    }
}

const std::string GRP_NAME = "P.GRP";

std::vector<std::uint32_t> first_entries(std::size_t n)
{
    std::vector<std::uint32_t> entries = palette_entries(test_palette());
    entries.resize(n);
    return entries;
}

Bytes palette_with(std::vector<std::uint32_t> entries)
{
    entries.resize(256, 0);
    Bytes rgb;
    for (std::uint32_t c : entries) {
        rgb.push_back(static_cast<unsigned char>(c >> 16));
        rgb.push_back(static_cast<unsigned char>(c >> 8));
        rgb.push_back(static_cast<unsigned char>(c));
    }
    return rgb;
}

struct BackConversion {
    const char *label;
    Bytes bmp;         // P.BMP
    Bytes template_;   // P.GRP before the run; empty for none
    Bytes grp;         // P.GRP after it
    std::string warnings;
};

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
                                      "the GRP takes the BMP's colour table")});

    // Core header, with three-byte table entries.
    BmpFields core = eight;
    core.header_size = 12;
    cases.push_back({"OS/2 core header", make_bmp(core), Bytes(), make_grp(5, 3, pal, pic), ""});
    for (std::uint32_t size : {52u, 56u, 108u, 124u}) {
        BmpFields larger = eight;
        larger.header_size = size;
        larger.gap = 7;
        cases.push_back({"larger header, and a gap before the pixels", make_bmp(larger), Bytes(),
                         make_grp(5, 3, pal, pic), ""});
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
    for (std::int32_t y = 2; y >= 0; --y)
        for (std::int32_t x = 0; x < 5; ++x) {
            const std::uint32_t c = palette_entries(pal)[pic[y * 5 + x]];
            const std::uint32_t v = ((c >> 16 & 0xFF) << 2 | 3) | ((c >> 8 & 0xFF) << 2) << 10 |
                                    ((c & 0xFF) << 2) << 20;
            for (int i = 0; i < 4; ++i)
                masks.pixels.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    cases.push_back({"32 bits with ten-bit masks", make_bmp(masks), old, like_old(pal, pic), ""});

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
    return cases;
}

TEST_F(Tool, ConvertsBmpsBack)
{
    for (const BackConversion &c : back_conversions()) {
        SCOPED_TRACE(c.label);
        write_file(at("P.BMP"), c.bmp);
        if (!c.template_.empty())
            write_file(at(GRP_NAME), c.template_);
        const RunResult r = run({"P.BMP"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lines(BANNER + names_lines("P.BMP", GRP_NAME) + c.warnings +
                               "Convert done.\n"));
        EXPECT_EQ(read_file(at(GRP_NAME)), c.grp);
        EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"P.BMP", GRP_NAME}));
        remove_tree(dir);
        dir = make_temp_dir();
    }
}

}  // namespace
