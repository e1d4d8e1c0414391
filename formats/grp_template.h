// grp_template.h - the GRP that a picture coming back replaces, its
// template, as the way back reads it: its lead bytes, palette and size
// from its header, and its pixels and whatever followed them from its
// bytes, read only when a rule asks for them.
#ifndef TOLVANE_FORMATS_GRP_TEMPLATE_H
#define TOLVANE_FORMATS_GRP_TEMPLATE_H

#include <cstdint>

#include "formats/grp.h"
#include "formats/result.h"
#include "formats/rows.h"
#include "formats/stream.h"

struct GrpTemplate {
    bool present;       // a GRP is there, its header checked
    Source source;      // its bytes, when present
    unsigned char header[GRP_HEADER_SIZE];
    Palette palette;
    Dimensions size;
};

// No template: the GRP is new.
GrpTemplate no_grp_template();

// The template's five lead bytes, or zeros without one.
const unsigned char *template_lead(const GrpTemplate &tpl);

// Whether the template is a picture of the same size as `size`, so that
// its pixels stand where the new picture's do.
bool template_same_size(const GrpTemplate &tpl, Dimensions size);

// Notes in used[] the indices the template's pixels use, reading them all.
Result template_used_entries(const GrpTemplate &tpl, bool used[PALETTE_ENTRIES]);

// The template's indices for the rows of the block, read into buf, where
// the template is a picture of the same size; pixels it lacks are index 0.
// nullptr when there is no template or no buf.
const unsigned char *template_rows(const GrpTemplate &tpl, const RowBlock &block,
                                   std::int32_t width, unsigned char *buf);

#endif
