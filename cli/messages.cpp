// messages.cpp - the tool's messages.
#include "cli/messages.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/console.h"
#include "cli/names.h"
#include "cli/setting.h"
#include "formats/forms.h"

// "をオープンできません。" ("cannot be opened") in the two encodings.
static const char CANNOT_OPEN_SJIS[] =
    "\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42";
static const char CANNOT_OPEN_UTF8[] =
    "\xe3\x82\x92\xe3\x82\xaa\xe3\x83\xbc\xe3\x83\x97\xe3\x83\xb3\xe3\x81\xa7"
    "\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82";

// A name as the messages show it: its control bytes written as C escapes,
// so that a hostile name can neither forge lines nor send the terminal
// commands; every other byte as it stands.
std::string shown(const char *name)
{
    static const char letters[] = "abtnvfr";  // for \a to \r
    std::string text;
    for (const char *p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7f) {
            text += *p;
        } else if (c >= '\a' && c <= '\r') {
            text += '\\';
            text += letters[c - '\a'];
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        }
    }
    return text;
}

void banner()
{
    std::fputs("TOLVANE ver 1.0.0. GIGA's GRP to BMP Converter.\n"
               "\t\t\t\tWritten by the TOLVANE developers.\n"
               "\n",
               stderr);
}

int usage(const char *program)
{
    put_text(stderr, std::string("Usage: ") + shown(program) + " filename.grp\n");
    return EXIT_USAGE;
}

int wildcard_refused()
{
    std::fputs("Sorry!! I cannot allow you to use wildcards.\n", stderr);
    return EXIT_WILDCARD;
}

void report_names(const char *input, const std::string &output)
{
    put_text(stderr, "Input file: " + shown(input) + "\nOutput file: " + shown(output.c_str()) +
                         "\n\n");
}

void report_done()
{
    std::fputs("Convert done.\n", stderr);
}

int cannot_open(const char *name)
{
    if (shows_unicode(stdout)) {
        put_text(stdout, shown(name) + " " + CANNOT_OPEN_UTF8 + "\n");
    } else {
        put_text(stdout, shown(name) + " ");
        std::fputs(CANNOT_OPEN_SJIS, stdout);
        std::fputs("\n", stdout);
    }
    return EXIT_CANNOT_OPEN;
}

int result_refused(const char *read_name, const char *write_name, const Result &result)
{
    switch (result.outcome) {
    case DONE:
        break;
    case READ_FAILED:
        return fail_errno(read_name, "cannot read", result.err, EXIT_IO_FAILED);
    case WRITE_FAILED:
        return fail_errno(write_name, "cannot write", result.err, EXIT_IO_FAILED);
    case REFUSED:
        return fail(read_name, result.reason, EXIT_BAD_INPUT);
    case NO_MEMORY:
        return no_memory(read_name, result.reason);
    }
    return EXIT_DONE;
}

int output_is_input(const char *name)
{
    return fail(name, "the output would replace the input file itself; rename the input first",
                EXIT_BAD_INPUT);
}

// What every refusal of the way back ends with, once its output is known:
// that the GRP under its name, or the folder, is as it was.
static std::string refusal_ending;

// That ending, for an output `name` that `exists` or not.
static std::string ending_for(const std::string &name, bool exists)
{
    return exists ? "; " + shown(name.c_str()) + " is unchanged"
                  : std::string("; nothing was written");
}

void end_refusals_with(const std::string &output_name, bool exists)
{
    refusal_ending = ending_for(output_name, exists);
}

void end_refusals_plainly()
{
    refusal_ending.clear();
}

int fail(const char *name, const char *reason, int status)
{
    put_text(stderr, "tolvane: " + shown(name) + ": " + reason + refusal_ending + "\n");
    return status;
}

int fail_errno(const char *name, const char *what, int err, int status)
{
    return fail(name, (std::string(what) + ": " + std::strerror(err)).c_str(), status);
}

static bool any_warning = false;

