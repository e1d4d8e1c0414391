// e2e_template_test.cpp - the way back off its tested paths: what stands in
// the template's place, the limits met while opening it, and the signals
// that end a long run. Each row checks the status, both streams and every
// file of the folder.
#include "e2e.h"

#include <csignal>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TemplateCase {
    std::string label;
    std::function<void(const std::string &dir)> setup;
    std::string input;
    RunOptions options;
    int signal = 0;  // sent once the run has made its temporary file
    int status = 0;
    std::string out;
    std::string err;  // after the banner
    std::map<std::string, Bytes> made;  // files new or changed, as snapshot shows them
};

void PrintTo(const TemplateCase &c, std::ostream *os) { *os << c.label; }

TemplateCase row(std::string label, std::function<void(const std::string &dir)> setup,
                 std::string input)
{
    TemplateCase c;
    c.label = std::move(label);
    c.setup = std::move(setup);
    c.input = std::move(input);
    return c;
}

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

std::vector<TemplateCase> cases()
{
    const Bytes bmp = make_bmp(test_bmp_fields());
    const Bytes own = make_grp(5, 3, test_palette(), test_pixels(5, 3));
    const std::string beside =
        "p.grp is not a GRP picture: its palette and bytes are not used, and p.GRP is written "
        "beside it";
    const std::string done = names_lines("p.BMP", "p.GRP") + warning("p.BMP", beside) +
                             "Convert done.\n";
    // A run that hung on the FIFO would never end: timeout ends it, and
    // its status tells.
    RunOptions bounded;
    bounded.wrapper = {"/usr/bin/timeout", "-s", "KILL", "20"};
    std::vector<TemplateCase> rows;

    TemplateCase fifo = row("a FIFO in another letter case",
                            [bmp](const std::string &d) {
                                put(d + "/p.BMP", bmp);
                                ASSERT_EQ(mkfifo((d + "/p.grp").c_str(), 0666), 0);
                            },
                            "p.BMP");
    fifo.options = bounded;
    fifo.err = done;
    fifo.made = {{"p.GRP", own}};
    rows.push_back(fifo);

    TemplateCase fifo_link = row("a link to a FIFO in another letter case",
                                 [bmp](const std::string &d) {
                                     put(d + "/p.BMP", bmp);
                                     ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0666), 0);
                                     ASSERT_EQ(symlink("fifo", (d + "/p.grp").c_str()), 0);
                                 },
                                 "p.BMP");
    fifo_link.options = bounded;
    fifo_link.err = done;
    fifo_link.made = {{"p.GRP", own}};
    rows.push_back(fifo_link);

    TemplateCase folder = row("a folder in another letter case",
                              [bmp](const std::string &d) {
                                  put(d + "/p.BMP", bmp);
                                  ASSERT_EQ(mkdir((d + "/p.grp").c_str(), 0777), 0);
                              },
                              "p.BMP");
    folder.err = done;
    folder.made = {{"p.GRP", own}};
    rows.push_back(folder);

    TemplateCase not_grp = row("a file in another letter case that is no GRP",
                               [bmp](const std::string &d) {
                                   put(d + "/p.BMP", bmp);
                                   put(d + "/p.grp", text_bytes("not a GRP"));
                               },
                               "p.BMP");
    not_grp.err = done;
    not_grp.made = {{"p.GRP", own}};
    rows.push_back(not_grp);

    // Standard input, output and error, the BMP and the temporary file
    // take the five descriptors.
    TemplateCase descriptors = row("no descriptor left for the template",
                                   [bmp](const std::string &d) {
                                       put(d + "/P.BMP", bmp);
                                       put(d + "/P.GRP", good_grp());
                                   },
                                   "P.BMP");
    descriptors.options.open_files_limit = 5;
    descriptors.status = 3;
    descriptors.err = "tolvane: P.GRP: cannot read: Too many open files\n";
    rows.push_back(descriptors);

    TemplateCase loop = row("a loop of links in another letter case",
                            [bmp](const std::string &d) {
                                put(d + "/p.BMP", bmp);
                                ASSERT_EQ(symlink("p.grp", (d + "/p.grp").c_str()), 0);
                            },
                            "p.BMP");
    loop.err = done;
    loop.made = {{"p.GRP", own}};
    rows.push_back(loop);

    const std::pair<const char *, int> signals[] = {
        {"SIGALRM", SIGALRM},     {"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},
        {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},   {"SIGXCPU", SIGXCPU},
        {"SIGPOLL", SIGPOLL},     {"SIGPWR", SIGPWR},     {"SIGSTKFLT", SIGSTKFLT},
        {"SIGABRT", SIGABRT},     {"SIGSYS", SIGSYS},     {"SIGTRAP", SIGTRAP},
        {"SIGRTMIN", SIGRTMIN},   {"SIGRTMAX", SIGRTMAX}};
    const std::string long_run_says =
        names_lines("P.BMP", "P.GRP") +
        warning("P.BMP", "the picture is 65535 x 65535; P.GRP was 5 x 3: the GRP takes the new "
                         "size");
    for (const auto &s : signals) {
        TemplateCase sent = row(std::string(s.first) + " in the middle of a long run",
                                put_long_run, "P.BMP");
        sent.signal = s.second;
        sent.status = 1000 + s.second;
        sent.err = long_run_says;
        rows.push_back(sent);
    }
    TemplateCase cpu = row("a CPU-time limit reached in the middle of a long run", put_long_run,
                           "P.BMP");
    cpu.options.cpu_time_limit = 1;
    cpu.status = 1000 + SIGXCPU;
    cpu.err = long_run_says;
    rows.push_back(cpu);
    return rows;
}

class TemplateRun : public Tool, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(TemplateRun, LeavesEveryOtherFileAsItWas)
{
    POSIX_ONLY("FIFOs, letter case, descriptor limits and signals");
    const TemplateCase &c = GetParam();
    c.setup(dir);
    std::map<std::string, Bytes> after = snapshot(dir);
    for (const auto &file : c.made)
        after[file.first] = file.second;

    const Started tool = start({c.input}, c.options);
    if (c.signal != 0) {
        EXPECT_TRUE(temp_file_appears(dir)) << "the run never made its temporary file";
        // Time for the run to report the names, which it does at once.
        usleep(200000);
        kill(tool.pid, c.signal);
    }
    const RunResult r = finish_program(tool);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, BANNER + c.err);
    EXPECT_EQ(snapshot(dir), after);
    unlink(long_run_picture(dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(Template, TemplateRun, ::testing::ValuesIn(cases()), ByLabel());

}  // namespace
