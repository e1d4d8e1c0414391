// file_grp_export.cpp - exporting an image as a GRP, decided as the tool
// decides a picture coming back (see formats/grp_from_rows.h): its template
// is the GRP under the export's name, found as the tool finds it, or else
// what the image kept; its setting is the tolvane.ini the tool would read
// for that name; what it refuses and warns of is said in the tool's words
// (wayback/), in GIMP's messages, and what it may ask, with GIMP's window,
// in a dialog.
#include <vector>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "file_grp.h"
#include "formats/grp_from_rows.h"
#include "wayback/setting.h"
#include "wayback/template.h"
#include "wayback/texts.h"

namespace {

// An export under way: the image's rows, the template and the setting it
// is decided by, and what it says.
struct Export {
    const char *filename;
    RowSource rows;
    Template tpl;           // the GRP under the export's name, if any
    Kept kept;              // what the image kept, where there is none
    const GrpTemplate *grp; // the template the engine takes
    Setting setting;
    GrpPolicy policy;
    bool can_ask;
    std::vector<Said> said;     // the setting's lines, then the export's
    std::size_t setting_said;   // how many of them are the setting's
    std::string refused;        // why the export stopped, in the tool's words
    bool again;                 // asked, and to be written again mapped
    bool cancelled;
};

void say(Export &e, const std::string &text)
{
    e.said.push_back({true, e.filename, text});
}

// Whether no GRP, and nothing the image kept, stands for the template: the
// GRP is new, as the tool writes one with no GRP beside the picture.
bool no_template_at_all(const Export &e)
{
    return !e.grp->present && !e.tpl.not_grp;
}

// What the tool says of its template before it writes, as far as it is
// true of the export: a file under the name that is no GRP loses nothing
// when the image kept the GRP it came from.
void say_start(Export &e, const GrpFacts &facts)
{
    for (const std::string &link : e.tpl.passed_over)
        say(e, link_to_nothing_text(link));
    const bool same_name = e.tpl.name == e.filename;
    if (e.tpl.not_grp && !e.grp->present && same_name)
        say(e, template_not_grp_text(e.tpl.name));
    if (e.tpl.not_grp && !e.grp->present && !same_name)
        say(e, other_case_not_grp_text(e.tpl.name, e.filename));
    if (has_template(e.tpl) && !same_name)
        say(e, template_in_other_case_text(e.filename, e.tpl.name));
    if (has_template(e.tpl) && !template_same_size(e.tpl.grp, e.rows.picture.size))
        say(e, size_changed_text(e.rows.picture.size, e.tpl.name, e.tpl.grp.size));
    if (facts.rule == KEEP_OWN && e.grp->present)
        say(e, own_table_text(e.tpl.name, e.rows.picture, e.setting.path));
}

// What the tool says once the GRP is written.
void say_end(Export &e, const GrpFacts &facts)
{
    if (facts.unmatched.mapped != 0)
        say(e, colours_mapped_text(e.tpl.name, facts.unmatched, e.grp->palette));
    if (facts.not_opaque != 0)
        say(e, alpha_dropped_text(facts.not_opaque));
    if (no_template_at_all(e))
        say(e, no_template_text(e.filename));
}

// Asks, with GIMP's window, a question of `text` with two answers: true
// for `yes`.
bool ask(const char *question, const std::string &text, const char *no, const char *yes)
{
    GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), no, GTK_RESPONSE_CANCEL, yes, GTK_RESPONSE_OK,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), "Export Image as GRP");
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return answer == GTK_RESPONSE_OK;
}

// An indexed image whose colour map brings colours the template's palette
// lacks: the tool takes the image's own map, and says so. With GIMP's
// window the user chooses: the GRP's palette, each colour by its nearest
// entry, or the image's map. True where the rule is to be chosen again.
bool ask_own_table(Export &e, const GrpFacts &facts)
{
    if (!e.can_ask || facts.rule != KEEP_OWN || !e.grp->present || e.policy.map_nearest)
        return false;
    const std::string name = shown(gimp_filename_to_utf8(e.tpl.name.c_str()));
    if (!ask("The image's colour map has colours the GRP's palette lacks.",
             "Keep the palette of " + name +
                 ", mapping each pixel by its colour (a colour the palette lacks takes its "
                 "nearest entry), or write the GRP with the image's colour map in its place?",
             "Take the Image's Colour Map", "Keep the GRP's Palette"))
        return false;
    e.policy.map_nearest = true;
    return true;
}

