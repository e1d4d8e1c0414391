// texts.cpp - the way back's texts.
#include "wayback/texts.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>


// A name as the messages show it: its control bytes written as C escapes,
// so that a hostile name can neither forge lines nor send the terminal
// commands; every other byte as it stands.
std::string escaped(const char *bytes, std::size_t n, Escape escape)
{
    // Seven letters for the seven codes from \a (7) to \r (13), in code order, as the index is c -
    // '\a': a newline, 10, gives index 3, 'n'.
    static const char letters[] = "abtnvfr";  // for \a to \r
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        // Where char is signed, a byte such as 0xE3 would be negative: it would fail the test
        // against 0x20 and be escaped, so a name in UTF-8 would lose its letters.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Names keep their bytes from 0x80 up and their backslashes. The stricter mode, which
        // setting.cpp uses for text it puts in quotes, also escapes both of those and the quote
        // itself, so the text cannot seem to end its quotes early.
        const bool plain = escape == ESCAPE_CONTROLS ? c >= 0x20 && c != 0x7f
                                                     : c >= 0x20 && c < 0x7f && c != '"' &&
                                                           c != '\\';
        if (plain) {
            text += static_cast<char>(c);
        } else if (escape == ESCAPE_CONTROLS && c >= '\a' && c <= '\r') {
            text += '\\';
            text += letters[c - '\a'];
        } else {
            // Holds a backslash, "x", two digits and the NUL exactly, as c is at most 0xff: an
            // escape byte, 0x1b, becomes \x1b. In the stricter mode a newline comes here too, as
            // \x0a.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

// The messages tell the user to write this very line into the setting file, so it has to stay one
// that parse_setting() accepts.
const char *setting_line(UnmatchedMode unmatched)
{
    return unmatched == UNMATCHED_NEAREST ? "unmatched = nearest" : "unmatched = refuse";
}

std::string shown(const char *name)
{
    return escaped(name, std::strlen(name), ESCAPE_CONTROLS);
}

Refusal not_refused()
{
    return {NOT_REFUSED, std::string(), std::string()};
}

// Stores the name as it is given, without shown(), whereas the names set inside a reason are
// escaped where that text is built.
Refusal refused(RefusalKind kind, const std::string &name, const std::string &reason)
{
    return {kind, name, reason};
}

// `err` is a saved value rather than errno itself, since a call made in between, such as fclose(),
// may change errno before the text is built.
std::string errno_text(const char *what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

Refusal refused_errno(RefusalKind kind, const std::string &name, const char *what, int err)
{
    return refused(kind, name, errno_text(what, err));
}

// The system lacked the room or the descriptors for the file: a full disk,
// a quota, an inode limit, or too many open files.
static bool lacks_resources(int err)
{
#if defined(EDQUOT)
    // EDQUOT is not defined on every system, so it is tested apart from the others.
    if (err == EDQUOT)
        return true;
#endif
    return err == ENOSPC || err == EMFILE || err == ENFILE || err == ENOMEM;
}

// Only a shortage keeps `what` and the system's own words: EMFILE gives REFUSED_IO_FAILED with
// "cannot read: ..." as its reason. Any other error, EACCES for one, gives REFUSED_CANNOT_OPEN
// with an empty reason, and both `what` and `err` are dropped.
Refusal open_refused(const std::string &name, const char *what, int err)
{
    if (lacks_resources(err))
        return refused_errno(REFUSED_IO_FAILED, name, what, err);
    return refused(REFUSED_CANNOT_OPEN, name, std::string());
}

std::string no_memory_text(const char *what)
{
    return std::string("not enough memory ") + what;
}

// The outcome decides which member is read: `err` for a failed read or write, `reason` for the
// other two failures. For NO_MEMORY the reason is no sentence of its own but the end of "not
// enough memory ...". DONE gives an empty string.
std::string result_text(const Result &result)
{
    switch (result.outcome) {
    case DONE:
        break;
    case READ_FAILED:
        return errno_text("cannot read", result.err);
    case WRITE_FAILED:
        return errno_text("cannot write", result.err);
    case REFUSED:
        return result.reason;
    case NO_MEMORY:
        return no_memory_text(result.reason);
    }
    return std::string();
}

// `consequence` follows the closing bracket directly, so it has to bring its own punctuation or
// space.
std::string empty_picture_text(Dimensions size, const char *consequence)
{
    char text[160];
    std::snprintf(text, sizeof text, "the picture is empty (%" PRId32 " x %" PRId32 ")%s",
                  size.width, size.height, consequence);
    return text;
}

// `got` must not exceed `expected`, or the unsigned difference wraps to a huge count. With 100
// expected and 60 got, the text says 40 of 100 are missing; `what` names the unit counted.
std::string pixels_missing_text(std::uint64_t expected, std::uint64_t got, const char *what)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "pixel data ends early: %" PRIu64 " of %" PRIu64
                  " %s are missing and are written as palette index 0",
                  expected - got, expected, what);
    return text;
}

std::string template_not_grp_text(const std::string &template_name)
{
    return shown(template_name.c_str()) + ", which it replaces, is not a GRP picture: "
                                          "its palette and lead bytes cannot be kept";
}

std::string other_case_not_grp_text(const std::string &found, const std::string &output_name)
{
    return shown(found.c_str()) + " is not a GRP picture: its palette and bytes are not used, "
                                  "and " + shown(output_name.c_str()) + " is written beside it";
}

std::string no_template_text(const std::string &output_name)
{
    return "no GRP of its name here: " + shown(output_name.c_str()) +
           " is new, with the picture's own colour table, five zero lead bytes and no tail; a "
           "game's lead bytes, palette order and tail come back only from its own GRP beside "
           "the picture";
}

std::string link_to_nothing_text(const std::string &link)
{
    return shown(link.c_str()) + " is a link to nothing, and is passed over";
}

std::string template_in_other_case_text(const std::string &output_name,
                                        const std::string &template_name)
{
    return "there is no " + shown(output_name.c_str()) + ": it takes the palette, lead and "
           "trailing bytes of " + shown(template_name.c_str()) + ", which stays as it was";
}

std::string own_table_text(const std::string &template_name, const PictureInfo &picture,
                           const std::string &setting_path)
{
    // A std::string, so that "its " + table below joins text; two plain C strings cannot be added.
    const std::string table = picture.table_name;
    return "its " + table + " differs from the palette of " + shown(template_name.c_str()) +
           "; the GRP takes the " + picture.form + "'s " + table + "; to keep " +
           shown(template_name.c_str()) + "'s palette instead, write the line \"" +
           setting_line(UNMATCHED_NEAREST) + "\" in " + shown(setting_path.c_str());
}

std::string alpha_dropped_text(std::uint64_t not_opaque)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "its alpha channel is dropped, and %" PRIu64 " of its pixels were not "
                  "wholly opaque",
                  not_opaque);
    return text;
}

