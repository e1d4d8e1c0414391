// grp_template.h - the GRP that a picture coming back replaces, its
// template, as the way back reads it: its lead bytes, palette and size
// from its header, and its pixels and whatever followed them from its
// bytes, read only when a rule asks for them.
//
// A template may also be what a plug-in kept of the GRP it opened, without
// its rows: its lead bytes, palette, the entries its pixels used and the
// bytes that followed them. A colour its palette holds twice then takes
// the lower entry, as no row says which the pixel had.
#ifndef TOLVANE_FORMATS_GRP_TEMPLATE_H
#define TOLVANE_FORMATS_GRP_TEMPLATE_H

#include <cstdint>

#include "formats/grp.h"
#include "formats/result.h"
#include "formats/rows.h"
#include "formats/stream.h"

struct GrpTemplate {
    bool present;       // a GRP is there, its header checked
    Source source;      // its bytes, when present; for one kept without
                        // its rows, only what followed them
    unsigned char header[GRP_HEADER_SIZE];
    Palette palette;
    Dimensions size;    // 0 x 0 for one kept without its rows
    bool rows_kept;     // its pixels are in `source`
    bool used[PALETTE_ENTRIES];  // without its rows: the entries they used
};

// No template: the GRP is new.
GrpTemplate no_grp_template();

// A template kept without its rows: the lead bytes, the palette, the
// entries its pixels used, and `tail`, the bytes that followed them.
GrpTemplate kept_grp_template(const unsigned char lead[GRP_LEAD_SIZE], const Palette palette,
                              const bool used[PALETTE_ENTRIES], const Source &tail);

// Where in template.source the bytes that followed its pixels begin.
std::uint64_t template_tail_offset(const GrpTemplate &tpl);

// The template's five lead bytes, or zeros without one.
const unsigned char *template_lead(const GrpTemplate &tpl);

// Whether the template is a picture of the same size as `size`, so that
// its pixels stand where the new picture's do; never for one kept without
// its rows.
bool template_same_size(const GrpTemplate &tpl, Dimensions size);

// Notes in used[] the indices the template's pixels use, reading them all,
// or as they were kept.
Result template_used_entries(const GrpTemplate &tpl, bool used[PALETTE_ENTRIES]);

// The template's indices for the rows of the block, read into buf, where
// the template is a picture of the same size; pixels it lacks are index 0.
// nullptr when there is no template, its rows were not kept, or no buf.
const unsigned char *template_rows(const GrpTemplate &tpl, const RowBlock &block,
                                   std::int32_t width, unsigned char *buf);

#endif
