// windows_text.h - text between the run's UTF-8 and Windows' UTF-16, and
// the system's own words for an error, on Windows.
//
// The run holds every name and message in UTF-8; Windows takes and gives
// them in UTF-16, and the ANSI code page where a stream is no console.
#ifndef TOLVANE_WAYBACK_WINDOWS_TEXT_H
#define TOLVANE_WAYBACK_WINDOWS_TEXT_H

#include <string>

// UTF-8 text in UTF-16.
std::wstring widen(const std::string &utf8);

// UTF-16 text in the code page `code_page` (CP_UTF8, CP_ACP).
std::string narrow(const std::wstring &wide, unsigned code_page);

// A wide string, such as an argument of wmain, in UTF-8.
std::string utf8_from_wide(const wchar_t *wide);

// The system's text for the error `code` (a GetLastError value), in UTF-8,
// without the line end and full stop that Windows ends it with.
std::string system_error_text(unsigned long code);

#endif
