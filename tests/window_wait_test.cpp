// window_wait_test.cpp - when tolvane.exe keeps its console window open
// for its messages: only where the window was opened for it alone, and
// only after a failure or a warning.
#include <gtest/gtest.h>

#include "cli/window_wait.h"

namespace {

struct ConsoleCase {
    const char *label;
    ConsoleAtEnd console;
    bool waits;
};

TEST(WindowWait, WaitsOnlyInAWindowOfItsOwnAfterAFailureOrAWarning)
{
    const ConsoleCase cases[] = {
        {"a picture dropped on it in Explorer, refused or warned", {1, true, true, true, true},
         true},
        {"the same, converted cleanly", {1, true, true, true, false}, false},
        {"cmd, PowerShell or a batch file shares the console", {2, true, true, true, true}, false},
        {"and a pipeline more of them", {3, true, true, true, true}, false},
        {"no console at all", {0, false, false, false, true}, false},
        {"standard input redirected", {1, false, true, true, true}, false},
        {"standard error redirected", {1, true, false, true, true}, false},
        {"a console without a window (CREATE_NO_WINDOW)", {1, true, true, false, true}, false},
    };
    for (const ConsoleCase &c : cases)
        EXPECT_EQ(waits_for_enter(c.console), c.waits) << c.label;
}

}  // namespace
