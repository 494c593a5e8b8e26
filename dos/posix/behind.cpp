// The readers' host part on POSIX (dos/ring.cpp keeps their jobs and rules): POSIX threads'
// own lock and condition variables (the language's mutex needs more of glibc than POSIX
// declares), threads started with every signal blocked, and a job's reads: a range of an open
// file by positional reads, or a whole file by name, which the reader opens without following
// links and confirms, with its own fstat, to be the regular file the look saw (the program's,
// or with 3 readers or more its own; or, handed over on a listing's word, a regular file the
// mode may open, small enough to be one job).
#include "dos.h"
#include "internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <unistd.h>
#include <vector>

// Readers with descriptor tables of their own (Linux 6.9: a thread's pidfd). Every open and
// close takes its table's lock, and readers opening and closing many small files at once
// wait for one another there more than they read; each with its own table, they do not. The
// program's descriptors a reader needs (the held directories, a large file's handle) it takes
// a copy of, and the program's thread takes a copy of the reader's where it keeps a file open.
// ThreadSanitizer keeps one table of descriptors for the process, and takes the same number
// in two tables for a race: its build shares the program's.
#ifdef __has_feature
#if __has_feature(thread_sanitizer)
#define ONE_TABLE 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ONE_TABLE 1
#endif
#if defined(__linux__) && defined(CLONE_FILES) && defined(SYS_pidfd_open) &&                       \
    defined(SYS_pidfd_getfd) && defined(SYS_close_range) && defined(SYS_gettid) &&                 \
    !defined(ONE_TABLE)
#define OWN_TABLES 1
#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif
#endif

#ifdef __APPLE__
#define MODIFIED_AT(st) (st).st_mtimespec
#else
#define MODIFIED_AT(st) (st).st_mtim
#endif

