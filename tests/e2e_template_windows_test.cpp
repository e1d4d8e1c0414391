// e2e_template_windows_test.cpp - the way back's template on Windows: runs
// of one way back at once, however they spell the output, a run stopped or
// killed in the moment of its replace, the backup such a run leaves (and
// what is no backup under its name), and an old GRP that another program
// holds open.
#include "e2e.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A GRP as a game holds it: lead bytes and bytes after the pixels of its
// own, which the way back keeps only when it finds the GRP as its template.
Bytes game_picture()
{
    return make_grp(5, 3, test_palette(), test_pixels(5, 3), 0x47) +
           text_bytes("what the game keeps after the pixels");
}

class WindowsTemplate : public Tool {
protected:
    const Bytes grp = game_picture();
    std::vector<int> unfinished;  // runs to kill should the test stop early
    std::string drive;            // a drive letter of Wine's, to remove
    std::string base = "PIC";     // the pictures' name, without its extension

    // PIC.GRP, and the PIC.BMP made from it, which is to go back onto it.
    void SetUp() override
    {
        Tool::SetUp();
        if (!on_windows())
            GTEST_SKIP() << "the replace and the share modes of Windows";
        make_file(base + ".GRP", grp);
        ASSERT_EQ(run({base + ".GRP"}).status, 0);
    }

    void TearDown() override
    {
        for (int pid : unfinished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!drive.empty())
            unlink(drive.c_str());
        Tool::TearDown();
    }

    Started start_run(const std::vector<std::string> &args)
    {
        const Started run = start(args);
        unfinished.push_back(run.pid);
        return run;
    }

    RunResult finish_run(const Started &run)
    {
        unfinished.erase(std::remove(unfinished.begin(), unfinished.end(), run.pid),
                         unfinished.end());
        return finish_program(run);
    }

    // A run that took PIC.GRP as its template and said nothing else, the
    // BMP and the GRP named as `folder` spells them (empty: as they are).
    void expect_done(const RunResult &r, const std::string &folder = "",
                     const std::string &warnings = "")
    {
        expect_done_as(r, folder + base + ".BMP", folder + base + ".GRP", warnings);
    }

