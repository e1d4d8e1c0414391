// template.h - the GRP that the way back replaces, its template: found
// under the output's name, and read for its lead bytes, palette, pixels
// and whatever followed them.
#ifndef TOLVANE_CLI_TEMPLATE_H
#define TOLVANE_CLI_TEMPLATE_H

#include <cstdio>
#include <string>
#include <vector>

#include "formats/grp.h"
#include "formats/rows.h"
#include "formats/stream.h"

struct Template {
    std::string name;   // as the run opened it, or the output's name
    Source source;      // its stream nullptr when there is no template
    unsigned char header[GRP_HEADER_SIZE];
    Palette palette;
    Dimensions size;
    bool not_grp;       // a file is there, but it is no GRP
    std::vector<std::string> passed_over;  // links to nothing in other
                                           // letter cases of the name
};

// Opens the GRP that the output `name` replaces, as the template. Gives EXIT_DONE, with tpl.source set when there is one, or the
// failure's status after its message.
int open_template(const std::string &name, Template &tpl);

// The name the way back writes for the output name `name`, for a picture
// of `size`: `name`, or where letter case counts, the one GRP of that size
// whose name is `name` in another letter case ("title.grp" for
// "Title.GRP"), which is then replaced under its own name.
std::string way_back_output(const std::string &name, Dimensions size);

// Notes in used[] the indices the template's pixels use, reading them all.
IoResult template_used_entries(const Template &tpl, bool used[PALETTE_ENTRIES]);

// Closes it: the template is the file the output replaces, so this comes
// before the rename.
void close_template(Template &tpl);

inline bool has_template(const Template &tpl)
{
    return tpl.source.stream != nullptr;
}

// The template's five lead bytes, or zeros without one.
const unsigned char *template_lead(const Template &tpl);

// Whether the template is a picture of the same size as `size`, so that
// its pixels stand where the new picture's do.
bool template_same_size(const Template &tpl, Dimensions size);

// The template's indices for the rows of the block, read into buf, where
// the template is a picture of the same size; pixels it lacks are index 0.
// nullptr when there is no template or no buf.
const unsigned char *template_rows(const Template &tpl, const RowBlock &block,
                                   std::int32_t width, unsigned char *buf);

#endif
