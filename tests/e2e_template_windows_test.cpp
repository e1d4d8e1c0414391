// e2e_template_windows_test.cpp - the way back's template on Windows: runs
// of one way back at once, and an old GRP that another program holds open.
#include "e2e.h"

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

    // PIC.GRP, and the PIC.BMP made from it, which is to go back onto it.
    void SetUp() override
    {
        Tool::SetUp();
        if (!on_windows())
            GTEST_SKIP() << "the replace and the share modes of Windows";
        make_file("PIC.GRP", grp);
        ASSERT_EQ(run({"PIC.GRP"}).status, 0);
    }

    // A run that took PIC.GRP as its template and said nothing else.
    void expect_done(const RunResult &r)
    {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lines(BANNER + names_lines("PIC.BMP", "PIC.GRP") + "Convert done.\n"));
    }

    // The folder as the runs began, with no backup or temporary file.
    void expect_template_kept()
    {
        EXPECT_EQ(read_file(at("PIC.GRP")), grp);
        EXPECT_EQ(sorted(list_dir(dir)), (std::vector<std::string>{"PIC.BMP", "PIC.GRP"}));
    }
};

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

// A viewer or an indexer holding the old GRP open with full sharing does
// not stop the run; the old file's backup goes at once where Windows can
// take its name away, and under Wine when the holder lets go.
TEST_F(WindowsTemplate, ReplacesATemplateAnotherProgramHoldsAndLeavesNoBackup)
{
    expect_done(run_helper({"hold", "all", "PIC.GRP", seen_path(tool_path()), "PIC.BMP"}));
    expect_template_kept();
}

}  // namespace
