// Faults for the tests (see seam.h): the Windows calls. Built into the test copy of the layer
// only.
// The faults' own calls, whichever build compiles this (only the test build links it).
#ifndef DOS_TEST_SEAM
#define DOS_TEST_SEAM
#endif
#include "internal.h"

long long SEAM_OFFSET(int handle, bool write) {
    HANDLE h = SYSTEM_HANDLE(handle);
    LARGE_INTEGER at = {};
    if (write && GetFileSizeEx(h, &at))
        return at.QuadPart;
    LARGE_INTEGER zero = {};
    return SetFilePointerEx(h, zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

// Through a second handle that may write: the layer's may only read, and shares writing.
void SEAM_SHRINK(int handle, long long size) {
    HANDLE w = ReOpenFile(SYSTEM_HANDLE(handle), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (w == INVALID_HANDLE_VALUE)
        return;
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    SetFileInformationByHandle(w, FileEndOfFileInfo, &end, sizeof end);
    CloseHandle(w);
}

void SEAM_READ_FAULT() {
    SetLastError(ERROR_READ_FAULT);
}

void SEAM_SIGNAL(int) {
    PRESS_CTRL_C();
}

void SEAM_YIELD() {
    SwitchToThread();
}
