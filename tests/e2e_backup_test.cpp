// e2e_backup_test.cpp - the way out over a BMP already there: one that
// differs from the new picture, an edit not yet taken back, is kept as
// "PIC.BMP.~N~"; one that is the same is replaced without a word; one
// that cannot be kept is not replaced at all.
#include "e2e.h"

#include <fstream>
#include <utility>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const Bytes &new_bmp()
{
    static const Bytes bmp = expected_bmp(5, 3, test_palette(), test_pixels(5, 3));
    return bmp;
}

// The new BMP with the byte at `at` changed, as an edit that keeps the
// size changes it.
Bytes edited(std::size_t at)
{
    Bytes bmp = new_bmp();
    bmp[at] ^= 0x5A;
    return bmp;
}

// The first pixel of the bottom row, as an editor's pencil changes it.
Bytes edited_pixel() { return edited(1078); }

std::string names() { return names_lines("PIC.GRP", "PIC.BMP"); }

std::string kept(const std::string &backup, const std::string &name = "PIC.BMP",
                 const std::string &input = "PIC.GRP")
{
    return warning(name, "it differs from the picture in " + input + "; it is kept as " + backup);
}

std::string not_kept(const std::string &name, const std::string &backup, const std::string &why)
{
    return "tolvane: " + name + ": cannot keep it as " + backup + ": " + why + "; " + name +
           " is unchanged\n";
}

// A folder holding PIC.GRP and the files named, each with its bytes.
std::function<void(const std::string &)> folder_with(std::vector<std::pair<std::string, Bytes>> files)
{
    return [files](const std::string &d) {
        put(d + "/PIC.GRP", good_grp());
        for (const auto &f : files)
            make_file_in(d, f.first, f.second);
    };
}

// A run of PIC.GRP over the files named, which ends with status 0 having
// written the new BMP and kept the old one as `backup` (none: "").
Scenario over(std::string label, std::vector<std::pair<std::string, Bytes>> files,
              const std::string &backup)
{
    Scenario s = scenario(std::move(label), folder_with(files), {"PIC.GRP"});
    s.made = {{"PIC.BMP", new_bmp()}};
    s.err = names();
    if (!backup.empty()) {
        for (const auto &f : files)
            if (f.first == "PIC.BMP")
                s.made[backup] = f.second;
        s.err += kept(backup);
    }
    s.err += "Convert done.\n";
    return s;
}

// The user nobody's own folder, in which the runs as nobody need no
// other rights than its owner's.
void give_to_nobody(const std::string &path)
{
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
}

// Whether the system refuses a link to another user's file that the
// linking user may not both read and write.
std::string links_protected(RunOptions &)
{
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    int value = 0;
    if (!(setting >> value) || value != 1)
        return "fs.protected_hardlinks is not 1 here: another user's file can be linked";
    return "";
}

