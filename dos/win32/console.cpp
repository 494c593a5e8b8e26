// The console on Windows: the standard handles as bytes (no text-mode translation, which would
// double the carriage returns), whether they are a console, and the process's error mode.
#include "common.h"
#include "dos.h"
#include "internal.h"

namespace {

// A drive with no disk in it must be an error to the program, not a dialog box. Both
// programs print from the start, so this file is always linked in.
const bool PROCESS_SET = [] {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    return true;
}();

} // namespace

bool DOS_IS_DEVICE(int handle) {
    // The standard handles are asked about once: their answer is kept.
    static int known[3] = {-1, -1, -1};
    if (handle < 0 || handle > 2)
        return GetFileType(SYSTEM_HANDLE(handle)) == FILE_TYPE_CHAR;
    if (known[handle] < 0)
        known[handle] = GetFileType(SYSTEM_HANDLE(handle)) == FILE_TYPE_CHAR ? 1 : 0;
    return known[handle] == 1;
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
