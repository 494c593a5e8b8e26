// Time on Windows: file times as instants, and local time by the zone's rules for each year
// (the system keeps the dates of past changes of its daylight-saving rules), and the tick count.
#include "internal.h"

namespace {

// 100-nanosecond ticks from 1601 to 1970.
const long long UNIX_EPOCH_TICKS = 116444736000000000LL, TICKS_A_SECOND = 10000000;

} // namespace

time_t FILE_TIME_TO_TIME(const FILETIME &ft) {
    long long ticks = static_cast<long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    return static_cast<time_t>((ticks - UNIX_EPOCH_TICKS) / TICKS_A_SECOND -
                               ((ticks - UNIX_EPOCH_TICKS) % TICKS_A_SECOND < 0 ? 1 : 0));
}

FILETIME TIME_TO_FILE_TIME(time_t when) {
    long long ticks = static_cast<long long>(when) * TICKS_A_SECOND + UNIX_EPOCH_TICKS;
    if (ticks < 0)
        ticks = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

bool LOCAL_FIELDS(time_t when, struct tm *fields) {
    // The zone's rules for the year of the instant, asked once a year asked for.
    static DYNAMIC_TIME_ZONE_INFORMATION zone;
    static const bool known = GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
    static USHORT rules_year = 0;
    static TIME_ZONE_INFORMATION rules;
    FILETIME ft = TIME_TO_FILE_TIME(when);
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc))
        return false;
    if (known && rules_year != utc.wYear && GetTimeZoneInformationForYear(utc.wYear, &zone, &rules))
        rules_year = utc.wYear;
    // Where the year's rules cannot be had (a zone set without a name), today's.
    bool by_year = known && rules_year == utc.wYear;
    if (!SystemTimeToTzSpecificLocalTime(by_year ? &rules : nullptr, &utc, &local))
        return false;
    *fields = {};
    fields->tm_year = local.wYear - 1900;
    fields->tm_mon = local.wMonth - 1;
    fields->tm_mday = local.wDay;
    fields->tm_hour = local.wHour;
    fields->tm_min = local.wMinute;
    fields->tm_sec = local.wSecond;
    fields->tm_wday = local.wDayOfWeek;
    return true;
}

unsigned long long DOS_TICKS() {
    return GetTickCount64();
}