    // The same, the BMP and the GRP named `bmp` and `grp`.
    void expect_done_as(const RunResult &r, const std::string &bmp, const std::string &grp,
                        const std::string &warnings = "")
    {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lines(BANNER + warnings + names_lines(bmp, grp) + "Convert done.\n"));
    }

    // The folder as the runs began, with no backup or temporary file.
    void expect_template_kept()
    {
        EXPECT_EQ(read_file(at(base + ".GRP")), grp);
        EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{base + ".BMP", base + ".GRP"}));
    }

    // Wine's own subst: a drive letter of the prefix that leads to the
    // test folder, the first of Y: down to D: that the prefix lacks, made
    // by the link that Wine reads as a drive and removed with the folder.
    std::string other_drive()
    {
        const char *prefix = std::getenv("WINEPREFIX");
        const char *home = std::getenv("HOME");
        const std::string devices =
            (prefix && *prefix ? std::string(prefix) : std::string(home ? home : "") + "/.wine") +
            "/dosdevices/";
        for (char letter = 'y'; letter >= 'd'; --letter) {
            const std::string link = devices + letter + ":";
            if (symlink(dir.c_str(), link.c_str()) == 0) {
                drive = link;
                return std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
            }
            if (errno != EEXIST)
                break;
        }
        ADD_FAILURE() << "no drive letter could be made in " << devices;
        return "";
    }

    // The short (8.3) name of the file `name` in the test folder, as
    // Windows gives it.
    std::string short_file_name(const std::string &name)
    {
        const RunResult r = run_helper({"short", seen_path(dir) + "\\" + name});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string path = r.out.substr(0, r.out.find('\n'));
        const std::string found = path.substr(path.find_last_of("\\/") + 1);
        EXPECT_NE(found, name) << "the file has no short name";
        return found;
    }

    // The test folder's short (8.3) name, as Windows gives it.
    std::string short_folder()
    {
        const RunResult r = run_helper({"short", seen_path(dir)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out, seen_path(dir) + "\n") << "the folder has no short name";
        return r.out.substr(0, r.out.find('\n'));
    }

    // Starts runs of the way back of `folder`PIC.BMP until one is stopped
    // (SIGSTOP) in the moment of its replace when PIC.GRP has no file: the
    // test watches the folder and stops the run as soon as the name is
    // missing, which needs no hook in the tool. A run not caught there must
    // end as done. Gives the stopped run, its pid -1 when none was caught.
    Started stopped_in_replace(const std::string &folder = "")
    {
        const std::string name = at(base + ".GRP");
        for (int tries = 0; tries < 20; ++tries) {
            const Started run = start_run({folder + base + ".BMP"});
            siginfo_t state;
            for (unsigned long looks = 0;; ++looks) {
                struct stat info;
                if (lstat(name.c_str(), &info) != 0) {
                    kill(run.pid, SIGSTOP);
                    waitid(P_PID, run.pid, &state, WSTOPPED | WEXITED | WNOWAIT);
                    if (state.si_code == CLD_STOPPED && !path_exists(name))
                        return run;
                    kill(run.pid, SIGCONT);
                    break;
                }
                state.si_pid = 0;
                if (looks % 256 == 0 &&
                    (waitid(P_PID, run.pid, &state, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                     state.si_pid != 0))
                    break;
            }
            expect_done(finish_run(run), folder);
            if (HasFailure())
                break;
        }
        ADD_FAILURE() << "no run was caught with PIC.GRP out of its name";
        return Started{-1, -1, -1, -1};
    }

    // Whether the run is still going after `seconds`: one that waits for
    // its turn is.
    static bool still_going(const Started &run, unsigned seconds)
    {
        sleep(seconds);
        siginfo_t state;
        state.si_pid = 0;
        return waitid(P_PID, run.pid, &state, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               state.si_pid == 0;
    }
};

// How many rounds the runs at one output make: two in CI; TOLVANE_ROUNDS
// asks for more.
int rounds()
{
    const char *asked = std::getenv("TOLVANE_ROUNDS");
    return asked && std::atoi(asked) > 0 ? std::atoi(asked) : 2;
}

// Each run finds the GRP whole, before or after another's replace, never
// the moment between; none names another letter case, which Windows takes
// for the same file; and no backup or temporary file stays.
TEST_F(WindowsTemplate, RunsOfOneWayBackAtOnceAllKeepTheTemplate)
{
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Started> runs;
        for (int i = 0; i < 20; ++i)
            runs.push_back(start({"PIC.BMP"}));
        for (const Started &started : runs)
            expect_done(finish_program(started));
        expect_template_kept();
    }
}

// Ways to spell the test folder, or the BMP's name in it, that Windows
// takes for one file: each gives the runs one turn with the plain
// drive-letter path. The BMP's short name comes back to the GRP of its
// long name ("LONG~AWA.BMP" to LongPictureName.GRP, whose own short name
// is LONG~QLW.GRP), and the GRP keeps its name on disk whichever spelling
// replaced it.
enum class Way { EXTENDED, DEVICE, SHORT_NAME, OTHER_DRIVE, LOWER_CASE, SHORT_FILE_NAME };

struct Spelling {
    const char *label;
    Way way;
};

void PrintTo(const Spelling &c, std::ostream *os) { *os << c.label; }

class WindowsSpellings : public WindowsTemplate, public ::testing::WithParamInterface<Spelling> {
protected:
    void SetUp() override
    {
        if (GetParam().way == Way::SHORT_FILE_NAME)
            base = "LongPictureName";
        WindowsTemplate::SetUp();
    }

    // The BMP as the row spells it.
    std::string spelled_bmp()
    {
        const std::string plain = seen_path(dir) + "\\";
        if (GetParam().way == Way::LOWER_CASE)
            return plain + "pic.bmp";
        if (GetParam().way == Way::SHORT_FILE_NAME)
            return plain + short_file_name(base + ".BMP");
        return spelled() + base + ".BMP";
    }

    // The GRP that a run of the BMP `bmp`, as the row spells it, names:
    // the BMP's name with the extension GRP, or for its short name the
    // long one's.
    std::string spelled_grp(const std::string &bmp)
    {
        if (GetParam().way == Way::SHORT_FILE_NAME)
            return seen_path(dir) + "\\" + base + ".GRP";
        return bmp.substr(0, bmp.size() - 3) + "GRP";
    }

    // The test folder as the row spells it, with a separator after it.
    std::string spelled()
    {
        switch (GetParam().way) {
        case Way::EXTENDED:
            return "\\\\?\\" + seen_path(dir) + "\\";
        case Way::DEVICE:
            return "\\\\.\\" + seen_path(dir) + "\\";
        case Way::SHORT_NAME:
            return short_folder() + "\\";
        case Way::OTHER_DRIVE:
            return other_drive() + "\\";
        case Way::LOWER_CASE:
        case Way::SHORT_FILE_NAME:
            break;
        }
        return "";
    }
};

// Ten runs of each spelling at once, in each round: every one of them
// finds the GRP whole, before or after another's replace.
TEST_P(WindowsSpellings, RunsSpellingOneOutputTwoWaysTakeTurns)
{
    const std::string plain = seen_path(dir) + "\\";
    const std::string bmp = spelled_bmp();
    const std::string grp = spelled_grp(bmp);
    ASSERT_FALSE(HasFailure());
    for (int round = 1; round <= rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Started> runs;
        for (int i = 0; i < 10; ++i) {
            runs.push_back(start_run({plain + base + ".BMP"}));
            runs.push_back(start_run({bmp}));
        }
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (i % 2 == 0)
                expect_done(finish_run(runs[i]), plain);
            else
                expect_done_as(finish_run(runs[i]), bmp, grp);
        expect_template_kept();
    }
}

// A run stopped while PIC.GRP is out of its name holds the turn: a run
// spelled another way waits for it rather than write a GRP without the
// template, and takes the stopped run's GRP once it is let go on. The
// stopped run names the folder in full: Wine gives a relative name the
// drive that reaches the folder most directly, the row's own.
TEST_P(WindowsSpellings, RunSpelledAnotherWayWaitsForAStoppedRun)
{
    const std::string plain = seen_path(dir) + "\\";
    const std::string bmp = spelled_bmp();
    const std::string grp = spelled_grp(bmp);
    ASSERT_FALSE(HasFailure());
    const Started stopped = stopped_in_replace(plain);
    ASSERT_GE(stopped.pid, 0);
    const std::vector<std::string> in_replace = sorted(list_dir(dir));
    const Started waiting = start_run({bmp});
    EXPECT_TRUE(still_going(waiting, 2));
    EXPECT_EQ(sorted(list_dir(dir)), in_replace);
    kill(stopped.pid, SIGCONT);
    expect_done(finish_run(stopped), plain);
    expect_done_as(finish_run(waiting), bmp, grp);
    expect_template_kept();
}

// A name that no file has and that holds "~" may be the short name of the
// file that a run holds out of its name in its replace: a run at such a
// name waits for that replace, and then makes its own file.
TEST_F(WindowsTemplate, RunAtANameThatCouldBeAShortOneWaitsForAReplace)
{
    make_file("NEW~1.BMP", read_file(at("PIC.BMP")));
    const std::string plain = seen_path(dir) + "\\";
    const Started stopped = stopped_in_replace(plain);
    ASSERT_GE(stopped.pid, 0);
    const std::vector<std::string> in_replace = sorted(list_dir(dir));
    const Started waiting = start_run({"NEW~1.BMP"});
    EXPECT_TRUE(still_going(waiting, 2));
    // It has not yet looked for its template: no temporary file of its own.
    EXPECT_EQ(sorted(list_dir(dir)), in_replace);
    kill(stopped.pid, SIGCONT);
    expect_done(finish_run(stopped), plain);
    const RunResult r = finish_run(waiting);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines(BANNER + names_lines("NEW~1.BMP", "NEW~1.GRP") +
                           no_template("NEW~1.BMP", "NEW~1.GRP") + "Convert done.\n"));
    EXPECT_EQ(read_file(at("PIC.GRP")), grp);
    EXPECT_EQ(sorted(list_dir(dir)),
              (std::vector<std::string>{"NEW~1.BMP", "NEW~1.GRP", "PIC.BMP", "PIC.GRP"}));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, WindowsSpellings,
    ::testing::Values(Spelling{"extended path", Way::EXTENDED},
                      Spelling{"device path", Way::DEVICE},
                      Spelling{"short name of the folder", Way::SHORT_NAME},
                      Spelling{"another drive letter", Way::OTHER_DRIVE},
                      Spelling{"the name in lower case", Way::LOWER_CASE},
                      Spelling{"short name of the file", Way::SHORT_FILE_NAME}),
    ByLabel());

