// platform_windows.cpp - opening the files, replacing the output only once
// it is whole, and showing text, on Windows.
//
// Names arrive in UTF-8 (see wmain) and are opened by their wide form, so
// a name the ANSI code page cannot hold still converts, and by their full
// path, in the extended form when it is long, so that a path of any length
// converts whatever the system's long-path setting. Messages show the names
// as they were typed.
#include "cli/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "cli/long_path.h"
#include "cli/messages.h"

static const std::size_t STREAM_BUFFER_SIZE = 1u << 20;
static char output_buffer[STREAM_BUFFER_SIZE];

static std::wstring widen(const std::string &utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

static std::string narrow(const std::wstring &wide, UINT code_page)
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

// The name by which Windows is given the file `name` names. A name whose
// full path cannot be found (an empty one) is passed on as it is, to fail
// as it would have.
static std::wstring system_path(const std::string &name)
{
    const std::wstring wide = widen(name);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size)
        return wide;
    full.resize(length);
    return long_path_form(full);
}

static HANDLE handle_of(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

static std::string system_error_text(DWORD code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = text != nullptr ? text : L"unknown error";
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L'.'))
        message.pop_back();
    return narrow(message, CP_UTF8);
}

// The temporary file of the run in progress, for the signal handler: a run
// stopped by Ctrl-C or Ctrl-Break leaves no temporary file behind either.
static wchar_t *volatile pending_temp = nullptr;

extern "C" void remove_pending_temp(int sig)
{
    if (pending_temp != nullptr)
        _wunlink(pending_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void guard_temp(const std::wstring &temp)
{
    pending_temp = _wcsdup(temp.c_str());
    signal(SIGINT, remove_pending_temp);
    signal(SIGTERM, remove_pending_temp);
    signal(SIGBREAK, remove_pending_temp);
}

void forget_temp()
{
    wchar_t *temp = pending_temp;
    pending_temp = nullptr;
    std::free(temp);
}

std::FILE *open_input(const char *path)
{
    const std::wstring wide = system_path(path);
    std::FILE *in = _wfopen(wide.c_str(), L"rb");
    if (in == nullptr) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
        return nullptr;
    }
    // The header and each block of rows are read in one request each,
    // straight into their buffers, so a stream buffer would only add a copy.
    std::setvbuf(in, nullptr, _IONBF, 0);
    return in;
}

bool is_regular_file(std::FILE *stream)
{
    return GetFileType(handle_of(stream)) == FILE_TYPE_DISK;
}

static const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The errno that stands for a failed open's error, as the callers tell
// "there is no such file" and a lack of room or descriptors apart from
// every other refusal.
static int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EACCES;
    }
}

