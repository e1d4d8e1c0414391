// setting.cpp - the tool's reading of tolvane.ini: what the lookup said
// on the way, then its refusal.
#include "cli/setting.h"

#include "cli/messages.h"

int read_setting(const char *input_path, Setting &setting)
{
    std::vector<Said> said;
    const Refusal refusal = find_setting(input_path, setting, said);
    tell(said);
    return tell_refusal(refusal);
}
