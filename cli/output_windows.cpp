// output_windows.cpp - checking the output, writing it to a temporary file
// and putting that in place of it once it is whole, on Windows.
#include "cli/output.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>

#include "cli/backups_windows.h"
#include "cli/messages.h"
#include "cli/names.h"
#include "wayback/open.h"
#include "cli/signals.h"
#include "cli/turn.h"
#include "wayback/windows_file.h"
#include "wayback/windows_text.h"

// Whether two handles are one file: the same volume and file index, which
// catches a name in another letter case and a hard link alike.
static bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Whether the existing output may be replaced: opened with the access that
// ReplaceFileW asks of it, which fails when the user may not write or
// delete it, or another program (a viewer) holds it open without sharing
// that access. Asked before anything is written, so that the run stops at
// once rather than after a whole conversion.
static bool may_replace(const std::wstring &path)
{
    HANDLE existing = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, SHARE_ALL,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(existing);
    return true;
}

// Creates the file `path` if no file has that name, for writing and for
// reading back what was written, and gives its descriptor; -1 with errno
// EEXIST when the name is taken. It shares delete access so that a run stopped by Ctrl-C can remove it while it is
// still open, which a file made by _wopen refuses.
static int create_temp(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(path.c_str());
        errno = EMFILE;
    }
    return fd;
}

// The attributes that a file's owner sets and SetFileAttributesW can carry
// over; read-only never reaches here (open_output refuses it).
static const DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Puts `from` in place of the existing file `to` so that `to` keeps its
// attributes, ACL, creation time and alternate data streams. Through the
// backup `backup`: without one, a failure after ReplaceFileW removed the
// old file (ERROR_UNABLE_TO_MOVE_REPLACEMENT) would leave neither file
// under the output name, and Wine's ReplaceFileW works only with one.
// Unless it is to be kept, the backup goes once the new file is in place;
// one that cannot stays, with a warning naming it, and the next run at the
// output removes it. Should the new file not follow the old one, the old
// one goes back; where it cannot (a program has put a file under the
// output name since), it stays under the backup name, the only copy of
// it, and `what` and `reason` say so. Gives ReplaceFileW's error, or 0.
static DWORD replace_existing(const std::wstring &from, const std::wstring &to,
                              const std::string &backup, bool keep, DWORD attributes,
                              std::string &what, std::string &reason)
{
    // ReplaceFileW merges the attributes itself on Windows; Wine's does
    // not, and a hidden or system file stays so whichever runs the tool.
    const DWORD kept = attributes & KEPT_ATTRIBUTES;
    SetFileAttributesW(from.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    const std::wstring wide_backup = system_path(backup);
    if (ReplaceFileW(to.c_str(), from.c_str(), wide_backup.c_str(), 0, nullptr, nullptr)) {
        std::string why;
        if (!keep && !remove_backup(wide_backup, from + L"-old", why))
            warn(backup.c_str(), ("cannot be removed: " + why +
                                  "; it holds only the file that the output replaced, and may be "
                                  "deleted")
                                     .c_str());
        return 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
        !MoveFileExW(wide_backup.c_str(), to.c_str(), 0)) {
        what = "cannot put back " + shown(backup.c_str());
        reason = system_error_text(GetLastError());
    }
    return error;
}

// MoveFileExW for a new output, which ReplaceFileW cannot make, and on a
// file system that cannot do what ReplaceFileW does (it answers
// ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION, and nothing has moved).
// It takes the new file as it is: rename() will not replace a file here.
static bool moves_instead(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

static DWORD move_over(const std::wstring &from, const std::wstring &to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
}

// The file that the replace moves onto: `to` under the name its folder
// holds it by, so that it keeps that name. Wine's ReplaceFileW gives the
// file the name it is passed, a short name or another letter case of its
// own; Windows' keeps the file's.
static std::wstring replace_target(const std::string &to)
{
    return resolved_path(system_path(to));
}

static bool replace_now(const std::string &from, const std::string &to, std::string &what,
                        std::string &reason)
{
    const std::wstring source = system_path(from);
    const std::wstring target = replace_target(to);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (attributes != INVALID_FILE_ATTRIBUTES)
        error = replace_existing(source, target, aside_name(to), false, attributes, what, reason);
    if (moves_instead(error))
        error = move_over(source, target);
    if (error == 0)
        return true;
    if (reason.empty())
        reason = system_error_text(error);
    return false;
}

// The number the next backup of `to` takes: one more than the highest of
// the backups in its folder, in any letter case, as Windows finds names;
// 1 where there is none or the folder cannot be listed.
static std::string next_backup_number(const std::string &to)
{
    const std::wstring path = system_path(to);
    const std::wstring pattern = path.substr(0, path.find_last_of(L"\\/") + 1) + L"*";
    const std::string base = to.substr(folder_of(to).size());
    std::string highest;
    WIN32_FIND_DATAW found;
    HANDLE listing =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return next_number(highest);
    do
        note_backup(utf8_from_wide(found.cFileName), base, true, highest);
    while (FindNextFileW(listing, &found));
    FindClose(listing);
    return next_number(highest);
}

// Takes the backup's name for the old file with an empty file of this
// run's own, made only where no file has that name, under the first number
// free from `number` on: ReplaceFileW would replace a file there. Gives 0
// or the error. (Ctrl-C in the moment before ReplaceFileW gives the name
// to the old file may leave this empty file: no handler could remove it
// without racing ReplaceFileW, which makes it the only copy of the old
// file.)
static DWORD hold_backup_name(const std::string &to, std::string number, std::string &backup)
{
    DWORD error = ERROR_FILE_EXISTS;
    for (int tries = 0; error == ERROR_FILE_EXISTS && tries < 100; ++tries) {
        backup = backup_name(to, number);
        const std::wstring wide = system_path(backup);
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return 0;
        }
        error = GetLastError();
        // A folder of that name answers with a refusal of its own.
        if (error == ERROR_ALREADY_EXISTS ||
            GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
            error = ERROR_FILE_EXISTS;
        number = next_number(number);
    }
    return error;
}

// Removes the empty file that held the backup's name, where the old file
// did not take it.
static void release_backup_name(const std::string &backup)
{
    const std::wstring wide = system_path(backup);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeHigh == 0 &&
        data.nFileSizeLow == 0)
        DeleteFileW(wide.c_str());
}

// Where ReplaceFileW cannot, a copy is the backup, over the empty file
// that holds its name, and the new file is moved over the old one; a
// copy that is no backup, as the old file stays, goes. Gives 0 or the
// error, and `not_kept` when the copy failed.
static DWORD copy_and_move(const std::wstring &from, const std::wstring &to,
                           const std::string &backup, bool &not_kept)
{
    const std::wstring wide_backup = system_path(backup);
    if (!CopyFileW(to.c_str(), wide_backup.c_str(), FALSE)) {
        const DWORD error = GetLastError();
        release_backup_name(backup);
        not_kept = true;
        return error;
    }
    const DWORD error = move_over(from, to);
    if (error != 0)
        DeleteFileW(wide_backup.c_str());
    return error;
}

bool replace_file(const std::string &from, const std::string &to, std::string &what,
                  std::string &reason)
{
    wait_for_folder_turn(system_path(to));
    const bool replaced = replace_now(from, to, what, reason);
    end_folder_turn();
    return replaced;
}

static bool replace_keeping_now(const std::string &from, const std::string &to,
                                std::string &backup, bool &not_kept, std::string &what,
                                std::string &reason)
{
    const std::wstring source = system_path(from);
    const std::wstring target = replace_target(to);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    not_kept = false;
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        error = hold_backup_name(to, next_backup_number(to), backup);
        if (error != 0) {
            not_kept = true;
            reason = system_error_text(error);
            return false;
        }
        error = replace_existing(source, target, backup, true, attributes, what, reason);
    }
    if (error == ERROR_FILE_NOT_FOUND) {
        // The old file went while this run wrote the new one.
        if (!backup.empty())
            release_backup_name(backup);
        backup.clear();
        return replace_now(from, to, what, reason);
    }
    if (moves_instead(error))
        error = copy_and_move(source, target, backup, not_kept);
    if (error == 0)
        return true;
    if (!not_kept) {
        if (what == "cannot replace")
            release_backup_name(backup);
        backup.clear();
    }
    if (reason.empty())
        reason = system_error_text(error);
    return false;
}

