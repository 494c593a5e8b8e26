// The Recycle Bin on Windows.
#include "dos.h"
#include "internal.h"

int DOS_TRASH(const char *name) {
    (void)name;
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}
