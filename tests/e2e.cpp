// e2e.cpp - what the end-to-end tests share (see e2e.h).
#include "e2e.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <utility>

#include <csignal>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the built tool in a temporary folder and compares its status, its output and the folder's
// contents with what a test expects. A Scenario goes through Tool::run_scenario(), which fills in
// the folder's path, takes a snapshot after the setup, starts and finishes the tool, and compares.
// A tool whose name ends in ".exe" changes the expected paths and line ends and lets a failure of
// Wine be tried again. Beside this stand helpers that answer a console, feed a FIFO in parts and
// wait for files to appear, and the table of conversions that tests share.
std::string tool_path()
{
    const char *path = std::getenv("TOLVANE");
    return path && *path ? path : TOLVANE_PATH;
}

// Unset and empty both give "", and Tool::start() then runs the tool directly.
std::string runner_path()
{
    const char *path = std::getenv("TOLVANE_RUNNER");
    return path ? path : "";
}

// Goes by the tool's name and not by the system the tests run on, which is POSIX in either case.
// The length test comes first because compare() throws when its start lies past the end, as the
// wrapped `size() - 4` of a short name would.
bool on_windows()
{
    const std::string tool = tool_path();
    return tool.size() > 4 && tool.compare(tool.size() - 4, 4, ".exe") == 0;
}

// Expected text is written with a bare "\n" and passes through here once; a second pass would
// double the "\r".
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

// Wine shows the root of the host's file system as drive Z:, so "/tmp/a" is seen as "Z:\tmp\a".
// The path has to be absolute for this to hold.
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

std::string helper_path()
{
    const std::string tool = tool_path();
    // A tool path without a slash works too: rfind() gives npos, adding 1 wraps it to 0, and the
    // bare helper name is left.
    return tool.substr(0, tool.rfind('/') + 1) + "windows_helper.exe";
}

// `word` quoted for the shell.
static std::string shell_quoted(const std::string &word)
{
    std::string quoted = "'";
    // Between single quotes the shell takes everything as it stands but the quote itself, so that
    // one closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Gives the text a console transcript shows: carriage returns and escape sequences go, and a move
// of the cursor to the right becomes spaces.
std::string console_text(const std::string &raw)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r')
            continue;
        // An escape character not followed by "[" does not begin a sequence known here and stays
        // in the text.
        if (raw[i] != '\x1b' || i + 1 >= raw.size() || raw[i + 1] != '[') {
            text += raw[i];
            continue;
        }
        // Parameters run up to the first byte from '@' to '~', which ends the sequence and says
        // what it does.
        std::size_t end = i + 2;
        while (end < raw.size() && !(raw[end] >= '@' && raw[end] <= '~'))
            ++end;
        // ESC[5C gives five spaces. ESC[C has no number, atoi() makes that 0, and max() raises it
        // to the one column it stands for.
        if (end < raw.size() && raw[end] == 'C')
            text.append(std::max(1, std::atoi(raw.c_str() + i + 2)), ' ');
        // The loop's own step then passes the final byte. For a sequence cut off by the end of the
        // text, `end` is the size and the loop stops.
        i = end;
    }
    return text;
}

