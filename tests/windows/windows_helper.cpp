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
//   windows_helper link LINK TARGET   makes LINK a symbolic link to the file
//                                     TARGET; status 77 where the system
//                                     makes none that it then shows as one
//   windows_helper console HOW KEY PROGRAM [ARG...]
//       runs PROGRAM on a console window of the helper's making: `alone`
//       in it, as Explorer starts a program; `shared` with the helper, as
//       with a shell; `input-nul` or `error-nul`, alone, with standard
//       input or standard error given NUL instead; or `no-window`, alone
//       in a console of its own that has no window (CREATE_NO_WINDOW).
//       When the console shows "Press Enter to close this window.", KEY
//       is typed on it: `enter` or `ctrl-c`. Then prints what
//       the console shows, each row without the spaces that end it, and
//       "status N" with PROGRAM's status
//
// Status 100 says the helper itself failed, with the reason on stderr;
// status 77, from console, that this system shows no console window, as
// Wine does on a desktop without a display, and from link, that it makes
// no symbolic link.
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

static const int NO_WINDOW = 77;

static const int NO_LINK = 77;

// Wine's CreateSymbolicLinkW says it made the link and makes nothing, so
// the link is looked for once made.
static int make_link(const wchar_t *link, const wchar_t *target)
{
    if (!CreateSymbolicLinkW(link, target, SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return failed("CreateSymbolicLinkW");
    const DWORD attributes = GetFileAttributesW(link);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::fputs("windows_helper: this system makes no symbolic link\n", stderr);
        return NO_LINK;
    }
    return 0;
}

// What the program under test asks before it ends, where it waits.
static const wchar_t PROMPT[] = L"Press Enter to close this window.";

// Long enough for Wine to start the program and for it to run, short of
// ctest's time-out: a program that waits where it must not is ended, and
// said to be.
static const DWORD LONGEST_RUN_MS = 30000;

// A Ctrl-C typed on a console that the helper shares is the program's to
// take.
static BOOL WINAPI ignore_event(DWORD) { return TRUE; }

static HANDLE open_inherited(const wchar_t *name)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherited, OPEN_EXISTING, 0, nullptr);
}

// The console's rows up to the cursor's, in UTF-8, each without the
// spaces that end it, and without the empty rows at the end.
static std::string screen(HANDLE output)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output, &info))
        return std::string();
    std::string text;
    std::string blank_rows;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::wstring row(info.dwSize.X, L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(output, &row[0], info.dwSize.X, COORD{0, y}, &got);
        row.resize(got);
        while (!row.empty() && row.back() == L' ')
            row.pop_back();
        if (row.empty()) {
            blank_rows += '\n';
            continue;
        }
        text += blank_rows + utf8(row.data(), static_cast<int>(row.size())) + '\n';
        blank_rows.clear();
    }
    return text;
}

// A key pressed and let go on the console, with the control keys held.
static bool type_key(HANDLE input, WORD key, wchar_t c, DWORD held)
{
    INPUT_RECORD keys[2];
    ZeroMemory(keys, sizeof keys);
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = key;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = c;
        keys[i].Event.KeyEvent.dwControlKeyState = held;
    }
    DWORD written;
    return WriteConsoleInputW(input, keys, 2, &written) && written == 2;
}

// Enter, or Ctrl-C, typed on the console, which turns Ctrl-C into the
// event every process attached to it gets. Wine's console has no
// Ctrl-Break to send: GenerateConsoleCtrlEvent refuses it, and a typed
// Ctrl+Break gives nothing.
static bool press(const wchar_t *key, HANDLE input)
{
    if (std::wcscmp(key, L"enter") == 0)
        return type_key(input, VK_RETURN, L'\r', 0);
    return type_key(input, 'C', L'\x03', LEFT_CTRL_PRESSED);
}

