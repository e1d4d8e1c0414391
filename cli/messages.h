// messages.h - what the tool tells its user, and the exit statuses.
//
// Every failure is one line naming the file and what is wrong. All go to
// standard error but the open-failure message, which goes to standard
// output. Names are shown with their control bytes escaped ("\n",
// "\x1b").
#ifndef TOLVANE_CLI_MESSAGES_H
#define TOLVANE_CLI_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "formats/nearest.h"
#include "formats/palette_rule.h"
#include "formats/result.h"
#include "formats/rows.h"
#include "formats/signature.h"
#include "formats/stream.h"
#include "wayback/texts.h"

enum ExitStatus {
    EXIT_DONE = 0,          // the picture was converted
    EXIT_CANNOT_OPEN = 1,   // the input or the output cannot be opened
    EXIT_BAD_INPUT = 2,     // the input cannot be converted
    EXIT_IO_FAILED = 3,     // reading or writing failed part way
    EXIT_WILDCARD = 127,    // the argument holds "*" or "?"
    EXIT_USAGE = 255        // not exactly one argument
};

void banner();

// "Usage: <program> filename.grp". Gives EXIT_USAGE.
int usage(const char *program);

// Gives EXIT_WILDCARD.
int wildcard_refused();

// "Input file: ..." and "Output file: ...".
void report_names(const char *input, const std::string &output);

void report_done();

// "<name> をオープンできません。" on standard output: in Shift_JIS, the
// encoding its Japanese users' consoles had, unless the reader is known to
// take any character. Gives EXIT_CANNOT_OPEN.
int cannot_open(const char *name);

// What open_output says of an output name that is the input file itself,
// however its system found that out. Gives EXIT_BAD_INPUT.
int output_is_input(const char *name);

// A file that cannot be opened or created because of errno `err`. Where
// the system lacked the room or the descriptors for it, a plain "cannot
// be opened" would hide what to mend: "tolvane: <name>: <what>: <reason>"
// with EXIT_IO_FAILED. Otherwise the open-failure message.
int cannot_open_for(const char *name, const char *what, int err);

// A refusal of the way back's lookups, told as fail() or cannot_open()
// tell it. Gives its status, or EXIT_DONE where there is none.
int tell_refusal(const Refusal &refusal);

// The lines said on the way, each a warning or a note.
void tell(const std::vector<Said> &said);

// "tolvane: <name>: <reason>" on standard error. Gives `status`.
int fail(const char *name, const char *reason, int status);

// From here on, every message of fail() ends by saying that nothing was
// changed: "; <output_name> is unchanged" where a file `exists` under the
// output's name, "; nothing was written" where none does. For the way back,
// once its output is known.
void end_refusals_with(const std::string &output_name, bool exists);

// Ends that, for a message that says itself what became of the files.
void end_refusals_plainly();

// As fail, with the reason taken from errno, after `what` ("cannot read").
int fail_errno(const char *name, const char *what, int err, int status);

// A step of formats/ that failed: "cannot read" of `read_name`, "cannot
// write" of `write_name`, with the errno of the failing call, or its
// refusal or "not enough memory" for what, of `read_name`. Gives the
// status: EXIT_DONE for a step that did not fail.
int result_refused(const char *read_name, const char *write_name, const Result &result);

// The same for a step of one file, read and written.
inline int result_refused(const char *name, const Result &result)
{
    return result_refused(name, name, result);
}

// "tolvane: <name>: warning: <text>" on standard error.
void warn(const char *name, const char *text);

// A line of the same form that tells what the run read rather than what
// went amiss (the setting it takes), and so is no warning: warned() does
// not count it.
void note(const char *name, const char *text);

// Whether the run has written a warning so far.
bool warned();

// "not enough memory <what>" ("for its rows"), with EXIT_BAD_INPUT.
int no_memory(const char *name, const char *what);

// What the way out says of the file under its output name that it keeps.

