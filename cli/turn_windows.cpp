// turn_windows.cpp - the turn of the runs at one output: a named mutex for
// the output's folder and the name the folder holds it under, and one for
// the folder alone.
#include "cli/turn.h"

#include "cli/output.h"
#include "wayback/windows_file.h"

// The mutex of the turn this run has, the output's or, for a name that
// could be a short one of a file not there yet, the folder's; nullptr
// while it has none.
static HANDLE output_turn = nullptr;

// The folder's turn, taken for the moment of the replace; nullptr while it
// is not. A mutex is taken again at once by the thread that holds it, so a
// run that holds the folder's turn already takes it here too.
static HANDLE folder_turn = nullptr;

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

// The name of a mutex of the folder that holds the file of the full path
// `path`: its identity, so that every spelling of the folder gives one
// name, and after it `tail`. Where the folder cannot be opened (the run
// will then fail anyway), a hash of the whole path in upper case.
static std::wstring mutex_name(const wchar_t *kind, const std::wstring &path,
                               const std::wstring &tail)
{
    const std::wstring folder = folder_part(path);
    const std::wstring identity = folder.empty() ? std::wstring() : folder_identity(folder);
    std::wstring name = std::wstring(L"Local\\tolvane-") + kind + L"-";
    if (identity.empty()) {
        add_hex(name, hash_of(upper_case(path)), 16);
        return name;
    }
    name += identity + tail;
    return name;
}

// The turn of the output: a hash of its name in upper case, as the folder
// holds it (name_in_folder), so that its short name and every letter case
// of it give one name too; where no file has it, the name as it is.
static std::wstring output_turn_name(const std::wstring &path, const std::wstring &held_as)
{
    std::wstring tail = L"-";
    add_hex(tail, hash_of(upper_case(held_as.empty() ? name_part(path) : held_as)), 16);
    return mutex_name(L"output", path, tail);
}

// The turn of the whole folder.
static std::wstring folder_turn_name(const std::wstring &path)
{
    return mutex_name(L"folder", path, std::wstring());
}

// Waits for the mutex `name` and gives it, taken; nullptr where it cannot
// be had.
static HANDLE take_mutex(const std::wstring &name)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return nullptr;
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

static void give_up(HANDLE mutex)
{
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// A name that no file has now may still be another file's short name
// once that file is there: a run by "LONG~QLW.GRP" while another one
// makes LongPictureName.GRP, or holds it out of its name in its replace.
// Only a short name holds "~" (Windows' "LONGPI~1.GRP", Wine's
// "LONG~QLW.GRP").
static bool could_be_short_name(const std::wstring &path)
{
    return name_part(path).find(L'~') != std::wstring::npos;
}

void wait_for_turn(const std::wstring &path)
{
    std::wstring held_as = name_in_folder(path);
    if (held_as.empty() && could_be_short_name(path)) {
        // Every run into the folder takes the folder's turn for the moment
        // of its replace, when a name may have no file and a new file is
        // given its name: a name no file has while this run holds the
        // folder's turn stays so until the run ends.
        output_turn = take_mutex(folder_turn_name(path));
        if (output_turn == nullptr)
            return;
        held_as = name_in_folder(path);
        if (held_as.empty())
            return;
        // It named a file after all: that file's turn is the run's, and
        // the folder's is given up first, as a run that holds a file's
        // turn may be waiting for it.
        give_up(output_turn);
        output_turn = nullptr;
    }
    output_turn = take_mutex(output_turn_name(path, held_as));
}

void wait_for_folder_turn(const std::wstring &path)
{
    folder_turn = take_mutex(folder_turn_name(path));
}

void end_folder_turn()
{
    if (folder_turn != nullptr)
        give_up(folder_turn);
    folder_turn = nullptr;
}

void end_output_turn()
{
    if (output_turn != nullptr)
        give_up(output_turn);
    output_turn = nullptr;
}
