// write_grp.cpp - the way back's GRP, once the picture's header is checked
// and the output is open: the template opened, the engine (grp_from_rows.h)
// run over the rows, and what it found told, in the order the run met it.
//
// The GRP that the new one replaces is its template (template.cpp). The
// template is opened after the output and closed before the output's
// rename.
#include "cli/write_grp.h"

#include <string>

#include "cli/messages.h"
#include "wayback/template.h"
#include "formats/grp_from_rows.h"

// The names, and what the run says of the template before it writes.
static void report_start(const char *input_path, const Output &out, const PictureInfo &info,
                         const Template &tpl, const Setting &setting, const GrpFacts &facts)
{
    report_names(input_path, out.name);
    warn_if_empty(input_path, info.size, "");
    for (const std::string &link : tpl.passed_over)
        warn_link_to_nothing(input_path, link);
    if (tpl.not_grp && tpl.name == out.name)
        warn_template_not_grp(input_path, tpl.name);
    if (tpl.not_grp && tpl.name != out.name)
        warn_other_case_not_grp(input_path, tpl.name, out.name);
    if (has_template(tpl) && tpl.name != out.name)
        warn_template_in_other_case(input_path, out.name, tpl.name);
    if (has_template(tpl) && !template_same_size(tpl.grp, info.size))
        warn_size_changed(input_path, info.size, tpl.name, tpl.grp.size);
    if (facts.rule == KEEP_OWN && has_template(tpl) && !facts.pending)
        warn_own_table(input_path, tpl.name, info, setting.path);
}

// Whether no file at all has the template's name, so that the GRP is new.
static bool template_missing(const Template &tpl)
{
    return !has_template(tpl) && !tpl.not_grp;
}

// Why the engine stopped, in the run's words. Gives the status.
static int report_stop(const char *input_path, const Output &out, const RowSource &rows,
                       const Template &tpl, const Setting &setting, GrpResult result,
                       const GrpFacts &facts)
{
    switch (result.outcome) {
    case GRP_DONE:
        break;
    case GRP_ROWS_REFUSED:
        return result_refused(input_path, rows.failure);
    case GRP_FAILED:
        // Of the template read, or of the GRP written; memory for the input.
        return result_refused(result.failure.outcome == NO_MEMORY ? input_path : tpl.name.c_str(),
                              out.name.c_str(), result.failure);
    case GRP_COLOURS_LACKING:
        return colours_refused(input_path, tpl.name, facts.rule, facts.unmatched,
                               facts.colours_seen, tpl.grp.palette, setting.path,
                               template_missing(tpl));
    case GRP_INDEX_BEYOND:
        return index_beyond_table(input_path, facts.beyond, rows.picture, tpl.name);
    }
    return EXIT_DONE;
}

// What the engine found once the GRP is written, or why it stopped: what
// it settled at the pixels' end, then its refusal, or what the GRP could
// not keep.
static int report_end(const char *input_path, const Output &out, const RowSource &rows,
                      const Template &tpl, const Setting &setting, GrpResult result,
                      const GrpFacts &facts)
{
    if (facts.own_table_late)
        warn_own_table(input_path, tpl.name, rows.picture, setting.path);
    if (result.outcome != GRP_DONE)
        return report_stop(input_path, out, rows, tpl, setting, result, facts);
    warn_colours_mapped(input_path, tpl.name, facts.unmatched, tpl.grp.palette);
    warn_alpha_dropped(input_path, facts.not_opaque);
    const std::uint64_t pixels = pixel_count(rows.picture.size);
    warn_if_short(input_path, pixels, pixels - facts.missing, "pixels");
    if (template_missing(tpl))
        warn_no_template(input_path, out.name);
    return EXIT_DONE;
}

int write_with_template(const char *input_path, Output &out, RowSource &rows,
                        const Setting &setting)
{
    Template tpl;
    int status = tell_refusal(open_template(out.name, tpl));
    if (status == EXIT_DONE) {
        GrpOut grp = grp_out(out.stream);
        GrpFacts facts;
        const GrpPolicy policy = {setting.unmatched == UNMATCHED_NEAREST};
        GrpResult result = choose_grp_rule(rows, tpl.grp, policy, facts);
        if (result.outcome == GRP_DONE) {
            // Said before the pixels, which may take a while.
            report_start(input_path, out, rows.picture, tpl, setting, facts);
            result = grp_from_rows(rows, tpl.grp, policy, grp, facts);
        }
        status = report_end(input_path, out, rows, tpl, setting, result, facts);
        release_grp_facts(facts);
    }
    close_template(tpl);
    return status;
}
