// Media: the directory of good copies that a repair takes files from. Not yet on Windows: a
// repair is refused there, saying so, before anything is opened.
#include "dos.h"
#include "internal.h"

int DOS_OPEN_MEDIA(const char *host_dir) {
    (void)host_dir;
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

int DOS_CLOSE_MEDIA(int dir) {
    (void)dir;
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
}

int DOS_OPEN_IN(int dir, const char *name) {
    (void)dir;
    (void)name;
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}
