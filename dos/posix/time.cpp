// Time on POSIX: local time by the C library's, which follows TZ and the zone's rules for each
// date, and the monotonic clock.
#include "dos.h"
#include "host.h"

#include <ctime>

bool LOCAL_FIELDS(time_t when, struct tm *fields) {
    return localtime_r(&when, fields) != nullptr;
}

unsigned long long DOS_TICKS() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000u +
           static_cast<unsigned long long>(now.tv_nsec) / 1000000u;
}