// Colours the template's palette lacks, with no setting that maps them:
// refused as the tool refuses them, or with GIMP's window, asked.
void colours_lacking(Export &e, const GrpFacts &facts)
{
    const std::string text = colours_refused_text(
        e.tpl.name, facts.rule, facts.unmatched, facts.colours_seen, e.grp->palette,
        e.setting.path, no_template_at_all(e));
    if (!e.can_ask || facts.rule != MAP_TO_TEMPLATE || facts.unmatched.out_of_memory) {
        e.refused = text;
        return;
    }
    if (ask("The image has colours the GRP's palette lacks.",
            text + ".\n\nMap each to its nearest entry for this export?", "_Cancel",
            "_Map to Nearest"))
        e.again = true;
    else
        e.cancelled = true;
}

// A step of the engine that failed: a read of the template, or a lack of
// memory, in e.refused; a write of the output, as its errno given back.
int failure_stopped(Export &e, const Result &failure)
{
    switch (failure.outcome) {
    case DONE:
        return 0;
    case WRITE_FAILED:
        return failure.err;
    case READ_FAILED:
        e.refused = shown(e.tpl.name.c_str()) + ": " + errno_text("cannot read", failure.err);
        break;
    case NO_MEMORY:
        e.refused = no_memory_text(failure.reason);
        break;
    case REFUSED:
        e.refused = failure.reason;
        break;
    }
    return EXPORT_REFUSED;
}

// Why the engine stopped: in e.refused, or as an errno of the output's
// write, given back.
int engine_stopped(Export &e, GrpResult result, const GrpFacts &facts)
{
    switch (result.outcome) {
    case GRP_DONE:
        return 0;
    case GRP_ROWS_REFUSED:
        e.refused = result_text(e.rows.failure);
        break;
    case GRP_FAILED:
        return failure_stopped(e, result.failure);
    case GRP_COLOURS_LACKING:
        colours_lacking(e, facts);
        break;
    case GRP_INDEX_BEYOND:
        e.refused = index_beyond_text(facts.beyond, e.rows.picture, e.tpl.name);
        break;
    }
    return EXPORT_REFUSED;
}

// Writes the GRP into `out` through the engine, as the tool writes it.
// Gives 0, the errno of a failed write, or EXPORT_REFUSED.
int write_through_engine(std::FILE *out, void *context)
{
    Export &e = *static_cast<Export *>(context);
    e.said.resize(e.setting_said);
    rewind_rows(e.rows);
    GrpFacts facts;
    GrpResult result = choose_grp_rule(e.rows, *e.grp, e.policy, facts);
    if (result.outcome == GRP_DONE && ask_own_table(e, facts)) {
        release_grp_facts(facts);
        rewind_rows(e.rows);
        result = choose_grp_rule(e.rows, *e.grp, e.policy, facts);
    }
    if (result.outcome == GRP_DONE) {
        say_start(e, facts);
        GrpOut grp = grp_out(out);
        result = grp_from_rows(e.rows, *e.grp, e.policy, grp, facts);
    }
    const int err = engine_stopped(e, result, facts);
    if (result.outcome == GRP_DONE)
        say_end(e, facts);
    release_grp_facts(facts);
    return err;
}

// The refusal's text as the export tells it, or "" for none.
std::string refusal_text(const Refusal &r)
{
    if (r.kind == NOT_REFUSED)
        return std::string();
    if (r.kind == REFUSED_CANNOT_OPEN)
        return shown(r.name.c_str()) + " cannot be opened";
    return shown(r.name.c_str()) + ": " + r.reason;
}

