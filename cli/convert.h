// convert.h - one conversion run, from the GRP at a path to the BMP beside it.
#ifndef TOLVANE_CLI_CONVERT_H
#define TOLVANE_CLI_CONVERT_H

// Converts the GRP file at input_path and gives the exit status. Every
// failure has written its one message by the time this returns.
int convert_file(const char *input_path);

#endif