std::string index_beyond_text(int beyond, const PictureInfo &picture,
                              const std::string &template_name)
{
    // Only numbers and the short table name go through the fixed buffer. The template's name can
    // be of any length, so it is joined on as a string and is never cut.
    char count[128];
    std::snprintf(count, sizeof count,
                  "its pixels use index %d, beyond its %s of %" PRIu32 " entries", beyond,
                  picture.table_name, picture.colours);
    return std::string(count) + ", so they cannot be matched to " +
           shown(template_name.c_str()) + "'s palette by colour";
}

static std::string hex_colour(std::uint32_t colour)
{
    // Room for "#", six digits and the NUL. The mask keeps it to six: 0xFFA5B4C0 gives "#A5B4C0",
    // where without it the last digits would be cut off.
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
    // The string from hex_colour() is a temporary that lives until this whole statement ends, so
    // its c_str() is good for the call but must not be kept in a pointer beforehand. c.entry has
    // to be a valid index into the palette.
    std::snprintf(text, sizeof text,
                  " (first at x=%" PRId32 ", y=%" PRId32 ") would take entry %u, %s, at a "
                  "distance of %.3f",
                  c.seen.x, c.seen.y, c.entry, hex_colour(palette[c.entry]).c_str(), c.distance);
    return hex_colour(c.seen.colour) + text;
}