std::string expand_tabs(const std::string &text)
{
    std::string shown;
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\t') {
            // A tab moves at least one column and then on to the next multiple of 8: from column 3
            // it gives five spaces, from column 8 eight. Columns are counted in bytes.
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

std::string no_template(const std::string &input, const std::string &grp)
{
    return warning(input, "no GRP of its name here: " + grp +
                              " is new, with the picture's own colour table, five zero lead "
                              "bytes and no tail; a game's lead bytes, palette order and tail "
                              "come back only from its own GRP beside the picture");
}

std::string unchanged(const std::string &grp)
{
    return "; " + grp + " is unchanged";
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

void Tool::SetUp() { dir = make_temp_dir(); }

void Tool::TearDown() { remove_tree(dir); }

// Empties the folder but keeps its path, which the arguments and the expected output already hold.
void Tool::fresh_folder()
{
    remove_tree(dir);
    mkdir(dir.c_str(), 0777);
    // mkdir() has its mode cut by the umask, chmod() does not; a tool run without root's rights
    // must be able to write here.
    chmod(dir.c_str(), 0777);
}

// Wine itself, not the tool, now and then fails a run under load: it ends
// with status 1 having printed nothing at all, not even the banner the
// tool writes first, or its loader asserts at exit after the run printed
// all it should. Only those are the ones a row runs again; any other
// failure stands. (The first was Wine run without its preloader, which
// wine.sh now insists on: the C heap, which the kernel puts anywhere in
// the gigabyte above the loader, now and then lay over the shared user
// data, and Wine gave up before the tool started, "failed to map the
// shared user data" shown only under WINEDEBUG.)
bool wine_failed(const RunResult &r, int status, const std::string &out, const std::string &err)
{
    // A run with the expected status is never Wine's failure, even if its output is wrong; that is
    // left for the expectations to report.
    if (!on_windows() || r.status == status)
        return false;
    return (r.out.empty() && r.err.empty()) || (r.out == out && r.err == err);
}

void make_file_in(const std::string &dir, const std::string &name, const Bytes &bytes)
{
    // Makes the one folder right above the file: "dir.x/pic" gets "dir.x". Deeper folders must be
    // there already. The result of mkdir() is not looked at, as an earlier file may have made the
    // folder.
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        mkdir((dir + "/" + name.substr(0, slash)).c_str(), 0777);
    write_file(dir + "/" + name, bytes);
}

void Tool::make_file(const std::string &name, const Bytes &bytes) const
{
    make_file_in(dir, name, bytes);
}

// The command line is built from the tool outwards, and ends up as wrapper, runner, tool,
// arguments, with the first of those present as the program started.
Started Tool::start(const std::vector<std::string> &args, RunOptions options)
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
    // Only root has rights to drop. This must come before the runner and the wrapper are put in
    // front, while argv[0] is still the tool.
    if (options.unprivileged && geteuid() == 0)
        argv[0] = runnable_by_anyone(tool_path());
    if (!runner_path().empty())
        argv.insert(argv.begin(), runner_path());
    argv.insert(argv.begin(), options.wrapper.begin(), options.wrapper.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return start_program(argv[0], argv, options);
}

RunResult Tool::run(const std::vector<std::string> &args, RunOptions options)
{
    RunResult r = finish_program(start(args, options));
    // A run that printed nothing at all, not even the banner, never
    // reached the tool, and so changed nothing: Wine's fault, run again.
    // (A row of a table is run again from its fixture, for more faults
    // than this one: see run_scenario.)
    if (on_windows() && r.status != 0 && r.out.empty() && r.err.empty()) {
        std::cerr << "retried under Wine, whose own fault it was: status " << r.status
                  << ", nothing printed\n";
        // Tried again once, and the second result stands whatever it is. start() took its own copy
        // of `options`, so both runs get the same.
        r = finish_program(start(args, options));
    }
    return r;
}

// GoogleTest finds this by the type of its argument and shows the label in place of the object's
// raw bytes.
void PrintTo(const Scenario &s, std::ostream *os) { *os << s.label; }

// Sets what nearly any row needs; the caller fills in the expected status, output and files on the
// result.
Scenario scenario(std::string label, std::function<void(const std::string &dir)> setup,
                  std::vector<std::string> args)
{
    Scenario s;
    s.label = std::move(label);
    s.setup = std::move(setup);
    s.args = std::move(args);
    return s;
}

// `why` is the message shown when the row is skipped on Windows. It must not be empty, since
// run_scenario() takes an empty one as no restriction.
Scenario posix_scenario(const std::string &why, std::string label,
                        std::function<void(const std::string &dir)> setup, std::string input)
{
    Scenario s = scenario(std::move(label), std::move(setup), {std::move(input)});
    s.posix_only = why;
    return s;
}

// `text` with each "<dir>" put back as the test folder the tool sees.
static std::string in_dir(std::string text, const std::string &dir)
{
    static const std::string mark = "<dir>";
    const std::string seen = seen_path(dir);
    // Each search starts after the text just put in, so a folder whose own path held the mark
    // could not make this loop forever. What follows the mark is left as the row wrote it, slashes
    // included.
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + seen.size()))
        text.replace(at, mark.size(), seen);
    return text;
}