void note(const char *name, const char *text)
{
    put_text(stderr, "tolvane: " + shown(name) + ": warning: " + text + "\n");
}

void warn(const char *name, const char *text)
{
    any_warning = true;
    note(name, text);
}

bool warned()
{
    return any_warning;
}

// The system lacked the room or the descriptors for the file: a full disk,
// a quota, an inode limit, or too many open files.
static bool lacks_resources(int err)
{
#if defined(EDQUOT)
    if (err == EDQUOT)
        return true;
#endif
    return err == ENOSPC || err == EMFILE || err == ENFILE || err == ENOMEM;
}

int cannot_open_for(const char *name, const char *what, int err)
{
    if (lacks_resources(err))
        return fail_errno(name, what, err, EXIT_IO_FAILED);
    return cannot_open(name);
}

int no_memory(const char *name, const char *what)
{
    return fail(name, (std::string("not enough memory ") + what).c_str(), EXIT_BAD_INPUT);
}

void warn_old_kept(const std::string &output_name, const char *input_path,
                   const std::string &backup)
{
    warn(output_name.c_str(), ("it differs from the picture in " + shown(input_path) +
                               "; it is kept as " + shown(backup.c_str()))
                                  .c_str());
}

int backup_refused(const char *output_name, const std::string &backup, const std::string &reason)
{
    return fail(output_name, ("cannot keep it as " + shown(backup.c_str()) + ": " + reason + "; " +
                              shown(output_name) + " is unchanged")
                                 .c_str(),
                EXIT_IO_FAILED);
}

int backup_name_taken(const char *output_name, const std::string &backup, const char *what,
                      bool exists)
{
    std::string reason = shown(backup.c_str()) + " is " + what + ", not a backup of " +
                         shown(output_name) + ": move it away";
    // The way back ends every refusal so; the way out says it here alike.
    if (refusal_ending.empty())
        reason += ending_for(output_name, exists);
    return fail(output_name, reason.c_str(), EXIT_IO_FAILED);
}

void warn_if_empty(const char *input_path, Dimensions size, const char *consequence)
{
    if (size.width != 0 && size.height != 0)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "the picture is empty (%" PRId32 " x %" PRId32 ")%s",
                  size.width, size.height, consequence);
    warn(input_path, text);
}

void warn_if_short(const char *input_path, std::uint64_t expected, std::uint64_t got,
                   const char *what)
{
    if (got >= expected)
        return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "pixel data ends early: %" PRIu64 " of %" PRIu64
                  " %s are missing and are written as palette index 0",
                  expected - got, expected, what);
    warn(input_path, text);
}

void warn_template_not_grp(const char *input_path, const std::string &template_name)
{
    warn(input_path, (shown(template_name.c_str()) + ", which it replaces, is not a GRP picture: "
                                                     "its palette and lead bytes cannot be kept")
                         .c_str());
}

void warn_other_case_not_grp(const char *input_path, const std::string &found,
                             const std::string &output_name)
{
    warn(input_path, (shown(found.c_str()) + " is not a GRP picture: its palette and bytes are "
                                             "not used, and " + shown(output_name.c_str()) +
                      " is written beside it")
                         .c_str());
}

void warn_no_template(const char *input_path, const std::string &output_name)
{
    warn(input_path, ("no GRP of its name here: " + shown(output_name.c_str()) +
                      " is new, with the picture's own colour table, five zero lead bytes and "
                      "no tail; a game's lead bytes, palette order and tail come back only from "
                      "its own GRP beside the picture")
                         .c_str());
}

void warn_link_to_nothing(const char *input_path, const std::string &link)
{
    warn(input_path, (shown(link.c_str()) + " is a link to nothing, and is passed over").c_str());
}

void warn_template_in_other_case(const char *input_path, const std::string &output_name,
                                 const std::string &template_name)
{
    warn(input_path, ("there is no " + shown(output_name.c_str()) + ": it takes the palette, "
                      "lead and trailing bytes of " + shown(template_name.c_str()) +
                      ", which stays as it was")
                         .c_str());
}