namespace {

// An open job's own, at its slot of the ring: the reader opens entry in dir, which the look
// found (or, unlooked, its own look finds), and confirms that it is the regular file the look
// saw (dev, ino); or, listed, what the directory's listing showed, not looked at: then the
// reader's own fstat alone says what it is, and only a regular file mode may open, small
// enough to be one job, is read. Written by the program's thread while the slot is free, read
// by the reader that takes the job.
struct OPEN_WORK {
    dev_t dev = 0;
    ino_t ino = 0;
    time_t when = 0; // with dated: the date the file is to have, which the reader compares
    std::string entry;
    struct stat st = {};        // what the reader's fstat saw
    unsigned long dates = 0;    // DATES_SO_FAR when it was looked up
    unsigned long serial = 0;   // this slot's use, counted from 1
    struct timespec as_of = {}; // with as_listed
    unsigned generation = 0;    // dir's number's, when it was looked up
    int dir = -1;
    int owner = -1; // the reader whose table holds its open descriptor (its pidfd), or -1
    int flags = 0;
    int mode = DOS_READ_ONLY;
    bool listed = false;
    bool unlooked = false;  // the entry as written: the reader looks at it first
    bool as_listed = false; // spelled as the listing has it, while dir's change time is as_of
    bool dated = false;
};
// The ring's slots.
OPEN_WORK OPENS[RING_SLOTS];
unsigned long SERIALS = 0;
// How often each number of the program's table has been a held directory that closed: a
// reader's copy of the one it stood for is of the same generation. The program's thread's.
std::vector<unsigned> CLOSED_AT;
void (*RING_BEFORE_DIR_CLOSES)(int dir) = nullptr;

void DIR_CLOSES(int dir) {
    if (RING_BEFORE_DIR_CLOSES != nullptr)
        RING_BEFORE_DIR_CLOSES(dir);
    if (dir >= 0 && static_cast<size_t>(dir) < CLOSED_AT.size())
        CLOSED_AT[dir]++;
}

unsigned GENERATION(int dir) {
    if (dir < 0)
        return 0;
    if (static_cast<size_t>(dir) >= CLOSED_AT.size())
        CLOSED_AT.resize(static_cast<size_t>(dir) + 64, 0);
    return CLOSED_AT[dir];
}

#ifdef OWN_TABLES
// The serial of the last use of each slot whose reader's descriptor the program's thread has
// done with: the reader closes its own then.
std::atomic<unsigned long> RELEASED[RING_SLOTS];
// The program's thread (its pidfd, in every table), or -1 where the readers keep its table.
int PROGRAM = -1;
// The fewest descriptors a process may have for its readers to have tables of their own.
const rlim_t OWN_TABLES_FROM = 256;
std::atomic<int> TAGS{0};

struct KEPT {
    size_t slot;
    unsigned long serial;
    int fd;
};
struct COPY {
    int fd = -1;
    unsigned generation = 0;
};
// A reader's own table.
struct TABLE {
    int self = -1;          // this reader's pidfd, in the program's table
    std::vector<COPY> dirs; // at the number of a directory the program's thread holds
    std::vector<KEPT> kept; // its files the program's thread may not have taken yet
};
thread_local TABLE *OWN = nullptr;

long TAKE_FD(int pidfd, int fd) {
    return syscall(SYS_pidfd_getfd, pidfd, fd, 0);
}

// A reader's table of its own, made of a copy of the program's, all of whose descriptors
// but the program's thread are closed in it at once (a file's lock or its space is let go
// when the program closes it, not when the process ends). Where any step fails the reader
// shares the program's table.
void OWN_TABLE() {
    if (PROGRAM < 0)
        return;
    long self = syscall(SYS_pidfd_open, syscall(SYS_gettid), PIDFD_THREAD);
    if (self < 0)
        return;
    // Whether the system lets a thread take another's descriptors (a filter may not).
    long test = TAKE_FD(static_cast<int>(self), static_cast<int>(self));
    if (test >= 0)
        close(static_cast<int>(test));
    if (test < 0 || unshare(CLONE_FILES) != 0) {
        close(static_cast<int>(self));
        return;
    }
    if (PROGRAM > 3)
        syscall(SYS_close_range, 3U, static_cast<unsigned>(PROGRAM - 1), 0U);
    syscall(SYS_close_range, static_cast<unsigned>(PROGRAM + 1), ~0U, 0U);
    OWN = new TABLE;
    OWN->self = static_cast<int>(self);
    SEAM_OWN_TABLE(++TAGS);
}

// A copy in this table of the program's descriptor fd; -1, with errno, when none is made.
int COPY_OF_PROGRAMS(int fd) {
    long copy = TAKE_FD(PROGRAM, fd);
    if (copy < 0 && (errno == EMFILE || errno == ENFILE)) {
        for (COPY &d : OWN->dirs)
            if (d.fd >= 0) {
                close(d.fd);
                d.fd = -1;
            }
        copy = TAKE_FD(PROGRAM, fd);
    }
    return static_cast<int>(copy);
}

// This table's copy of the directory the program's thread holds as dir, of generation.
int OWN_DIR(int dir, unsigned generation) {
    if (dir < 0)
        return dir; // the current directory: every thread's
    if (static_cast<size_t>(dir) >= OWN->dirs.size())
        OWN->dirs.resize(static_cast<size_t>(dir) + 64);
    COPY *d = &OWN->dirs[dir];
    if (d->fd >= 0 && d->generation == generation)
        return d->fd;
    if (d->fd >= 0)
        close(d->fd);
    d->fd = -1;
    int fd = COPY_OF_PROGRAMS(dir);
    d = &OWN->dirs[dir];
    d->fd = fd;
    d->generation = generation;
    return fd;
}

// Closes the files the program's thread has taken its own copy of, or done without.
void CLOSE_RELEASED() {
    std::vector<KEPT> &kept = OWN->kept;
    for (size_t k = 0; k < kept.size();) {
        if (RELEASED[kept[k].slot].load(std::memory_order_acquire) >= kept[k].serial) {
            SEAM_CLOSED(kept[k].fd);
            close(kept[k].fd);
            kept[k] = kept.back();
            kept.pop_back();
        } else {
            k++;
        }
    }
}
#endif

// A file this large is read in parts, never as one open job.
const off_t PARTED = 8 << 20;
// A file that a look saw may be handed over in mode: not read-only when asked for writing,
// small enough to be one job.
bool MAY_HAND_OVER(const struct stat &st, int mode) {
    return (mode == DOS_READ_ONLY || (st.st_mode & S_IWUSR) != 0) && st.st_size < PARTED;
}

// With this many readers the program's thread, which looks up every file in turn, is what
// many small files wait for: the readers look at the names they open, and the program's
// thread neither looks nor lists a directory for them.
enum { LOOKING_READERS = 3 };
bool READERS_LOOK = false;

// The most readers that pay on a 15-core machine (bench/README.md): sharing the program's
// descriptor table, more than 4 waited for one another in it; with tables of their own, more
// than 8 wait for one another at the ring's lock on many small files (larger ones gain a
// little up to 10).
enum { MOST_SHARED = 4, MOST_OWN = 8 };

pthread_mutex_t LOCK_OF_RING = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t WAITERS[3] = {PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
                             PTHREAD_COND_INITIALIZER};

struct BUFFER {
    alignas(4096) uint8_t bytes[SCAN_BUFFER];
};

void (*RUN)(uint8_t *buffer) = nullptr;

// Whether the readers are to have tables of their own: decided once, on the program's
// thread, before they start.
void CHOOSE_TABLES() {
    static bool chosen = false;
    if (chosen)
        return;
    chosen = true;
#ifdef OWN_TABLES
    // Each reader's pidfd takes one of the program's descriptors: where they are few, the
    // readers share its table.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= OWN_TABLES_FROM &&
        !SEAM_REFUSE("shared", "tables"))
        PROGRAM = static_cast<int>(syscall(SYS_pidfd_open, syscall(SYS_gettid), PIDFD_THREAD));
#endif
}

