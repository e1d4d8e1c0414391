// grp_from_rows.h - the way back's engine: a picture's rows, whatever its
// form, written as the GRP that replaces its template, with the template's
// palette wherever that can show the picture.
//
// The engine decides everything the GRP holds: the palette rule, the
// matching or mapping of colours, the renumbering in place of a picture
// read once, the template's tail and a palette known only at the end. It
// says nothing itself: what it found and why it stopped come back in a
// GrpFacts record and a GrpResult, from each of its two steps (the rule,
// then the GRP), for its caller to tell in its own words: what comes
// before the pixels once the rule is chosen, and the rest at the end. The
// same for every caller, the tool and the plug-ins alike.
#ifndef TOLVANE_FORMATS_GRP_FROM_ROWS_H
#define TOLVANE_FORMATS_GRP_FROM_ROWS_H

#include <cstdint>

#include "formats/grp_template.h"
#include "formats/grp_write.h"
#include "formats/palette_rule.h"
#include "formats/rows.h"
#include "formats/stream.h"

// How colours the template's palette lacks are taken.
struct GrpPolicy {
    bool map_nearest;   // each to its nearest entry, rather than refused
};

enum GrpOutcome {
    GRP_DONE,
    GRP_FAILED,           // result.failure: READ_FAILED of the template,
                          // WRITE_FAILED of the GRP, or NO_MEMORY
    GRP_ROWS_REFUSED,     // the form refused its rows: the source's failure
    GRP_COLOURS_LACKING,  // the palette cannot give some colours:
                          // facts.unmatched, facts.colours_seen
    GRP_INDEX_BEYOND,     // an index past the picture's table, to be
                          // matched by colour: facts.beyond
};

struct GrpResult {
    GrpOutcome outcome;
    Result failure;
};

// What the engine found, for its caller to report. Where it stopped, only
// what it had come to is set.
struct GrpFacts {
    PaletteRule rule;
    // The rule waited for the indices an indexed picture read once uses,
    // and was settled only after its last block.
    bool pending;
    // Settled so, as KEEP_OWN: the picture's own table went over the
    // template's palette, which is told before any failure that followed.
    bool own_table_late;
    int beyond;
    Unmatched unmatched;       // the colours refused, or those mapped
    unsigned colours_seen;     // distinct colours matched by colour
    std::uint64_t missing;     // pixels the input ended before
    std::uint64_t not_opaque;  // pixels with a declared alpha below full
};

// Chooses how the picture meets the template's palette: facts.rule, or
// facts.pending where that waits for the indices of a picture read once.
// A picture whose rule rests on the indices it uses, and whose source
// cannot note them as it goes, is read through for them here, and so may
// be refused here. Either way `facts` is to be released by
// release_grp_facts once reported.
GrpResult choose_grp_rule(RowSource &rows, const GrpTemplate &tpl, GrpPolicy policy,
                          GrpFacts &facts);

// The rule chosen: writes the GRP of the rows into `out`, positioned at
// its start, with the template's palette, lead bytes and tail as the rule
// allows. Gives GRP_DONE, or why it stopped, with what it found in
// `facts`.
GrpResult grp_from_rows(RowSource &rows, const GrpTemplate &tpl, GrpPolicy policy, GrpOut &out,
                        GrpFacts &facts);

void release_grp_facts(GrpFacts &facts);

#endif
