// messages.cpp - the tool's messages: its own, and the way back's texts
// (wayback/texts.h) in its frame.
#include "cli/messages.h"

#include <cstdio>

#include "cli/console.h"
#include "cli/names.h"
#include "formats/forms.h"

// "をオープンできません。" ("cannot be opened") in the two encodings.
static const char CANNOT_OPEN_SJIS[] =
    "\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// The same eleven characters as above, at three bytes each instead of two: 33 bytes against 22.
// cannot_open picks between the two arrays by what stdout can show.
static const char CANNOT_OPEN_UTF8[] =
    "\xe3\x82\x92\xe3\x82\xaa\xe3\x83\xbc\xe3\x83\x97\xe3\x83\xb3\xe3\x81\xa7"
    "\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82";

// Goes to stderr, as does everything here but the message of cannot_open. run prints it before
// looking at the arguments, so it also heads a usage or wildcard refusal.
void banner()
{
    std::fputs("TOLVANE ver 1.0.0. GIGA's GRP to BMP Converter.\n"
               "\t\t\t\tWritten by the TOLVANE developers.\n"
               "\n",
               stderr);
}

// Returns its exit status, as the other refusals here do, so that a caller can print and leave in
// one return statement.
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

// Writes to stdout and does not pass through fail, so the line has neither the "tolvane:" prefix
// nor the ending set by end_refusals_with.
int cannot_open(const char *name)
{
    if (shows_unicode(stdout)) {
        put_text(stdout, shown(name) + " " + CANNOT_OPEN_UTF8 + "\n");
    } else {
        put_text(stdout, shown(name) + " ");
        // These bytes are already Shift-JIS, so they go out raw; put_text is given only the name,
        // and in the other branch UTF-8.
        std::fputs(CANNOT_OPEN_SJIS, stdout);
        std::fputs("\n", stdout);
    }
    return EXIT_CANNOT_OPEN;
}

