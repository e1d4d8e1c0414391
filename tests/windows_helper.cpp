// windows_helper.cpp - what the end-to-end tests need done on Windows (under
// Wine) that no POSIX call can do: hold a file open the way another program
// would, set and show a file's attributes, and read the resources that
// Explorer reads from tolvane.exe.
//
//   windows_helper hold none|read|all FILE PROGRAM [ARG...]
//       opens FILE for reading and writing with no sharing, with
//       FILE_SHARE_READ, or with read, write and delete sharing, runs
//       PROGRAM with its arguments while it is held, and ends with
//       PROGRAM's exit status
//   windows_helper hide FILE          adds the hidden and system attributes
//   windows_helper attributes FILE    prints "readonly", "hidden", "system"
//   windows_helper version FILE       prints the version resource's strings
//   windows_helper manifest FILE      prints the application manifest
//   windows_helper code-page          prints the console's output code page
//   windows_helper short PATH         prints the short (8.3) form of PATH
//
// Status 100 says the helper itself failed, with the reason on stderr.
#include <cstdio>
#include <cwchar>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

static const int HELPER_FAILED = 100;

static int failed(const char *what)
{
    std::fprintf(stderr, "windows_helper: %s failed: error %lu\n", what,
                 static_cast<unsigned long>(GetLastError()));
    return HELPER_FAILED;
}

static std::string utf8(const wchar_t *wide, int length = -1)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, length, &text[0], n, nullptr, nullptr);
    if (length < 0 && !text.empty())
        text.pop_back();  // the terminator
    return text;
}

static bool share_mode(const wchar_t *name, DWORD &mode)
{
    if (std::wcscmp(name, L"none") == 0)
        mode = 0;
    else if (std::wcscmp(name, L"read") == 0)
        mode = FILE_SHARE_READ;
    else if (std::wcscmp(name, L"all") == 0)
        mode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    else
        return false;
    return true;
}

// One command line of the arguments, each in quotes: the tests pass none
// that hold a quote.
static std::wstring command_line(int argc, wchar_t **argv)
{
    std::wstring line;
    for (int i = 0; i < argc; ++i)
        line += std::wstring(i == 0 ? L"\"" : L" \"") + argv[i] + L"\"";
    return line;
}

static int run_child(int argc, wchar_t **argv)
{
    std::wstring line = command_line(argc, argv);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessW(argv[0], &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child))
        return failed("CreateProcessW");
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = HELPER_FAILED;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
}

static int hold(int argc, wchar_t **argv)
{
    DWORD mode;
    if (argc < 3 || !share_mode(argv[0], mode))
        return failed("hold: bad arguments;");
    HANDLE held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, mode, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return failed("CreateFileW");
    const int status = run_child(argc - 2, argv + 2);
    CloseHandle(held);
    return status;
}

static int hide(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(path, attributes | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        return failed("SetFileAttributesW");
    return 0;
}

static int attributes(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failed("GetFileAttributesW");
    if (attributes & FILE_ATTRIBUTE_READONLY)
        std::puts("readonly");
    if (attributes & FILE_ATTRIBUTE_HIDDEN)
        std::puts("hidden");
    if (attributes & FILE_ATTRIBUTE_SYSTEM)
        std::puts("system");
    return 0;
}

static int version(const wchar_t *path)
{
    static const wchar_t *const names[] = {L"ProductName", L"ProductVersion", L"FileVersion",
                                           L"FileDescription", L"LegalCopyright",
                                           L"OriginalFilename"};
    DWORD ignored;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    std::string block(size, '\0');
    if (size == 0 || !GetFileVersionInfoW(path, 0, size, &block[0]))
        return failed("GetFileVersionInfoW");
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(&block[0], L"\\", reinterpret_cast<void **>(&fixed), &length))
        return failed("VerQueryValueW");
    std::printf("fixed %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    for (const wchar_t *name : names) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t *value = nullptr;
        if (!VerQueryValueW(&block[0], query.c_str(), reinterpret_cast<void **>(&value), &length))
            return failed("VerQueryValueW");
        std::printf("%s=%s\n", utf8(name).c_str(), utf8(value).c_str());
    }
    return 0;
}

static int manifest(const wchar_t *path)
{
    HMODULE exe = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (exe == nullptr)
        return failed("LoadLibraryExW");
    HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = found != nullptr ? LoadResource(exe, found) : nullptr;
    if (loaded == nullptr)
        return failed("FindResourceW");
    std::fwrite(LockResource(loaded), 1, SizeofResource(exe, found), stdout);
    return 0;
}

static int short_form(const wchar_t *path)
{
    const DWORD size = GetShortPathNameW(path, nullptr, 0);
    std::wstring form(size, L'\0');
    const DWORD length = size == 0 ? 0 : GetShortPathNameW(path, &form[0], size);
    if (length == 0 || length >= size)
        return failed("GetShortPathNameW");
    std::printf("%s\n", utf8(form.c_str(), static_cast<int>(length)).c_str());
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    // Lines end in LF alone, whatever the system.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc >= 3 && std::wcscmp(argv[1], L"hold") == 0)
        return hold(argc - 2, argv + 2);
    if (argc == 3 && std::wcscmp(argv[1], L"hide") == 0)
        return hide(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"attributes") == 0)
        return attributes(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"version") == 0)
        return version(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"manifest") == 0)
        return manifest(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"short") == 0)
        return short_form(argv[2]);
    if (argc == 2 && std::wcscmp(argv[1], L"code-page") == 0)
        return std::printf("%u\n", GetConsoleOutputCP()) > 0 ? 0 : HELPER_FAILED;
    std::fputs("usage: windows_helper hold|hide|attributes|version|manifest|code-page|short ...\n",
               stderr);
    return HELPER_FAILED;
}