// The program started, its standard streams in `startup`, and ended:
// when the console shows the prompt, `key` is pressed; then what the
// console shows and the program's status are printed. The helper leaves
// the console once the program is in it, unless `shared`; its handles,
// `input` and `output`, keep the console for it.
static int watch(const wchar_t *key, int argc, wchar_t **argv, STARTUPINFOW &startup,
                 HANDLE input, HANDLE output, bool shared)
{
    std::wstring line = command_line(argc, argv);
    PROCESS_INFORMATION child;
    if (!CreateProcessW(argv[0], &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &child))
        return failed("CreateProcessW");
    if (!shared)
        FreeConsole();
    ResumeThread(child.hThread);
    bool pressed = false;
    DWORD waited = 0;
    while (WaitForSingleObject(child.hProcess, 50) == WAIT_TIMEOUT) {
        waited += 50;
        if (!pressed && screen(output).find(utf8(PROMPT)) != std::string::npos) {
            if (!press(key, input)) {
                TerminateProcess(child.hProcess, HELPER_FAILED);
                return failed("pressing the key");
            }
            pressed = true;
        }
        if (waited >= LONGEST_RUN_MS) {
            TerminateProcess(child.hProcess, HELPER_FAILED);
            std::printf("%sstill running after %lu ms\n", screen(output).c_str(),
                        static_cast<unsigned long>(LONGEST_RUN_MS));
            return HELPER_FAILED;
        }
    }
    DWORD status = HELPER_FAILED;
    GetExitCodeProcess(child.hProcess, &status);
    std::printf("%sstatus %lu\n", screen(output).c_str(), static_cast<unsigned long>(status));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 0;
}

// In a console without a window, which only a new process can be given:
// the helper again, as `console windowless`, which runs the program with
// the console's own streams and prints on the standard output given it.
static int without_window(const wchar_t *key, int argc, wchar_t **argv)
{
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0)
        return failed("GetModuleFileNameW");
    wchar_t *helper[] = {self};
    std::wstring line = command_line(1, helper);
    line += std::wstring(L" console windowless ") + key + L" " + command_line(argc, argv);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::fflush(stdout);
    PROCESS_INFORMATION inner;
    if (!CreateProcessW(self, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &inner))
        return failed("CreateProcessW");
    WaitForSingleObject(inner.hProcess, INFINITE);
    DWORD status = HELPER_FAILED;
    GetExitCodeProcess(inner.hProcess, &status);
    CloseHandle(inner.hThread);
    CloseHandle(inner.hProcess);
    return static_cast<int>(status);
}

static int console(int argc, wchar_t **argv)
{
    const std::wstring how = argv[0];
    const wchar_t *key = argv[1];
    if ((how != L"alone" && how != L"shared" && how != L"input-nul" && how != L"error-nul" &&
         how != L"no-window" && how != L"windowless") ||
        (std::wcscmp(key, L"enter") != 0 && std::wcscmp(key, L"ctrl-c") != 0))
        return failed("console: bad arguments;");
    if (how == L"no-window")
        return without_window(key, argc - 2, argv + 2);
    if (how != L"windowless") {
        // A console of the helper's own, with its window.
        FreeConsole();
        if (!AllocConsole())
            return failed("AllocConsole");
        const HWND window = GetConsoleWindow();
        if (window == nullptr || !IsWindowVisible(window)) {
            std::fputs("windows_helper: this system shows no console window\n", stderr);
            return NO_WINDOW;
        }
    }
    SetConsoleCtrlHandler(ignore_event, TRUE);
    const HANDLE input = open_inherited(L"CONIN$");
    const HANDLE output = open_inherited(L"CONOUT$");
    const HANDLE nul = open_inherited(L"NUL");
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
        nul == INVALID_HANDLE_VALUE)
        return failed("CreateFileW of the console and NUL");
    // Rows wide enough that no message is wrapped onto two.
    if (!SetConsoleScreenBufferSize(output, COORD{400, 300}))
        return failed("SetConsoleScreenBufferSize");
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = how == L"input-nul" ? nul : input;
    startup.hStdOutput = output;
    startup.hStdError = how == L"error-nul" ? nul : output;
    return watch(key, argc - 2, argv + 2, startup, input, output, how == L"shared");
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
    if (argc == 4 && std::wcscmp(argv[1], L"link") == 0)
        return make_link(argv[2], argv[3]);
    if (argc >= 5 && std::wcscmp(argv[1], L"console") == 0)
        return console(argc - 2, argv + 2);
    if (argc == 2 && std::wcscmp(argv[1], L"code-page") == 0)
        return std::printf("%u\n", GetConsoleOutputCP()) > 0 ? 0 : HELPER_FAILED;
    std::fputs("usage: windows_helper "
               "hold|hide|attributes|version|manifest|code-page|short|link|console ...\n",
               stderr);
    return HELPER_FAILED;
}
