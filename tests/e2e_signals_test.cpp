// e2e_signals_test.cpp - the signals a run meets: ignored from the start and
// sent mid-run, sent the moment the temporary file is made, sent in the
// middle of a long run, a CPU-time limit reached, and an interruption from
// the keyboard (a Ctrl-C on the console, on Windows). Each ends the run with
// nothing of it left behind, or lets it go on to its end.
#include "e2e.h"

#include <csignal>
#include <cstdio>
#include <sstream>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the picture of a long run lies: beside the test folder, whose
// every file the test reads, and linked from it as P.BMP.
std::string long_run_picture(const std::string &dir)
{
    return dir + ".long.BMP";
}

// A 65535 x 65535 true colour BMP of black that takes seconds to read, as
// a file with a hole where its pixels are, so that it costs no disk. Its
// template's palette lacks black, so the run only counts the colours after
// the header and writes no more: the run lasts, and the disk stays empty.
void put_long_run(const std::string &dir)
{
    BmpFields f;
    f.width = 65535;
    f.height = 65535;
    f.bits = 24;
    const Bytes header = make_bmp(f);
    const std::string picture = long_run_picture(dir);
    put(picture, header);
    ASSERT_EQ(truncate(picture.c_str(), static_cast<off_t>(header.size() + 196608ull * 65535)),
              0);
    ASSERT_EQ(symlink(picture.c_str(), (dir + "/P.BMP").c_str()), 0);
    put(dir + "/P.GRP", make_grp(5, 3, Bytes(768, 0x11), test_pixels(5, 3), 0x3C));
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

// A run of `input` in a folder that `setup` fills, under a signal that the
// rest of the row sends; what is left as it is expects status 0, the banner
// alone and no file made.
Scenario signalled(std::string label, std::function<void(const std::string &dir)> setup,
                   std::string input)
{
    return posix_scenario("signals", std::move(label), std::move(setup), std::move(input));
}

std::vector<Scenario> signals()
{
    const Bytes grp = good_grp();
    const Bytes bmp = expected_bmp(5, 3, test_palette(), test_pixels(5, 3));
    const auto pic = [grp](const std::string &d) { put(d + "/PIC.GRP", grp); };
    const auto fifo = [](const std::string &d) { mkfifo((d + "/PIPE.GRP").c_str(), 0666); };
    std::vector<Scenario> rows;
    Scenario c;

    c = signalled("SIGHUP, SIGINT and SIGQUIT ignored from the start (nohup) and sent mid-run",
                  fifo, "PIPE.GRP");
    c.options.ignored_signals = {SIGHUP, SIGINT, SIGQUIT};
    c.during = [grp](const std::string &d, Started &run) {
        feed_in_two(d, "PIPE.GRP", grp, [&run] {
            for (int sig : {SIGHUP, SIGINT, SIGQUIT})
                kill(run.pid, sig);
        });
    };
    c.err = names_lines("PIPE.GRP", "PIPE.BMP") + "Convert done.\n";
    c.made = {{"PIPE.BMP", bmp}};
    rows.push_back(c);

    c = signalled("SIGTERM the moment the temporary file is made", pic, "PIC.GRP");
    // strace sends the signal as the call that makes the temporary file
    // is entered, so it is there to be taken before the run has guarded it.
    // Which call that is, strace is asked only when the row runs, not
    // while the table is made for every run of the tests.
    c.probe = [](RunOptions &options) -> std::string {
        const int temp_open = openat_of_temp_file();
        if (temp_open == 0)
            return "needs strace, to tell which openat makes the temporary file";
        options.wrapper = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                           "inject=openat:signal=SIGTERM:when=" + std::to_string(temp_open)};
        return "";
    };
    c.status = 1000 + SIGTERM;
    rows.push_back(c);

    const std::pair<const char *, int> mid_run[] = {
        {"SIGALRM", SIGALRM},     {"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},
        {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},   {"SIGXCPU", SIGXCPU},
        {"SIGPOLL", SIGPOLL},     {"SIGPWR", SIGPWR},     {"SIGSTKFLT", SIGSTKFLT},
        {"SIGABRT", SIGABRT},     {"SIGSYS", SIGSYS},     {"SIGTRAP", SIGTRAP},
        {"SIGRTMIN", SIGRTMIN},   {"SIGRTMAX", SIGRTMAX}};
    const std::string long_run_says =
        names_lines("P.BMP", "P.GRP") +
        warning("P.BMP", "the picture is 65535 x 65535; P.GRP was 5 x 3: the GRP takes the new "
                         "size");
    const auto remove_picture = [](const std::string &d) { unlink(long_run_picture(d).c_str()); };
    for (const auto &s : mid_run) {
        c = signalled(std::string(s.first) + " in the middle of a long run", put_long_run,
                      "P.BMP");
        const int sig = s.second;
        c.during = [sig](const std::string &d, Started &run) {
            EXPECT_TRUE(temp_file_appears(d)) << "the run never made its temporary file";
            // Time for the run to report the names, which it does at once.
            usleep(200000);
            kill(run.pid, sig);
        };
        c.status = 1000 + sig;
        c.err = long_run_says;
        c.cleanup = remove_picture;
        rows.push_back(c);
    }
    c = signalled("a CPU-time limit reached in the middle of a long run", put_long_run, "P.BMP");
    c.options.cpu_time_limit = 1;
    c.status = 1000 + SIGXCPU;
    c.err = long_run_says;
    c.cleanup = remove_picture;
    rows.push_back(c);
    return rows;
}

class Signals : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Signals, HoldsUnderEachSignal) { run_scenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tool, Signals, ::testing::ValuesIn(signals()), ByLabel());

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
    // Had it ended on the input's end instead, with a warning, alone in
    // its console, it would ask for Enter where the console had a window
    // shown: Enter is typed then, so that the row fails on the status
    // rather than hanging.
    const RunResult r = finish_on_console(tool, keys);
    if (keys != nullptr)
        std::fclose(keys);
    remove_tree(keys_dir);
    EXPECT_EQ(r.status, on_windows() ? 3 : 1000 + SIGINT);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"SLOW.GRP"});
}

}  // namespace
