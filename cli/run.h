// run.h - one conversion run: the input opened, the direction chosen, and
// the picture handed to the way out (to_bmp) or the way back (to_grp).
#ifndef TOLVANE_CLI_RUN_H
#define TOLVANE_CLI_RUN_H

// Converts the file at input_path, a GRP, or a BMP named *.BMP that goes
// back to a GRP, and gives the exit status. Every failure has written its
// one message by the time this returns.
int convert_file(const char *input_path);

#endif
