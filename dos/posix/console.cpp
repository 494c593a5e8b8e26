// The console on POSIX: the standard descriptors, whether they are terminals, and what the
// process needs set before the programs start.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A full disk or a file-size limit must come back as a short write, not kill the process;
// a closed pipe on standard output as an error, not a signal. And a program started with
// standard input, output or error closed must not have its files take their numbers: the
// console would write into FILEVET.DAT. The soft descriptor limit is raised first, as far as
// the hard one allows, before anything is opened: a low soft limit under a high hard one
// must not make a file count as unopenable. Both programs print from the start, so this file
// is always linked in.
const bool PROCESS_SET = [] {
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    struct rlimit limit;
    const rlim_t want = OPEN_FILES_WANTED;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < want) {
        rlim_t soft = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
        if (soft > limit.rlim_cur) {
            limit.rlim_cur = soft;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    // Taken by /dev/null read-only: input ends at once, and output there fails as output to
    // a closed handle should, instead of vanishing.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) == -1)
            break;
    return true;
}();

} // namespace

bool DOS_IS_DEVICE(int handle) {
    // The standard handles are asked about once a file: their answer is kept.
    static int known[3] = {-1, -1, -1};
    if (handle < 0 || handle > 2)
        return isatty(handle) == 1;
    if (known[handle] < 0)
        known[handle] = isatty(handle) == 1 ? 1 : 0;
    return known[handle] == 1;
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
