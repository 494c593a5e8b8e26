// Files: names, open and create, read and write, dates and times.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#ifdef __APPLE__
#define MODIFIED(st) (st).st_mtimespec
#else
#define MODIFIED(st) (st).st_mtim
#endif

namespace {

// A full disk or a file-size limit must come back as a short write, not kill the process;
// a closed pipe on standard output as an error, not a signal. And a program started with
// standard input, output or error closed must not have its files take their numbers: the
// console would write into FILEVET.DAT.
const bool PROCESS_SET = [] {
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) == -1)
            break;
    return true;
}();

bool IS_SEPARATOR(char c) {
    return c == '\\' || c == '/';
}

// What the layer knows of an open handle: the file as it was opened, so that setting a date
// it already has costs nothing, and a scan knows the size without asking again.
struct HANDLE_INFO {
    bool known = false;
    struct stat st;
};
std::vector<HANDLE_INFO> HANDLES;

void REMEMBER(int fd, const struct stat &st) {
    if (fd < 0)
        return;
    if (static_cast<size_t>(fd) >= HANDLES.size())
        HANDLES.resize(static_cast<size_t>(fd) + 16);
    HANDLES[static_cast<size_t>(fd)].known = true;
    HANDLES[static_cast<size_t>(fd)].st = st;
}

HANDLE_INFO *INFO(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= HANDLES.size() ||
        !HANDLES[static_cast<size_t>(fd)].known)
        return nullptr;
    return &HANDLES[static_cast<size_t>(fd)];
}

// The directories that DOS names lead through, resolved once a run: the directory part as
// written ("DATA\SOUNDS") -> a descriptor, with the starting directory it was resolved from.
struct RESOLVED_DIR {
    unsigned long where; // the current directory it was resolved from
    int fd;
    DIR_KEY key;
};
std::unordered_map<std::string, RESOLVED_DIR> RESOLVED;
const size_t MAX_RESOLVED = 256;