void warn_own_table(const char *input_path, const std::string &template_name,
                    const PictureInfo &picture, const std::string &setting_path)
{
    const std::string table = picture.table_name;
    warn(input_path, ("its " + table + " differs from the palette of " +
                      shown(template_name.c_str()) + "; the GRP takes the " + picture.form +
                      "'s " + table + "; to keep " + shown(template_name.c_str()) +
                      "'s palette instead, write the line \"" +
                      setting_line(UNMATCHED_NEAREST) + "\" in " + shown(setting_path.c_str()))
                         .c_str());
}

void warn_alpha_dropped(const char *input_path, std::uint64_t not_opaque)
{
    if (not_opaque == 0)
        return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "its alpha channel is dropped, and %" PRIu64 " of its pixels were not "
                  "wholly opaque",
                  not_opaque);
    warn(input_path, text);
}

int rows_refused(const char *input_path, BlockResult result, const RowSource &rows)
{
    if (result == BLOCK_READ_FAILED)
        return fail_errno(input_path, "cannot read", rows.error, EXIT_IO_FAILED);
    char reason[ROWS_REASON_SIZE];
    rows.reason(rows, result, reason, sizeof reason);
    return fail(input_path, reason, EXIT_BAD_INPUT);
}

int index_beyond_table(const char *input_path, int beyond, const PictureInfo &picture,
                       const std::string &template_name)
{
    char count[128];
    std::snprintf(count, sizeof count,
                  "its pixels use index %d, beyond its %s of %" PRIu32 " entries", beyond,
                  picture.table_name, picture.colours);
    return fail(input_path,
                (std::string(count) + ", so they cannot be matched to " +
                 shown(template_name.c_str()) + "'s palette by colour").c_str(),
                EXIT_BAD_INPUT);
}

static std::string hex_colour(std::uint32_t colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06" PRIX32, colour & 0xFFFFFF);
    return text;
}

// "2 colours in 3 pixels": how much of the picture the palette lacks.
static std::string colours_in_pixels(std::uint64_t colours, std::uint64_t pixels)
{
    char text[96];
    std::snprintf(text, sizeof text, "%" PRIu64 " colour%s in %" PRIu64 " pixel%s", colours,
                  colours == 1 ? "" : "s", pixels, pixels == 1 ? "" : "s");
    return text;
}

// "x=76-190": a side of the box, or its one place.
static std::string span(const char *axis, std::int32_t from, std::int32_t to)
{
    char text[48];
    if (from == to)
        std::snprintf(text, sizeof text, "%s=%" PRId32, axis, from);
    else
        std::snprintf(text, sizeof text, "%s=%" PRId32 "-%" PRId32, axis, from, to);
    return text;
}

// "#A5B4C0 (first at x=76, y=68) would take entry 15, #A0B0C0, at a
// distance of 0.012".
static std::string nearest_choice(const LackingColour &c, const Palette palette)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  " (first at x=%" PRId32 ", y=%" PRId32 ") would take entry %u, %s, at a "
                  "distance of %.3f",
                  c.seen.x, c.seen.y, c.entry, hex_colour(palette[c.entry]).c_str(), c.distance);
    return hex_colour(c.seen.colour) + text;
}