// The skips below return from this function and not from the test that called it, so a caller
// should have nothing left to do after it.
void Tool::run_scenario(const Scenario &s)
{
    SCOPED_TRACE(s.label);
    if (!s.posix_only.empty() && on_windows())
        GTEST_SKIP() << s.posix_only;
    if (!s.windows_only.empty() && !on_windows())
        GTEST_SKIP() << s.windows_only;
    if (s.needs_root && geteuid() != 0)
        GTEST_SKIP() << "needs root";
    RunOptions options = s.options;
    if (s.probe) {
        const std::string why_not = s.probe(options);
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
    }
    const std::string small = at("small");
    if (s.tmpfs != nullptr) {
        mkdir(small.c_str(), 0777);
        // Mounting takes root's rights as a rule, so a refusal skips the row and does not fail it.
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, s.tmpfs) != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    std::vector<std::string> args;
    for (const std::string &arg : s.args)
        args.push_back(in_dir(arg, dir));
    const std::string out = lines(in_dir(s.out, dir));
    // The placeholders are filled in before the line ends are changed. The banner, where the row
    // expects one, comes first on the error stream.
    const std::string err = lines((s.banner ? BANNER : "") + in_dir(s.err, dir));
    std::map<std::string, Bytes> after;
    RunResult r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            // From the row's fixture anew: the first run may have written.
            std::cerr << "retried under Wine, whose own fault it was: status " << r.status
                      << (r.out.empty() && r.err.empty() ? ", nothing printed" : ", all printed")
                      << "\n";
            fresh_folder();
        }
        if (s.setup)
            s.setup(dir);
        // Taken after the setup and before the run, so that what the row does not list in `made`
        // or `gone` must come out unchanged. A file that is overwritten belongs in `made` with its
        // new bytes.
        after = snapshot(dir);
        for (const auto &file : s.made)
            after[file.first] = file.second;
        for (const std::string &name : s.gone)
            after.erase(name);
        if (s.by_helper) {
            r = run_helper(args);
        } else {
            Started tool = start(args, options);
            // Acts while the tool is running, between its start and the wait for its end. Rows run
            // by the helper have no such step.
            if (s.during)
                s.during(dir, tool);
            r = finish_program(tool);
        }
        if (!wine_failed(r, s.status, out, err))
            break;
    }
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    // Compares names and contents through the whole tree, so a temporary file left behind fails
    // the row as well.
    EXPECT_EQ(snapshot(dir), after);
    if (s.check)
        s.check(dir);
    if (s.cleanup)
        s.cleanup(dir);
    // Detached even if something still holds it open, so that TearDown() can remove the folder
    // under it.
    if (s.tmpfs != nullptr)
        umount2(small.c_str(), MNT_DETACH);
}

// Needs a runner to be set, since it is the program started here; the helper is its first
// argument.
RunResult Tool::run_helper(const std::vector<std::string> &args)
{
    RunOptions options;
    options.cwd = dir;
    std::vector<std::string> argv = {runner_path(), helper_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv[0], argv, options);
}

Started Tool::start_on_console(const std::string &program, const std::vector<std::string> &args,
                               RunOptions options)
{
    if (options.cwd.empty())
        options.cwd = dir;
    // script(1) runs the command with the user's $SHELL, and a shell
    // that stays to wait for Wine would take the Ctrl-C itself.
    std::string command = "exec " + shell_quoted(runner_path()) + " " + shell_quoted(program);
    for (const std::string &arg : args)
        command += " " + shell_quoted(arg);
    // script(1) gives the command a terminal of its own. -e passes on the command's exit status,
    // and the log goes to /dev/null because the same text comes out on standard output.
    return start_program("/usr/bin/script", {"script", "-qec", command, "/dev/null"}, options);
}

