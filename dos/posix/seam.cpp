// Faults for the tests (see seam.h): the POSIX calls. Built into the test copy of the layer
// only.
// The faults' own calls, whichever build compiles this (only the test build links it).
#ifndef DOS_TEST_SEAM
#define DOS_TEST_SEAM
#endif
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

long long SEAM_OFFSET(int handle, bool write) {
    off_t pos = lseek(handle, 0, SEEK_CUR);
    struct stat st;
    if (write && fstat(handle, &st) == 0)
        pos = st.st_size;
    return pos;
}

void SEAM_SHRINK(int handle, long long size) {
    // As another program would cut it: through a descriptor that may write, since the check's
    // handle may be one that only reads (of this thread's table: a reader may have its own).
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/thread-self/fd/%d", handle);
    int fd = open(proc, O_WRONLY | O_CLOEXEC);
    if (ftruncate(fd >= 0 ? fd : handle, static_cast<off_t>(size)) != 0) {
    }
    if (fd >= 0)
        close(fd);
}

void SEAM_READ_FAULT() {
    errno = EIO;
}

void SEAM_SIGNAL(int number) {
    raise(number);
}

void SEAM_YIELD() {
    sched_yield();
}