std::vector<Scenario> backups()
{
    std::vector<Scenario> cases;
    Scenario c;

    cases.push_back(over("an edited BMP is kept as .~1~", {{"PIC.BMP", edited_pixel()}},
                         "PIC.BMP.~1~"));
    cases.push_back(over("an edit beside a backup is kept as .~2~",
                         {{"PIC.BMP", edited_pixel()}, {"PIC.BMP.~1~", edited(1090)}},
                         "PIC.BMP.~2~"));
    cases.push_back(over("a BMP that is the new one is replaced without a word",
                         {{"PIC.BMP", new_bmp()}}, ""));
    cases.push_back(over("a BMP that differs in its last byte alone is kept",
                         {{"PIC.BMP", edited(new_bmp().size() - 1)}}, "PIC.BMP.~1~"));
    cases.push_back(over("a BMP that differs in its first byte alone is kept",
                         {{"PIC.BMP", edited(0)}}, "PIC.BMP.~1~"));
    cases.push_back(over("a BMP one byte longer is kept", {{"PIC.BMP", new_bmp() + Bytes{0}}},
                         "PIC.BMP.~1~"));
    cases.push_back(over("a BMP one byte shorter is kept",
                         {{"PIC.BMP", Bytes(new_bmp().begin(), new_bmp().end() - 1)}},
                         "PIC.BMP.~1~"));
    cases.push_back(over("an empty file is kept", {{"PIC.BMP", Bytes()}}, "PIC.BMP.~1~"));

    // The next number is one more than the highest there, whatever holds it.
    c = over("a folder at .~1~: the next number is taken", {{"PIC.BMP", edited_pixel()}},
             "PIC.BMP.~2~");
    c.setup = [](const std::string &d) {
        folder_with({{"PIC.BMP", edited_pixel()}})(d);
        mkdir((d + "/PIC.BMP.~1~").c_str(), 0777);
    };
    cases.push_back(c);
    cases.push_back(over("a backup .~3~ alone: .~4~ is taken",
                         {{"PIC.BMP", edited_pixel()}, {"PIC.BMP.~3~", edited(1090)}},
                         "PIC.BMP.~4~"));
    cases.push_back(over("a number past 64 bits is counted on",
                         {{"PIC.BMP", edited_pixel()},
                          {"PIC.BMP.~18446744073709551615~", edited(1090)}},
                         "PIC.BMP.~18446744073709551616~"));
    // Windows finds a name in any letter case, and so counts pic.bmp.~6~.
    cases.push_back(over("names that are no backup of it are passed over",
                         {{"PIC.BMP", edited_pixel()},
                          {"PIC.BMP.~x~", edited(1090)},
                          {"PIC.BMP.~7", edited(1090)},
                          {"PIC.BMP~8~", edited(1090)},
                          {"PIC.BMP.~~", edited(1090)},
                          {"OTHER.BMP.~9~", edited(1090)},
                          {"PIC.BM.~9~", edited(1090)},
                          {"pic.bmp.~6~", edited(1090)}},
                         on_windows() ? "PIC.BMP.~7~" : "PIC.BMP.~1~"));

    // A name of 252 to 255 bytes holds, and so does the temporary file's,
    // but a backup's does not. (Wine answers a name too long for the
    // Linux file system under it as one not found.)
    for (std::size_t length : {252u, 255u}) {
        const std::string stem(length - 4, 'n');
        c = scenario("a name of " + std::to_string(length) + " bytes, whose backup's is too long",
                     [stem](const std::string &d) {
                         put(d + "/" + stem + ".GRP", good_grp());
                         put(d + "/" + stem + ".BMP", edited_pixel());
                     },
                     {stem + ".GRP"});
        c.status = 3;
        c.err = names_lines(stem + ".GRP", stem + ".BMP") +
                not_kept(stem + ".BMP", stem + ".BMP.~1~",
                         on_windows() ? "File not found" : "File name too long");
        cases.push_back(c);
    }

    // In a folder with the sticky bit, such as /tmp, only its owner may
    // replace a file; a link to it, made before the replace was refused,
    // could not be removed again. A file the user may write but not read
    // cannot be linked either (protected_hardlinks).
    for (mode_t mode : {0666, 0622}) {
        c = scenario(std::string("another user's BMP in a sticky folder, ") +
                         (mode == 0666 ? "open to all" : "that the user cannot read"),
                     [mode](const std::string &d) {
                         folder_with({{"PIC.BMP", edited_pixel()}})(d);
                         chmod(d.c_str(), 01777);
                         chmod((d + "/PIC.BMP").c_str(), mode);
                     },
                     {"PIC.GRP"});
        c.posix_only = "file owners and the sticky bit";
        c.needs_root = true;
        c.options.unprivileged = true;
        c.status = 3;
        c.err = names() + not_kept("PIC.BMP", "PIC.BMP.~1~", "Operation not permitted");
        cases.push_back(c);
    }

    c = scenario("another user's BMP that the user may write but not read",
                 [](const std::string &d) {
                     folder_with({{"PIC.BMP", edited_pixel()}})(d);
                     chmod((d + "/PIC.BMP").c_str(), 0622);
                 },
                 {"PIC.GRP"});
    c.posix_only = "file owners";
    c.needs_root = true;
    c.options.unprivileged = true;
    c.probe = links_protected;
    c.status = 3;
    c.err = names() + not_kept("PIC.BMP", "PIC.BMP.~1~", "Permission denied");
    cases.push_back(c);

    c = over("one's own BMP that cannot be read is kept unread", {{"PIC.BMP", edited_pixel()}},
             "PIC.BMP.~1~");
    c.setup = [](const std::string &d) {
        folder_with({{"PIC.BMP", edited_pixel()}})(d);
        give_to_nobody(d + "/PIC.BMP");
        chmod((d + "/PIC.BMP").c_str(), 0200);
    };
    c.posix_only = "file owners";
    c.needs_root = true;
    c.options.unprivileged = true;
    cases.push_back(c);

    // Through a link, the file it points at is replaced, and so is kept.
    c = over("an output link: the file it points at is kept beside it", {}, "");
    c.setup = [](const std::string &d) {
        folder_with({{"store/real.bmp", edited_pixel()}})(d);
        ASSERT_EQ(symlink("store/real.bmp", (d + "/PIC.BMP").c_str()), 0);
    };
    c.posix_only = "symbolic links";
    c.made = {{"store/real.bmp", new_bmp()}, {"store/real.bmp.~1~", edited_pixel()}};
    c.err = names() + kept("store/real.bmp.~1~") + "Convert done.\n";
    cases.push_back(c);

    c = over("an output link to the new BMP: nothing is kept", {}, "");
    c.setup = [](const std::string &d) {
        folder_with({{"store/real.bmp", new_bmp()}})(d);
        ASSERT_EQ(symlink("store/real.bmp", (d + "/PIC.BMP").c_str()), 0);
    };
    c.posix_only = "symbolic links";
    c.made = {};
    cases.push_back(c);

    // The way back keeps its own rules: the GRP it replaces is its
    // template, and is never kept.
    c = scenario("the way back keeps no backup of the GRP it replaces",
                 [](const std::string &d) {
                     put(d + "/PIC.BMP", new_bmp());
                     put(d + "/PIC.GRP", make_grp(5, 3, test_palette(), Bytes(15, 7)));
                 },
                 {"PIC.BMP"});
    c.err = names_lines("PIC.BMP", "PIC.GRP") + "Convert done.\n";
    c.made = {{"PIC.GRP", good_grp()}};
    cases.push_back(c);

    // A backup is read as a GRP, as its name says; one that is a BMP is
    // refused with the way to take it back.
    c = scenario("a backup given to the tool is read as a GRP",
                 [](const std::string &d) { put(d + "/PIC.BMP.~1~", good_grp()); },
                 {"PIC.BMP.~1~"});
    c.err = names_lines("PIC.BMP.~1~", "PIC.BMP.BMP") + "Convert done.\n";
    c.made = {{"PIC.BMP.BMP", new_bmp()}};
    cases.push_back(c);

    c = scenario("a backup that is a BMP is refused with the way to take it back",
                 [](const std::string &d) { make_file_in(d, "game/PIC.bmp.~12~", new_bmp()); },
                 {"game/PIC.bmp.~12~"});
    c.status = 2;
    c.err = "tolvane: game/PIC.bmp.~12~: not a GRP picture: its width is negative "
            "(-1259347200); it begins as a BMP picture, a backup of game/PIC.bmp: rename it to a "
            ".BMP name to take it back to a GRP\n";
    cases.push_back(c);
    return cases;
}