int colours_refused(const char *input_path, const std::string &template_name, PaletteRule rule,
                    const Unmatched &u, unsigned palette_count, const Palette palette,
                    const std::string &setting_path, bool template_missing)
{
    if (u.out_of_memory)
        return no_memory(input_path, "to count its colours");
    if (rule != MAP_TO_TEMPLATE) {
        // Without a GRP to take a palette from, the picture's own colours
        // are its palette; that there is none is the cause to mend first.
        const std::string cause =
            template_missing ? "there is no " + shown(template_name.c_str()) +
                                   " beside it to take a palette from, and "
                             : std::string();
        char text[128];
        std::snprintf(text, sizeof text,
                      "it has %" PRIu64 " colours, more than the 256 a GRP palette holds; "
                      "save it with 256 colours or fewer",
                      u.colours.count + palette_count);
        return fail(input_path, (cause + text).c_str(), EXIT_BAD_INPUT);
    }
    std::string reason = colours_in_pixels(u.colours.count, u.pixels) +
                         (u.colours.count == 1 ? " is" : " are") + " not in " +
                         shown(template_name.c_str()) + "'s palette, within " +
                         span("x", u.left, u.right) + ", " + span("y", u.top, u.bottom) + ": ";
    for (unsigned i = 0; i < u.worst_count; ++i)
        reason += (i > 0 ? "; " : "") + nearest_choice(u.worst[i], palette);
    if (u.colours.count > u.worst_count)
        reason += "; and " + std::to_string(u.colours.count - u.worst_count) + " more";
    reason += "; to have each take its nearest entry, write the line \"" +
              std::string(setting_line(UNMATCHED_NEAREST)) + "\" in " +
              shown(setting_path.c_str());
    return fail(input_path, reason.c_str(), EXIT_BAD_INPUT);
}

void warn_colours_mapped(const char *input_path, const std::string &template_name,
                         const Unmatched &u, const Palette palette)
{
    if (u.mapped == 0)
        return;
    const LackingColour &f = u.farthest;
    char text[160];
    std::snprintf(text, sizeof text,
                  "; the farthest, %s at x=%" PRId32 ", y=%" PRId32 ", takes entry %u, %s, at a "
                  "distance of %.3f",
                  hex_colour(f.seen.colour).c_str(), f.seen.x, f.seen.y, f.entry,
                  hex_colour(palette[f.entry]).c_str(), f.distance);
    warn(input_path, (colours_in_pixels(u.mapped, u.pixels) + (u.mapped == 1 ? " was" : " were") +
                      " not in " + shown(template_name.c_str()) +
                      "'s palette and take their nearest entries" + text)
                         .c_str());
}

void warn_size_changed(const char *input_path, Dimensions size, const std::string &template_name,
                       Dimensions template_size)
{
    char text[64];
    std::snprintf(text, sizeof text, "the picture is %" PRId32 " x %" PRId32 "; ", size.width,
                  size.height);
    char was[64];
    std::snprintf(was, sizeof was, " was %" PRId32 " x %" PRId32 ": the GRP takes the new size",
                  template_size.width, template_size.height);
    warn(input_path, (text + shown(template_name.c_str()) + was).c_str());
}

// Whether the input is named as a backup of a file whose extension is the
// one that `kind` goes back by ("PIC.BMP.~1~").
static bool is_backup_of(const char *input_path, const PictureKind *kind)
{
    const std::string of = backup_of(input_path);
    return !of.empty() && has_extension(of.c_str(), kind->extension);
}

int grp_refused(const char *input_path, const char *reason, const PictureKind *kind)
{
    std::string text = reason;
    if (kind != nullptr && kind->extension != nullptr && has_extension(input_path, kind->extension))
        text += std::string("; it begins as a ") + kind->name + " picture but is damaged";
    else if (kind != nullptr && kind->extension != nullptr && is_backup_of(input_path, kind))
        // Named as the way out keeps an edited BMP: its own name is no
        // way back, and one more extension would not be either.
        text += std::string("; it begins as a ") + kind->name + " picture, a backup of " +
                shown(backup_of(input_path).c_str()) + ": rename it to a ." + kind->extension +
                " name to take it back to a GRP";
    else if (kind != nullptr && kind->extension != nullptr)
        text += std::string("; it begins as a ") + kind->name + " picture: name it " +
                shown(output_name(input_path, kind->extension).c_str()) +
                " to take it back to a GRP";
    else if (kind != nullptr)
        text += std::string("; it begins as a ") + kind->name +
                " picture, which this converter does not read: save it as a " +
                input_form_names() + " to take it back to a GRP";
    return fail(input_path, text.c_str(), EXIT_BAD_INPUT);
}