// How many times the transcript so far holds the question.
static std::size_t questions_in(int transcript)
{
    std::string raw;
    char buf[4096];
    ssize_t n;
    // pread() leaves the file's position alone, so reading the transcript from the start at each
    // look does not disturb the reading done elsewhere. It needs a file that can seek, not a pipe.
    for (off_t at = 0; (n = pread(transcript, buf, sizeof buf, at)) > 0; at += n)
        raw.append(buf, static_cast<std::size_t>(n));
    // Counted in the text as shown, because escape sequences may lie in the middle of the
    // question.
    const std::string text = console_text(raw);
    static const std::string question = "Press Enter to close this window.";
    std::size_t count = 0;
    for (std::size_t at = text.find(question); at != std::string::npos;
         at = text.find(question, at + question.size()))
        ++count;
    return count;
}

RunResult finish_on_console(const Started &run, std::FILE *keys)
{
    // The console may be gone by the time Enter is typed.
    void (*old_handler)(int) = signal(SIGPIPE, SIG_IGN);
    std::size_t answered = 0;
    siginfo_t ended;
    // waitid() leaves this at 0 while the process still runs, which is what keeps the loop going.
    ended.si_pid = 0;
    // Looks at the run without reaping it, which finish_program does.
    while (waitid(P_PID, run.pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0) {
        // One Enter for each question, however often the same one is seen in the transcript.
        // Without `keys` nothing is typed and the loop only waits.
        if (keys != nullptr && questions_in(run.out_fd) > answered) {
            ++answered;
            // A terminal's Enter key sends a carriage return; the flush after it is needed, as the
            // byte would otherwise wait in the stream's buffer.
            std::fputc('\r', keys);
            std::fflush(keys);
        }
        usleep(20000);
    }
    const RunResult r = finish_program(run);
    signal(SIGPIPE, old_handler);
    return r;
}

// Makes a label fit for a GoogleTest name, of letters, digits and underscores: "taller than 1024
// rows" becomes taller_than_1024_rows. Apostrophes vanish without a gap. Labels that differ in
// punctuation alone would give the same name twice.
std::string case_name(const std::string &label)
{
    std::string name;
    bool apart = false;
    for (char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            // The underscore waits for the next letter or digit, so none comes first, last or
            // twice in a row.
            if (apart && !name.empty())
                name += '_';
            name += c;
            apart = false;
        } else if (c != '\'') {
            apart = true;
        }
    }
    return name;
}

// Maps each path below `dir`, relative to it, to its contents. Folders get an entry of their own
// ending in "/", so an empty one counts too.
std::map<std::string, Bytes> snapshot(const std::string &dir)
{
    std::map<std::string, Bytes> files;
    for (const std::string &name : list_dir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat() and not stat(): a link is recorded as a link with its target, and is not
        // followed.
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
            // readlink() adds no terminating zero, so its count sets the length; a failure gives
            // an empty target.
            files[name] = text_bytes("-> " + std::string(target, n > 0 ? n : 0));
        } else {
            // A FIFO must not be opened here, as reading it could block the test.
            files[name] = text_bytes("<special>");
        }
    }
    return files;
}

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : snapshot(dir))
        if (entry.first.back() != '/')
            names.push_back(entry.first);
    return names;
}

// Opening a FIFO for writing blocks until a reader has it open. The stream is returned open, so
// the reader sees no end of file until the caller closes it; null means it could not be opened.
std::FILE *feed_fifo(const std::string &path, const Bytes &bytes)
{
    std::FILE *feed = std::fopen(path.c_str(), "wb");
    if (feed != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), feed);
        std::fflush(feed);
    }
    return feed;
}

