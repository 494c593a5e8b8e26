// Files on POSIX: open and create, the one read and one write under the shared loops, what
// the layer knows of each open handle, the dates of open files, and why a call failed.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __APPLE__
#define MODIFIED(st) (st).st_mtimespec
#else
#define MODIFIED(st) (st).st_mtim
#endif

namespace {

// What the layer knows of each open handle: a page of the table is made when a handle in it
// is first opened and never moves, so that the readers (behind.cpp) may look at the handles
// they scan while this thread opens others.
enum { PAGE = 256, PAGES = 4096 }; // handles below 1,048,576; others are not known
std::unique_ptr<HANDLE_INFO[]> TABLE[PAGES];
int HIGHEST = -1; // the highest handle ever known

void REMEMBER(int fd, const struct stat &st) {
    if (fd < 0 || fd / PAGE >= PAGES)
        return;
    std::unique_ptr<HANDLE_INFO[]> &page = TABLE[fd / PAGE];
    if (!page)
        page.reset(new HANDLE_INFO[PAGE]);
    HANDLE_INFO &info = page[fd % PAGE];
    info.known = true;
    info.time_known = true;
    info.modified = MODIFIED(st);
    info.size = st.st_size;
    info.dev = st.st_dev;
    info.ino = st.st_ino;
    HIGHEST = std::max(HIGHEST, fd);
}

// The files written through a handle of this run, each with the count of writes when it was
// last written: few (the log), so a list.
struct WRITTEN {
    dev_t dev;
    ino_t ino;
    unsigned long at;
};
std::vector<WRITTEN> WRITTEN_FILES;
unsigned long WRITES = 0;

// The files whose date a handle of this run set last, the n-th set at DATED_FILES[n %
// DATED_KEPT]: so that a reader's word that a file had its date already can be weighed
// against a date set since (a name listed twice).
enum { DATED_KEPT = 256 };
struct DATED {
    dev_t dev;
    ino_t ino;
};
DATED DATED_FILES[DATED_KEPT];
unsigned long DATES = 0;

void NOTE_WRITE(const HANDLE_INFO &info) {
    WRITES++;
    for (WRITTEN &w : WRITTEN_FILES)
        if (w.dev == info.dev && w.ino == info.ino) {
            w.at = WRITES;
            return;
        }
    WRITTEN_FILES.push_back({info.dev, info.ino, WRITES});
}

// OPEN_SAFELY's answer when the system has no open that leaves no window.
const int UNSAFE = -2;

// Opens at's entry so that the open of anything but a regular file never runs: a descriptor
// that opens nothing (O_PATH) tells what the entry is now, and the file it stands for is then
// opened through /proc, the same file whatever has come to stand at the name since. False,
// with errno, when the entry is no file to open in mode (flags its open's); else *fd, or
// UNSAFE where /proc is not there (or there is no O_PATH), for the caller to look and open
// as elsewhere.
bool OPEN_SAFELY(PLACE *at, int mode, int flags, int *fd) {
    *fd = UNSAFE;
#ifdef O_PATH
    static bool no_proc = false;
    if (no_proc)
        return true;
    int path = OPEN_AT(at->dir, at->entry.c_str(), O_PATH | O_CLOEXEC);
    if (path < 0)
        return false;
    struct stat st;
    if (fstat(path, &st) != 0 || !OPENABLE(st, mode)) {
        int saved = errno;
        close(path);
        errno = saved;
        return false;
    }
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", path);
    *fd = open(proc, flags | O_NOCTTY | O_CLOEXEC);
    int saved = errno;
    close(path);
    if (*fd < 0 && saved == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        no_proc = true; // not mounted: the look and open of elsewhere
        *fd = UNSAFE;
        return true;
    }
    if (*fd < 0) {
        errno = saved;
        return false;
    }
    REMEMBER(*fd, st);
#else
    (void)at;
    (void)mode;
    (void)flags;
#endif
    return true;
}

// What every open ends with: the test build told of the file (the error, if any, kept).
int SEEN_OPEN(int fd, PLACE *at) {
    int saved = errno;
    if (fd >= 0)
        SEAM_OPENED(fd, at->entry.c_str());
    errno = saved;
    return fd;
}

// What every open that looked a name up ends with: the directory given back too.
int OPENED(int fd, PLACE *at) {
    SEEN_OPEN(fd, at);
    int saved = errno;
    LET_GO(at);
    errno = saved;
    return fd;
}

} // namespace

void KNOW_HANDLE(int fd, const struct stat &st) {
    REMEMBER(fd, st);
}

HANDLE_INFO *INFO(int fd) {
    if (fd < 0 || fd / PAGE >= PAGES || !TABLE[fd / PAGE])
        return nullptr;
    HANDLE_INFO *info = &TABLE[fd / PAGE][fd % PAGE];
    return info->known ? info : nullptr;
}

