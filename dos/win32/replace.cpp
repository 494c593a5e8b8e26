// Repairs: the place a check looked a file up in. Without media on Windows (see media.cpp)
// there is no repair, so the held open is DOS_OPEN's and nothing is ever replaced.
#include "dos.h"
#include "internal.h"

int DOS_OPEN_HELD(const char *name, int mode) {
    return DOS_OPEN(name, mode);
}

void DOS_RELEASE_HELD() {}

int DOS_REPLACE_BEGIN(int source) {
    (void)source;
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

const char *DOS_REPLACE_NAME() {
    return "";
}

int DOS_REPLACE_COMMIT(int temp) {
    DOS_CLOSE(temp);
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

void DOS_REPLACE_ABANDON(int temp) {
    DOS_CLOSE(temp);
}

void INTERRUPTED() {}