// A run killed while PIC.GRP is out of its name leaves the old GRP as its
// backup: of two runs that waited for it, the one that takes the turn puts
// the backup back before it looks for its template, and says so; the other
// then takes that one's GRP. The killed run's temporary file stays, as
// after any kill that cannot be caught.
TEST_F(WindowsTemplate, KilledRunsBackupIsPutBackForTheRunsThatWaited)
{
    const Started killed = stopped_in_replace();
    ASSERT_GE(killed.pid, 0);
    EXPECT_TRUE(path_exists(at(".PIC.GRP.tolvane-old")));
    const std::string device = "\\\\.\\" + seen_path(dir) + "\\";
    const Started first = start_run({"PIC.BMP"});
    const Started second = start_run({device + "PIC.BMP"});
    EXPECT_TRUE(still_going(first, 1));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finish_run(killed).status, 1000 + SIGKILL);
    const RunResult a = finish_run(first);
    const RunResult b = finish_run(second);
    const std::string put_back =
        warning("PIC.GRP", "no file had this name; its backup .PIC.GRP.tolvane-old, left by a "
                           "run that ended while replacing it, is put back");
    const std::string device_put_back =
        warning(device + "PIC.GRP", "no file had this name; its backup " + device +
                                        ".PIC.GRP.tolvane-old, left by a run that ended while "
                                        "replacing it, is put back");
    // Whichever took the turn first.
    if (a.err.find("warning") != std::string::npos) {
        expect_done(a, "", put_back);
        expect_done(b, device);
    } else {
        expect_done(a);
        expect_done(b, device, device_put_back);
    }
    EXPECT_EQ(read_file(at("PIC.GRP")), grp);
    std::vector<std::string> left = sorted(list_dir(dir));
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].compare(0, 9, ".tolvane-"), 0) << left[0];
    EXPECT_EQ(std::vector<std::string>(left.begin() + 1, left.end()),
              (std::vector<std::string>{"PIC.BMP", "PIC.GRP"}));
}