void *READER(void *) {
#ifdef OWN_TABLES
    OWN_TABLE();
#endif
    RUN((new BUFFER)->bytes);
    return nullptr;
}

} // namespace

bool RING_TRY_LOCK() {
    return pthread_mutex_trylock(&LOCK_OF_RING) == 0;
}

void RING_LOCK() {
    pthread_mutex_lock(&LOCK_OF_RING);
}

void RING_UNLOCK() {
    pthread_mutex_unlock(&LOCK_OF_RING);
}

void RING_WAIT(RING_WAITER on) {
    pthread_cond_wait(&WAITERS[on], &LOCK_OF_RING);
}

void RING_WAKE(RING_WAITER on) {
    pthread_cond_signal(&WAITERS[on]);
}

void RING_WAKE_ALL(RING_WAITER on) {
    pthread_cond_broadcast(&WAITERS[on]);
}

int RING_START_READERS(int n, void (*run)(uint8_t *buffer)) {
    RUN = run;
    CHOOSE_TABLES();
    // The signals stay the program's thread's: its handlers run there.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    int started = 0;
    for (; started < n; started++) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, READER, nullptr) != 0)
            break;
        pthread_detach(thread);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    READERS_LOOK = started >= LOOKING_READERS;
    return started;
}

int RING_MOST_READERS() {
    CHOOSE_TABLES();
#ifdef OWN_TABLES
    if (PROGRAM >= 0)
        return MOST_OWN;
#endif
    return MOST_SHARED;
}

