// thumbnail_register.cpp - DllRegisterServer and DllUnregisterServer: the
// keys that make Explorer ask this DLL for the thumbnails of .grp files,
// and their removal, which takes away only what registering made.
//
// Under HKEY_CLASSES_ROOT, registering writes
//
//   CLSID\{54528b36-…}                 the class's name, and what it made
//   CLSID\{54528b36-…}\InprocServer32  the DLL's full path, ThreadingModel
//                                      Apartment
//   .grp\ShellEx\{e357fccd-…}          the class (the key for a type's
//                                      thumbnail handler is named for
//                                      IThumbnailProvider)
//
// .grp belongs to whatever program registered it first, a game or an
// archiver perhaps. So the class's key records which of .grp,
// .grp\ShellEx and its {e357fccd-…} key registering created, and the
// value that key held before, if it held one (another program's thumbnail
// handler, or even an empty string), as a value of the type it had and
// with its bytes as they were: a REG_EXPAND_SZ stays unexpanded, and a
// REG_DWORD or anything else that is no string is kept too.
// Unregistering then
//   - puts that value back, of its type and to the byte, or, where there
//     was none, removes the value it set; a handler that is no longer this
//     one is left as it is;
//   - removes the {e357fccd-…} key, then .grp\ShellEx, then .grp, each
//     only when registering created it and nothing is left in it;
//   - removes the class's own key whole.
// Registering again keeps what the first registering recorded.
#include "thumbnail.h"

#include <string>
#include <vector>

#include <shlobj.h>

static const wchar_t CLSID_KEY_PREFIX[] = L"CLSID\\";
static const wchar_t EXTENSION_KEY[] = L".grp";
static const wchar_t SHELLEX_KEY[] = L".grp\\ShellEx";
static const wchar_t HANDLER_KEY[] = L".grp\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

// The values of the class's key that record what registering made.
static const wchar_t MADE_EXTENSION[] = L"MadeExtensionKey";
static const wchar_t MADE_SHELLEX[] = L"MadeShellExKey";
static const wchar_t MADE_HANDLER[] = L"MadeHandlerKey";
static const wchar_t PREVIOUS_HANDLER[] = L"PreviousThumbnailHandler";

static std::wstring class_key()
{
    return std::wstring(CLSID_KEY_PREFIX) + CLSID_TOLVANE_THUMBNAIL_TEXT;
}

static HRESULT from_status(LONG status)
{
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// A REG_SZ value of `key` (nullptr for its default), or false when it has
// none. A REG_EXPAND_SZ is no REG_SZ here: this DLL writes only REG_SZ
// strings, and these are what it reads back this way.
static bool read_string(HKEY key, const wchar_t *subkey, const wchar_t *name,
                        std::wstring &value)
{
    const DWORD flags = RRF_RT_REG_SZ | RRF_NOEXPAND;
    DWORD bytes = 0;
    if (RegGetValueW(key, subkey, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return false;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(key, subkey, name, flags, nullptr, &text[0], &bytes) != ERROR_SUCCESS)
        return false;
    text.resize(lstrlenW(text.c_str()));
    value = text;
    return true;
}

// A value of any type, its type and its bytes as they are stored, or false
// when `key` has none of that name. The value may grow between asking its
// size and reading it, so this asks again while it does.
static bool read_value(HKEY key, const wchar_t *name, DWORD &type, std::vector<BYTE> &bytes)
{
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        bytes.assign(size == 0 ? 1 : size, 0);
        status = RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size);
        if (status == ERROR_SUCCESS) {
            bytes.resize(size);
            return true;
        }
    }
    return false;
}

// The same, of the subkey `subkey` of HKCR.
static bool read_value_of(const wchar_t *subkey, const wchar_t *name, DWORD &type,
                          std::vector<BYTE> &bytes)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool found = read_value(key, name, type, bytes);
    RegCloseKey(key);
    return found;
}

static LONG write_value(HKEY key, const wchar_t *name, DWORD type,
                        const std::vector<BYTE> &bytes)
{
    return RegSetValueExW(key, name, 0, type, bytes.empty() ? nullptr : bytes.data(),
                          static_cast<DWORD>(bytes.size()));
}

static LONG write_string(HKEY key, const wchar_t *name, const std::wstring &value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

static bool read_flag(HKEY key, const wchar_t *name)
{
    DWORD flag = 0;
    DWORD bytes = sizeof flag;
    return RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &flag, &bytes) ==
               ERROR_SUCCESS &&
           flag != 0;
}

static LONG write_flag(HKEY key, const wchar_t *name)
{
    const DWORD flag = 1;
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&flag),
                          sizeof flag);
}

static bool is_this_class(const std::wstring &text)
{
    return lstrcmpiW(text.c_str(), CLSID_TOLVANE_THUMBNAIL_TEXT) == 0;
}

// Opens or creates HKCR\name; `created` says which.
static LONG create_key(const wchar_t *name, HKEY &key, bool &created)
{
    DWORD disposition = 0;
    const LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0,
                                        KEY_READ | KEY_WRITE, nullptr, &key, &disposition);
    created = status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return status;
}