bool WRITTEN_SINCE(int fd, unsigned long mark) {
    HANDLE_INFO *info = INFO(fd);
    return info != nullptr && FILE_WRITTEN_SINCE(info->dev, info->ino, mark);
}

bool FILE_WRITTEN_SINCE(dev_t dev, ino_t ino, unsigned long mark) {
    if (mark == WRITES)
        return false;
    for (const WRITTEN &w : WRITTEN_FILES)
        if (w.dev == dev && w.ino == ino)
            return w.at > mark;
    return false;
}

unsigned long DATES_SO_FAR() {
    return DATES;
}

bool DATED_SINCE(dev_t dev, ino_t ino, unsigned long mark) {
    if (DATES - mark > DATED_KEPT)
        return true; // too many to tell
    for (unsigned long n = mark; n < DATES; n++)
        if (DATED_FILES[n % DATED_KEPT].dev == dev && DATED_FILES[n % DATED_KEPT].ino == ino)
            return true;
    return false;
}

bool OPENABLE(const struct stat &st, int mode) {
    bool regular = S_ISREG(st.st_mode), read_only = regular && (st.st_mode & S_IWUSR) == 0;
    if ((mode != DOS_APPEND && !regular) || (mode != DOS_READ_ONLY && read_only)) {
        errno = EACCES;
        return false;
    }
    return true;
}

unsigned long WRITES_SO_FAR() {
    return WRITES;
}

