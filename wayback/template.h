// template.h - the GRP that the way back replaces, its template: found
// under the output's name, and read for its lead bytes, palette, pixels
// and whatever followed them; by the tool and the plug-ins alike.
#ifndef TOLVANE_WAYBACK_TEMPLATE_H
#define TOLVANE_WAYBACK_TEMPLATE_H

#include <cstdio>
#include <string>
#include <vector>

#include "formats/grp_template.h"
#include "wayback/texts.h"

struct Template {
    std::string name;   // as the run opened it, or the output's name
    GrpTemplate grp;    // its stream nullptr when there is no template
    bool not_grp;       // a file is there, but it is no GRP
    std::vector<std::string> passed_over;  // links to nothing in other
                                           // letter cases of the name
};

// Opens the GRP that the output `name` replaces, as the template, with
// tpl.grp present when there is one. Gives the refusal, or not_refused().
Refusal open_template(const std::string &name, Template &tpl);

// The name the way back writes for the output name `name`, for a picture
// of `size`: `name`, or where letter case counts, the one GRP of that size
// whose name is `name` in another letter case ("title.grp" for
// "Title.GRP"), which is then replaced under its own name.
std::string way_back_output(const std::string &name, Dimensions size);

// Closes it: the template is the file the output replaces, so this comes
// before the rename.
void close_template(Template &tpl);

inline bool has_template(const Template &tpl)
{
    return tpl.grp.present;
}

#endif
