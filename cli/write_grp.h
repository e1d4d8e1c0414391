// write_grp.h - writing the GRP of the way back into its open output.
#ifndef TOLVANE_CLI_WRITE_GRP_H
#define TOLVANE_CLI_WRITE_GRP_H

#include "cli/output.h"
#include "cli/setting.h"
#include "formats/rows.h"

// The picture's header is checked and the output is open:
// opens the template, chooses the palette, writes the GRP, and closes the
// template again; colours the template's palette lacks are refused or
// mapped as the setting says. Gives the status; the caller finishes or discards the
// output.
int write_with_template(const char *input_path, Output &out, RowSource &rows,
                        const Setting &setting);

#endif
