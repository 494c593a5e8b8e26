// Moves each argument, an entry of the current directory, to the trash through the test build
// of the layer (its faults too), as a program of its own: what an interrupt leaves is seen
// from outside. "cd:NAME" enters the subdirectory NAME first. One line a failure on standard
// error; exit 0, or 1 when an entry stayed.
#include "dos.h"

#include <cstring>

int main(int argc, char **argv) {
    int status = 0;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool enter = strncmp(arg, "cd:", 3) == 0;
        if (enter ? DOS_CHDIR(arg + 3) != 0 : DOS_TRASH(arg) != 0) {
            DOS_HPRINTF(2, "dos-trash: %s: %s\n", enter ? arg + 3 : arg, DOS_ERROR_TEXT());
            status = 1;
        }
    }
    return status;
}