// The file replaced differed from the new one and is kept as `backup`.
void warn_old_kept(const std::string &output_name, const char *input_path,
                   const std::string &backup);

// The file under the output name cannot be kept as `backup`, for `reason`,
// and so is not replaced. Gives EXIT_IO_FAILED.
int backup_refused(const char *output_name, const std::string &backup, const std::string &reason);

// On Windows, what stands under the name of the output's own backup
// (".PIC.GRP.tolvane-old") is `what`, "a folder", "a link" or "no regular
// file", which the run neither takes for a backup nor moves: "<backup> is
// <what>, not a backup of <output_name>: move it away", ending as the way
// back's refusals do, whether the output `exists` or not, in either
// direction. Gives EXIT_IO_FAILED.
int backup_name_taken(const char *output_name, const std::string &backup, const char *what,
                      bool exists);

// What both directions say of the picture they convert.

// The warning for a picture of width or height 0, with what it means for
// the output.
void warn_if_empty(const char *input_path, Dimensions size, const char *consequence);

// The warning for pixel data that ends early: `got` of `expected` `what`
// ("pixel bytes", "pixels").
void warn_if_short(const char *input_path, std::uint64_t expected, std::uint64_t got,
                   const char *what);

// What the way back says of the GRP it replaces, its template, and of the
// picture's colours.

// A file under the output's name that is no GRP: it is replaced.
void warn_template_not_grp(const char *input_path, const std::string &template_name);

// A file under the output's name in another letter case that is no GRP:
// it is not replaced, as the output is written beside it.
void warn_other_case_not_grp(const char *input_path, const std::string &found,
                             const std::string &output_name);

// No file has the output's name: the GRP is new, without what only the
// game's own GRP holds.
void warn_no_template(const char *input_path, const std::string &output_name);

// A link to nothing where a template was looked for, passed over.
void warn_link_to_nothing(const char *input_path, const std::string &link);

// The template was found under the output name in another letter case.
void warn_template_in_other_case(const char *input_path, const std::string &output_name,
                                 const std::string &template_name);

// The picture keeps its own colour table over the template's palette, and
// the setting at `setting_path` that would keep the palette instead.
void warn_own_table(const char *input_path, const std::string &template_name,
                    const PictureInfo &picture, const std::string &setting_path);

// Pixels whose declared alpha is below full, which the GRP cannot keep.
void warn_alpha_dropped(const char *input_path, std::uint64_t not_opaque);

// An indexed picture whose pixels use the index `beyond`, past its colour
// table, that would have to be matched by colour. Gives EXIT_BAD_INPUT.
int index_beyond_table(const char *input_path, int beyond, const PictureInfo &picture,
                       const std::string &template_name);

// Colours that the palette cannot give: those the template lacks, the
// farthest from their nearest entries of `palette` named, and how the
// setting at `setting_path` would have them mapped; or, for any other
// rule, more than 256 without a template (`palette_count` are in the
// palette already), where `template_missing` says that no file has the
// template's name. Gives EXIT_BAD_INPUT.
int colours_refused(const char *input_path, const std::string &template_name, PaletteRule rule,
                    const Unmatched &unmatched, unsigned palette_count, const Palette palette,
                    const std::string &setting_path, bool template_missing);

// Colours the template lacks that took their nearest entries of `palette`:
// how many, and the farthest of them.
void warn_colours_mapped(const char *input_path, const std::string &template_name,
                         const Unmatched &unmatched, const Palette palette);

// A picture whose size is not its template's.
void warn_size_changed(const char *input_path, Dimensions size, const std::string &template_name,
                       Dimensions template_size);

// A GRP input refused by its header check for `reason`; where it begins
// as another `kind` of picture, what it is and what to do with it. Gives
// EXIT_BAD_INPUT.
int grp_refused(const char *input_path, const char *reason, const PictureKind *kind);

#endif
