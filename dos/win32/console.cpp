// The console on Windows: the standard handles as bytes (no text-mode translation, which would
// double the carriage returns), whether a handle is a console, and the process's error mode.
#include "internal.h"

// A drive with no disk in it must be an error to the program, not a dialog box.
void HOST_SET_UP() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

bool HOST_IS_TERMINAL(int handle) {
    return GetFileType(SYSTEM_HANDLE(handle)) == FILE_TYPE_CHAR;
}

const char HOST_NEWLINE[] = "\r\n";

long STD_WRITE(int handle, const char *p, size_t n) {
    DWORD written = 0;
    HANDLE h = SYSTEM_HANDLE(handle == 2 ? 2 : 1);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!WriteFile(h, p, static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n), &written, nullptr))
        return -1;
    return static_cast<long>(written);
}

long STDIN_READ(void *buf, size_t n) {
    DWORD got = 0;
    HANDLE h = SYSTEM_HANDLE(0);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
}
