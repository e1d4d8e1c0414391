// e2e_faults_test.cpp - runs in a hostile setting, and what must hold.
#include "e2e.h"

#include <cstdio>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A run in a hostile setting (closed streams, broken pipes, broken links,
// another user's file, exhausted limits, a name the folder cannot hold or
// one full of control bytes), with its label, what the folder holds before
// the run and the input the run is given; the rest is set by name, and what
// is left as it is expects status 0, the banner alone and no file made.
Scenario fault(std::string label, std::function<void(const std::string &dir)> setup,
               std::string input)
{
    return posix_scenario("closed descriptors, pipes, links, owners and limits", std::move(label),
                          std::move(setup), std::move(input));
}

// Each case starts with a whole new Scenario from fault() or output_refused() assigned to `c`, so
// no option or expectation set for one case leaks into the next; push_back then stores a copy.
std::vector<Scenario> faults()
{
    const Bytes grp = good_grp();
    const Bytes bmp = expected_bmp(5, 3, test_palette(), test_pixels(5, 3));
    const Bytes pixels = test_pixels(5, 3);
    // Seven of the fifteen pixels: the first row of five and two of the second.
    const Bytes cut_pixels(pixels.begin(), pixels.begin() + 7);
    const Bytes cut = make_grp(5, 3, test_palette(), cut_pixels);
    const Bytes cut_bmp = expected_bmp(5, 3, test_palette(), cut_pixels);
    const Bytes old_bmp = text_bytes("an older BMP that must survive");
    const std::string done = names_lines("PIC.GRP", "PIC.BMP") + "Convert done.\n";
    const std::string refused = "PIC.BMP" + std::string(CANNOT_OPEN_SJIS);
    // 255 bytes is the longest name that common Linux file systems take, so the input itself can
    // be made, but with ".BMP" added the output's name comes to 259.
    const std::string long_name(255, 'n');
    const std::string odd_name = "A\nB\x1b[2J\t\x7f";
    // The setups capture by value because they run after faults() has returned; a reference to one
    // of its locals would dangle by then.
    const auto pic = [grp](const std::string &d) { put(d + "/PIC.GRP", grp); };
    // `to` is resolved from the folder the link lies in, so "store/new.bmp" means a file below the
    // run's folder. With a null `folder` nothing is made for the link to lead into, and `mode`
    // goes unused.
    const auto pic_and_link = [grp](const char *to, const char *folder, mode_t mode) {
        return [grp, to, folder, mode](const std::string &d) {
            put(d + "/PIC.GRP", grp);
            if (folder != nullptr)
                mkdir((d + "/" + folder).c_str(), mode);
            // A failed ASSERT_EQ returns from the function it stands in, so this lambda has to
            // return void, and a failure here ends only the setup.
            ASSERT_EQ(symlink(to, (d + "/PIC.BMP").c_str()), 0);
        };
    };
    const auto fifo = [](const std::string &d) { mkfifo((d + "/PIPE.GRP").c_str(), 0666); };
    const auto with_pic_old = [grp, old_bmp](const std::string &d) {
        put(d + "/PIC.GRP", grp);
        put(d + "/PIC.BMP", old_bmp);
    };
    // A run of PIC.GRP that cannot open PIC.BMP, and so writes nothing.
    const auto output_refused = [refused](const char *label,
                                          std::function<void(const std::string &dir)> setup) {
        Scenario f = fault(label, std::move(setup), "PIC.GRP");
        f.status = 1;
        // The refusal is expected on standard output, not among the messages in `err`, which keeps
        // its default.
        f.out = refused;
        return f;
    };

    RunOptions out_err_closed, in_err_closed, all_closed, head_gone, piped, nobody, four_files,
        three_files;
    // A newly opened file takes the lowest free number, so with these closed the program's own
    // files could land on 1 or 2, and a message written there would end up inside a picture. Hence
    // these cases compare the whole BMP.
    out_err_closed.closed_fds = {1, 2};
    in_err_closed.closed_fds = {0, 2};
    all_closed.closed_fds = {0, 1, 2};
    head_gone.pipe_reader_gone = true;
    piped.messages_to_pipe = true;
    nobody.unprivileged = true;
    // The limit is one more than the highest number allowed: 4 permits 0 to 3, so beside the three
    // standard streams one descriptor can be open at a time.
    four_files.open_files_limit = 4;
    three_files.open_files_limit = 3;

    std::vector<Scenario> cases;
    Scenario c;

    c = fault("standard output and error closed (>&- 2>&-)", pic, "PIC.GRP");
    c.options = out_err_closed;
    c.banner = false;
    c.made = {{"PIC.BMP", bmp}};
    cases.push_back(c);

    c = fault("standard input and error closed (<&- 2>&-)", pic, "PIC.GRP");
    c.options = in_err_closed;
    c.banner = false;
    c.made = {{"PIC.BMP", bmp}};
    cases.push_back(c);

    c = fault("all three standard streams closed", pic, "PIC.GRP");
    c.options = all_closed;
    c.banner = false;
    c.made = {{"PIC.BMP", bmp}};
    cases.push_back(c);

    c = fault("short input, messages into a pipe whose reader has quit (2>&1 | head)",
              [cut](const std::string &d) { put(d + "/CUT.GRP", cut); }, "CUT.GRP");
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. The
    // status stays at 0 here, so the run has to outlive its lost messages and still write the
    // picture.
    c.options = head_gone;
    c.banner = false;  // the messages go into the pipe
    c.made = {{"CUT.BMP", cut_bmp}};
    cases.push_back(c);

    c = fault("FIFO input, the reader of the messages goes away mid-run", fifo, "PIPE.GRP");
    c.options = piped;
    c.banner = false;  // the messages go into the pipe
    c.during = [cut](const std::string &d, Started &run) {
        feed_in_two(d, "PIPE.GRP", cut, [&run] {
            close(run.pipe_fd);
            // The number is given up along with the descriptor, since a later open may reuse it
            // and a second close would then hit an unrelated file.
            run.pipe_fd = -1;
        });
    };
    c.made = {{"PIPE.BMP", cut_bmp}};
    cases.push_back(c);

    c = fault("output a dangling link: the file it names is made",
              pic_and_link("store/new.bmp", "store", 0777), "PIC.GRP");
    // The messages name the link, PIC.BMP, while the bytes are expected in the file it points to.
    c.err = done;
    c.made = {{"store/new.bmp", bmp}};
    cases.push_back(c);

    c = output_refused("output a dangling link into a missing folder",
                       pic_and_link("gone/new.bmp", nullptr, 0));
    cases.push_back(c);

    c = output_refused("output a dangling link into a folder that does not allow writing",
                       pic_and_link("ro/new.bmp", "ro", 0555));
    // Root is not held back by permission bits, so the 0555 folder refuses the new file only to an
    // unprivileged run.
    c.options = nobody;
    cases.push_back(c);

    c = output_refused("output a link to itself", pic_and_link("PIC.BMP", nullptr, 0));
    cases.push_back(c);

    c = output_refused("output a loop of two links", [grp](const std::string &d) {
        put(d + "/PIC.GRP", grp);
        ASSERT_EQ(symlink("LOOP.BMP", (d + "/PIC.BMP").c_str()), 0);
        ASSERT_EQ(symlink("PIC.BMP", (d + "/LOOP.BMP").c_str()), 0);
    });
    cases.push_back(c);

    c = output_refused("output a link into a folder that cannot be searched",
                       [grp, old_bmp](const std::string &d) {
                           put(d + "/PIC.GRP", grp);
                           mkdir((d + "/locked").c_str(), 0777);
                           put(d + "/locked/real.bmp", old_bmp);
                           // The mode is taken away last, once real.bmp is inside: without root,
                           // nothing could be put into the folder afterwards. The link can still
                           // be made, as symlink does not look at its target.
                           chmod((d + "/locked").c_str(), 0);
                           ASSERT_EQ(symlink("locked/real.bmp", (d + "/PIC.BMP").c_str()), 0);
                       });
    c.options = nobody;
    cases.push_back(c);

    // The old file differs, and is kept as it is, bits and all: only the
    // new file, written by root, must not take them.
    c = fault("another user's setuid and setgid output replaced as root",
              [with_pic_old](const std::string &d) {
                  with_pic_old(d);
                  ASSERT_EQ(chown((d + "/PIC.BMP").c_str(), 65534, 65534), 0);
                  // The mode has to follow the chown, because Linux clears the setuid and setgid
                  // bits of an executable file when its owner changes, even for root.
                  chmod((d + "/PIC.BMP").c_str(), 06755);
              },
              "PIC.GRP");
    c.err = names_lines("PIC.GRP", "PIC.BMP") +
            warning("PIC.BMP", "it differs from the picture in PIC.GRP; it is kept as "
                               "PIC.BMP.~1~") +
            "Convert done.\n";
    c.made = {{"PIC.BMP", bmp}, {"PIC.BMP.~1~", old_bmp}};
    c.check = [](const std::string &d) {
        struct stat st;
        ASSERT_EQ(stat((d + "/PIC.BMP").c_str(), &st), 0);
        // The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky
        // bits: 06755 has to come back as 0755, with the old owner and group kept.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        ASSERT_EQ(stat((d + "/PIC.BMP.~1~").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 06755u);
        EXPECT_EQ(st.st_uid, 65534u);
    };
    c.needs_root = true;
    cases.push_back(c);

    c = fault("no inode left for the temporary file",
              [grp](const std::string &d) { put(d + "/small/PIC.GRP", grp); }, "small/PIC.GRP");
    c.status = 3;
    c.err = "tolvane: small/PIC.BMP: cannot create the output: No space left on device\n";
    // A tmpfs spends one inode on its root folder and PIC.GRP takes the second, so creating any
    // further file fails with ENOSPC although bytes are left in the 1 MB.
    c.tmpfs = "size=1m,nr_inodes=2";
    cases.push_back(c);

    c = fault("no descriptor left for the temporary file", with_pic_old, "PIC.GRP");
    c.options = four_files;
    c.status = 3;
    c.err = "tolvane: PIC.BMP: cannot create the output: Too many open files\n";
    cases.push_back(c);

    c = fault("output name longer than the folder allows",
              [grp, long_name](const std::string &d) { put(d + "/" + long_name, grp); },
              long_name);
    c.status = 3;
    c.err = "tolvane: " + long_name + ".BMP: cannot create the output: File name too long\n";
    cases.push_back(c);

    c = fault("control characters in the name",
              [grp, odd_name](const std::string &d) { put(d + "/" + odd_name + ".GRP", grp); },
              odd_name + ".GRP");
    // The doubled backslashes stand for literal ones: the messages must show the control bytes as
    // visible escapes, while the file made below carries the raw bytes in its name.
    c.err = names_lines("A\\nB\\x1b[2J\\t\\x7f.GRP", "A\\nB\\x1b[2J\\t\\x7f.BMP") +
            "Convert done.\n";
    c.made = {{odd_name + ".BMP", bmp}};
    cases.push_back(c);

#if !defined(TOLVANE_SANITIZED)
    // The sanitizers' build loads shared libraries, which takes a descriptor
    // more than the three that this limit leaves.
    c = fault("no descriptor left for the input", pic, "PIC.GRP");
    c.options = three_files;
    c.status = 3;
    c.err = "tolvane: PIC.GRP: cannot read: Too many open files\n";
    cases.push_back(c);
#endif
    return cases;
}

