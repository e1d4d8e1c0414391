// texts.h - what the way back says: the texts of its refusals and
// warnings, built here and framed by whoever tells them, the tool
// ("tolvane: NAME: ", "warning: ") or a plug-in (its program's own error
// and message), so that both say the same of the same picture.
//
// Names are shown with their control bytes escaped ("\n", "\x1b").
#ifndef TOLVANE_WAYBACK_TEXTS_H
#define TOLVANE_WAYBACK_TEXTS_H

#include <cstdint>
#include <string>

#include "formats/palette_rule.h"
#include "formats/picture.h"
#include "formats/result.h"
#include "formats/rows.h"

// A name as the messages show it: control bytes as C escapes, so that a
// hostile name can neither forge lines nor send the terminal commands.
std::string shown(const char *name);

// What becomes of a colour that the template's palette lacks, as
// tolvane.ini (setting.h) says.
enum UnmatchedMode { UNMATCHED_REFUSE, UNMATCHED_NEAREST };

// The setting as a line of the file, as the messages quote it:
// "unmatched = nearest".
const char *setting_line(UnmatchedMode unmatched);

// How escaped() shows bytes: as a name, its control bytes alone escaped,
// as C escapes ("\n") where C has one; or as text read from a file, all
// but printable ASCII, the double quote and the backslash too.
enum Escape { ESCAPE_CONTROLS, ESCAPE_ALL_BUT_PRINTABLE };

// The n bytes as a message shows them, each escaped byte as "\x1b".
std::string escaped(const char *bytes, std::size_t n, Escape escape);

// A line said on the way, about the file `name`: a warning, or a note of
// what was read (the setting taken), which is no warning.
struct Said {
    bool warning;
    std::string name;
    std::string text;
};

// How a lookup of the way back refused: the file could not be opened (the
// tool's open-failure message), or it cannot be taken as it is, or a read
// failed. The tool's exit statuses follow these.
enum RefusalKind { NOT_REFUSED, REFUSED_CANNOT_OPEN, REFUSED_BAD_INPUT, REFUSED_IO_FAILED };

struct Refusal {
    RefusalKind kind;
    std::string name;    // the file it is about
    std::string reason;  // what is wrong, but for REFUSED_CANNOT_OPEN
};

Refusal not_refused();

Refusal refused(RefusalKind kind, const std::string &name, const std::string &reason);

// `what` ("cannot read") and the text of errno `err`.
Refusal refused_errno(RefusalKind kind, const std::string &name, const char *what, int err);

// A file that cannot be opened or created because of errno `err`. Where
// the system lacked the room or the descriptors for it, a plain "cannot
// be opened" would hide what to mend: `what` and the reason, as a failed
// read. Otherwise REFUSED_CANNOT_OPEN.
Refusal open_refused(const std::string &name, const char *what, int err);

// "not enough memory <what>" ("for its rows").
std::string no_memory_text(const char *what);

// What a step of formats/ that failed says of itself, as a reason after
// the file's name: "cannot read: <errno's text>", its refusal, or "not
// enough memory for ...". "" for one that did not fail.
std::string result_text(const Result &result);

// "<what>: <the text of errno err>" ("cannot read: ...").
std::string errno_text(const char *what, int err);

// The picture has width or height 0, with what that means for the output.
std::string empty_picture_text(Dimensions size, const char *consequence);

// Pixel data that ends early: `got` of `expected` `what` ("pixels").
std::string pixels_missing_text(std::uint64_t expected, std::uint64_t got, const char *what);

// What the way back says of the GRP it replaces, its template, and of the
// picture's colours.

// A file under the output's name that is no GRP: it is replaced.
std::string template_not_grp_text(const std::string &template_name);

// A file under the output's name in another letter case that is no GRP:
// it is not replaced, as the output is written beside it.
std::string other_case_not_grp_text(const std::string &found, const std::string &output_name);

// No file has the output's name: the GRP is new, without what only the
// game's own GRP holds.
std::string no_template_text(const std::string &output_name);

// A link to nothing where a template was looked for, passed over.
std::string link_to_nothing_text(const std::string &link);

// The template was found under the output name in another letter case.
std::string template_in_other_case_text(const std::string &output_name,
                                        const std::string &template_name);

// The picture keeps its own colour table over the template's palette, and
// the setting at `setting_path` that would keep the palette instead.
std::string own_table_text(const std::string &template_name, const PictureInfo &picture,
                           const std::string &setting_path);

// Pixels whose declared alpha is below full, which the GRP cannot keep.
std::string alpha_dropped_text(std::uint64_t not_opaque);

// An indexed picture whose pixels use the index `beyond`, past its colour
// table, that would have to be matched by colour.
std::string index_beyond_text(int beyond, const PictureInfo &picture,
                              const std::string &template_name);

// Colours that the palette cannot give: those the template lacks, the
// farthest from their nearest entries of `palette` named, and how the
// setting at `setting_path` would have them mapped; or, for any other
// rule, more than 256 without a template (`palette_count` are in the
// palette already), where `template_missing` says that no file has the
// template's name; or no memory to count them.
std::string colours_refused_text(const std::string &template_name, PaletteRule rule,
                                 const Unmatched &unmatched, unsigned palette_count,
                                 const Palette palette, const std::string &setting_path,
                                 bool template_missing);

// Colours the template lacks that took their nearest entries of `palette`:
// how many, and the farthest of them. Only where some were mapped.
std::string colours_mapped_text(const std::string &template_name, const Unmatched &unmatched,
                                const Palette palette);

// A picture whose size is not its template's.
std::string size_changed_text(Dimensions size, const std::string &template_name,
                              Dimensions template_size);

#endif