class KeptEdits : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(KeptEdits, KeepsWhatDiffers) { run_scenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tool, KeptEdits, ::testing::ValuesIn(backups()), ByLabel());

TEST_F(Tool, KeepsEachEditInTurnAndReplacesTheSameBmpQuietly)
{
    put(at("PIC.GRP"), good_grp());
    const auto convert = [this] { return run({"PIC.GRP"}); };
    const std::string done = BANNER + names() + "Convert done.\n";

    ASSERT_EQ(convert().err, lines(done));
    put(at("PIC.BMP"), edited_pixel());
    RunResult r = convert();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, lines(BANNER + names() + kept("PIC.BMP.~1~") + "Convert done.\n"));
    put(at("PIC.BMP"), edited(1090));
    r = convert();
    EXPECT_EQ(r.err, lines(BANNER + names() + kept("PIC.BMP.~2~") + "Convert done.\n"));
    // Run again, as a batch is: nothing differs, and nothing more is kept.
    r = convert();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, lines(done));

    EXPECT_EQ(read_file(at("PIC.BMP")), new_bmp());
    EXPECT_EQ(read_file(at("PIC.BMP.~1~")), edited_pixel());
    EXPECT_EQ(read_file(at("PIC.BMP.~2~")), edited(1090));
    EXPECT_EQ(sorted(list_dir(dir)),
              (std::vector<std::string>{"PIC.BMP", "PIC.BMP.~1~", "PIC.BMP.~2~", "PIC.GRP"}));
}

