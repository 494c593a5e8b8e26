// The console on POSIX: the standard descriptors, whether a descriptor is a terminal, and what
// the process needs set before the programs start.
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// A full disk or a file-size limit must come back as a short write, not kill the process;
// a closed pipe on standard output as an error, not a signal. And a program started with
// standard input, output or error closed must not have its files take their numbers: the
// console would write into FILEVET.DAT. The soft descriptor limit is raised first, before
// anything is opened: a low soft limit under a high hard one must not make a file count as
// unopenable.
void HOST_SET_UP() {
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    RAISE_OPEN_LIMIT();
    // Taken by /dev/null read-only: input ends at once, and output there fails as output to
    // a closed handle should, instead of vanishing.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) == -1)
            break;
    GROW_DESCRIPTOR_TABLE();
}

bool HOST_IS_TERMINAL(int handle) {
    return isatty(handle) == 1;
}

const char HOST_NEWLINE[] = "\n";

long STD_WRITE(int handle, const char *p, size_t n) {
    ssize_t w;
    do
        w = write(handle == 2 ? STDERR_FILENO : STDOUT_FILENO, p, n);
    while (w < 0 && errno == EINTR);
    return w;
}

long STDIN_READ(void *buf, size_t n) {
    ssize_t r;
    do
        r = read(STDIN_FILENO, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}