// Whether the open handle is a file on a disk, not a folder, a device or a
// pipe.
static bool is_disk_file(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::FILE *open_regular_file(const char *path, bool *not_regular)
{
    *not_regular = false;
    // Every sharing, delete access too: another run, or a viewer, may still
    // replace the file while it is read, and no run is refused for it.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, to be told from a file.
    HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    if (!is_disk_file(file)) {
        CloseHandle(file);
        *not_regular = true;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE *in = _fdopen(fd, "rb");
    if (in == nullptr) {
        const int err = errno;
        _close(fd);
        errno = err;
        return nullptr;
    }
    // Read in whole requests straight into their buffers, as the input is.
    std::setvbuf(in, nullptr, _IONBF, 0);
    return in;
}

// Windows finds a name in any letter case: NTFS, FAT, exFAT and the shares
// of a Windows server alike. A folder made case-sensitive for WSL is the
// one exception, and the tool takes no other letter case of a name there.
bool name_exists(const std::string &path)
{
    if (GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD err = GetLastError();
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

bool names_ignore_case(const std::string &)
{
    return true;
}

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

std::string folder_of(const std::string &path)
{
    const std::size_t end = path.find_last_of("\\/:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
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
// reading back what was written, and gives its descriptor; -1 with errno EEXIST when the name is taken. It shares
// delete access so that a run stopped by Ctrl-C can remove it while it is
// still open, which a file made by _wopen refuses.
static int create_temp(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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

// Runs at one output take turns, from the start of open_output until the
// output is in place or discarded. ReplaceFileW, which alone keeps the old
// file's attributes, ACL, creation time and alternate data streams, first
// moves the old file to the backup name and only then the new one under the
// output name, so for a moment that name has no file. A run that opened the
// output's template in that moment would take it for "no template", and
// one whose replace met another's would fail part way or leave its backup
// behind. A replace that never leaves the name empty (MoveFileExW) would
// lose all that ReplaceFileW keeps; so runs wait for each other instead,
// and every run sees the output whole, before or after another's.
//
// The turn is a named mutex, in the session's namespace (the runs that
// meet are those one user starts at once, from a batch or a loop). A run
// that was killed in its turn leaves the mutex abandoned, and the next run
// simply takes it over. Where the mutex cannot be had at all, the run goes
// on without waiting, as it would have without turns.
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

// The identity of the folder `folder`: its volume's serial number and its
// file ID, in hex. One folder has it however it is spelled: by a drive
// letter or through \\?\ or \\.\, by its short name, through another
// drive letter (subst) or a link to it. Empty when the folder cannot be
// opened. FileIdInfo, which gives NTFS and ReFS their whole 128-bit IDs,
// is not there before Windows 8 nor on every file system; the older call
// gives 64 bits of it.
static std::wstring folder_identity(const std::wstring &folder)
{
    HANDLE handle = CreateFileW(folder.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring identity;
    FILE_ID_INFO id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        add_hex(identity, id.VolumeSerialNumber, 16);
        identity += L'-';
        for (int i = 15; i >= 0; --i)
            add_hex(identity, id.FileId.Identifier[i], 2);
    } else if (GetFileInformationByHandle(handle, &info)) {
        add_hex(identity, info.dwVolumeSerialNumber, 8);
        identity += L'-';
        add_hex(identity, (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                              info.nFileIndexLow, 16);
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

static void wait_for_turn(const std::wstring &path)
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

// The attributes that a file's owner sets and SetFileAttributesW can carry
// over; read-only never reaches here (open_output refuses it).
static const DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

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
static std::string own_name(const std::string &folder, const char *tail)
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
static std::string backup_name(const std::string &target)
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
static bool remove_backup(const std::wstring &backup, const std::wstring &doomed,
                          std::string &reason)
{
    if (delete_at_once(backup))
        return true;
    const bool renamed = MoveFileExW(backup.c_str(), doomed.c_str(), 0) != 0;
    if (DeleteFileW((renamed ? doomed : backup).c_str()))
        return true;
    const DWORD error = GetLastError();
    if (renamed)
        MoveFileExW(doomed.c_str(), backup.c_str(), 0);
    reason = system_error_text(error);
    return false;
}

// A run killed while it replaced the output, between ReplaceFileW's two
// moves, leaves the old file under the backup name and none under the
// output's: the old file goes back before anything reads the output, so
// that the way back finds its template. A backup beside a file under the
// output name is an older copy left by a run killed after its replace, and
// goes. Gives EXIT_DONE, or EXIT_IO_FAILED, with nothing changed, when the
// backup can be neither put back nor removed.
static int settle_backup(const std::string &target)
{
    const std::string backup = backup_name(target);
    const std::wstring wide_backup = system_path(backup);
    if (GetFileAttributesW(wide_backup.c_str()) == INVALID_FILE_ATTRIBUTES)
        return EXIT_DONE;
    const std::string name = shown(backup.c_str());
    std::string reason;
    if (name_exists(target)) {
        const std::wstring doomed = system_path(own_name(folder_of(target), "-old"));
        if (!remove_backup(wide_backup, doomed, reason))
            return fail(target.c_str(), ("cannot remove " + name + ": " + reason).c_str(),
                        EXIT_IO_FAILED);
        warn(target.c_str(), ("removed its backup " + name +
                              ", an older copy left by a run that ended after replacing it")
                                 .c_str());
        return EXIT_DONE;
    }
    if (!MoveFileExW(wide_backup.c_str(), system_path(target).c_str(), 0))
        return fail(target.c_str(), ("cannot put back " + name + ": " +
                                     system_error_text(GetLastError())).c_str(),
                    EXIT_IO_FAILED);
    warn(target.c_str(), ("no file had this name; its backup " + name +
                          ", left by a run that ended while replacing it, is put back")
                             .c_str());
    return EXIT_DONE;
}

// Puts `from` in place of the existing file `to` so that `to` keeps its
// attributes, ACL, creation time and alternate data streams. Through the
// backup: without one, a failure after ReplaceFileW removed the old file
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT) would leave neither file under the
// output name, and Wine's ReplaceFileW works only with one. Once the new
// file is in place the backup goes; one that cannot stays, with a warning
// naming it, and the next run at the output removes it. Should the new
// file not follow the old one, the old one goes back; where it cannot (a
// program has put a file under the output name since), it stays under
// the backup name, the only copy of it, and `what` and `reason` say so.
// Gives ReplaceFileW's error, or 0.
static DWORD replace_existing(const std::wstring &from, const std::wstring &to,
                              const std::string &target, DWORD attributes, std::string &what,
                              std::string &reason)
{
    // ReplaceFileW merges the attributes itself on Windows; Wine's does
    // not, and a hidden or system file stays so whichever runs the tool.
    const DWORD kept = attributes & KEPT_ATTRIBUTES;
    SetFileAttributesW(from.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    const std::string backup = backup_name(target);
    const std::wstring wide_backup = system_path(backup);
    if (ReplaceFileW(to.c_str(), from.c_str(), wide_backup.c_str(), 0, nullptr, nullptr)) {
        std::string why;
        if (!remove_backup(wide_backup, from + L"-old", why))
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

bool replace_file(const std::string &from, const std::string &to, std::string &what,
                  std::string &reason)
{
    const std::wstring source = system_path(from);
    const std::wstring target = system_path(to);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (attributes != INVALID_FILE_ATTRIBUTES)
        error = replace_existing(source, target, to, attributes, what, reason);
    // MoveFileExW for a new output, which ReplaceFileW cannot make, and
    // on a file system that cannot do what ReplaceFileW does (it answers
    // ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION, and nothing has moved).
    // It takes the new file as it is: rename() will not replace a file here.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION)
        error = MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)
                    ? 0
                    : GetLastError();
    if (error == 0)
        return true;
    if (reason.empty())
        reason = system_error_text(error);
    return false;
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
        return fail(name, "the output would replace the input file itself; "
                          "rename the input first", EXIT_BAD_INPUT);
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
    std::setvbuf(out.stream, output_buffer, _IOFBF, sizeof output_buffer);
    return EXIT_DONE;
}

int open_output(const char *name, std::FILE *input, Output &out)
{
    out.name = name;
    out.target = name;
    out.temp.clear();
    out.stream = nullptr;
    const std::wstring wide = system_path(name);
    wait_for_turn(wide);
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

static bool is_console(std::FILE *stream)
{
    DWORD mode;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

void put_text(std::FILE *stream, const std::string &text)
{
    if (!is_console(stream)) {
        // The text stream turns each line end into CR LF.
        const std::string local = narrow(widen(text), CP_ACP);
        std::fwrite(local.data(), 1, local.size(), stream);
        return;
    }
    std::fflush(stream);
    std::wstring wide;
    for (wchar_t c : widen(text)) {
        if (c == L'\n')
            wide += L'\r';
        wide += c;
    }
    DWORD written;
    WriteConsoleW(handle_of(stream), wide.data(), static_cast<DWORD>(wide.size()), &written,
                  nullptr);
}

bool shows_unicode(std::FILE *stream)
{
    return is_console(stream);
}