int OPEN_ENTRY(PLACE *at, int mode) {
    // Only regular files: a FIFO or a device must neither block nor be read forever, and
    // is not even opened where a look tells what it is, since opening some devices does
    // something. On a listing's word a name is opened without a look (below): what this user
    // has put there since the listing, a FIFO say, is then opened without blocking and closed
    // unread.
    bool any_kind = mode == DOS_APPEND; // the log may be whatever could be created
    int flags = (mode == DOS_READ_ONLY ? O_RDONLY : O_RDWR) | (mode == DOS_APPEND ? O_APPEND : 0);
    int fd = -1;
    if (at->listed && !any_kind && !SHARED_DIR(at)) {
        // The listing showed a regular file, and only this user may have changed that since:
        // opened at once, never through a link, without blocking or taking a terminal, and
        // kept only if it is still a regular file that mode may open. Anything else is
        // closed unread, then looked at and opened as below, as if there were no listing.
        fd = OPEN_AT(at->dir, at->entry.c_str(),
                     flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat now;
        if (fd >= 0 && fstat(fd, &now) == 0 && OPENABLE(now, mode)) {
            REMEMBER(fd, now);
            return SEEN_OPEN(fd, at);
        }
        if (fd >= 0)
            close(fd);
    }
    if (at->listed && !LOOK_AGAIN(at))
        return -1;
    if (!at->exists) {
        errno = ENOENT;
        return -1;
    }
    if (!any_kind && SHARED_DIR(at)) {
        // Another user may swap the entry between any look and the open: the entry itself is
        // looked at through a descriptor that opens nothing, and only a regular file is opened.
        if (!OPEN_SAFELY(at, mode, flags, &fd))
            return -1;
        if (fd != UNSAFE)
            return SEEN_OPEN(fd, at);
    }
    struct stat st = at->st;
    if (S_ISLNK(st.st_mode) && fstatat(at->dir, at->entry.c_str(), &st, 0) != 0) {
        errno = ENOENT;
        return -1;
    }
    if (!OPENABLE(st, mode))
        return -1;
    fd = OPEN_AT(at->dir, at->entry.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat now;
    if (fd >= 0 && !any_kind && (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode))) {
        close(fd); // swapped for something else since the look
        errno = EACCES;
        return -1;
    }
    if (fd >= 0 && !any_kind)
        REMEMBER(fd, now);
    return SEEN_OPEN(fd, at);
}

int OPEN_AND_LET_GO(PLACE *at, int mode) {
    int fd = OPEN_ENTRY(at, mode);
    int saved = errno;
    LET_GO(at);
    errno = saved;
    return fd;
}

int DOS_OPEN(const char *name, int mode) {
    PLACE at;
    if (!LOOK_UP_TO_OPEN(name, &at))
        return -1;
    return OPEN_AND_LET_GO(&at, mode);
}

bool DOS_CAN_REOPEN() {
#ifdef __linux__
    // The descriptor's own entry in /proc opens its file, not whatever stands at its name.
    static const bool can = access("/proc/self/fd", F_OK) == 0;
    return can;
#else
    return false;
#endif
}

int DOS_REOPEN(int handle, int mode) {
    HANDLE_INFO *info = INFO(handle);
    if (!DOS_CAN_REOPEN() || info == nullptr || mode == DOS_APPEND) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    if (fstat(handle, &st) != 0 || !OPENABLE(st, mode))
        return -1;
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", handle);
    int fd =
        open(proc, (mode == DOS_READ_ONLY ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    REMEMBER(fd, now);
    return fd;
}

int DOS_CREATE(const char *name) {
    PLACE at;
    if (!LOOK_UP(name, &at))
        return -1;
    struct stat st;
    if (at.exists && fstatat(at.dir, at.entry.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return OPENED(-1, &at);
    }
    // A FIFO stays non-blocking: a log nobody reads must not hang the program.
    int fd = OPEN_AT(at.dir, at.entry.c_str(),
                     O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 && !at.exists)
        NOTE_CREATED(at);
    // A file written while a reader may be scanning it (the log named in the
    // database) is known, so that its scan can be told to count for nothing.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        REMEMBER(fd, st);
    return OPENED(fd, &at);
}

long HOST_READ(int handle, void *buf, unsigned count) {
    ssize_t n;
    do
        n = read(handle, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

long HOST_WRITE(int handle, const void *buf, unsigned count) {
    ssize_t n;
    do
        n = write(handle, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

bool HOST_BEFORE_IO(int handle, bool write) {
    HANDLE_INFO *info = write ? INFO(handle) : nullptr;
    if (info != nullptr) {
        info->time_known = false; // the system dates the file anew
        NOTE_WRITE(*info);
    }
    return true;
}

void (*BEFORE_CLOSE)(int handle) = nullptr;

int DOS_CLOSE(int handle) {
    if (handle < 0)
        return -1;
    if (BEFORE_CLOSE != nullptr)
        BEFORE_CLOSE(handle);
    if (HANDLE_INFO *info = INFO(handle))
        info->known = false;
    SEAM_CLOSED(handle);
    return close(handle) == 0 ? 0 : -1;
}

int DOS_GETFTIME(int handle, uint16_t *time, uint16_t *date) {
    // The open's own look at the file, while nothing of this run has dated it anew.
    HANDLE_INFO *info = INFO(handle);
    if (info != nullptr && info->time_known) {
        DOS_PACK_TIME(info->modified.tv_sec, time, date);
        return 0;
    }
    struct stat st;
    if (fstat(handle, &st) != 0)
        return -1;
    DOS_PACK_TIME(st.st_mtime, time, date);
    return 0;
}

long long DOS_FILESIZE(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

bool DOS_HAS_FTIME(int handle, uint16_t time, uint16_t date) {
    time_t when;
    if (DOS_UNPACK_TIME(time, date, &when) != 0)
        return false;
    HANDLE_INFO *info = INFO(handle);
    struct timespec modified;
    struct stat st;
    if (info != nullptr && info->time_known)
        modified = info->modified;
    else if (fstat(handle, &st) == 0)
        modified = MODIFIED(st);
    else
        return false;
    return modified.tv_sec == when && modified.tv_nsec == 0;
}

int DOS_SETFTIME(int handle, uint16_t time, uint16_t date) {
    time_t when;
    if (DOS_UNPACK_TIME(time, date, &when) != 0) {
        errno = EINVAL;
        return -1;
    }
    // The date it already has needs no writing (and leaves the change time alone).
    HANDLE_INFO *info = INFO(handle);
    if (info && info->time_known && info->modified.tv_sec == when && info->modified.tv_nsec == 0)
        return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    if (futimens(handle, times) != 0)
        return -1;
    if (info) {
        DATED_FILES[DATES++ % DATED_KEPT] = {info->dev, info->ino};
        info->modified = times[1];
        info->time_known = true;
        // Another handle of the same file (a name listed twice, opened ahead of its turn) saw
        // the date before this one was set.
        for (int fd = 0; fd <= HIGHEST; fd++) {
            HANDLE_INFO *other = fd == handle ? nullptr : INFO(fd);
            if (other && other->dev == info->dev && other->ino == info->ino)
                other->time_known = false;
        }
    }
    return 0;
}

int DOS_EXTENDED_ERROR() {
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return DOS_E_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOS_E_TOO_MANY_OPEN;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case ENOTEMPTY:
    case EEXIST:
    case E_LAYER_REASON:
        return DOS_E_ACCESS_DENIED;
    case EPIPE:
        return DOS_E_BROKEN_PIPE;
    case ETXTBSY:
        return DOS_E_SHARING;
    default:
        return DOS_E_GENERAL;
    }
}

namespace {
std::string LAYER_REASON;
} // namespace

void FAIL_BECAUSE(const std::string &why) {
    LAYER_REASON = why;
    errno = E_LAYER_REASON;
}

const char *DOS_ERROR_TEXT() {
    return errno == E_LAYER_REASON ? LAYER_REASON.c_str() : strerror(errno);
}