// Another program puts a file under PIC.GRP while a run's replace has the
// old one out of its name: the new GRP cannot follow, nor the old one go
// back, and the old one stays as the backup, the only copy of it, named.
// The reasons are the system's text, as Wine words it.
TEST_F(WindowsTemplate, FailedRestoreKeepsTheBackup)
{
    const Started stopped = stopped_in_replace();
    ASSERT_GE(stopped.pid, 0);
    const Bytes newer = text_bytes("a file another program wrote");
    write_file(at("PIC.GRP"), newer);
    kill(stopped.pid, SIGCONT);
    const RunResult r = finish_run(stopped);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines(BANNER + names_lines("PIC.BMP", "PIC.GRP") +
                           "tolvane: PIC.GRP: cannot put back .PIC.GRP.tolvane-old: File "
                           "already exists\n"));
    EXPECT_EQ(read_file(at("PIC.GRP")), newer);
    EXPECT_EQ(read_file(at(".PIC.GRP.tolvane-old")), grp);
    EXPECT_EQ(sorted(list_dir(dir)),
              (std::vector<std::string>{".PIC.GRP.tolvane-old", "PIC.BMP", "PIC.GRP"}));
}

// A backup named after the output, as a killed run leaves it, made here by
// hand: put back when the output name has no file, removed when it has
// one, and where it can be neither, because another program holds it open
// without sharing, the run refuses and changes nothing. The reason is the
// system's text, as Wine words it.
Scenario left_backup(std::string label, bool output_there, bool held, int status,
                     const std::string &message)
{
    const std::string backup = ".PIC.GRP.tolvane-old";
    Scenario s = scenario(
        std::move(label),
        [output_there, backup](const std::string &d) {
            // PIC.GRP is there beside the backup, or is the backup.
            if (output_there) {
                write_file(d + "/" + backup,
                           make_grp(5, 3, test_palette(), test_pixels(5, 3), 0x33));
            } else {
                ASSERT_EQ(rename((d + "/PIC.GRP").c_str(), (d + "/" + backup).c_str()), 0);
            }
        },
        // Another program holds the backup without sharing.
        held ? std::vector<std::string>{"hold", "none", backup, seen_path(tool_path()), "PIC.BMP"}
             : std::vector<std::string>{"PIC.BMP"});
    s.by_helper = held;
    s.status = status;
    if (status == 0) {
        // Took PIC.GRP as its template, and left no backup.
        s.err = message + names_lines("PIC.BMP", "PIC.GRP") + "Convert done.\n";
        s.made = {{"PIC.GRP", game_picture()}};
        s.gone = {backup};
    } else {
        s.err = message;
    }
    s.windows_only = "the replace and the share modes of Windows";
    return s;
}

