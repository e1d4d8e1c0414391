// windows_text.cpp - UTF-8 and UTF-16, and the system's text for an error.
#include "wayback/windows_text.h"

#include <windows.h>

// Converts text between UTF-8, UTF-16 and a chosen code page, and fetches system messages through
// the same conversion. Each conversion calls the system twice, first for the length and then to
// fill a string of that size. Empty or failed input gives an empty string.
std::wstring widen(const std::string &utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string narrow(const std::wstring &wide, unsigned code_page)
{
    const int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n,
                            nullptr, nullptr);
    return text;
}

std::string utf8_from_wide(const wchar_t *wide)
{
    return narrow(wide, CP_UTF8);
}

std::string system_error_text(unsigned long code)
{
    // With ALLOCATE_BUFFER the system stores its own buffer's address here, hence the cast and
    // LocalFree. It stays null when no message is found, and LocalFree accepts null.
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = text != nullptr ? text : L"unknown error";
    LocalFree(text);
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L'.'))
        message.pop_back();
    return narrow(message, CP_UTF8);
}
