// long_path_test.cpp - the form in which Windows is given a path to open.
#include <string>

#include <gtest/gtest.h>

#include "wayback/long_path.h"

// What Windows is given to open: a full path too long for the plain form
// in its extended form, everything else as it is.
TEST(LongPathForm, ExtendsOnlyFullPathsOfMaxPathOrMore)
{
    // Any path built on this folder is past 300 characters: with "C:\" before it and "\PIC.GRP"
    // after it, the length is 3 + 300 + 8 = 311.
    const std::wstring folder(300, L'd');
    // "C:\" is 3 characters and "\PIC.GRP" is 8, so a path holding the whole of at_limit is
    // exactly WINDOWS_MAX_PATH long and must be extended. substr(1) takes one character off, which
    // gives the longest path still left plain.
    const std::wstring at_limit(WINDOWS_MAX_PATH - 11, L'e');  // "C:\" + it + "\PIC.GRP"
    // Windows does not resolve relative parts or turn slashes round in an extended path, so
    // relative, drive-relative, rooted and slashed paths stay as they are at any length. A long
    // UNC path trades its two leading backslashes for the prefix "\\?\UNC\", and a path already in
    // extended or device form gets no second prefix.
    const struct {
        const char *label;
        std::wstring full_path;
        std::wstring opened;
    } cases[] = {
        {"short drive path", L"C:\\pics\\PIC.GRP", L"C:\\pics\\PIC.GRP"},
        {"one character under the limit", L"C:\\" + at_limit.substr(1) + L"\\PIC.GRP",
         L"C:\\" + at_limit.substr(1) + L"\\PIC.GRP"},
        {"exactly the limit", L"C:\\" + at_limit + L"\\PIC.GRP",
         L"\\\\?\\C:\\" + at_limit + L"\\PIC.GRP"},
        {"long drive path", L"C:\\" + folder + L"\\PIC.GRP",
         L"\\\\?\\C:\\" + folder + L"\\PIC.GRP"},
        {"long path, lower-case drive", L"z:\\" + folder + L"\\PIC.GRP",
         L"\\\\?\\z:\\" + folder + L"\\PIC.GRP"},
        {"short UNC path", L"\\\\server\\share\\PIC.GRP", L"\\\\server\\share\\PIC.GRP"},
        {"long UNC path", L"\\\\server\\share\\" + folder + L"\\PIC.GRP",
         L"\\\\?\\UNC\\server\\share\\" + folder + L"\\PIC.GRP"},
        {"already extended", L"\\\\?\\C:\\" + folder + L"\\PIC.GRP",
         L"\\\\?\\C:\\" + folder + L"\\PIC.GRP"},
        {"already extended UNC", L"\\\\?\\UNC\\server\\share\\" + folder,
         L"\\\\?\\UNC\\server\\share\\" + folder},
        {"device form", L"\\\\.\\C:\\" + folder + L"\\PIC.GRP",
         L"\\\\.\\C:\\" + folder + L"\\PIC.GRP"},
        {"short relative", L"PIC.GRP", L"PIC.GRP"},
        {"long relative", folder + L"\\PIC.GRP", folder + L"\\PIC.GRP"},
        {"short drive-relative", L"C:PIC.GRP", L"C:PIC.GRP"},
        {"long drive-relative", L"C:" + folder + L"\\PIC.GRP", L"C:" + folder + L"\\PIC.GRP"},
        {"long rooted, no drive", L"\\" + folder + L"\\PIC.GRP", L"\\" + folder + L"\\PIC.GRP"},
        {"long, with slashes", L"C:/" + folder + L"/PIC.GRP", L"C:/" + folder + L"/PIC.GRP"},
        {"empty", L"", L""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(long_path_form(c.full_path), c.opened) << c.label;
}