// What a user may have put under the backup's name: a folder or a link to
// one, each with a file of the user's inside, a symbolic link to a file,
// or a FIFO, which Wine shows as no disk file.
enum class Taken { FOLDER, FOLDER_LINK, FILE_LINK, FIFO };

// The Windows helper's `link`, run in `dir`: makes `link` a symbolic link
// to the file `target` there. Gives its status.
int helper_link(const std::string &dir, const std::string &link, const std::string &target)
{
    RunOptions options;
    options.cwd = dir;
    return run_program(runner_path(), {runner_path(), helper_path(), "link", link, target}, options)
        .status;
}

// Only a regular file under the output's backup name is a backup: anything
// else there is left as it is, inside too, and the run, which could not
// make its own backup there, stops with status 3 before it writes, on the
// way back (`way_out` false) and the way out alike, beside the output and
// with none.
Scenario taken_backup(std::string label, Taken what, bool way_out, bool output_there,
                      const std::string &message)
{
    const std::string output = way_out ? "PIC.BMP" : "PIC.GRP";
    const std::string backup = "." + output + ".tolvane-old";
    Scenario s = scenario(
        std::move(label),
        [what, output, output_there, backup](const std::string &d) {
            if (!output_there) {
                ASSERT_EQ(unlink((d + "/" + output).c_str()), 0);
            }
            const Bytes own = text_bytes("the user's own");
            switch (what) {
            case Taken::FOLDER:
                ASSERT_EQ(mkdir((d + "/" + backup).c_str(), 0777), 0);
                write_file(d + "/" + backup + "/KEEP.TXT", own);
                break;
            case Taken::FOLDER_LINK:
                ASSERT_EQ(mkdir((d + "/kept").c_str(), 0777), 0);
                write_file(d + "/kept/KEEP.TXT", own);
                ASSERT_EQ(symlink("kept", (d + "/" + backup).c_str()), 0);
                break;
            case Taken::FILE_LINK:
                write_file(d + "/KEEP.TXT", own);
                ASSERT_EQ(helper_link(d, backup, "KEEP.TXT"), 0);
                break;
            case Taken::FIFO:
                ASSERT_EQ(mkfifo((d + "/" + backup).c_str(), 0666), 0);
                break;
            }
        },
        {way_out ? "PIC.GRP" : "PIC.BMP"});
    if (what == Taken::FILE_LINK) {
        // Wine shows a POSIX link to a file as that file: only a link
        // that Windows makes is one.
        s.probe = [](RunOptions &) -> std::string {
            const std::string d = make_temp_dir();
            write_file(d + "/KEEP.TXT", text_bytes("a file to link to"));
            const int status = helper_link(d, "LINK", "KEEP.TXT");
            remove_tree(d);
            if (status == 0)
                return "";
            return "this system makes no symbolic link (Wine's CreateSymbolicLinkW makes "
                   "nothing), and Wine shows a POSIX link to a file as that file";
        };
    }
    s.status = 3;
    s.err = "tolvane: " + output + ": " + message + ", not a backup of " + output +
            ": move it away" + (output_there ? unchanged(output) : "; nothing was written") +
            "\n";
    s.windows_only = "the replace of Windows";
    return s;
}

// A run killed between renaming a backup aside and deleting it leaves the
// old file as ".tolvane-<pid>-<n>-old" (".tolvane-<pid>-old" from the
// settling of a backup), made here by hand: the next run in that folder,
// either way, removes them as they stand, of a process that may be gone
// or not. A folder of that form, a temporary file that a run may be
// writing and a name of another form stay.
Scenario left_copies(std::string label, bool way_out)
{
    Scenario s = scenario(
        std::move(label),
        [](const std::string &d) {
            const Bytes old = make_grp(5, 3, test_palette(), test_pixels(5, 3), 0x33);
            write_file(d + "/.tolvane-1234-5-old", old);
            write_file(d + "/.tolvane-1234-old", old);
            ASSERT_EQ(mkdir((d + "/.tolvane-99-1-old").c_str(), 0777), 0);
            write_file(d + "/.tolvane-99-1-old/KEEP.TXT", text_bytes("the user's own"));
            write_file(d + "/.tolvane-1234-5", old);
            write_file(d + "/.tolvane-notes-old", text_bytes("the user's own"));
        },
        {way_out ? "PIC.GRP" : "PIC.BMP"});
    s.err = (way_out ? names_lines("PIC.GRP", "PIC.BMP") : names_lines("PIC.BMP", "PIC.GRP")) +
            "Convert done.\n";
    // The way back took PIC.GRP as its template; the way out wrote the
    // same BMP again.
    if (!way_out)
        s.made = {{"PIC.GRP", game_picture()}};
    s.gone = {".tolvane-1234-5-old", ".tolvane-1234-old"};
    s.windows_only = "the replace of Windows";
    return s;
}

