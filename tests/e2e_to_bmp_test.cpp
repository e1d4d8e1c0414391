// e2e_to_bmp_test.cpp - the way out: GRP pictures into BMPs.
#include "e2e.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Joins the Tool fixture to a Conversion parameter, so one test body runs once for each entry of
// conversions() and still has the fixture's directory and run helpers.
class ToBmp : public Tool, public ::testing::WithParamInterface<Conversion> {};

TEST_P(ToBmp, ConvertsEachPictureExactly)
{
    const Conversion &c = GetParam();
    SCOPED_TRACE(c.label + ": " + c.input);
    make_file(c.input, make_grp(c.width, c.height, test_palette(), c.pixels, c.lead));

    const RunResult r = run({c.input});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              lines(BANNER + names_lines(c.input, c.output) + c.warnings + "Convert done.\n"));
    // The expected BMP is built without c.lead, so a picture's lead bytes must leave no trace in
    // the output.
    EXPECT_EQ(read_file(at(c.output)), expected_bmp(c.width, c.height, test_palette(), c.pixels));
    EXPECT_EQ(files_in(dir), sorted({c.input, c.output})) << "a stray file was left";
}

INSTANTIATE_TEST_SUITE_P(Tool, ToBmp, ::testing::ValuesIn(conversions()), ByLabel());

TEST_F(Tool, PadsEachRowAndWritesTheBottomRowFirst)
{
    // Two rows of three pixels, a width that is not a multiple of four, so that padding must show,
    // and six different values, so that row order must show too.
    const Bytes rows = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    write_file(at("P.GRP"), make_grp(3, 2, test_palette(), rows));
    ASSERT_EQ(run({"P.GRP"}).status, 0);
    const Bytes bmp = read_file(at("P.BMP"));
    // The pixels start after 14 bytes of file header, 40 of info header and 256 table entries of 4
    // bytes: 14 + 40 + 1024 = 1078. Each row of 3 is padded to 4, and two rows make 8.
    ASSERT_EQ(bmp.size(), 1078u + 8u);
    // Bytes 2 to 5 hold the file size, lowest byte first: 1086 is 0x043E.
    EXPECT_EQ(Bytes(bmp.begin() + 2, bmp.begin() + 6), (Bytes{0x3E, 0x04, 0x00, 0x00}));
    EXPECT_EQ(Bytes(bmp.begin() + 1078, bmp.end()),
              (Bytes{0x04, 0x05, 0x06, 0x00, 0x01, 0x02, 0x03, 0x00}));
}

TEST_F(Tool, ReplacesAnExistingOutputAndKeepsItsPermissions)
{
    write_file(at("PIC.GRP"), make_grp(5, 3, test_palette(), test_pixels(5, 3)));
    const Bytes old = text_bytes("an older picture, longer than nothing at all");
    write_file(at("PIC.BMP"), old);
    // An explicit chmod gives exactly this mode, whatever the umask was when the file was created.
    chmod(at("PIC.BMP").c_str(), 0640);
    // On Windows, what the owner sees of a file is its attributes.
    if (on_windows()) {
        ASSERT_EQ(run_helper({"hide", "PIC.BMP"}).status, 0);
    }
    ASSERT_EQ(run({"PIC.GRP"}).status, 0);
    EXPECT_EQ(read_file(at("PIC.BMP")), expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
    // The old file differs from the new one, and so is kept as it was.
    EXPECT_EQ(read_file(at("PIC.BMP.~1~")), old);
    // Both the new picture and the kept old one must carry the permissions set before the run.
    for (const char *name : {"PIC.BMP", "PIC.BMP.~1~"}) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(stat(at(name).c_str(), &st), 0);
        if (!on_windows()) {
            // The mask drops the file type bits that st_mode also holds.
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        } else {
            EXPECT_EQ(run_helper({"attributes", name}).out, "hidden\nsystem\n");
        }
    }
    EXPECT_EQ(sorted(list_dir(dir)),
              (std::vector<std::string>{"PIC.BMP", "PIC.BMP.~1~", "PIC.GRP"}));
}

TEST_F(Tool, WritesThroughALinkedOutputAndKeepsTheLink)
{
    POSIX_ONLY("symbolic links");
    mkdir(at("store").c_str(), 0777);
    write_file(at("store/real.bmp"), text_bytes("old"));
    // A relative target is resolved from the link's own directory, so it leads to the file written
    // above.
    ASSERT_EQ(symlink("store/real.bmp", at("PIC.BMP").c_str()), 0);
    write_file(at("PIC.GRP"), make_grp(5, 3, test_palette(), test_pixels(5, 3)));
    ASSERT_EQ(run({"PIC.GRP"}).status, 0);
    char target[64] = {0};
    // readlink adds no terminating null; the zeroed buffer and the byte held back supply it. Had
    // the link become a plain file, the call would return -1 and the test would stop here.
    ASSERT_GT(readlink(at("PIC.BMP").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "store/real.bmp");
    EXPECT_EQ(read_file(at("store/real.bmp")),
              expected_bmp(5, 3, test_palette(), test_pixels(5, 3)));
    // The file replaced is kept beside itself, not beside the link.
    EXPECT_EQ(read_file(at("store/real.bmp.~1~")), text_bytes("old"));
    EXPECT_EQ(sorted(list_dir(at("store"))),
              (std::vector<std::string>{"real.bmp", "real.bmp.~1~"}));
}

TEST_F(Tool, ConvertsFromAPipe)
{
    POSIX_ONLY("FIFOs");
    // A pipe cannot be positioned: the picture is read in one piece.
    ASSERT_EQ(mkfifo(at("PIPE.GRP").c_str(), 0666), 0);
    const Started tool = start({"PIPE.GRP"});
    std::FILE *feed = feed_fifo(at("PIPE.GRP"), make_grp(5, 3, test_palette(), test_pixels(5, 3)));
    ASSERT_NE(feed, nullptr);
    // Closing the writing end before waiting lets the tool meet the end of its input.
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
    // The header promises 65535 x 65535 pixels but none follow. Rows padded to 65536 bytes make
    // 65535 * 65536 = 4294901760, the size in the expected message and far above the 512 MiB
    // limit.
    std::FILE *feed = feed_fifo(at("HUGE.GRP"), make_grp(65535, 65535, test_palette(), Bytes()));
    ASSERT_NE(feed, nullptr);
    const RunResult r = finish_program(tool);
    // The feed stays open until the tool has ended, so the refusal must come without waiting for
    // pixels or the pipe's end.
    std::fclose(feed);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, BANNER + std::string("tolvane: HUGE.GRP: not enough memory for a picture of "
                                          "4294901760 bytes\n"));
    // Only the FIFO may remain: a refused picture leaves no partial BMP.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"HUGE.GRP"});
}
#endif

}  // namespace