// Tells what the export said on the way, in GIMP's messages: headless in
// the console, with the window in its error console or a dialog.
void tell_said(const Export &e)
{
    for (const Said &line : e.said)
        g_message("%s: %s%s", gimp_filename_to_utf8(line.name.c_str()),
                  line.warning ? "warning: " : "", line.text.c_str());
}

// The template: the GRP under the export's name, found as the tool finds
// it; where no GRP has that name, what the image kept of the one it was
// opened from.
std::string take_template(Export &e, gint32 original)
{
    const std::string refused = refusal_text(open_template(e.filename, e.tpl));
    e.kept = take_kept(original);
    e.grp = has_template(e.tpl) ? &e.tpl.grp : &e.kept.grp;
    return refused;
}

// The ending of every refusal of the way back, as the tool ends it: the
// file under the name is unchanged, or nothing was written.
std::string refusal_ending(const char *filename)
{
    struct stat info;
    return lstat(filename, &info) == 0 ? "; " + shown(filename) + " is unchanged"
                                       : std::string("; nothing was written");
}

// Writes the GRP to `target`; asked and answered to map the colours the
// palette lacks, writes it again so. Gives why it was not written, or ""
// when it was, or was cancelled.
std::string write_export(Export &e, const std::string &target, const struct stat *existing)
{
    char message[512];
    for (;;) {
        e.again = false;
        if (write_beside(target, existing, write_through_engine, &e, message, sizeof message))
            return std::string();
        if (!e.again)
            break;
        e.policy.map_nearest = true;
    }
    if (message[0] != '\0')
        return message;
    return e.cancelled ? std::string() : e.refused + refusal_ending(e.filename);
}

// Opens the export of the drawable of `image`: its rows, and the setting
// it is decided by. Gives why it cannot go on, or "".
std::string open_export(Export &e, gint32 image, gint32 drawable)
{
    std::string refused;
    if (gimp_drawable_width(drawable) != gimp_image_width(image) ||
        gimp_drawable_height(drawable) != gimp_image_height(image) ||
        gimp_drawable_type(drawable) == GIMP_INDEXEDA_IMAGE)
        refused = "the layer to export is not one layer the size of the image";
    else if (!open_image_rows(image, drawable, e.rows))
        refused = no_memory_text("for its pixels");
    if (refused.empty())
        refused = refusal_text(find_setting(e.filename, e.setting, e.said));
    e.setting_said = e.said.size();
    e.policy.map_nearest = e.setting.unmatched == UNMATCHED_NEAREST;
    return refused;
}

// Tells what the export said, and releases what it held.
void end_export(Export &e)
{
    tell_said(e);
    close_template(e.tpl);
    if (e.kept.parasite != nullptr)
        gimp_parasite_free(e.kept.parasite);
    release_rows(e.rows);
}

}  // namespace

// The drawable is one layer the size of the image, after gimp_export_image,
// and is written through the same code as the tool's: the template, the
// setting and the engine.
GimpPDBStatusType export_image(const char *filename, gint32 original, gint32 image,
                               gint32 drawable, bool can_ask, GError **error)
{
    Export e = {};
    e.filename = filename;
    e.can_ask = can_ask;
    e.grp = &e.kept.grp;
    e.tpl.grp = no_grp_template();
    e.kept.grp = no_grp_template();
    std::string refused = open_export(e, image, drawable);
    std::string target;
    bool exists = false;
    struct stat info;
    // A name the GRP cannot be written at is told as such, before what
    // stands there is taken for a template.
    if (refused.empty())
        refused = find_target(filename, target, exists, info);
    if (refused.empty())
        refused = take_template(e, original);
    if (refused.empty())
        refused = write_export(e, target, exists ? &info : nullptr);
    const bool done = refused.empty() && !e.cancelled;
    end_export(e);
    if (done)
        return GIMP_PDB_SUCCESS;
    if (e.cancelled)
        return GIMP_PDB_CANCEL;
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                "Could not export '%s' as a GRP picture: %s", gimp_filename_to_utf8(filename),
                refused.c_str());
    return GIMP_PDB_EXECUTION_ERROR;
}