// A file system that makes no hard links, as the FAT and exFAT of USB
// drives: an image of one, loop-mounted on "usb" in the test folder for
// as long as the test lasts, where this system can mount one.
class NoHardLinks : public Tool {
protected:
    std::string image_dir;
    std::string usb;

    void SetUp() override
    {
        Tool::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "only root mounts an image";
        image_dir = make_temp_dir();
        usb = at("usb");
        mkdir(usb.c_str(), 0777);
        const std::string why_not = mount_image();
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
    }

    void TearDown() override
    {
        if (!image_dir.empty()) {
            umount2(usb.c_str(), 0);
            remove_tree(image_dir);
        }
        Tool::TearDown();
    }

    // Mounts the first of FAT (the kernel's vfat), the kernel's exFAT and
    // the FUSE exFAT driver that this system has, or says why none.
    std::string mount_image()
    {
        const std::string image = image_dir + "/usb.img";
        const struct {
            const char *mkfs;
            const char *type;
        } kinds[] = {{"mkfs.vfat", "vfat"}, {"mkfs.exfat", "exfat"}, {"mkfs.exfat", "exfat-fuse"}};
        RunOptions quiet;
        for (const auto &kind : kinds) {
            unlink(image.c_str());
            if (truncate_to(image, 16 << 20) &&
                run_program("/bin/sh", {"sh", "-c", std::string(kind.mkfs) + " \"$0\"", image},
                            quiet)
                        .status == 0 &&
                run_program("/bin/mount",
                            {"mount", "-o", "loop", "-t", kind.type, image, usb}, quiet)
                        .status == 0)
                return "";
        }
        return "no FAT or exFAT image can be loop-mounted here (mkfs.vfat, mkfs.exfat or "
               "the vfat, exfat or exfat-fuse file system is missing)";
    }

    static bool truncate_to(const std::string &path, off_t size)
    {
        write_file(path, Bytes());
        return truncate(path.c_str(), size) == 0;
    }
};

TEST_F(NoHardLinks, KeepsACopyOfAnEditedBmp)
{
    Scenario s = over("an edited BMP on a file system without hard links",
                      {{"PIC.BMP", edited_pixel()}}, "PIC.BMP.~1~");
    s.setup = [](const std::string &d) {
        put(d + "/usb/PIC.GRP", good_grp());
        put(d + "/usb/PIC.BMP", edited_pixel());
    };
    s.args = {"usb/PIC.GRP"};
    s.made = {{"usb/PIC.BMP", new_bmp()}, {"usb/PIC.BMP.~1~", edited_pixel()}};
    s.err = names_lines("usb/PIC.GRP", "usb/PIC.BMP") +
            kept("usb/PIC.BMP.~1~", "usb/PIC.BMP", "usb/PIC.GRP") + "Convert done.\n";
    run_scenario(s);
}

TEST_F(NoHardLinks, LeavesNoPartOfACopyThatCannotBeWrittenWhole)
{
    POSIX_ONLY("file-size limits");
    // The new BMP fits the limit, the copy of the larger old one does not.
    const Bytes old = new_bmp() + Bytes(4096, 1);
    Scenario s = scenario("a copy past the file-size limit",
                          [old](const std::string &d) {
                              put(d + "/usb/PIC.GRP", good_grp());
                              put(d + "/usb/PIC.BMP", old);
                          },
                          {"usb/PIC.GRP"});
    s.options.file_size_limit = static_cast<long long>(new_bmp().size() + 2048);
    s.status = 3;
    s.err = names_lines("usb/PIC.GRP", "usb/PIC.BMP") +
            not_kept("usb/PIC.BMP", "usb/PIC.BMP.~1~", "File too large");
    run_scenario(s);
}

}  // namespace
