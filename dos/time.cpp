// DOS dates and times on every host: the two words, the calendar, and local time by the
// zone's own rules for each date, as the host tells them (LOCAL_FIELDS).
#include "dos.h"
#include "host.h"

#include <cstdlib>
#include <string>

namespace {

long DAYS_FROM_CIVIL(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Local date and time fields counted as seconds, as if they were UTC.
time_t FIELDS(long year, unsigned month, unsigned day, unsigned hour, unsigned min, unsigned sec) {
    return static_cast<time_t>(DAYS_FROM_CIVIL(year, month, day)) * 86400 +
           static_cast<time_t>(hour) * 3600 + static_cast<time_t>(min) * 60 + sec;
}

// How far the local clock is ahead of the instant at t: the zone's offset, and in a zone that
// counts leap seconds, less the leap seconds so far.
long OFFSET_AT(time_t t) {
    struct tm tm;
    if (!LOCAL_FIELDS(t, &tm))
        return 0;
    time_t shown = FIELDS(tm.tm_year + 1900L, static_cast<unsigned>(tm.tm_mon + 1),
                          static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                          static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
    return static_cast<long>(shown - t);
}

} // namespace

void DOS_PACK_TIME(time_t when, uint16_t *time, uint16_t *date) {
    struct tm tm;
    if (!LOCAL_FIELDS(when, &tm)) {
        tm = {};
        tm.tm_year = when < 0 ? 0 : 300;
    }
    if (tm.tm_year < 80) {
        *time = 0;
        *date = (1 << 5) | 1;
        return;
    }
    if (tm.tm_year > 207) {
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec; // a leap second, 23:59:60, is 23:59:58
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

int DOS_UNPACK_TIME(uint16_t time, uint16_t date, time_t *when) {
    static const unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned sec = (time & 31) * 2, min = (time >> 5) & 63, hour = time >> 11;
    unsigned day = date & 31, month = (date >> 5) & 15;
    long year = 1980 + (date >> 9);
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (sec > 58 || min > 59 || hour > 23 || month < 1 || month > 12 || day < 1 ||
        day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0))
        return -1;
    // Each offset in force near the fields gives a candidate instant, valid when it shows
    // those fields again.
    time_t fields = FIELDS(year, month, day, hour, min, sec);
    // Most days lie far from a change of offset: the offset two days before the day and three
    // after is then the day's own, found once a day (and zone) and used as it stands.
    static std::string zone;
    static time_t cached_day = -1;
    static long cached_offset = 0;
    static bool cached_steady = false;
    const char *tz = getenv("TZ");
    time_t day_start = fields - fields % 86400;
    if (day_start != cached_day || zone != (tz ? tz : "\x01")) {
        zone = tz ? tz : "\x01";
        cached_day = day_start;
        cached_offset = OFFSET_AT(day_start - 172800);
        cached_steady = cached_offset == OFFSET_AT(day_start + 259200);
    }
    if (cached_steady) {
        *when = fields - cached_offset;
        return 0;
    }
    long before = OFFSET_AT(fields - 172800);
    long offsets[] = {before, OFFSET_AT(fields), OFFSET_AT(fields + 172800)};
    bool found = false;
    time_t best = 0;
    for (long off : offsets) {
        time_t t = fields - off;
        struct tm tm;
        if (!LOCAL_FIELDS(t, &tm))
            continue;
        if (tm.tm_year + 1900 == year && static_cast<unsigned>(tm.tm_mon + 1) == month &&
            static_cast<unsigned>(tm.tm_mday) == day && static_cast<unsigned>(tm.tm_hour) == hour &&
            static_cast<unsigned>(tm.tm_min) == min && static_cast<unsigned>(tm.tm_sec) == sec &&
            (!found || t < best)) {
            best = t;
            found = true;
        }
    }
    // Skipped by a change of offset: read in the offset before it.
    *when = found ? best : fields - before;
    return 0;
}