// Removes HKCR\name when it holds neither keys nor values.
static LONG remove_if_empty(const wchar_t *name)
{
    HKEY key;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    DWORD keys = 0;
    DWORD values = 0;
    status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || keys != 0 || values != 0)
        return status;
    return RegDeleteKeyW(HKEY_CLASSES_ROOT, name);
}

// What registering made, kept in the class's key.
struct Record {
    bool made_extension;
    bool made_shellex;
    bool made_handler;
    bool had_previous;            // whether the handler's key held a value before
    DWORD previous_type;          // that value's type
    std::vector<BYTE> previous;   // and its bytes
};

// The class's key with the DLL's path, and the record in it.
static LONG write_class(const Record &record)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(thumbnail_module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return length == 0 ? static_cast<LONG>(GetLastError()) : ERROR_FILENAME_EXCED_RANGE;
    HKEY key;
    bool created;
    LONG status = create_key(class_key().c_str(), key, created);
    if (status != ERROR_SUCCESS)
        return status;
    status = write_string(key, nullptr, L"TOLVANE GRP thumbnail handler");
    if (status == ERROR_SUCCESS && record.made_extension)
        status = write_flag(key, MADE_EXTENSION);
    if (status == ERROR_SUCCESS && record.made_shellex)
        status = write_flag(key, MADE_SHELLEX);
    if (status == ERROR_SUCCESS && record.made_handler)
        status = write_flag(key, MADE_HANDLER);
    if (status == ERROR_SUCCESS && record.had_previous)
        status = write_value(key, PREVIOUS_HANDLER, record.previous_type, record.previous);
    HKEY server;
    if (status == ERROR_SUCCESS)
        status = create_key((class_key() + L"\\InprocServer32").c_str(), server, created);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return status;
    status = write_string(server, nullptr, path);
    if (status == ERROR_SUCCESS)
        status = write_string(server, L"ThreadingModel", L"Apartment");
    RegCloseKey(server);
    return status;
}

// What an earlier registering recorded, all false and empty when there was
// none: registering again must not take keys it found for ones it made.
// A DLL from before types were kept recorded the old value as a REG_SZ,
// whatever it was; such a record is read as what it is, a REG_SZ, and put
// back so.
static Record read_record()
{
    Record record = {false, false, false, false, REG_NONE, std::vector<BYTE>()};
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, class_key().c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return record;
    record.made_extension = read_flag(key, MADE_EXTENSION);
    record.made_shellex = read_flag(key, MADE_SHELLEX);
    record.made_handler = read_flag(key, MADE_HANDLER);
    record.had_previous = read_value(key, PREVIOUS_HANDLER, record.previous_type, record.previous);
    RegCloseKey(key);
    return record;
}

static bool key_exists(const wchar_t *name)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The record is written before any key of .grp is made: registering that
// fails part-way, as it does without an administrator's rights when .grp
// lies in the user's own classes and CLSID cannot be written, then makes
// nothing that unregistering would not know to take away.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    Record record = read_record();
    record.made_extension = record.made_extension || !key_exists(EXTENSION_KEY);
    record.made_shellex = record.made_shellex || !key_exists(SHELLEX_KEY);
    record.made_handler = record.made_handler || !key_exists(HANDLER_KEY);
    std::wstring current;
    if (!record.had_previous &&
        !(read_string(HKEY_CLASSES_ROOT, HANDLER_KEY, nullptr, current) && is_this_class(current)))
        record.had_previous = read_value_of(HANDLER_KEY, nullptr, record.previous_type,
                                            record.previous);
    LONG status = write_class(record);
    HKEY key;
    bool created;
    if (status == ERROR_SUCCESS)
        status = create_key(HANDLER_KEY, key, created);
    if (status == ERROR_SUCCESS) {
        status = write_string(key, nullptr, CLSID_TOLVANE_THUMBNAIL_TEXT);
        RegCloseKey(key);
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return from_status(status);
}

// Puts back the value the handler's key held before, or removes this
// one's. Another handler is left alone.
static LONG remove_handler(const Record &record)
{
    std::wstring current;
    if (!read_string(HKEY_CLASSES_ROOT, HANDLER_KEY, nullptr, current) || !is_this_class(current))
        return ERROR_SUCCESS;
    HKEY key;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, HANDLER_KEY, 0, KEY_WRITE, &key);
    if (status != ERROR_SUCCESS)
        return status;
    if (record.had_previous)
        status = write_value(key, nullptr, record.previous_type, record.previous);
    else
        status = RegDeleteValueW(key, nullptr);
    RegCloseKey(key);
    return status;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    const Record record = read_record();
    LONG status = remove_handler(record);
    if (status == ERROR_SUCCESS && record.made_handler)
        status = remove_if_empty(HANDLER_KEY);
    if (status == ERROR_SUCCESS && record.made_shellex)
        status = remove_if_empty(SHELLEX_KEY);
    if (status == ERROR_SUCCESS && record.made_extension)
        status = remove_if_empty(EXTENSION_KEY);
    // The record goes last, once what it names is settled.
    if (status == ERROR_SUCCESS) {
        status = RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key().c_str());
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return from_status(status);
}
