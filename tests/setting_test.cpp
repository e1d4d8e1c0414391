// setting_test.cpp - the forms of tolvane.ini that are taken, and the line
// named for each that is not.
#include <string>

#include <gtest/gtest.h>

#include "cli/setting.h"

namespace {

struct SettingText {
    const char *label;
    std::string text;
    UnmatchedMode unmatched;
    unsigned line;        // the line that sets it, 0 where none does
    const char *refused;  // the start of the reason, or nullptr
};

TEST(Setting, TakesEachFormAndNamesTheLineItRefuses)
{
    const SettingText cases[] = {
        {"empty", "", UNMATCHED_REFUSE, 0, nullptr},
        {"blank lines and comments alone", "\n  \n# a\n\t; b\n", UNMATCHED_REFUSE, 0, nullptr},
        {"no spaces", "unmatched=nearest", UNMATCHED_NEAREST, 1, nullptr},
        {"spaces and tabs around everything", " \tunmatched \t= \tnearest\t ", UNMATCHED_NEAREST,
         1, nullptr},
        {"refuse", "unmatched = refuse\n", UNMATCHED_REFUSE, 1, nullptr},
        {"a byte order mark and CR LF", "\xEF\xBB\xBFunmatched = nearest\r\n", UNMATCHED_NEAREST,
         1, nullptr},
        {"a byte order mark later is no blank", "\n\xEF\xBB\xBFunmatched = nearest", UNMATCHED_REFUSE,
         0, "line 2: \"\\xef\\xbb\\xbfunmatched\" is no key"},
        {"upper case key", "Unmatched = nearest", UNMATCHED_REFUSE, 0,
         "line 1: \"Unmatched\" is no key"},
        {"upper case value", "\r\nunmatched = Nearest\r\n", UNMATCHED_REFUSE, 0,
         "line 2: unmatched is \"Nearest\";"},
        {"a comment after the value", "unmatched = nearest # mapped", UNMATCHED_REFUSE, 0,
         "line 1: unmatched is \"nearest # mapped\";"},
        {"an empty value", "unmatched =", UNMATCHED_REFUSE, 0, "line 1: unmatched is \"\";"},
        {"no equals sign", "# ok\nunmatched nearest\n", UNMATCHED_REFUSE, 0,
         "line 2: \"unmatched nearest\" is no setting"},
        {"a NUL byte", std::string("unmatched = nearest\0", 20), UNMATCHED_REFUSE, 0,
         "line 1: unmatched is \"nearest\\x00\";"},
        {"given twice", "unmatched = refuse\nunmatched = refuse\n", UNMATCHED_REFUSE, 0,
         "line 2: unmatched is set again, after line 1"},
        // A setting after comments is named by its own line, and one that
        // sets the default outright still sets it.
        {"after comments and a byte order mark", "\xEF\xBB\xBF# a\r\n\r\n unmatched = refuse\r\n",
         UNMATCHED_REFUSE, 3, nullptr},
        {"a long line is cut in the message", std::string(60, 'k') + " = x", UNMATCHED_REFUSE, 0,
         "line 1: \"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...\" is no key"},
    };
    for (const SettingText &c : cases) {
        // The default comes from the text, not from what the setting held.
        Setting setting;
        setting.unmatched = UNMATCHED_NEAREST;
        setting.line = 9;
        char reason[200];
        const char *why = parse_setting(c.text.data(), c.text.size(), setting, reason, sizeof reason);
        if (c.refused == nullptr) {
            EXPECT_EQ(why, nullptr) << c.label << ": " << why;
            EXPECT_EQ(setting.unmatched, c.unmatched) << c.label;
            EXPECT_EQ(setting.line, c.line) << c.label;
        } else {
            ASSERT_NE(why, nullptr) << c.label;
            EXPECT_EQ(std::string(why).rfind(c.refused, 0), 0u) << c.label << ": " << why;
        }
    }
}

}  // namespace