// Holds the tool in the middle of its input: the first 781 bytes go in, `meanwhile` runs once the
// temporary file is there, and then the rest follows. `grp` must have at least 781 bytes.
void feed_in_two(const std::string &dir, const std::string &fifo, const Bytes &grp,
                 const std::function<void()> &meanwhile)
{
    std::FILE *feed = feed_fifo(dir + "/" + fifo, Bytes(grp.begin(), grp.begin() + 781));
    ASSERT_NE(feed, nullptr);
    EXPECT_TRUE(temp_file_appears(dir)) << "the run never made its temporary file";
    meanwhile();
    std::fwrite(grp.data() + 781, 1, grp.size() - 781, feed);
    // Closing gives the tool its end of file, without which it could wait for more.
    std::fclose(feed);
}

bool folder_comes_to(const std::string &dir,
                     const std::function<bool(const std::vector<std::string> &)> &holds)
{
    // Looks first and sleeps after, so a folder already as wanted costs no wait. 500 looks 10 ms
    // apart give up after about five seconds.
    for (int tries = 0; tries < 500; ++tries) {
        if (holds(list_dir(dir)))
            return true;
        usleep(10000);
    }
    return false;
}

bool temp_file_appears(const std::string &dir)
{
    return folder_comes_to(dir, [](const std::vector<std::string> &names) {
        return std::any_of(names.begin(), names.end(), [](const std::string &name) {
            return name.compare(0, 9, ".tolvane-") == 0;
        });
    });
}

// Waits for exactly `count` entries, folders included; a number passed between two looks is
// missed.
bool wait_for_entries(const std::string &dir, std::size_t count)
{
    return folder_comes_to(
        dir, [count](const std::vector<std::string> &names) { return names.size() == count; });
}

void put(const std::string &path, const Bytes &bytes) { write_file(path, bytes); }

Bytes good_grp() { return make_grp(5, 3, test_palette(), test_pixels(5, 3)); }

// The colours a picture should show, by looking each index up in the palette; an index must have
// an entry there.
std::vector<std::uint32_t> colours_of(const Bytes &indices, const Bytes &palette)
{
    const std::vector<std::uint32_t> entries = palette_entries(palette);
    std::vector<std::uint32_t> colours;
    for (unsigned char i : indices)
        colours.push_back(entries[i]);
    return colours;
}

Bytes palette_with(std::vector<std::uint32_t> entries)
{
    // Missing entries become black and any past 256 are dropped, so the result is always 768
    // bytes, red first: 0x123456 gives 12 34 56.
    entries.resize(256, 0);
    Bytes rgb;
    for (std::uint32_t c : entries) {
        rgb.push_back(static_cast<unsigned char>(c >> 16));
        rgb.push_back(static_cast<unsigned char>(c >> 8));
        rgb.push_back(static_cast<unsigned char>(c));
    }
    return rgb;
}

std::vector<Conversion> conversions()
{
    const Bytes pic = test_pixels(5, 3);
    const std::string long_folder(120, 'f');
    // 120 + 1 + 100 + 4 characters make the 225 of the label. Folder and file name each stay below
    // 255, the usual limit for one name.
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
    // 1001 x 1200 is 1201200 pixels, so 700001 of them leave 501199 missing. The cut falls 302
    // pixels into row 699, which is itself only partly there.
    cases.push_back({"several blocks, cut short", "LCUT.GRP", "LCUT.BMP", 1001, 1200,
                     Bytes(large.begin(), large.begin() + 700001), 0,
                     warning("LCUT.GRP", "pixel data ends early: 501199 of 1201200 pixel bytes "
                                         "are missing and are written as palette index 0")});
    // Every padding remainder, and rows of 4 that need none.
    for (std::int32_t width = 1; width <= 8; ++width)
        cases.push_back({"padding, width " + std::to_string(width),
                         "W" + std::to_string(width) + ".GRP",
                         "W" + std::to_string(width) + ".BMP", width, 3,
                         test_pixels(width, 3), 0, ""});
    return cases;
}

void PrintTo(const Conversion &c, std::ostream *os) { *os << c.label; }
