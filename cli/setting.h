// setting.h - the tool's reading of tolvane.ini (wayback/setting.h), told
// in its messages.
#ifndef TOLVANE_CLI_SETTING_H
#define TOLVANE_CLI_SETTING_H

#include "wayback/setting.h"

// Reads the setting of the picture `input_path`, and names the file in a
// note when there is one; each file passed over on the way is named in a
// warning. Gives EXIT_DONE, or the status after the one message.
int read_setting(const char *input_path, Setting &setting);

#endif
