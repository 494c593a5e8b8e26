// The console on Windows: the standard handles as bytes into a pipe or a file (no text-mode
// translation, which would double the carriage returns) and as UTF-16 on a console, whether a
// handle is a console, Ctrl-C and Ctrl-Z, the window Explorer made, and the error mode.
#include "internal.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// What Windows gives a console program that Ctrl-C ends: cmd shows it as -1073741510, a POSIX
// parent under wine as 58.
const UINT INTERRUPTED_STATUS = 0xC000013A; // STATUS_CONTROL_C_EXIT

// Whether a standard handle is a console (not only a character device: NUL is one too),
// asked once.
bool IS_CONSOLE(int handle) {
    static int known[3] = {-1, -1, -1};
    if (handle < 0 || handle > 2)
        return false;
    if (known[handle] < 0) {
        DWORD mode;
        known[handle] =
            SEAM_CONSOLE(handle) || GetConsoleMode(SYSTEM_HANDLE(handle), &mode) ? 1 : 0;
    }
    return known[handle] == 1;
}

// Ctrl-C, Ctrl-Break or the console window closed: the layer's temporary file goes (a
// repair's, a new file's; an entry on its way to the Recycle Bin is let arrive), and the program
// ends at once with the status Ctrl-C gives, deleting nothing more (no exit code runs: nothing
// waits for a key either). Log-off and shut-down are left to the system: wine gives one to a
// program whose standard output and error are both closed, which would end a run that has every
// reason to go on. The system calls this on a thread of its own.
BOOL WINAPI ON_CONTROL(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    INTERRUPTED();
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_STATUS);
    return TRUE;
}

DWORD WINAPI CONTROL_THREAD(void *event) {
    ON_CONTROL(static_cast<DWORD>(reinterpret_cast<uintptr_t>(event)));
    return 0;
}

// The console's own calls. In the tests (SEAM_CONSOLE) a stand-in writes the UTF-16 into the
// handle as bytes and reads typed UTF-16 from it, a U+0003 read being Ctrl-C pressed: the
// system then runs the handler on a thread of its own and ends the read as aborted.
BOOL WRITE_CONSOLE(int handle, HANDLE h, const wchar_t *text, DWORD count, DWORD *written) {
    if (!SEAM_CONSOLE(handle))
        return WriteConsoleW(h, text, count, written, nullptr);
    DWORD bytes = 0;
    BOOL ok = WriteFile(h, text, count * sizeof(wchar_t), &bytes, nullptr);
    *written = bytes / sizeof(wchar_t);
    return ok;
}

