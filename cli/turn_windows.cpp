// turn_windows.cpp - the turn of the runs at one output: a named mutex for
// the output's folder and name.
#include "cli/turn.h"

#include "cli/output.h"
#include "cli/windows_file.h"

// The mutex of the turn this run has; nullptr while it has none.
static HANDLE output_turn = nullptr;

// `text` in upper case, as the file system compares names.
static std::wstring upper_case(const std::wstring &text)
{
    std::wstring upper = text;
    if (!upper.empty())
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                      static_cast<int>(text.size()), &upper[0], static_cast<int>(upper.size()),
                      nullptr, nullptr, 0);
    return upper;
}

static void add_hex(std::wstring &text, unsigned long long value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text += L"0123456789abcdef"[(value >> shift) & 15];
}

static unsigned long long hash_of(const std::wstring &text)
{
    unsigned long long hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : text) {
        hash ^= static_cast<unsigned long long>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The folder that holds the file of the full path `path`, with its last
// separator ("C:\" for a file at a drive's root).
static std::wstring folder_part(const std::wstring &path)
{
    const std::size_t end = path.find_last_of(L'\\');
    return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

// The identity of the folder `folder` (see identity_of), in hex; empty
// when the folder cannot be opened.
static std::wstring folder_identity(const std::wstring &folder)
{
    HANDLE handle = CreateFileW(folder.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring identity;
    FileIdentity id;
    if (identity_of(handle, id)) {
        add_hex(identity, id.volume, 16);
        identity += L'-';
        for (int i = 15; i >= 0; --i)
            add_hex(identity, id.id[i], 2);
    }
    CloseHandle(handle);
    return identity;
}

// The mutex's name: the identity of the output's folder and a hash of the
// output's name in it, in upper case, so that every spelling of one file
// gives one name. Where the folder cannot be opened (the run will then
// fail anyway), a hash of the whole path in upper case.
static std::wstring turn_name(const std::wstring &path)
{
    const std::wstring folder = folder_part(path);
    const std::wstring identity = folder.empty() ? std::wstring() : folder_identity(folder);
    std::wstring name = L"Local\\tolvane-output-";
    if (identity.empty()) {
        add_hex(name, hash_of(upper_case(path)), 16);
        return name;
    }
    name += identity + L'-';
    add_hex(name, hash_of(upper_case(path.substr(folder.size()))), 16);
    return name;
}

void wait_for_turn(const std::wstring &path)
{
    output_turn = CreateMutexW(nullptr, FALSE, turn_name(path).c_str());
    if (output_turn == nullptr)
        return;
    const DWORD waited = WaitForSingleObject(output_turn, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(output_turn);
        output_turn = nullptr;
    }
}

void end_output_turn()
{
    if (output_turn == nullptr)
        return;
    ReleaseMutex(output_turn);
    CloseHandle(output_turn);
    output_turn = nullptr;
}