// Opens the directory that the components of path lead to from dir, each ignoring case.
int OPEN_DIRECTORIES(int dir, const std::string &path) {
    int at = dir;
    size_t p = 0;
    while (p <= path.size()) {
        size_t end = p;
        while (end < path.size() && !IS_SEPARATOR(path[end]))
            end++;
        std::string component = path.substr(p, end - p);
        p = end + 1;
        if (component.empty() || component == ".")
            continue;
        int next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string real;
        if (next < 0 && errno == ENOENT && FIND_ENTRY(at, component.c_str(), &real))
            next = openat(at, real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int saved = errno;
        if (at != dir)
            close(at);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        at = next;
    }
    if (at == dir)
        at = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return at;
}

// Finds the directory holding the last component of a DOS name. On success *dfd is that
// directory, to be given back with DONE_WITH, and *last the component as written. Absolute
// names, drive letters and ".." lead nowhere.
bool WALK(const char *name, int *dfd, std::string *last, bool *owned,
          const DIR_KEY **key = nullptr) {
    std::string all(name);
    size_t cut = std::string::npos;
    for (size_t i = 0; i < all.size(); i++) {
        if (!IS_SEPARATOR(all[i]))
            continue;
        cut = i;
        size_t start = i;
        while (start > 0 && !IS_SEPARATOR(all[start - 1]))
            start--;
        if (all.compare(start, i - start, "..") == 0 && i - start == 2) {
            errno = ENOENT;
            return false;
        }
    }
    *last = cut == std::string::npos ? all : all.substr(cut + 1);
    if (all.empty() || IS_SEPARATOR(all[0]) || (all.size() > 1 && all[1] == ':') || *last == ".." ||
        *last == "." || last->empty()) {
        errno = ENOENT;
        return false;
    }
    *owned = false;
    *dfd = CURRENT_DIR_FD();
    if (cut == std::string::npos)
        return true;
    std::string prefix = all.substr(0, cut);
    unsigned long where = CURRENT_GENERATION();
    auto it = RESOLVED.find(prefix);
    if (it != RESOLVED.end() && it->second.where == where) {
        *dfd = it->second.fd;
        if (key)
            *key = &it->second.key;
        return true;
    }
    int fd = OPEN_DIRECTORIES(CURRENT_DIR_FD(), prefix);
    if (fd < 0)
        return false;
    DIR_KEY found;
    if (!DIR_KEY_OF(fd, &found) || (it == RESOLVED.end() && RESOLVED.size() >= MAX_RESOLVED)) {
        *owned = true;
    } else if (it != RESOLVED.end()) {
        close(it->second.fd);
        it->second = {where, fd, found};
        if (key)
            *key = &it->second.key;
    } else {
        auto added = RESOLVED.emplace(prefix, RESOLVED_DIR{where, fd, found}).first;
        if (key)
            *key = &added->second.key;
    }
    *dfd = fd;
    return true;
}

// How much of a request the test faults let through: all of it outside the tests.
unsigned ALLOWED(int handle, bool write, unsigned count) {
#ifdef DOS_TEST_SEAM
    long allow = SEAM_ALLOW(handle, write, count);
    if (allow >= 0 && allow < static_cast<long>(count))
        return static_cast<unsigned>(allow);
#else
    (void)handle;
    (void)write;
#endif
    return count;
}

// Reads until count bytes or the end of the file: *got says how many came, also before an
// error (-1).
int READ_UPTO(int handle, void *buf, unsigned count, unsigned *got) {
    unsigned want = ALLOWED(handle, false, count);
    *got = 0;
    while (*got < want) {
        ssize_t n = read(handle, static_cast<char *>(buf) + *got, want - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        *got += static_cast<unsigned>(n);
    }
#ifdef DOS_TEST_SEAM
    if (want < count) {
        errno = EIO;
        return -1;
    }
#endif
    return 0;
}

void DONE_WITH(int dfd, bool owned) {
    if (owned)
        close(dfd);
}

long DAYS_FROM_CIVIL(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

long OFFSET_AT(time_t t) {
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr)
        return 0;
    return tm.tm_gmtoff;
}

} // namespace

void FORGET_RESOLVED() {
    for (auto &r : RESOLVED)
        close(r.second.fd);
    RESOLVED.clear();
}

// What every open ends with: the directory given back, and the error, if any, kept.
static int OPENED(int fd, int dfd, bool owned, const std::string &last) {
    int saved = errno;
    DONE_WITH(dfd, owned);
#ifdef DOS_TEST_SEAM
    if (fd >= 0)
        SEAM_OPENED(fd, last.c_str());
#else
    (void)last;
#endif
    errno = saved;
    return fd;
}

int DOS_OPEN(const char *name, int mode) {
    int dfd;
    std::string last;
    bool owned;
    const DIR_KEY *key = nullptr;
    if (!WALK(name, &dfd, &last, &owned, &key))
        return -1;
    struct stat st;
    std::string real;
    int r;
    if (key && HAS_LISTING(*key)) {
        // Listed already (a name in another case was looked for here): no failed look first.
        r = FIND_ENTRY_IN(dfd, *key, last.c_str(), &real) ? fstatat(dfd, real.c_str(), &st, 0) : -1;
        if (r == 0)
            last = real;
    } else {
        r = fstatat(dfd, last.c_str(), &st, 0);
        if (r != 0 && errno == ENOENT && FIND_ENTRY(dfd, last.c_str(), &real)) {
            last = real;
            r = fstatat(dfd, last.c_str(), &st, 0);
        }
    }
    int fd = -1;
    // Only regular files: a FIFO or a device must neither block nor be read forever, and
    // is not even opened, since opening some devices does something.
    bool any_kind = mode == DOS_APPEND; // the log may be whatever could be created
    bool read_only = r == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0; // for root too
    if (r == 0 && ((!any_kind && !S_ISREG(st.st_mode)) || (mode != DOS_READ_ONLY && read_only)))
        errno = EACCES;
    else if (r == 0) {
        int flags =
            (mode == DOS_READ_ONLY ? O_RDONLY : O_RDWR) | (mode == DOS_APPEND ? O_APPEND : 0);
        fd = openat(dfd, last.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat now;
        if (fd >= 0 && !any_kind && (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode))) {
            close(fd); // swapped for something else since the look
            fd = -1;
            errno = EACCES;
        } else if (fd >= 0 && !any_kind) {
            REMEMBER(fd, now);
        }
    }
    return OPENED(fd, dfd, owned, last);
}

int DOS_CREATE(const char *name) {
    int dfd;
    std::string last;
    bool owned;
    if (!WALK(name, &dfd, &last, &owned))
        return -1;
    struct stat st;
    std::string real;
    bool present = fstatat(dfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && errno == ENOENT && FIND_ENTRY(dfd, last.c_str(), &real)) {
        present = true;
        last = real;
    }
    int fd = -1;
    if (present && fstatat(dfd, last.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & S_IWUSR) == 0)
        errno = EACCES;
    else {
        fd = openat(dfd, last.c_str(),
                    O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        // A FIFO stays non-blocking: a log nobody reads must not hang the program.
        if (fd >= 0 && !present)
            ADD_ENTRY(dfd, last);
    }
    return OPENED(fd, dfd, owned, last);
}

long DOS_READ(int handle, void *buf, unsigned count) {
    unsigned got = 0;
    return READ_UPTO(handle, buf, count, &got) == 0 ? static_cast<long>(got) : -1;
}

long DOS_WRITE(int handle, const void *buf, unsigned count) {
    unsigned want = ALLOWED(handle, true, count);
    unsigned done = 0;
    while (done < want) {
        ssize_t n = write(handle, static_cast<const char *>(buf) + done, want - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? static_cast<long>(done) : -1;
        done += static_cast<unsigned>(n);
    }
    return done;
}

int DOS_CLOSE(int handle) {
    if (handle < 0)
        return -1;
    if (HANDLE_INFO *info = INFO(handle))
        info->known = false;
#ifdef DOS_TEST_SEAM
    SEAM_CLOSED(handle);
#endif
    return close(handle) == 0 ? 0 : -1;
}

int DOS_SCAN(int handle, size_t piece, DOS_PIECE_FN take, void *context) {
    // Large reads cost fewer calls than one a piece, and a buffer that stays in the cache
    // is as fast as a mapping here, without its page faults.
    static std::vector<uint8_t> buffer(1 << 20); // measured best of 128 KiB to 1 MiB
    size_t chunk = piece > 0 && buffer.size() % piece == 0 ? buffer.size() : piece;
    if (chunk > buffer.size())
        buffer.resize(chunk);
    for (;;) {
        unsigned got = 0;
        int r = READ_UPTO(handle, buffer.data(), static_cast<unsigned>(chunk), &got);
        // Whole pieces read before an error still count as read (a dot each on the screen).
        for (size_t at = 0; at < got; at += piece) {
            if (r != 0 && got - at < piece)
                break;
            take(buffer.data() + at, std::min<size_t>(piece, got - at), context);
        }
#ifdef DOS_TEST_SEAM
        SEAM_SCANNING(handle);
#endif
        if (r != 0)
            return -1;
        if (got < chunk)
            return 0; // a short read is the end: it has already seen read(2) return 0
    }
}

void DOS_PACK_TIME(time_t when, uint16_t *time, uint16_t *date) {
    struct tm tm;
    if (localtime_r(&when, &tm) == nullptr) {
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
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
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
    // The local fields read as if they were UTC; each offset in force near them gives a
    // candidate instant, valid when it shows those fields again.
    time_t fields = static_cast<time_t>(DAYS_FROM_CIVIL(year, month, day)) * 86400 +
                    static_cast<time_t>(hour) * 3600 + static_cast<time_t>(min) * 60 + sec;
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
        if (localtime_r(&t, &tm) == nullptr)
            continue;
        if (tm.tm_year + 1900 == year && static_cast<unsigned>(tm.tm_mon + 1) == month &&
            static_cast<unsigned>(tm.tm_mday) == day && static_cast<unsigned>(tm.tm_hour) == hour &&
            static_cast<unsigned>(tm.tm_min) == min && static_cast<unsigned>(tm.tm_sec) == sec &&
            (!found || t < best)) {
            best = t;
            found = true;
        }
    }
    *when = found ? best : fields - before;
    return 0;
}

int DOS_GETFTIME(int handle, uint16_t *time, uint16_t *date) {
    struct stat st;
    if (fstat(handle, &st) != 0)
        return -1;
    DOS_PACK_TIME(st.st_mtime, time, date);
    return 0;
}

int DOS_SETFTIME(int handle, uint16_t time, uint16_t date) {
    time_t when;
    if (DOS_UNPACK_TIME(time, date, &when) != 0) {
        errno = EINVAL;
        return -1;
    }
    // The date it already has needs no writing (and leaves the change time alone).
    HANDLE_INFO *info = INFO(handle);
    if (info && MODIFIED(info->st).tv_sec == when && MODIFIED(info->st).tv_nsec == 0)
        return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    if (futimens(handle, times) != 0)
        return -1;
    if (info) {
        MODIFIED(info->st).tv_sec = when;
        MODIFIED(info->st).tv_nsec = 0;
    }
    return 0;
}
