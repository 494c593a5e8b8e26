// Local time on POSIX: the C library's, which follows TZ and the zone's rules for each date.
#include "host.h"

#include <ctime>

bool LOCAL_FIELDS(time_t when, struct tm *fields) {
    return localtime_r(&when, fields) != nullptr;
}