int RING_USABLE_PROCESSORS() {
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

void RING_HOOKS(void (*before_close)(int handle), void (*before_dir_closes)(int dir),
                bool (*give_back)()) {
    BEFORE_CLOSE = before_close;
    RING_BEFORE_DIR_CLOSES = before_dir_closes;
    BEFORE_WAY_CLOSES = DIR_CLOSES;
    GIVE_BACK_AHEAD = give_back;
}

long long RING_FILE_SIZE(int handle) {
    const HANDLE_INFO *info = INFO(handle);
    return info != nullptr ? static_cast<long long>(info->size) : -1;
}

// The handle's position was never moved: it stands at the file's start.
void RING_HANDED_OVER(int) {}

int RING_SCAN_RANGE(int handle, size_t piece, long long from, long long length, long long size,
                    DOS_PIECE_FN take, void *context, uint8_t *buffer) {
#ifdef OWN_TABLES
    if (OWN != nullptr) {
        int fd = COPY_OF_PROGRAMS(handle);
        if (fd < 0)
            return -1;
        SEAM_READS_AS(fd, handle);
        int r = SCAN_SIZED(fd, static_cast<off_t>(size), piece, static_cast<off_t>(from), length,
                           take, context, buffer);
        int saved = errno;
        SEAM_READS_AS(-1, -1);
        close(fd);
        errno = saved;
        return r;
    }
#else
    (void)size;
#endif
    return SCAN_RANGE(handle, piece, static_cast<off_t>(from), length, take, context, buffer);
}

unsigned long RING_ERROR() {
    return static_cast<unsigned long>(errno);
}

void RING_SET_ERROR(unsigned long error) {
    errno = static_cast<int>(error);
}

void RING_NOT_HANDED_OVER() {
    errno = EBADF;
}

bool RING_LOOK_UP_JOB(const char *name, int mode, uint16_t time, uint16_t date, size_t slot,
                      int *dir, bool *stalled) {
    PLACE at;
    if (!(READERS_LOOK ? LOOK_UP_TO_HAND_OVER(name, &at) : LOOK_UP_TO_OPEN(name, &at)))
        return false;
    // Handed over: a regular file (a link is followed at its turn), that may be opened in
    // mode, small enough to be one job, in a directory only this user may write (elsewhere
    // the careful open is the program's thread's), that stays open until a look-up gives it
    // up. An entry its directory's listing shows as a regular file is handed over on that
    // word, as OPEN_ENTRY opens it: the reader's open and fstat find out the rest, and send
    // anything else back to its turn. Not looked at, it is the reader that looks, as this
    // thread would have. Watched and signalled files are the test build's, at their turn.
    bool looked = !at.listed && !at.unlooked;
    bool regular = at.exists && (!looked || S_ISREG(at.st.st_mode));
    if (!regular || (looked && !MAY_HAND_OVER(at.st, mode)) || !KEPT_DIR(at) || SHARED_DIR(&at) ||
        SEAM_REFUSE("mark", at.entry.c_str()) || SEAM_REFUSE("signal", at.entry.c_str())) {
        LET_GO(&at);
        return false;
    }
    OPEN_WORK &job = OPENS[slot];
    time_t when = 0;
    job.dated = mode == DOS_READ_WRITE && DOS_UNPACK_TIME(time, date, &when) == 0;
    job.when = when;
    job.dir = at.dir;
    job.generation = GENERATION(at.dir);
    job.serial = ++SERIALS;
    job.owner = -1;
    job.entry = at.entry;
    // Asked for writing, opened for reading where the handle can be opened again for writing
    // (nearly every date is right already, and an open for writing costs more).
    job.flags = mode == DOS_READ_ONLY || DOS_CAN_REOPEN() ? O_RDONLY : O_RDWR;
    job.mode = mode;
    job.listed = at.listed;
    job.unlooked = at.unlooked;
    job.as_listed = at.as_listed;
    job.as_of = at.listed_as_of;
    job.dev = at.st.st_dev;
    job.ino = at.st.st_ino;
    job.dates = DATES_SO_FAR();
    *dir = at.dir;
    *stalled = SEAM_REFUSE("stall", at.entry.c_str());
    LET_GO(&at); // a kept directory: nothing is closed
    return true;
}

// Only a regular file that the look saw is read (O_NOFOLLOW, and dev and ino checked), or,
// handed over on a listing's word, a regular file that mode may open and small enough to be
// one job (the listing knows no size and no number, and only this user may have changed the
// entry since); anything else, and any failure of the open, leaves the file to be opened
// again at its turn, as if never handed over, so that every fallback and message is the
// program's thread's own. The descriptor is closed at once when nothing else needs it: read to
// its end, and its date already the one wanted.
bool RING_OPEN_JOB(size_t slot, size_t piece, DOS_PIECE_FN take, void *context, uint8_t *buffer,
                   int *result, unsigned long *error, int *opened) {
    OPEN_WORK &job = OPENS[slot];
    *opened = -1;
    job.owner = -1;
    int dir = job.dir;
#ifdef OWN_TABLES
    if (OWN != nullptr) {
        CLOSE_RELEASED();
        dir = OWN_DIR(job.dir, job.generation);
        if (dir == -1)
            return false;
    }
#endif
    if (job.as_listed && CHANGED_SINCE(dir, job.as_of))
        return false; // changed since it was listed: the spelling is looked up at its turn
    if (job.unlooked) {
        struct stat seen;
        if (fstatat(dir, job.entry.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen.st_mode) || !MAY_HAND_OVER(seen, job.mode))
            return false;
        job.dev = seen.st_dev;
        job.ino = seen.st_ino;
    }
    int fd =
        openat(dir, job.entry.c_str(), job.flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool same = false;
    if (fd >= 0 && fstat(fd, &job.st) == 0)
        same = job.listed ? OPENABLE(job.st, job.mode) && job.st.st_size < PARTED
                          : S_ISREG(job.st.st_mode) && job.st.st_dev == job.dev &&
                                job.st.st_ino == job.ino;
    if (fd >= 0 && !same) {
        close(fd); // swapped since the look: a FIFO or a device is never read
        fd = -1;
    }
    if (fd < 0)
        return false;
    SEAM_OPENED(fd, job.entry.c_str());
    *result = SCAN_SIZED(fd, job.st.st_size, piece, 0, -1, take, context, buffer);
    *error = static_cast<unsigned long>(errno);
    const struct timespec &modified = MODIFIED_AT(job.st);
    if (*result == 0 && job.dated && modified.tv_sec == job.when && modified.tv_nsec == 0) {
        SEAM_CLOSED(fd);
        close(fd);
        fd = -1;
    }
#ifdef OWN_TABLES
    if (fd >= 0 && OWN != nullptr) {
        job.owner = OWN->self;
        OWN->kept.push_back({slot, job.serial, fd});
    }
#endif
    *opened = fd;
    return true;
}

int RING_OPEN_RESULT(size_t slot, bool refused, int opened, int result, unsigned long error,
                     unsigned long writes, int *handle) {
    if (refused)
        return 2;
    const OPEN_WORK &job = OPENS[slot];
    const struct stat &st = job.st;
    if (opened < 0) {
        // Closed by the reader, its date the one wanted: unless this run has written it or
        // set its date since (a name listed twice), when its turn opens it again.
        bool changed = FILE_WRITTEN_SINCE(st.st_dev, st.st_ino, writes) ||
                       DATED_SINCE(st.st_dev, st.st_ino, job.dates);
        return changed ? 2 : 0;
    }
#ifdef OWN_TABLES
    if (job.owner >= 0) {
        // Kept open in a reader's table: the program's thread takes a copy of it (the same
        // open file), and the reader closes its own.
        long copy = TAKE_FD(job.owner, opened);
        RELEASED[slot].store(job.serial, std::memory_order_release);
        if (copy < 0)
            return 2;
        opened = static_cast<int>(copy);
        SEAM_OPENED(opened, job.entry.c_str());
    }
#endif
    KNOW_HANDLE(opened, st);
    // Dated since through another handle (a name listed twice): the date the reader saw is
    // no longer the file's, and DOS_SETFTIME must not take it as set.
    if (DATED_SINCE(st.st_dev, st.st_ino, job.dates))
        INFO(opened)->time_known = false;
    *handle = opened;
    if (WRITTEN_SINCE(opened, writes))
        return 1;
    errno = static_cast<int>(error);
    return result;
}

bool RING_GIVE_BACK(size_t slot, int opened) {
    if (OPENS[slot].owner >= 0)
        return false; // a reader's: it holds none of the program's
    SEAM_CLOSED(opened);
    close(opened);
    return true;
}