class Faults : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Faults, HoldsUnderEachFault) { run_scenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tool, Faults, ::testing::ValuesIn(faults()), ByLabel());

// Searches by bisection for the smallest address space in which the run succeeds, then checks both
// sides of that edge: at it, the picture keeps the template's indices; one page below, the run
// refuses and leaves the template untouched.
TEST_F(Tool, RefusesWhenTheTemplatesRowsFindNoMemoryRatherThanLosingThem)
{
    POSIX_ONLY("address-space limits");
#if defined(TOLVANE_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve more address space than these limits";
#endif
    // One colour at 7 and 200; the template has 200 everywhere, and so
    // has the picture's colour: only the template's rows keep it at 200.
    const std::int32_t width = 4096;
    const std::int32_t height = 64;
    Bytes palette = test_palette();
    // Copies the three bytes of entry 7 (offsets 21 to 23) over entry 200 (from offset 600), which
    // makes the two indices indistinguishable by colour.
    std::copy(palette.begin() + 3 * 7, palette.begin() + 3 * 8, palette.begin() + 3 * 200);
    const Bytes pixels(static_cast<std::size_t>(width) * height, 200);
    const Bytes grp = make_grp(width, height, palette, pixels);
    BmpFields f;
    f.width = width;
    f.height = height;
    // At 24 bits the BMP holds colours and no indices, so the choice between 7 and 200 is left to
    // the conversion.
    f.bits = 24;
    f.pixels = pack_colours(colours_of(pixels, palette), width, height, 24);
    const Bytes bmp = make_bmp(f);
    const auto run_under = [&](long long limit) {
        // Both files are written afresh for each run, since a run that converts replaces P.GRP,
        // the template the next one depends on.
        put(at("P.GRP"), grp);
        put(at("P.BMP"), bmp);
        RunOptions options;
        options.memory_limit = limit;
        return run({"P.BMP"}, options);
    };
    // The least address space in which the run converts, to a page: the
    // buffer for the template's rows is the last it takes.
    long long fails = 1 << 20;
    long long converts = 1ll << 30;
    ASSERT_NE(run_under(fails).status, 0);
    ASSERT_EQ(run_under(converts).status, 0);
    // Throughout, a run at `fails` fails and one at `converts` succeeds. Both stay multiples of
    // 4096, so while they are two or more pages apart the rounded middle lies strictly between
    // them, and the loop ends with them exactly one page apart. The first middle is 537395200;
    // about 18 runs close the gap.
    while (converts - fails > 4096) {
        const long long mid = (fails + converts) / 2 / 4096 * 4096;
        (run_under(mid).status == 0 ? converts : fails) = mid;
    }
    // The last probe may have been a failing one, so the run is repeated at the limit that works
    // before its P.GRP is read.
    EXPECT_EQ(run_under(converts).status, 0);
    EXPECT_EQ(read_file(at("P.GRP")), grp) << "converted without the template's rows";
    const RunResult r = run_under(fails);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, BANNER + names_lines("P.BMP", "P.GRP") +
                         "tolvane: P.BMP: not enough memory to read the rows of the GRP it "
                         "replaces" + unchanged("P.GRP") + "\n");
    EXPECT_EQ(read_file(at("P.GRP")), grp);
}


}  // namespace
