// e2e_test.cpp - the built tool run from outside, in a folder of its own:
// exit status, both output streams and every byte of what it leaves behind.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <csignal>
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
        std::string command = shell_quoted(runner_path()) + " " + shell_quoted(program);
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

TEST_F(Tool, ConvertsEachPictureExactly)
{
    for (const Conversion &c : conversions()) {
        SCOPED_TRACE(std::string(c.label) + ": " + c.input);
        const std::size_t slash = c.input.rfind('/');
        if (slash != std::string::npos)
            mkdir(at(c.input.substr(0, slash)).c_str(), 0777);
        write_file(at(c.input), make_grp(c.width, c.height, test_palette(), c.pixels, c.lead));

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

// Waits up to five seconds for the folder to hold `count` entries.
bool wait_for_entries(const std::string &dir, std::size_t count)
{
    for (int tries = 0; tries < 500; ++tries) {
        if (list_dir(dir).size() == count)
            return true;
        usleep(10000);
    }
    return false;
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
    EXPECT_TRUE(wait_for_entries(dir, 2)) << "the run never made its temporary file";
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
             link((d + "/PIC.GRP").c_str(), (d + "/PIC.BMP").c_str());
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
