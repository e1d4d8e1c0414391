// e2e_edits_test.cpp - a translator's edit taken back: antialiased text
// whose blended colours the game's palette lacks, refused by default and
// mapped to the nearest used entries where tolvane.ini says so; the
// setting file itself, and the one of a game's top folder found from the
// folders below it; and the names and sizes a game's pictures come in.
#include "e2e.h"

#include <algorithm>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "png_bytes.h"

namespace {

// The game's picture, 4 x 3: black, white held at 1 and 3, red, and at 4
// a near white that no pixel shows (kept for the game's own use).
const std::vector<std::uint32_t> GAME_PALETTE = {0x000000, 0xFFFFFF, 0xCC0000, 0xFFFFFF,
                                                 0xF0F0F0};
const Bytes GAME_PIXELS = {0, 3, 1, 2,  //
                           1, 0, 2, 3,  //
                           1, 1, 0, 3};
const Bytes GAME_TAIL = text_bytes("what the game keeps after the pixels");

Bytes game_grp(const Bytes &pixels = GAME_PIXELS, std::int32_t width = 4, std::int32_t height = 3)
{
    return make_grp(width, height, palette_with(GAME_PALETTE), pixels + GAME_TAIL, 0x3C);
}

// Text typed over it: the blends #E8E8E8 (three pixels), #202020 and
// #801010, which the palette lacks, among exact colours.
const std::vector<std::uint32_t> EDITED = {0x000000, 0xE8E8E8, 0xFFFFFF, 0xCC0000,  //
                                           0xFFFFFF, 0x202020, 0x801010, 0xFFFFFF,  //
                                           0xE8E8E8, 0xE8E8E8, 0x000000, 0xFFFFFF};

// Worked by hand in Oklab. #E8E8E8 is 0.024 from the unused #F0F0F0 at 4
// and 0.069 from white at 1 and 3: it takes 1, the lower of the two used
// ones. #202020 takes black (0.244), #801010 red (0.162). White keeps the
// index the template had where it was not edited: 1 or 3.
const Bytes MAPPED = {0, 1, 1, 2,  //
                      1, 0, 2, 3,  //
                      1, 1, 0, 3};

Bytes edited_bmp()
{
    BmpFields f;
    f.width = 4;
    f.height = 3;
    f.bits = 24;
    f.pixels = pack_colours(EDITED, 4, 3, 24);
    return make_bmp(f);
}

const std::string NEAREST = "unmatched = nearest\n";
// As Notepad saves it.
const std::string NOTEPAD = "\xEF\xBB\xBF# the game's fonts are antialiased\r\n\r\n"
                            "; one setting\r\n  unmatched\t=  nearest  \r\n";

std::string refusal(const std::string &input, const std::string &setting_path,
                    const std::string &grp = "T.GRP")
{
    return "tolvane: " + input + ": 3 colours in 5 pixels are not in " + grp +
           "'s palette, within x=0-2, y=0-2: #202020 "
           "(first at x=1, y=1) would take entry 0, #000000, at a distance of 0.244; #801010 "
           "(first at x=2, y=1) would take entry 2, #CC0000, at a distance of 0.162; #E8E8E8 "
           "(first at x=1, y=0) would take entry 1, #FFFFFF, at a distance of 0.069; to have "
           "each take its nearest entry, write the line \"unmatched = nearest\" in " +
           setting_path + unchanged(grp) + "\n";
}

// The edit as an editor that makes a palette of its own saves it: the
// colours in the order they first appear, as ImageMagick's -colors 256 and
// GIMP's "Generate optimum palette" number them, none where the game had
// it. Stored 8-bit rows, or with `rle`, RLE8 of one run a pixel.
const std::vector<std::uint32_t> OWN_TABLE = {0x000000, 0xE8E8E8, 0xFFFFFF,
                                              0xCC0000, 0x202020, 0x801010};

Bytes own_indices()
{
    Bytes indices;
    for (std::uint32_t c : EDITED)
        indices.push_back(static_cast<unsigned char>(
            std::find(OWN_TABLE.begin(), OWN_TABLE.end(), c) - OWN_TABLE.begin()));
    return indices;
}

Bytes indexed_bmp(bool rle)
{
    BmpFields f;
    f.width = 4;
    f.height = 3;
    f.table = OWN_TABLE;
    f.colours_used = static_cast<std::uint32_t>(OWN_TABLE.size());
    const Bytes indices = own_indices();
    if (!rle) {
        f.pixels = pack_indices(indices, 4, 3, 8);
        return make_bmp(f);
    }
    f.compression = 1;
    for (int y = 2; y >= 0; --y) {
        for (int x = 0; x < 4; ++x)
            f.pixels.insert(f.pixels.end(), {1, indices[static_cast<std::size_t>(4 * y + x)]});
        f.pixels.insert(f.pixels.end(), {0, 0});
    }
    f.pixels.insert(f.pixels.end(), {0, 1});
    return make_bmp(f);
}

Bytes indexed_png()
{
    Bytes plte;
    for (std::uint32_t c : OWN_TABLE)
        plte.insert(plte.end(), {static_cast<unsigned char>(c >> 16),
                                 static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)});
    const Bytes indices = own_indices();
    Bytes rows;
    for (std::size_t y = 0; y < 3; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), indices.begin() + 4 * y, indices.begin() + 4 * y + 4);
    }
    return png_of(ihdr(4, 3, 8, 3), deflated(rows), chunk("PLTE", plte));
}