bool replace_keeping(const std::string &from, const std::string &to, std::string &backup,
                     bool &not_kept, std::string &what, std::string &reason)
{
    wait_for_folder_turn(system_path(to));
    const bool replaced = replace_keeping_now(from, to, backup, not_kept, what, reason);
    end_folder_turn();
    return replaced;
}

// Checks a file already under the output name: it must be a disk file,
// not the input, and one that may be replaced. Gives EXIT_DONE, or the
// status after writing the one message.
static int check_existing_output(const char *name, const std::wstring &wide, std::FILE *input)
{
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return EXIT_DONE;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return cannot_open(name);
    // Access 0 conflicts with no program's sharing: this handle only tells
    // what the file is.
    HANDLE existing = CreateFileW(wide.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing == INVALID_HANDLE_VALUE)
        return cannot_open(name);
    const bool disk_file = is_disk_file(existing);
    const bool is_input = same_file(existing, handle_of(input));
    CloseHandle(existing);
    if (!disk_file)
        return cannot_open(name);
    if (is_input)
        return output_is_input(name);
    if ((attributes & FILE_ATTRIBUTE_READONLY) || !may_replace(wide))
        return cannot_open(name);
    return EXIT_DONE;
}

// Creates the temporary file beside the target, under a name of our own
// making, created only if no file has it yet, and opens its stream.
static int create_output_temp(Output &out)
{
    const std::string folder = folder_of(out.target);
    int fd = -1;
    std::string temp;
    std::wstring wide_temp;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = own_name(folder, ("-" + std::to_string(attempt)).c_str());
        wide_temp = system_path(temp);
        fd = create_temp(wide_temp);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return cannot_open(out.name.c_str());
    guard_temp(wide_temp);
    out.temp = temp;
    out.stream = _wfdopen(fd, L"w+b");
    if (out.stream == nullptr) {
        const int err = errno;
        _close(fd);
        discard_output(out);
        return fail_errno(out.name.c_str(), "cannot create the output", err, EXIT_IO_FAILED);
    }
    buffer_output(out.stream);
    return EXIT_DONE;
}

int open_output(const char *name, std::FILE *input, Output &out)
{
    start_output(out, name);
    // The temporary file, the backups and the replace go by the name the
    // folder holds the output under.
    out.target = long_name(out.target);
    const std::wstring wide = system_path(name);
    wait_for_turn(wide);
    remove_renamed_copies(out.target);
    int status = settle_backup(out.target);
    if (status == EXIT_DONE)
        status = check_existing_output(name, wide, input);
    if (status == EXIT_DONE)
        status = create_output_temp(out);
    if (status != EXIT_DONE)
        end_output_turn();
    return status;
}

void remove_file(const std::string &path)
{
    _wunlink(system_path(path).c_str());
}
