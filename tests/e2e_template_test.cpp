// e2e_template_test.cpp - the way back off its tested paths: what stands in
// the template's place and the limits met while opening it. Each row checks
// the status, both streams and every file of the folder.
#include "e2e.h"

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A way back of `input` in a folder that `setup` fills; the rest is set by
// name, and what is left as it is expects status 0, the banner alone and no
// file made.
Scenario row(std::string label, std::function<void(const std::string &dir)> setup,
             std::string input)
{
    return posix_scenario("FIFOs, letter case and descriptor limits", std::move(label),
                          std::move(setup), std::move(input));
}

std::vector<Scenario> cases()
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
    std::vector<Scenario> rows;

    Scenario fifo = row("a FIFO in another letter case",
                        [bmp](const std::string &d) {
                            put(d + "/p.BMP", bmp);
                            ASSERT_EQ(mkfifo((d + "/p.grp").c_str(), 0666), 0);
                        },
                        "p.BMP");
    fifo.options = bounded;
    fifo.err = done;
    fifo.made = {{"p.GRP", own}};
    rows.push_back(fifo);

    Scenario fifo_link = row("a link to a FIFO in another letter case",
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

    Scenario folder = row("a folder in another letter case",
                          [bmp](const std::string &d) {
                              put(d + "/p.BMP", bmp);
                              ASSERT_EQ(mkdir((d + "/p.grp").c_str(), 0777), 0);
                          },
                          "p.BMP");
    folder.err = done;
    folder.made = {{"p.GRP", own}};
    rows.push_back(folder);

    Scenario not_grp = row("a file in another letter case that is no GRP",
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
    Scenario descriptors = row("no descriptor left for the template",
                               [bmp](const std::string &d) {
                                   put(d + "/P.BMP", bmp);
                                   put(d + "/P.GRP", good_grp());
                               },
                               "P.BMP");
    descriptors.options.open_files_limit = 5;
    descriptors.status = 3;
    descriptors.err = "tolvane: P.GRP: cannot read: Too many open files" + unchanged("P.GRP") + "\n";
    rows.push_back(descriptors);

    Scenario loop = row("a loop of links in another letter case",
                        [bmp](const std::string &d) {
                            put(d + "/p.BMP", bmp);
                            ASSERT_EQ(symlink("p.grp", (d + "/p.grp").c_str()), 0);
                        },
                        "p.BMP");
    loop.err = done;
    loop.made = {{"p.GRP", own}};
    rows.push_back(loop);

    return rows;
}

class TemplateRun : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(TemplateRun, LeavesEveryOtherFileAsItWas) { run_scenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Template, TemplateRun, ::testing::ValuesIn(cases()), ByLabel());

}  // namespace