// The GRP that keeps an own table: its indices and table, the game's lead
// bytes and tail.
Bytes own_table_grp()
{
    return make_grp(4, 3, palette_with(OWN_TABLE), own_indices() + GAME_TAIL, 0x3C);
}

std::string own_table_warning(const std::string &input, const std::string &table,
                              const std::string &form)
{
    return warning(input, "its " + table + " differs from the palette of T.GRP; the GRP takes "
                          "the " + form + "'s " + table + "; to keep T.GRP's palette instead, "
                          "write the line \"unmatched = nearest\" in tolvane.ini");
}

std::string mapped_warning(const std::string &input, const std::string &grp = "T.GRP")
{
    return warning(input, "3 colours in 5 pixels were not in " + grp +
                              "'s palette and take their nearest entries; the farthest, #202020 "
                              "at x=1, y=1, takes entry 0, #000000, at a distance of 0.244");
}

std::string takes(const std::string &input, const std::string &line,
                  const std::string &path = "tolvane.ini")
{
    return warning(input, "takes " + line + " from " + path);
}

std::string sets_nothing(const std::string &input, const std::string &path = "tolvane.ini")
{
    return warning(input, path + " sets nothing, so the default unmatched = refuse stands");
}

std::string passed_over(const std::string &input, const std::string &path, const std::string &why)
{
    return warning(input, path + " is passed over: " + why);
}

// A run of `input` in a folder of `files`, and of what `also` makes there
// (when not nullptr), and what it must leave there: every file as it was
// but those in `made`.
typedef std::map<std::string, Bytes> Files;

Scenario edit(std::string label, const Files &files, std::string input, int status,
              std::string err, Files made, bool posix_only = false,
              std::function<void(const std::string &dir)> also = nullptr)
{
    Scenario e = scenario(
        std::move(label),
        [files, also](const std::string &d) {
            for (const auto &file : files)
                make_file_in(d, file.first, file.second);
            if (also)
                also(d);
        },
        {std::move(input)});
    e.status = status;
    e.err = std::move(err);
    e.made = std::move(made);
    if (posix_only)
        e.posix_only = "letter case and FIFOs";
    return e;
}

