// window_wait.cpp - whether tolvane.exe keeps its console window open (see
// window_wait.h).
#include "cli/window_wait.h"

bool waits_for_enter(const ConsoleAtEnd &console)
{
    return console.processes == 1 && console.input_on_it && console.error_on_it &&
           console.window_visible && console.failed_or_warned;
}
