// Faults for the tests (see seam.h): the POSIX calls. Built into the test copy of the layer
// only.
// The faults' own calls, whichever build compiles this (only the test build links it).
#ifndef DOS_TEST_SEAM
#define DOS_TEST_SEAM
#endif
#include "internal.h"

#include <cerrno>
#include <csignal>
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
    if (ftruncate(handle, static_cast<off_t>(size)) != 0) {
    }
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
