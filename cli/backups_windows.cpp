// backups_windows.cpp - the old output's backup while ReplaceFileW puts the
// new one in place, and what a run killed in that moment leaves behind, on
// Windows (see backups_windows.h).
#include "cli/backups_windows.h"

#include <cstdio>

#include "cli/messages.h"
#include "wayback/open.h"
#include "wayback/windows_file.h"
#include "wayback/windows_text.h"

// FileDispositionInfoEx, as Windows' own headers number it: mingw-w64's
// declare it only for a _WIN32_WINNT of 0x0A000002, which is no version.
static const FILE_INFO_BY_HANDLE_CLASS DISPOSITION_INFO_EX =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Deletes the file so that its name goes at once, even while another
// program (a viewer, an indexer) holds it open with full sharing: POSIX
// semantics, which Windows 10 and 11 give on NTFS. The link itself, when
// the file is a symbolic link, not the file it points at. False where the
// system cannot do it.
static bool delete_at_once(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILE_DISPOSITION_INFO_EX disposition;
    disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    const bool deleted = SetFileInformationByHandle(file, DISPOSITION_INFO_EX, &disposition,
                                                    sizeof disposition) != 0;
    CloseHandle(file);
    return deleted;
}

// A name in `folder` of this run's own making: ".tolvane-", the process's
// ID and `tail`.
std::string own_name(const std::string &folder, const char *tail)
{
    char name[32];
    std::snprintf(name, sizeof name, ".tolvane-%lx%s",
                  static_cast<unsigned long>(GetCurrentProcessId()), tail);
    return folder + name;
}

// The old file's name while ReplaceFileW puts the new one in place: named
// after the output (".PIC.GRP.tolvane-old" beside PIC.GRP), so that a run
// at that output finds it should this one be killed in the moment between
// the two moves, when the output name has no file.
std::string aside_name(const std::string &target)
{
    const std::string folder = folder_of(target);
    return folder + "." + target.substr(folder.size()) + ".tolvane-old";
}

// Removes the backup. Where its name cannot go at once (older Windows,
// FAT, exFAT, network shares, Wine), it is first renamed to `doomed`, a
// name of this run's own, and DeleteFileW takes the file away when the
// last program holding it (a viewer, an indexer) lets go: the output's
// backup name is then free for the next run at once, which it would not be
// while a file deleted under it is still held open. False, with the reason
// and the backup under its name still, when it cannot be deleted at all
// (another program has it mapped into memory).
bool remove_backup(const std::wstring &backup, const std::wstring &doomed,
                   std::string &reason)
{
    if (delete_at_once(backup))
        return true;
    const bool renamed = MoveFileExW(backup.c_str(), doomed.c_str(), 0) != 0;
    if (DeleteFileW((renamed ? doomed : backup).c_str()))
        return true;
    const DWORD error = GetLastError();
    // Another run in the folder removed the renamed copy first
    // (remove_renamed_copies).
    if (renamed && error == ERROR_FILE_NOT_FOUND)
        return true;
    if (renamed)
        MoveFileExW(doomed.c_str(), backup.c_str(), 0);
    reason = system_error_text(error);
    return false;
}

// Whether `name` is one that remove_backup gives a backup it renames
// aside: ".tolvane-", a process ID in hex, "-" and the number of a
// temporary file where there is one, and "-old".
static bool is_renamed_copy(const std::wstring &name)
{
    static const std::wstring lead = L".tolvane-";
    static const std::wstring tail = L"-old";
    if (name.compare(0, lead.size(), lead) != 0)
        return false;
    std::size_t at = name.find_first_not_of(L"0123456789abcdef", lead.size());
    if (at == lead.size() || at == std::wstring::npos)
        return false;
    if (name.compare(at, std::wstring::npos, tail) == 0)
        return true;
    const std::size_t number = at + 1;
    if (name[at] != L'-')
        return false;
    at = name.find_first_not_of(L"0123456789", number);
    return at != number && at != std::wstring::npos &&
           name.compare(at, std::wstring::npos, tail) == 0;
}

