// DOS date and time words: any real date and time unpacks, and packs back to the same words.
// In a zone with daylight saving, a time that the change skips packs to the hour after.
#include "dos.h"

#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    uint16_t time = static_cast<uint16_t>(data[0] | data[1] << 8);
    uint16_t date = static_cast<uint16_t>(data[2] | data[3] << 8);
    bool summer_zone = data[4] & 1;
    static int zone = -1;
    if (zone != summer_zone) {
        setenv("TZ", summer_zone ? "EST5EDT,M3.2.0,M11.1.0" : "UTC0", 1);
        tzset();
        zone = summer_zone;
    }
    time_t when;
    if (DOS_UNPACK_TIME(time, date, &when) != 0)
        return 0;
    uint16_t t2, d2;
    DOS_PACK_TIME(when, &t2, &d2);
    if (t2 == time && d2 == date)
        return 0;
    // Only a skipped hour may move, and only by that hour.
    if (!summer_zone || d2 != date || t2 != time + (1 << 11) || (time >> 11) != 2)
        abort();
    return 0;
}