class LeftBackups : public WindowsTemplate, public ::testing::WithParamInterface<Scenario> {};

TEST_P(LeftBackups, SettlesABackupBeforeLookingForTheTemplate) { run_scenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Tool, LeftBackups,
    ::testing::Values(
        left_backup("no output, the backup put back", false, false, 0,
                    warning("PIC.GRP", "no file had this name; its backup .PIC.GRP.tolvane-old, "
                                       "left by a run that ended while replacing it, is put "
                                       "back")),
        left_backup("an output, the older backup removed", true, false, 0,
                    warning("PIC.GRP", "removed its backup .PIC.GRP.tolvane-old, an older copy "
                                       "left by a run that ended after replacing it")),
        left_backup("no output, a backup that cannot be put back", false, true, 3,
                    "tolvane: PIC.GRP: cannot put back .PIC.GRP.tolvane-old: Sharing "
                    "violation\n"),
        // The GRP there is as it was, and the refusal says so; one that
        // cannot be put back says instead where the old GRP is.
        left_backup("an output, a backup that cannot be removed", true, true, 3,
                    "tolvane: PIC.GRP: cannot remove .PIC.GRP.tolvane-old: Sharing violation" +
                        unchanged("PIC.GRP") + "\n"),
        taken_backup("an output, a folder for its backup", Taken::FOLDER, false, true,
                     ".PIC.GRP.tolvane-old is a folder"),
        taken_backup("no output, a folder for its backup", Taken::FOLDER, false, false,
                     ".PIC.GRP.tolvane-old is a folder"),
        taken_backup("a BMP, a folder for its backup", Taken::FOLDER, true, true,
                     ".PIC.BMP.tolvane-old is a folder"),
        taken_backup("no BMP, a folder for its backup", Taken::FOLDER, true, false,
                     ".PIC.BMP.tolvane-old is a folder"),
        taken_backup("an output, a link to a folder for its backup", Taken::FOLDER_LINK, false,
                     true, ".PIC.GRP.tolvane-old is a link"),
        taken_backup("no BMP, a link to a folder for its backup", Taken::FOLDER_LINK, true, false,
                     ".PIC.BMP.tolvane-old is a link"),
        taken_backup("an output, a link to a file for its backup", Taken::FILE_LINK, false, true,
                     ".PIC.GRP.tolvane-old is a link"),
        taken_backup("no output, a FIFO for its backup", Taken::FIFO, false, false,
                     ".PIC.GRP.tolvane-old is no regular file"),
        left_copies("copies renamed aside, removed by the way back", false),
        left_copies("copies renamed aside, removed by the way out", true)),
    ByLabel());

// A viewer or an indexer holding the old GRP open with full sharing does
// not stop the run; the old file's backup goes at once where Windows can
// take its name away, and under Wine when the holder lets go.
TEST_F(WindowsTemplate, ReplacesATemplateAnotherProgramHoldsAndLeavesNoBackup)
{
    expect_done(run_helper({"hold", "all", "PIC.GRP", seen_path(tool_path()), "PIC.BMP"}));
    expect_template_kept();
}

// Two runs, one after the other, while another program holds the first
// run's old GRP open with full sharing: that backup, deleted but still held
// where its name cannot go at once, has left the backup name free, and the
// second run replaces the GRP through it too.
TEST_F(WindowsTemplate, ReplacesAgainWhileAnotherProgramHoldsTheOldGrp)
{
    const std::string tool = "\"" + seen_path(tool_path()) + "\" PIC.BMP\r\n";
    write_file(at("TWICE.BAT"),
               text_bytes("@echo off\r\n" + tool + "if errorlevel 1 exit /b 1\r\n" + tool));
    const RunResult r = run_helper(
        {"hold", "all", "PIC.GRP", "C:\\windows\\system32\\cmd.exe", "/c", "TWICE.BAT"});
    const std::string done = BANNER + names_lines("PIC.BMP", "PIC.GRP") + "Convert done.\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines(done + done));
    EXPECT_EQ(read_file(at("PIC.GRP")), grp);
    EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"PIC.BMP", "PIC.GRP", "TWICE.BAT"}));
}

}  // namespace
