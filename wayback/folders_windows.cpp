// folders_windows.cpp - the folders above the picture's, and whose a file
// is, on Windows.
#include "wayback/folders.h"

#include <cwchar>

#include <aclapi.h>
#include <sddl.h>

#include "wayback/long_path.h"
#include "wayback/windows_file.h"
#include "wayback/windows_text.h"

// A security identifier in its string form ("S-1-5-18"), or "" for none.
static std::string sid_text(PSID sid)
{
    wchar_t *text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text))
        return std::string();
    const std::string shown_text = utf8_from_wide(text);
    LocalFree(text);
    return shown_text;
}

// The user the tool runs as, as sid_text gives it; "" where the process's
// token cannot tell.
static const std::string &user_sid()
{
    static std::string user;
    static bool known = false;
    if (known)
        return user;
    known = true;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size > 0 && GetTokenInformation(token, TokenUser, &buffer[0], size, &size))
        user = sid_text(reinterpret_cast<TOKEN_USER *>(&buffer[0])->User.Sid);
    CloseHandle(token);
    return user;
}

static const char ADMINISTRATORS[] = "S-1-5-32-544";
static const char SYSTEM[] = "S-1-5-18";

static bool is_user_or_system(const std::string &sid)
{
    return !sid.empty() && (sid == user_sid() || sid == ADMINISTRATORS || sid == SYSTEM);
}

// Who else may write a folder without being another user: TrustedInstaller,
// which installs Windows' own files, and the stand-ins that an entry names
// in place of the folder's owner, found trusted already.
static bool is_system_writer(const std::string &sid)
{
    return is_user_or_system(sid) ||
           sid == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464" ||
           sid == "S-1-3-0" || sid == "S-1-3-4";
}

// The rights by which a user makes a name in a folder, or takes the right
// to.
static const ACCESS_MASK MAKES_NAMES = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | WRITE_DAC |
                                       WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether anyone but the user and the system may make a name in the open
// folder: its owner, who may always change its permissions, or one that
// an entry of its access list allows it. A list that is not there (as on
// a volume of no permissions, FAT or exFAT) allows every user everything.
// Entries that deny are not weighed: a folder they would close to others
// is taken as open, which only ends the search sooner. Nor is one that
// cannot be told.
static bool others_may_write(HANDLE folder)
{
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return true;
    bool others = !is_system_writer(sid_text(owner)) || list == nullptr;
    for (DWORD i = 0; !others && i < list->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(list, i, &entry))
            continue;
        const ACE_HEADER *header = static_cast<const ACE_HEADER *>(entry);
        // An entry only for what is made inside the folder says nothing of
        // the folder itself.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
            header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        const ACCESS_ALLOWED_ACE *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        others = (allowed->Mask & MAKES_NAMES) != 0 &&
                 !is_system_writer(sid_text(const_cast<DWORD *>(&allowed->SidStart)));
    }
    LocalFree(descriptor);
    return others;
}

static HANDLE open_folder(const std::wstring &folder)
{
    return CreateFileW(long_path_form(folder).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                       SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

static bool same_file(const FileIdentity &a, const FileIdentity &b)
{
    if (a.volume != b.volume)
        return false;
    for (int i = 0; i < 16; ++i)
        if (a.id[i] != b.id[i])
            return false;
    return true;
}

// Whether the folder of identity `folder`, named `name`, is the root
// folder of its volume, which GetVolumePathNameW names: a drive's "C:\",
// a share's "\\server\share\", or the folder a volume is mounted on. Told
// by identity, whatever the spelling. Taken as a root when it cannot be
// told.
static bool is_volume_root(const std::wstring &name, const FileIdentity &folder)
{
    std::wstring root(long_path_form(name).size() + 2, L'\0');
    if (!GetVolumePathNameW(long_path_form(name).c_str(), &root[0],
                            static_cast<DWORD>(root.size())))
        return true;
    root.resize(std::wcslen(root.c_str()));
    HANDLE handle = CreateFileW(root.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    FileIdentity identity;
    const bool known = identity_of(handle, identity);
    CloseHandle(handle);
    return !known || same_file(identity, folder);
}

bool start_walk(const char *input_path, FolderWalk &walk)
{
    const std::wstring full = full_path(input_path);
    const std::size_t end = full.find_last_of(L'\\');
    if (end == std::wstring::npos)
        return false;
    const std::wstring folder = full.substr(0, end + 1);
    HANDLE handle = open_folder(folder);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FileIdentity identity;
    const bool known = identity_of(handle, identity);
    CloseHandle(handle);
    walk.folder = narrow(folder, CP_UTF8);
    walk.volume = identity.volume;
    walk.at_root = false;
    return known;
}

bool walk_up(FolderWalk &walk)
{
    const std::wstring folder = widen(walk.folder);
    if (folder.size() < 2)
        return false;
    const std::size_t end = folder.find_last_of(L'\\', folder.size() - 2);
    if (end == std::wstring::npos)
        return false;
    const std::wstring above = folder.substr(0, end + 1);
    HANDLE handle = open_folder(above);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FileIdentity identity;
    const bool goes_on = identity_of(handle, identity) && identity.volume == walk.volume &&
                         !is_volume_root(above, identity) && !others_may_write(handle);
    CloseHandle(handle);
    if (goes_on)
        walk.folder = narrow(above, CP_UTF8);
    return goes_on;
}

bool owned_by_user(std::FILE *file, std::string &why)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle_of(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        why = "its owner cannot be found";
        return false;
    }
    const std::string sid = sid_text(owner);
    LocalFree(descriptor);
    if (is_user_or_system(sid))
        return true;
    why = "it is owned by " + (sid.empty() ? std::string("no one") : sid) +
          ", not by you, Administrators or SYSTEM";
    return false;
}