// Prints nothing on success, so a caller can pass every result through it. A failed write is
// blamed on write_name and every other failure on read_name; only failed reads and writes give
// EXIT_IO_FAILED, the rest count as bad input.
int result_refused(const char *read_name, const char *write_name, const Result &result)
{
    if (succeeded(result))
        return EXIT_DONE;
    const bool io = result.outcome == READ_FAILED || result.outcome == WRITE_FAILED;
    return fail(result.outcome == WRITE_FAILED ? write_name : read_name,
                result_text(result).c_str(), io ? EXIT_IO_FAILED : EXIT_BAD_INPUT);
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

// Fixes the ending for every later call of fail, until it is replaced or cleared. The text is
// built now from `exists` and not checked again, so it must be cleared before the output is
// touched, or a later failure would still claim that nothing changed.
void end_refusals_with(const std::string &output_name, bool exists)
{
    refusal_ending = ending_for(output_name, exists);
}

void end_refusals_plainly()
{
    refusal_ending.clear();
}

// The common exit of the refusals on stderr. With the ending set for an existing PIC.GRP, a reason
// "bad header" for PIC.BMP prints "tolvane: PIC.BMP: bad header; PIC.GRP is unchanged". The status
// comes back untouched for the caller to return.
int fail(const char *name, const char *reason, int status)
{
    put_text(stderr, "tolvane: " + shown(name) + ": " + reason + refusal_ending + "\n");
    return status;
}

// Takes the error number as an argument instead of reading errno here, where calls made in between
// could have changed it.
int fail_errno(const char *name, const char *what, int err, int status)
{
    return fail(name, errno_text(what, err).c_str(), status);
}

// Set by warn and never reset, so it covers the whole run. On Windows, wmain reads it through
// warned() to decide whether the console must wait before closing.
static bool any_warning = false;

// Prints the same "warning:" line as warn but leaves any_warning alone, so a note by itself does
// not hold the console open.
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

int cannot_open_for(const char *name, const char *what, int err)
{
    return tell_refusal(open_refused(name, what, err));
}

// Turns a refusal that was decided elsewhere into its message and exit status. NOT_REFUSED prints
// nothing and yields EXIT_DONE.
int tell_refusal(const Refusal &refusal)
{
    switch (refusal.kind) {
    case NOT_REFUSED:
        break;
    case REFUSED_CANNOT_OPEN:
        return cannot_open(refusal.name.c_str());
    case REFUSED_BAD_INPUT:
        return fail(refusal.name.c_str(), refusal.reason.c_str(), EXIT_BAD_INPUT);
    case REFUSED_IO_FAILED:
        return fail(refusal.name.c_str(), refusal.reason.c_str(), EXIT_IO_FAILED);
    }
    // There is no default case: a new kind of refusal without a case of its own would end here,
    // silently reported as success.
    return EXIT_DONE;
}

// Prints the collected lines in their order; the flag of each line decides only whether it counts
// for warned().
void tell(const std::vector<Said> &said)
{
    for (const Said &line : said) {
        if (line.warning)
            warn(line.name.c_str(), line.text.c_str());
        else
            note(line.name.c_str(), line.text.c_str());
    }
}

int no_memory(const char *name, const char *what)
{
    return fail(name, no_memory_text(what).c_str(), EXIT_BAD_INPUT);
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

// `what` completes the sentence "<backup> is ...", so it must be a phrase such as "a folder". The
// ending is added here only while none is set, since fail appends a set one itself and it would
// otherwise appear twice.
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

// One zero side is enough: 0x480 warns just as 0x0 does.
void warn_if_empty(const char *input_path, Dimensions size, const char *consequence)
{
    if (size.width == 0 || size.height == 0)
        warn(input_path, empty_picture_text(size, consequence).c_str());
}

// Silent when got equals or exceeds expected: of 307200 pixels for a 640x480 picture, 307199 warn,
// while 307200 or more do not.
void warn_if_short(const char *input_path, std::uint64_t expected, std::uint64_t got,
                   const char *what)
{
    if (got < expected)
        warn(input_path, pixels_missing_text(expected, got, what).c_str());
}

// Like the warnings about templates below, it is filed under the input picture, and the template
// is named within the text.
void warn_template_not_grp(const char *input_path, const std::string &template_name)
{
    warn(input_path, template_not_grp_text(template_name).c_str());
}

void warn_other_case_not_grp(const char *input_path, const std::string &found,
                             const std::string &output_name)
{
    warn(input_path, other_case_not_grp_text(found, output_name).c_str());
}

void warn_no_template(const char *input_path, const std::string &output_name)
{
    warn(input_path, no_template_text(output_name).c_str());
}

void warn_link_to_nothing(const char *input_path, const std::string &link)
{
    warn(input_path, link_to_nothing_text(link).c_str());
}

void warn_template_in_other_case(const char *input_path, const std::string &output_name,
                                 const std::string &template_name)
{
    warn(input_path, template_in_other_case_text(output_name, template_name).c_str());
}

void warn_own_table(const char *input_path, const std::string &template_name,
                    const PictureInfo &picture, const std::string &setting_path)
{
    warn(input_path, own_table_text(template_name, picture, setting_path).c_str());
}

// A count of zero prints nothing, so callers need not test it first.
void warn_alpha_dropped(const char *input_path, std::uint64_t not_opaque)
{
    if (not_opaque != 0)
        warn(input_path, alpha_dropped_text(not_opaque).c_str());
}

int index_beyond_table(const char *input_path, int beyond, const PictureInfo &picture,
                       const std::string &template_name)
{
    return fail(input_path, index_beyond_text(beyond, picture, template_name).c_str(),
                EXIT_BAD_INPUT);
}

int colours_refused(const char *input_path, const std::string &template_name, PaletteRule rule,
                    const Unmatched &u, unsigned palette_count, const Palette palette,
                    const std::string &setting_path, bool template_missing)
{
    return fail(input_path,
                colours_refused_text(template_name, rule, u, palette_count, palette, setting_path,
                                     template_missing)
                    .c_str(),
                EXIT_BAD_INPUT);
}

// The milder counterpart of colours_refused: the conversion goes on, and nothing is said when no
// colour was mapped.
void warn_colours_mapped(const char *input_path, const std::string &template_name,
                         const Unmatched &u, const Palette palette)
{
    if (u.mapped != 0)
        warn(input_path, colours_mapped_text(template_name, u, palette).c_str());
}

// Warns unconditionally, so comparing the two sizes is up to the caller.
void warn_size_changed(const char *input_path, Dimensions size, const std::string &template_name,
                       Dimensions template_size)
{
    warn(input_path, size_changed_text(size, template_name, template_size).c_str());
}

// Whether the input is named as a backup of a file whose extension is the
// one that `kind` goes back by ("PIC.BMP.~1~").
static bool is_backup_of(const char *input_path, const PictureKind *kind)
{
    // An empty result means the name is not that of a backup. kind and its extension must not be
    // null here; grp_refused tests both before calling.
    const std::string of = backup_of(input_path);
    return !of.empty() && has_extension(of.c_str(), kind->extension);
}

// Adds advice to the reason according to what the file begins as; a null kind adds none. For a BMP
// kind, PIC.BMP is called damaged, PIC.BMP.~1~ is to be renamed, and PIC.GRP is to be named
// PIC.BMP. A kind without an extension is one that cannot be read. The backup test must precede
// the general one, which would otherwise catch backups too.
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