std::string colours_refused_text(const std::string &template_name, PaletteRule rule,
                                 const Unmatched &u, unsigned palette_count,
                                 const Palette palette, const std::string &setting_path,
                                 bool template_missing)
{
    // Comes first, as the texts below quote counts that a run out of memory could not finish.
    if (u.out_of_memory)
        return no_memory_text("to count its colours");
    if (rule != MAP_TO_TEMPLATE) {
        // Without a GRP to take a palette from, the picture's own colours
        // are its palette; that there is none is the cause to mend first.
        const std::string cause =
            template_missing ? "there is no " + shown(template_name.c_str()) +
                                   " beside it to take a palette from, and "
                             : std::string();
        char text[128];
        // The total is the colours that found no place plus those already in the palette: 44
        // beyond a full 256 are reported as 300.
        std::snprintf(text, sizeof text,
                      "it has %" PRIu64 " colours, more than the 256 a GRP palette holds; "
                      "save it with 256 colours or fewer",
                      u.colours.count + palette_count);
        return cause + text;
    }
    // The verb follows the number of colours, not of pixels: "1 colour in 3 pixels is not in ...".
    std::string reason = colours_in_pixels(u.colours.count, u.pixels) +
                         (u.colours.count == 1 ? " is" : " are") + " not in " +
                         shown(template_name.c_str()) + "'s palette, within " +
                         span("x", u.left, u.right) + ", " + span("y", u.top, u.bottom) + ": ";
    for (unsigned i = 0; i < u.worst_count; ++i)
        reason += (i > 0 ? "; " : "") + nearest_choice(u.worst[i], palette);
    // Only worst_count colours are spelt out: of 12 with 5 listed, this adds "; and 7 more". The
    // test also keeps the subtraction from giving zero or wrapping.
    if (u.colours.count > u.worst_count)
        reason += "; and " + std::to_string(u.colours.count - u.worst_count) + " more";
    reason += "; to have each take its nearest entry, write the line \"" +
              std::string(setting_line(UNMATCHED_NEAREST)) + "\" in " +
              shown(setting_path.c_str());
    return reason;
}

// Counts u.mapped, where the refusal counts u.colours.count. u.farthest is read without a test, so
// this is for a picture in which at least one colour was mapped.
std::string colours_mapped_text(const std::string &template_name, const Unmatched &u,
                                const Palette palette)
{
    const LackingColour &f = u.farthest;
    char text[160];
    std::snprintf(text, sizeof text,
                  "; the farthest, %s at x=%" PRId32 ", y=%" PRId32 ", takes entry %u, %s, at a "
                  "distance of %.3f",
                  hex_colour(f.seen.colour).c_str(), f.seen.x, f.seen.y, f.entry,
                  hex_colour(palette[f.entry]).c_str(), f.distance);
    return colours_in_pixels(u.mapped, u.pixels) + (u.mapped == 1 ? " was" : " were") +
           " not in " + shown(template_name.c_str()) +
           "'s palette and take their nearest entries" + text;
}

std::string size_changed_text(Dimensions size, const std::string &template_name,
                              Dimensions template_size)
{
    char text[64];
    std::snprintf(text, sizeof text, "the picture is %" PRId32 " x %" PRId32 "; ", size.width,
                  size.height);
    // The longest numbers, 11 characters each, bring this text to 58 characters, so longer wording
    // needs a larger buffer.
    char was[64];
    std::snprintf(was, sizeof was, " was %" PRId32 " x %" PRId32 ": the GRP takes the new size",
                  template_size.width, template_size.height);
    // The name goes between the two buffers: "the picture is 64 x 32; title.grp was 32 x 32: ...".
    return text + shown(template_name.c_str()) + was;
}