BOOL READ_CONSOLE(HANDLE h, wchar_t *text, DWORD count, DWORD *got) {
    if (!SEAM_CONSOLE(0))
        return ReadConsoleW(h, text, count, got, nullptr);
    DWORD bytes = 0;
    *got = 0;
    if (!ReadFile(h, text, count * sizeof(wchar_t), &bytes, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE;
    *got = bytes / sizeof(wchar_t);
    for (DWORD i = 0; i < *got; i++) {
        if (text[i] == 0x0003) {
            HANDLE t = CreateThread(nullptr, 0, CONTROL_THREAD,
                                    reinterpret_cast<void *>(uintptr_t{CTRL_C_EVENT}), 0, nullptr);
            if (t != nullptr)
                CloseHandle(t); // the read ends before the handler has ended the program
            *got = 0;
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
    }
    return TRUE;
}

// The end of a character cut by the end of what came (a block of 512 bytes, one write), kept
// for the next write to the handle.
std::string CUT[3];

// UTF-8 to a console, as UTF-16 and whole characters: bytes that are no UTF-8 show as U+FFFD.
long CONSOLE_WRITE(int handle, HANDLE h, const char *p, size_t n) {
    std::string text = CUT[handle];
    text.append(p, n);
    size_t whole = WHOLE_UTF8(text.data(), text.size());
    CUT[handle] = text.substr(whole);
    if (whole == 0)
        return static_cast<long>(n);
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(whole), nullptr, 0);
    std::wstring wide(static_cast<size_t>(count > 0 ? count : 0), L'\0');
    if (count <= 0 || MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(whole),
                                          &wide[0], count) != count)
        return -1;
    for (size_t at = 0; at < wide.size();) {
        DWORD written = 0;
        DWORD ask = static_cast<DWORD>(wide.size() - at > 16384 ? 16384 : wide.size() - at);
        if (!WRITE_CONSOLE(handle, h, wide.data() + at, ask, &written))
            return -1;
        if (written == 0)
            return 0;
        at += written;
    }
    return static_cast<long>(n);
}

// What a typed line gave, as UTF-8, beyond what the reads have taken yet.
std::string TYPED;
bool LINE_START = true;

// A typed line from the console as UTF-8: 0 at the end of input, which a line that starts with
// Ctrl-Z (then Enter) is, as Ctrl-D is on POSIX.
long CONSOLE_READ(HANDLE h, void *buf, size_t n) {
    while (TYPED.empty()) {
        wchar_t line[1024];
        DWORD got = 0;
        if (!READ_CONSOLE(h, line, sizeof line / sizeof line[0], &got)) {
            // Ctrl-C ends the read before its handler, on another thread, ends the program:
            // the answer is waited for, not taken as the end of input.
            if (GetLastError() == ERROR_OPERATION_ABORTED) {
                Sleep(1000);
                continue;
            }
            return -1;
        }
        if (got == 0)
            return 0;
        if (LINE_START && line[0] == 0x1A) {
            LINE_START = true;
            return 0;
        }
        LINE_START = line[got - 1] == L'\n';
        TYPED = NARROW(std::wstring(line, got));
        if (TYPED.empty())
            TYPED = "?"; // no UTF-16 (a lone surrogate): some key, never a yes
    }
    size_t take = n < TYPED.size() ? n : TYPED.size();
    TYPED.copy(static_cast<char *>(buf), take);
    TYPED.erase(0, take);
    return static_cast<long>(take);
}

// Under wine a program run from a POSIX shell has a console made for it alone too.
bool UNDER_WINE() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A program double-clicked in Explorer has a console window of its own, which closes when it
// ends: what it wrote stays until a key is pressed. Run from cmd (which shares the console),
// into a pipe or from one, it never waits.
void CLOSE_WHEN_READ() {
    DWORD list[2];
    bool alone = SEAM_ALONE() || (!UNDER_WINE() && GetConsoleProcessList(list, 2) == 1);
    if (!alone || !IS_CONSOLE(0) || !IS_CONSOLE(1))
        return;
    static const char PROMPT[] = "Press any key to close this window.";
    if (STD_WRITE(1, PROMPT, sizeof PROMPT - 1) < 0)
        return;
    HANDLE in = SYSTEM_HANDLE(0);
    if (SEAM_CONSOLE(0)) {
        wchar_t key;
        DWORD got;
        ReadFile(in, &key, sizeof key, &got, nullptr);
        return;
    }
    FlushConsoleInputBuffer(in); // only a key pressed now
    INPUT_RECORD event;
    DWORD got;
    while (ReadConsoleInputW(in, &event, 1, &got) && got == 1)
        if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown)
            break;
}

} // namespace

void PRESS_CTRL_C() {
    HANDLE t = CreateThread(nullptr, 0, CONTROL_THREAD,
                            reinterpret_cast<void *>(uintptr_t{CTRL_C_EVENT}), 0, nullptr);
    if (t != nullptr)
        WaitForSingleObject(t, INFINITE);
    ExitProcess(INTERRUPTED_STATUS);
}

// A drive with no disk in it must be an error to the program, not a dialog box. Ctrl-C ends
// the program as it says above; the wait for a key comes after the console's last output,
// which is flushed by an exit code registered later, so run before this one.
void HOST_SET_UP() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(ON_CONTROL, TRUE);
    atexit(CLOSE_WHEN_READ);
}

bool HOST_IS_TERMINAL(int handle) {
    return IS_CONSOLE(handle) || GetFileType(SYSTEM_HANDLE(handle)) == FILE_TYPE_CHAR;
}

size_t WHOLE_UTF8(const char *p, size_t n) {
    for (size_t back = 1; back <= 3 && back <= n; back++) {
        unsigned char c = static_cast<unsigned char>(p[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: its lead is further back
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return c < 0xF8 && back < length ? n - back : n;
    }
    return n;
}

const char HOST_NEWLINE[] = "\r\n";

long STD_WRITE(int handle, const char *p, size_t n) {
    DWORD written = 0;
    int which = handle == 2 ? 2 : 1;
    HANDLE h = SYSTEM_HANDLE(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (IS_CONSOLE(which))
        return CONSOLE_WRITE(which, h, p, n);
    if (!WriteFile(h, p, static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n), &written, nullptr))
        return -1;
    return static_cast<long>(written);
}

long STDIN_READ(void *buf, size_t n) {
    DWORD got = 0;
    HANDLE h = SYSTEM_HANDLE(0);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    if (IS_CONSOLE(0))
        return CONSOLE_READ(h, buf, n);
    if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
}
