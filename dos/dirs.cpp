// Directories on every host: changing the current directory, over the host's enter and leave.
#include "dos.h"
#include "host.h"

#include <cstring>

int DOS_CHDIR(const char *name) {
    if (strcmp(name, ".") == 0)
        return 0;
    return strcmp(name, "..") == 0 ? HOST_LEAVE() : HOST_ENTER(name);
}