// Deletes the regular file `path`, and nothing that is not one (a folder,
// a link, a device): it is judged by the handle that deletes it.
static void delete_regular_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (is_disk_file(file) &&
        GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
        !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(file);
}

// A run killed between renaming a backup aside and deleting it leaves the
// whole old file under that name (is_renamed_copy), which only ever holds
// a copy already replaced. So every run removes such files in its output's
// folder once it holds its turn, whichever run made them and whether or
// not that run has ended: a process ID tells neither, as IDs are reused
// and a share hides another machine's. One that cannot go (a program has
// it mapped into memory) stays for a later run.
void remove_renamed_copies(const std::string &target)
{
    const std::wstring path = system_path(target);
    const std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileExW((folder + L".tolvane-*-old").c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    const DWORD no_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    do
        if (!(found.dwFileAttributes & no_file) && is_renamed_copy(found.cFileName))
            delete_regular_file(folder + found.cFileName);
    while (FindNextFileW(listing, &found));
    FindClose(listing);
}

// What stands under the backup name `path`, found as `found`, where it is
// not the regular file a backup is: "a link" (a symbolic link or a
// junction: a reparse point whose tag names another file, or, under Wine,
// one that has no tag), "a folder", or "no regular file" (a device, a
// FIFO under Wine); nullptr for a regular file, and for one that cannot be
// opened to tell, which then meets its own refusal when it is moved.
static const char *not_a_backup(const std::wstring &path, const WIN32_FIND_DATAW &found)
{
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (IsReparseTagNameSurrogate(found.dwReserved0) || found.dwReserved0 == 0))
        return "a link";
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return "a folder";
    HANDLE file = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    const bool disk_file = is_disk_file(file);
    CloseHandle(file);
    return disk_file ? nullptr : "no regular file";
}

// A run killed while it replaced the output, between ReplaceFileW's two
// moves, leaves the old file under the backup name and none under the
// output's: the old file goes back before anything reads the output, so
// that the way back finds its template. A backup beside a file under the
// output name is an older copy left by a run killed after its replace, and
// goes. Only a regular file is a backup: anything else under its name is
// the user's, and stays as it is, and the run, which could not make its
// own backup there, stops before it writes. Gives EXIT_DONE, or
// EXIT_IO_FAILED, with nothing changed, when the backup can be neither put
// back nor removed, or what has its name is no backup.
int settle_backup(const std::string &target)
{
    const std::string backup = aside_name(target);
    const std::wstring wide_backup = system_path(backup);
    // FindFirstFileW, where GetFileAttributesW finds no FIFO under Wine.
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileExW(wide_backup.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return EXIT_DONE;
    FindClose(listing);
    const bool output_there = name_exists(target);
    if (const char *what = not_a_backup(wide_backup, found))
        return backup_name_taken(target.c_str(), backup, what, output_there);
    const std::string name = shown(backup.c_str());
    std::string reason;
    if (output_there) {
        const std::wstring doomed = system_path(own_name(folder_of(target), "-old"));
        if (!remove_backup(wide_backup, doomed, reason))
            return fail(target.c_str(), ("cannot remove " + name + ": " + reason).c_str(),
                        EXIT_IO_FAILED);
        warn(target.c_str(), ("removed its backup " + name +
                              ", an older copy left by a run that ended after replacing it")
                                 .c_str());
        return EXIT_DONE;
    }
    if (!MoveFileExW(wide_backup.c_str(), system_path(target).c_str(), 0)) {
        end_refusals_plainly();
        return fail(target.c_str(), ("cannot put back " + name + ": " +
                                     system_error_text(GetLastError())).c_str(),
                    EXIT_IO_FAILED);
    }
    warn(target.c_str(), ("no file had this name; its backup " + name +
                          ", left by a run that ended while replacing it, is put back")
                             .c_str());
    return EXIT_DONE;
}