std::vector<Scenario> mapping_edits()
{
    const Bytes bmp = edited_bmp();
    const Bytes png = rgb_png(EDITED, 4);
    const Bytes mapped = game_grp(MAPPED);
    const std::string bmp_names = names_lines("T.BMP", "T.GRP");
    const std::string png_names = names_lines("T.PNG", "T.GRP");
    const std::string too_large = std::string(4096, '#') + "\n" + NEAREST;
    // The most a setting file may hold, and one byte more.
    const std::string largest = std::string(4096 - 1 - NEAREST.size(), '#') + "\n" + NEAREST;
    const std::string one_more = "#" + largest;
    std::vector<Scenario> edits = {
        edit("antialiased text in a 24-bit BMP is refused, naming the entries",
             Files({{"T.BMP", bmp}, {"T.GRP", game_grp()}}), "T.BMP", 2,
             bmp_names + refusal("T.BMP", "tolvane.ini"), {}),
        edit("antialiased text in a 24-bit BMP, mapped",
             Files({{"T.BMP", bmp}, {"T.GRP", game_grp()}, {"tolvane.ini", text_bytes(NEAREST)}}),
             "T.BMP", 0,
             takes("T.BMP", "unmatched = nearest") + bmp_names + mapped_warning("T.BMP") +
                 "Convert done.\n",
             {{"T.GRP", mapped}}),
        edit("antialiased text in a PNG is refused", Files({{"T.PNG", png}, {"T.GRP", game_grp()}}),
             "T.PNG", 2, png_names + refusal("T.PNG", "tolvane.ini"), {}),
        edit("antialiased text in a PNG, mapped with a setting as Notepad saves it",
             Files({{"T.PNG", png}, {"T.GRP", game_grp()}, {"tolvane.ini", text_bytes(NOTEPAD)}}),
             "T.PNG", 0,
             takes("T.PNG", "unmatched = nearest") + png_names + mapped_warning("T.PNG") +
                 "Convert done.\n",
             {{"T.GRP", mapped}}),
        edit("refuse, said outright",
             Files({{"T.BMP", bmp},
                    {"T.GRP", game_grp()},
                    {"tolvane.ini", text_bytes("unmatched = refuse\n")}}),
             "T.BMP", 2,
             takes("T.BMP", "unmatched = refuse") + bmp_names + refusal("T.BMP", "tolvane.ini"),
             {}),
        // The setting of the picture's own folder, not of the folder the
        // run is started in.
        edit("the setting of the picture's folder",
             Files({{"game/T.BMP", bmp},
                    {"game/T.GRP", game_grp()},
                    {"game/tolvane.ini", text_bytes(NEAREST)},
                    {"tolvane.ini", text_bytes("unmatched = refuse\n")}}),
             "game/T.BMP", 0,
             takes("game/T.BMP", "unmatched = nearest", "game/tolvane.ini") +
                 names_lines("game/T.BMP", "game/T.GRP") +
                 mapped_warning("game/T.BMP", "game/T.GRP") + "Convert done.\n",
             {{"game/T.GRP", mapped}}),
        // With no pixel to show which entries are used, every one is a
        // candidate, the near white at 4 among them; without the template's
        // pixels, white takes its lowest index everywhere.
        edit("a template of no pixels makes every entry a candidate",
             Files({{"T.BMP", bmp},
                    {"T.GRP", game_grp(Bytes(), 0, 0)},
                    {"tolvane.ini", text_bytes(NEAREST)}}),
             "T.BMP", 0,
             takes("T.BMP", "unmatched = nearest") + bmp_names +
                 warning("T.BMP", "the picture is 4 x 3; T.GRP was 0 x 0: the GRP takes the new "
                                  "size") +
                 mapped_warning("T.BMP") + "Convert done.\n",
             {{"T.GRP", make_grp(4, 3, palette_with(GAME_PALETTE),
                                 Bytes{0, 4, 1, 2, 1, 0, 2, 1, 4, 4, 0, 1} + GAME_TAIL, 0x3C)}}),
        // Without a template there is no palette to map to: a new one of
        // the colours as they first appear, as ever.
        edit("no template: the setting changes nothing",
             Files({{"T.BMP", bmp}, {"tolvane.ini", text_bytes(NEAREST)}}), "T.BMP", 0,
             takes("T.BMP", "unmatched = nearest") + bmp_names + no_template("T.BMP", "T.GRP") +
                 "Convert done.\n",
             {{"T.GRP",
               make_grp(4, 3,
                        palette_with({0x000000, 0xE8E8E8, 0xFFFFFF, 0xCC0000, 0x202020, 0x801010}),
                        Bytes{0, 1, 2, 3, 2, 4, 5, 2, 1, 1, 0, 2})}}),
        edit("a key the setting does not know",
             Files({{"T.BMP", bmp},
                    {"T.GRP", game_grp()},
                    {"tolvane.ini", text_bytes("unmatched = nearest\nUnmatched = refuse\n")}}),
             "T.BMP", 2,
             "tolvane: tolvane.ini: line 2: \"Unmatched\" is no key of this converter's; its one "
             "setting is \"unmatched = refuse\" or \"unmatched = nearest\"\n",
             {}),
        edit(
            "a value the setting does not know",
            Files({{"T.BMP", bmp},
                   {"T.GRP", game_grp()},
                   {"tolvane.ini", text_bytes("# colours\nunmatched = closest\xC3\xA9\n")}}),
            "T.BMP", 2,
            "tolvane: tolvane.ini: line 2: unmatched is \"closest\\xc3\\xa9\"; it is \"refuse\" or "
            "\"nearest\"\n",
            {}),
        edit(
            "a line that is no setting",
            Files({{"T.BMP", bmp},
                   {"T.GRP", game_grp()},
                   {"tolvane.ini", text_bytes("[tolvane]\n")}}),
            "T.BMP", 2,
            "tolvane: tolvane.ini: line 1: \"[tolvane]\" is no setting; a setting is a line "
            "such as \"unmatched = nearest\"\n",
            {}),
        edit("the setting given twice",
             Files({{"T.BMP", bmp},
                    {"T.GRP", game_grp()},
                    {"tolvane.ini", text_bytes(NEAREST + "\n" + NEAREST)}}),
             "T.BMP", 2, "tolvane: tolvane.ini: line 3: unmatched is set again, after line 1\n",
             {}),
        edit("a setting file larger than 4 KiB",
             Files({{"T.BMP", bmp}, {"T.GRP", game_grp()}, {"tolvane.ini", text_bytes(too_large)}}),
             "T.BMP", 2, "tolvane: tolvane.ini: not a setting file: it is larger than 4096 bytes\n",
             {}),
        edit("a setting file of 4096 bytes is taken",
             Files({{"T.BMP", bmp}, {"T.GRP", game_grp()}, {"tolvane.ini", text_bytes(largest)}}),
             "T.BMP", 0,
             takes("T.BMP", "unmatched = nearest") + bmp_names + mapped_warning("T.BMP") +
                 "Convert done.\n",
             {{"T.GRP", mapped}}),
        edit("a setting file of 4097 bytes is refused",
             Files({{"T.BMP", bmp}, {"T.GRP", game_grp()}, {"tolvane.ini", text_bytes(one_more)}}),
             "T.BMP", 2, "tolvane: tolvane.ini: not a setting file: it is larger than 4096 bytes\n",
             {}),
        edit("an empty setting file sets nothing, and the default stands",
             Files({{"T.BMP", bmp}, {"T.GRP", game_grp()}, {"tolvane.ini", Bytes()}}), "T.BMP", 2,
             sets_nothing("T.BMP") + bmp_names + refusal("T.BMP", "tolvane.ini"), {}),
        edit("a folder named tolvane.ini is refused", {{"T.BMP", bmp}, {"T.GRP", game_grp()}},
             "T.BMP", 2, "tolvane: tolvane.ini: not a setting file: it is no regular file\n", {},
             false,
             [](const std::string &d) { ASSERT_EQ(mkdir((d + "/tolvane.ini").c_str(), 0755), 0); }),
        edit(
            "a setting file that is a FIFO", {{"T.BMP", bmp}, {"T.GRP", game_grp()}}, "T.BMP", 2,
            "tolvane: tolvane.ini: not a setting file: it is no regular file\n", {}, true,
            [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/tolvane.ini").c_str(), 0666), 0); }),
        // Windows finds it in any letter case, as it finds every name.
        edit("TOLVANE.INI, which is tolvane.ini only where names ignore case",
             Files({{"T.BMP", bmp}, {"T.GRP", game_grp()}, {"TOLVANE.INI", text_bytes(NEAREST)}}),
             "T.BMP", on_windows() ? 0 : 2,
             on_windows() ? takes("T.BMP", "unmatched = nearest") + bmp_names +
                                mapped_warning("T.BMP") + "Convert done.\n"
                          : bmp_names + refusal("T.BMP", "tolvane.ini"),
             on_windows() ? Files({{"T.GRP", mapped}}) : Files()),
        // Only the way back reads it: a GRP converts as ever.
        edit("a GRP beside a setting file, which it does not read",
             Files({{"T.GRP", game_grp()}, {"tolvane.ini", text_bytes("not a setting\n")}}),
             "T.GRP", 0, names_lines("T.GRP", "T.BMP") + "Convert done.\n",
             {{"T.BMP", expected_bmp(4, 3, palette_with(GAME_PALETTE), GAME_PIXELS)}}),
    };
    // An indexed save with a palette of its own: without the setting the
    // GRP takes it, and says how to keep the game's; with it, the game's
    // palette and order stay, as for the same edit in RGB. RLE data is
    // renumbered once it is written.
    const struct {
        const char *label;
        std::string input;
        Bytes picture;
        std::string table;
        std::string form;
    } own_tables[] = {
        {"an indexed BMP with a table of its own", "T.BMP", indexed_bmp(false), "colour table",
         "BMP"},
        {"an RLE8 BMP with a table of its own", "T.BMP", indexed_bmp(true), "colour table", "BMP"},
        {"an indexed PNG with a palette of its own", "T.PNG", indexed_png(), "palette", "PNG"},
    };
    for (const auto &o : own_tables) {
        const std::string names = names_lines(o.input, "T.GRP");
        edits.push_back(edit(std::string(o.label) + " takes it",
                             Files({{o.input, o.picture}, {"T.GRP", game_grp()}}), o.input, 0,
                             names + own_table_warning(o.input, o.table, o.form) +
                                 "Convert done.\n",
                             {{"T.GRP", own_table_grp()}}));
        edits.push_back(edit(std::string(o.label) + ", mapped",
                             Files({{o.input, o.picture},
                                    {"T.GRP", game_grp()},
                                    {"tolvane.ini", text_bytes(NEAREST)}}),
                             o.input, 0,
                             takes(o.input, "unmatched = nearest") + names +
                                 mapped_warning(o.input) + "Convert done.\n",
                             {{"T.GRP", mapped}}));
    }
    return edits;
}

// A game's folders in the test folder, which every user may write, so
// that no search for a setting goes above it: each folder of the files'
// names is the user's alone (0755), as a user's own folders are. Then
// what `also` makes there, when not nullptr.
Scenario in_game(std::string label, const Files &files, std::string input, int status,
                 std::string err, Files made,
                 std::function<void(const std::string &dir)> also = nullptr)
{
    Scenario e = edit(std::move(label), {}, std::move(input), status, std::move(err),
                      std::move(made), false, [files, also](const std::string &d) {
                          for (const auto &file : files)
                              for (std::size_t slash = file.first.find('/');
                                   slash != std::string::npos;
                                   slash = file.first.find('/', slash + 1)) {
                                  const std::string folder = d + "/" + file.first.substr(0, slash);
                                  mkdir(folder.c_str(), 0755);
                                  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
                              }
                          for (const auto &file : files)
                              write_file(d + "/" + file.first, file.second);
                          if (also)
                              also(d);
                      });
    return e;
}

// A name in the test folder by its absolute path, as the tool shows a
// setting file above the picture's folder.
std::string full(const std::string &name)
{
    std::string path = "<dir>/" + name;
    if (on_windows())
        for (char &c : path)
            if (c == '/')
                c = '\\';
    return path;
}

uid_t nobody()
{
    const struct passwd *pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

void chown_to_nobody(const std::string &path)
{
    ASSERT_EQ(lchown(path.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
}

// A setting at a game's top folder, found from the picture's folder below
// it; which of those found counts, and where the search stops.
std::vector<Scenario> searched_edits()
{
    const Bytes bmp = edited_bmp();
    const Bytes mapped = game_grp(MAPPED);
    const std::string pic = "game/pics/sub/T.BMP";
    const std::string grp = "game/pics/sub/T.GRP";
    const std::string names = names_lines(pic, grp);
    const Files picture = {{pic, bmp}, {grp, game_grp()}};
    const auto with = [&picture](Files more) {
        more.insert(picture.begin(), picture.end());
        return more;
    };
    const std::string mapped_end = mapped_warning(pic, grp) + "Convert done.\n";
    const std::string refused_end = refusal(pic, "game/pics/sub/tolvane.ini", grp);
    const std::string top = full("game/tolvane.ini");
    const std::string pics = full("game/pics/tolvane.ini");
    const std::string others = on_windows() ? "S-1-5-7, not by you, Administrators or SYSTEM"
                                            : std::to_string(nobody()) + ", not by you or root";
    std::vector<Scenario> edits = {
        in_game("a setting two folders up", with({{"game/tolvane.ini", text_bytes(NEAREST)}}), pic,
                0, takes(pic, "unmatched = nearest", top) + names + mapped_end, {{grp, mapped}}),
        in_game("a setting two folders up, by a name with . and .. steps",
                with({{"game/tolvane.ini", text_bytes(NEAREST)}}), "game/./pics/../pics/sub/T.BMP",
                0,
                takes("game/./pics/../pics/sub/T.BMP", "unmatched = nearest", top) +
                    names_lines("game/./pics/../pics/sub/T.BMP", "game/./pics/../pics/sub/T.GRP") +
                    mapped_warning("game/./pics/../pics/sub/T.BMP",
                                   "game/./pics/../pics/sub/T.GRP") +
                    "Convert done.\n",
                {{grp, mapped}}),
        in_game("a nearer setting wins",
                with({{"game/tolvane.ini", text_bytes(NEAREST)},
                      {"game/pics/tolvane.ini", text_bytes("unmatched = refuse\n")}}),
                pic, 2,
                takes(pic, "unmatched = refuse", pics) + names + refusal(pic, pics, grp), {}),
        in_game("a nearer setting of comments alone sets nothing, and ends the search",
                with({{"game/tolvane.ini", text_bytes(NEAREST)},
                      {"game/pics/tolvane.ini", text_bytes("# nothing yet\n")}}),
                pic, 2, sets_nothing(pic, pics) + names + refusal(pic, pics, grp), {}),
        // The nearest file is the setting alone: one above it is not read.
        in_game("a bad setting above a good one is not read",
                with({{"game/tolvane.ini", text_bytes("[tolvane]\n")},
                      {"game/pics/tolvane.ini", text_bytes(NEAREST)}}),
                pic, 0, takes(pic, "unmatched = nearest", pics) + names + mapped_end,
                {{grp, mapped}}),
        // The user's own file, which means something: refused as in the
        // picture's folder, by its full name.
        in_game("a bad setting above is refused by its full name",
                with({{"game/tolvane.ini", text_bytes("[tolvane]\n")}}), pic, 2,
                "tolvane: " + top +
                    ": line 1: \"[tolvane]\" is no setting; a setting is a line such as "
                    "\"unmatched = nearest\"\n",
                {}),
        in_game("a folder named tolvane.ini above is passed over",
                with({{"game/tolvane.ini", text_bytes(NEAREST)}}), pic, 0,
                passed_over(pic, pics, "it is no regular file") +
                    takes(pic, "unmatched = nearest", top) + names + mapped_end,
                {{grp, mapped}},
                [](const std::string &d) {
                    ASSERT_EQ(mkdir((d + "/game/pics/tolvane.ini").c_str(), 0755), 0);
                }),
        // The folders above a link are those of its name, not those of
        // the folder it leads to.
        in_game("the folders above a link to a folder are those of its name",
                {{"game/tolvane.ini", text_bytes(NEAREST)},
                 {"other/tolvane.ini", text_bytes("[tolvane]\n")},
                 {"other/real/T.BMP", bmp},
                 {"other/real/T.GRP", game_grp()}},
                "game/pics/T.BMP", 0,
                takes("game/pics/T.BMP", "unmatched = nearest", top) +
                    names_lines("game/pics/T.BMP", "game/pics/T.GRP") +
                    mapped_warning("game/pics/T.BMP", "game/pics/T.GRP") + "Convert done.\n",
                {{"other/real/T.GRP", mapped}},
                [](const std::string &d) {
                    ASSERT_EQ(symlink("../other/real", (d + "/game/pics").c_str()), 0);
                }),
        // A folder that every user may write, even a sticky one such as
        // /tmp, where anyone may make the name first.
        in_game("a sticky folder that every user may write ends the search",
                {{"game/tolvane.ini", text_bytes(NEAREST)},
                 {"game/shared/pics/T.BMP", bmp},
                 {"game/shared/pics/T.GRP", game_grp()}},
                "game/shared/pics/T.BMP", 2,
                names_lines("game/shared/pics/T.BMP", "game/shared/pics/T.GRP") +
                    refusal("game/shared/pics/T.BMP", "game/shared/pics/tolvane.ini",
                            "game/shared/pics/T.GRP"),
                {},
                [](const std::string &d) {
                    ASSERT_EQ(chmod((d + "/game/shared").c_str(), 01777), 0);
                }),
        // Where each user has a group of their own, the folders they make
        // are their group's to write.
        in_game("a folder that the user's own group may write does not end it",
                with({{"game/tolvane.ini", text_bytes(NEAREST)}}), pic, 0,
                takes(pic, "unmatched = nearest", top) + names + mapped_end, {{grp, mapped}},
                [](const std::string &d) {
                    ASSERT_EQ(chmod((d + "/game/pics").c_str(), 0775), 0);
                }),
    };
    Scenario other_group = in_game(
        "a folder that another group may write ends the search",
        with({{"game/tolvane.ini", text_bytes(NEAREST)}}), pic, 2, names + refused_end, {},
        [](const std::string &d) {
            const std::string folder = d + "/game/pics";
            ASSERT_EQ(chown(folder.c_str(), static_cast<uid_t>(-1), 65534), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
        });
    other_group.needs_root = true;
    other_group.posix_only = "Wine shows no group's rights";
    edits.push_back(other_group);
    Scenario other_folder = in_game(
        "another user's folder ends the search",
        with({{"game/tolvane.ini", text_bytes(NEAREST)}}), pic, 2, names + refused_end, {},
        [](const std::string &d) { chown_to_nobody(d + "/game/pics"); });
    other_folder.needs_root = true;
    edits.push_back(other_folder);
    Scenario other_file = in_game(
        "another user's setting above is passed over",
        with({{"game/tolvane.ini", text_bytes(NEAREST)},
              {"game/pics/tolvane.ini", text_bytes("unmatched = refuse\n")}}),
        pic, 0,
        passed_over(pic, pics, "it is owned by " + std::string(on_windows() ? "" : "user ") +
                                   others) +
            takes(pic, "unmatched = nearest", top) + names + mapped_end,
        {{grp, mapped}},
        [](const std::string &d) { chown_to_nobody(d + "/game/pics/tolvane.ini"); });
    other_file.needs_root = true;
    edits.push_back(other_file);
    // Wine shows a link to nothing as no file at all.
    Scenario dangling = in_game(
        "a link to nothing is passed over, in the picture's folder and above",
        with({{"game/tolvane.ini", text_bytes(NEAREST)}}), pic, 0,
        passed_over(pic, "game/pics/sub/tolvane.ini", "it is a link to nothing") +
            passed_over(pic, pics, "it is a link to nothing") +
            takes(pic, "unmatched = nearest", top) + names + mapped_end,
        {{grp, mapped}}, [](const std::string &d) {
            ASSERT_EQ(symlink("gone.ini", (d + "/game/pics/sub/tolvane.ini").c_str()), 0);
            ASSERT_EQ(symlink("gone.ini", (d + "/game/pics/tolvane.ini").c_str()), 0);
        });
    dangling.posix_only = "Wine shows a link to nothing as no file at all";
    edits.push_back(dangling);
    return edits;
}

// Another file system, mounted on "small" in the test folder, which is
// made the user's alone for it, so that the search may go on above it.
std::vector<Scenario> mounted_edits()
{
    const Bytes bmp = edited_bmp();
    const std::string pic = "small/pics/T.BMP";
    const std::string grp = "small/pics/T.GRP";
    const std::string names = names_lines(pic, grp);
    const auto mounted = [&](std::string label, Files files, int status, std::string err,
                             Files made) {
        files[pic] = bmp;
        files[grp] = game_grp();
        Scenario e = in_game(std::move(label), files, pic, status, std::move(err),
                             std::move(made), [](const std::string &d) {
                                 ASSERT_EQ(chmod(d.c_str(), 0755), 0);
                             });
        e.needs_root = true;
        e.tmpfs = "mode=0755,size=1m";
        return e;
    };
    return {
        mounted("a setting above another file system is not read",
                {{"tolvane.ini", text_bytes(NEAREST)}}, 2,
                names + refusal(pic, "small/pics/tolvane.ini", grp), {}),
        // POSIX reads the root folder of the file system the picture is
        // on; Windows stops below a volume's root, which any user may
        // write on a drive of its own.
        mounted("a setting at the top of the picture's file system",
                {{"small/tolvane.ini", text_bytes(NEAREST)}}, on_windows() ? 2 : 0,
                on_windows() ? names + refusal(pic, "small/pics/tolvane.ini", grp)
                             : takes(pic, "unmatched = nearest", full("small/tolvane.ini")) +
                                   names + mapped_warning(pic, grp) + "Convert done.\n",
                on_windows() ? Files() : Files({{grp, game_grp(MAPPED)}})),
    };
}

// A BMP of GAME_PIXELS at 8 bits with the game's palette as its table.
Bytes exact_bmp(const Bytes &pixels = GAME_PIXELS, std::int32_t width = 4, std::int32_t height = 3)
{
    BmpFields f;
    f.width = width;
    f.height = height;
    f.table = GAME_PALETTE;
    f.table.resize(256, 0);
    f.pixels = pack_indices(pixels, width, height, 8);
    return make_bmp(f);
}

const std::string SJIS_TITLE = "\x83\x5e\x83\x43\x83\x67\x83\x8b";  // タイトル
const std::string SJIS_OTHER = "\x83\x5e\x83\x63\x83\x67\x83\x8b";  // タツトル

std::vector<Scenario> name_edits()
{
    const Bytes bmp = exact_bmp();
    const Bytes back = game_grp();
    const Bytes wide = make_grp(5, 3, palette_with(GAME_PALETTE), Bytes(15, 1) + GAME_TAIL, 0x3C);
    const Bytes cropped_pixels = {0, 3, 1, 2, 1, 0};
    const Bytes two_rows = {0, 3, 1, 2, 1, 0, 2, 3};
    const std::string no_upper = "there is no t.GRP: it takes the palette, lead and trailing "
                                 "bytes of ";
    return {
        // The game reads "t.grp": the edit replaces it, under its name.
        edit("a lower-case GRP of the picture's size is replaced under its own name",
             Files({{"t.BMP", bmp},
                    {"t.grp",
                     make_grp(4, 3, palette_with(GAME_PALETTE), Bytes(12, 1) + GAME_TAIL, 0x3C)}}),
             "t.BMP", 0, names_lines("t.BMP", "t.grp") + "Convert done.\n", {{"t.grp", back}},
             true),
        edit("a lower-case GRP of another size stays, and the GRP is written beside it",
             Files({{"t.BMP", bmp}, {"t.grp", wide}}), "t.BMP", 0,
             names_lines("t.BMP", "t.GRP") +
                 warning("t.BMP", no_upper + "t.grp, which stays as it was") +
                 warning("t.BMP", "the picture is 4 x 3; t.grp was 5 x 3: the GRP takes the new "
                                  "size") +
                 "Convert done.\n",
             {{"t.GRP", back}}, true),
        edit("two GRPs in other letter cases: both stay",
             Files({{"t.BMP", bmp},
                    {"t.grp", game_grp(Bytes(12, 2))},
                    {"t.Grp", game_grp(Bytes(12, 1))}}),
             "t.BMP", 0,
             names_lines("t.BMP", "t.GRP") +
                 warning("t.BMP", no_upper + "t.Grp, which stays as it was") + "Convert done.\n",
             {{"t.GRP", back}}, true),
        // The whole name folds, where it is ASCII or UTF-8: the game's
        // "title.grp" for an edit saved as "Title.BMP".
        edit("a GRP whose whole name is in another letter case is replaced under its own name",
             Files({{"Title.BMP", bmp}, {"title.grp", game_grp(Bytes(12, 1))}}), "Title.BMP", 0,
             names_lines("Title.BMP", "title.grp") + "Convert done.\n", {{"title.grp", back}},
             true),
        edit("a UTF-8 name folds its ASCII letters alone",
             Files({{"\xc3\x89" "cran.BMP", bmp}, {"\xc3\x89" "CRAN.grp", game_grp(Bytes(12, 1))}}),
             "\xc3\x89" "cran.BMP", 0,
             names_lines("\xc3\x89" "cran.BMP", "\xc3\x89" "CRAN.grp") + "Convert done.\n",
             {{"\xc3\x89" "CRAN.grp", back}}, true),
        // In Shift_JIS the second byte of a character may be a letter:
        // "タイトル" is not "タツトル" (イ is 83 43, ツ is 83 63). Its
        // extension still folds.
        edit("a Shift_JIS name is not folded but for its extension",
             Files({{SJIS_TITLE + ".BMP", bmp}, {SJIS_OTHER + ".grp", game_grp(Bytes(12, 1))}}),
             SJIS_TITLE + ".BMP", 0,
             names_lines(SJIS_TITLE + ".BMP", SJIS_TITLE + ".GRP") +
                 no_template(SJIS_TITLE + ".BMP", SJIS_TITLE + ".GRP") + "Convert done.\n",
             {{SJIS_TITLE + ".GRP", make_grp(4, 3, palette_with(GAME_PALETTE), GAME_PIXELS, 0)}},
             true),
        edit("a Shift_JIS name's extension folds",
             Files({{SJIS_TITLE + ".BMP", bmp}, {SJIS_TITLE + ".grp", game_grp(Bytes(12, 1))}}),
             SJIS_TITLE + ".BMP", 0,
             names_lines(SJIS_TITLE + ".BMP", SJIS_TITLE + ".grp") + "Convert done.\n",
             {{SJIS_TITLE + ".grp", back}}, true),
        edit("a link to nothing in another letter case is passed over, and said",
             Files({{"Title.BMP", bmp}}), "Title.BMP", 0,
             names_lines("Title.BMP", "Title.GRP") +
                 warning("Title.BMP", "title.grp is a link to nothing, and is passed over") +
                 no_template("Title.BMP", "Title.GRP") + "Convert done.\n",
             {{"Title.GRP", make_grp(4, 3, palette_with(GAME_PALETTE), GAME_PIXELS, 0)}}, true,
             [](const std::string &d) {
                 ASSERT_EQ(symlink("gone.grp", (d + "/title.grp").c_str()), 0);
             }),
        edit("a crop is said",
             Files({{"T.BMP", exact_bmp(cropped_pixels, 3, 2)}, {"T.GRP", game_grp()}}), "T.BMP", 0,
             names_lines("T.BMP", "T.GRP") +
                 warning("T.BMP", "the picture is 3 x 2; T.GRP was 4 x 3: the GRP takes the new "
                                  "size") +
                 "Convert done.\n",
             {{"T.GRP",
               make_grp(3, 2, palette_with(GAME_PALETTE), cropped_pixels + GAME_TAIL, 0x3C)}}),
        // As wide as the GRP but a row shorter: a new size all the same.
        edit("a crop of the height alone is said",
             Files({{"T.BMP", exact_bmp(two_rows, 4, 2)}, {"T.GRP", game_grp()}}), "T.BMP", 0,
             names_lines("T.BMP", "T.GRP") +
                 warning("T.BMP", "the picture is 4 x 2; T.GRP was 4 x 3: the GRP takes the new "
                                  "size") +
                 "Convert done.\n",
             {{"T.GRP", make_grp(4, 2, palette_with(GAME_PALETTE), two_rows + GAME_TAIL, 0x3C)}}),
    };
}

class Mapping : public Tool, public ::testing::WithParamInterface<Scenario> {};
class SettingSearch : public Tool, public ::testing::WithParamInterface<Scenario> {};
class GameNames : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Mapping, MapsOnlyWhereTheSettingSaysAndLeavesOnlyWhatItMade) { run_scenario(GetParam()); }
TEST_P(SettingSearch, TakesTheNearestSettingThatCounts) { run_scenario(GetParam()); }
TEST_P(GameNames, ReplacesTheGameFileAndSaysWhatChanged) { run_scenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tool, Mapping, ::testing::ValuesIn(mapping_edits()), ByLabel());
INSTANTIATE_TEST_SUITE_P(Tool, SettingSearch, ::testing::ValuesIn(searched_edits()), ByLabel());
INSTANTIATE_TEST_SUITE_P(Mounted, SettingSearch, ::testing::ValuesIn(mounted_edits()), ByLabel());
INSTANTIATE_TEST_SUITE_P(Tool, GameNames, ::testing::ValuesIn(name_edits()), ByLabel());

}  // namespace
