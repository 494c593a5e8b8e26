// The readers' host part on POSIX (dos/ring.cpp keeps their jobs and rules): POSIX threads'
// own lock and condition variables (the language's mutex needs more of glibc than POSIX
// declares), threads started with every signal blocked, and a job's reads: a range of an open
// file by positional reads, or a whole file by name, which the reader opens without following
// links and confirms, with its own fstat, to be the regular file the look saw (or, handed over
// on a listing's word, a regular file the mode may open, small enough to be one job).
#include "dos.h"
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#define MODIFIED_AT(st) (st).st_mtimespec
#else
#define MODIFIED_AT(st) (st).st_mtim
#endif

namespace {

// An open job's own, at its slot of the ring: the reader opens entry in dir, which the look
// found, and confirms that it is the regular file the look saw (dev, ino); or, listed, what the
// directory's listing showed, not looked at: then the reader's own fstat alone says what it
// is, and only a regular file mode may open, small enough to be one job, is read. Written by
// the program's thread while the slot is free, read by the reader that takes the job.
struct OPEN_WORK {
    dev_t dev = 0;
    ino_t ino = 0;
    time_t when = 0; // with dated: the date the file is to have, which the reader compares
    std::string entry;
    struct stat st = {};     // what the reader's fstat saw
    unsigned long dates = 0; // DATES_SO_FAR when it was looked up
    int dir = -1;
    int flags = 0;
    int mode = DOS_READ_ONLY;
    bool listed = false;
    bool dated = false;
};
// The ring's slots.
OPEN_WORK OPENS[RING_SLOTS];

// A file this large is read in parts, never as one open job.
const off_t PARTED = 8 << 20;

pthread_mutex_t LOCK_OF_RING = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t WAITERS[3] = {PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
                             PTHREAD_COND_INITIALIZER};

struct BUFFER {
    alignas(4096) uint8_t bytes[SCAN_BUFFER];
};

void (*RUN)(uint8_t *buffer) = nullptr;

void *READER(void *) {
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
    return started;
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
    BEFORE_WAY_CLOSES = before_dir_closes;
    GIVE_BACK_AHEAD = give_back;
}

long long RING_FILE_SIZE(int handle) {
    const HANDLE_INFO *info = INFO(handle);
    return info != nullptr ? static_cast<long long>(info->size) : -1;
}

// The handle's position was never moved: it stands at the file's start.
void RING_HANDED_OVER(int) {}

int RING_SCAN_RANGE(int handle, size_t piece, long long from, long long length, long long,
                    DOS_PIECE_FN take, void *context, uint8_t *buffer) {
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
    if (!LOOK_UP_TO_OPEN(name, &at))
        return false;
    // Handed over: a regular file (a link is followed at its turn), that may be opened in
    // mode, small enough to be one job, in a directory only this user may write (elsewhere
    // the careful open is the program's thread's), that stays open until a look-up gives it
    // up. An entry its directory's listing shows as a regular file is handed over on that
    // word, as OPEN_ENTRY opens it: the reader's open and fstat find out the rest, and send
    // anything else back to its turn. Watched and signalled files are the test build's, at
    // their turn.
    bool regular = at.exists && S_ISREG(at.st.st_mode);
    if (!regular || (!at.listed && mode != DOS_READ_ONLY && (at.st.st_mode & S_IWUSR) == 0) ||
        at.st.st_size >= PARTED || !KEPT_DIR(at) || SHARED_DIR(&at) ||
        SEAM_REFUSE("mark", at.entry.c_str()) || SEAM_REFUSE("signal", at.entry.c_str())) {
        LET_GO(&at);
        return false;
    }
    OPEN_WORK &job = OPENS[slot];
    time_t when = 0;
    job.dated = mode == DOS_READ_WRITE && DOS_UNPACK_TIME(time, date, &when) == 0;
    job.when = when;
    job.dir = at.dir;
    job.entry = at.entry;
    // Asked for writing, opened for reading where the handle can be opened again for writing
    // (nearly every date is right already, and an open for writing costs more).
    job.flags = mode == DOS_READ_ONLY || DOS_CAN_REOPEN() ? O_RDONLY : O_RDWR;
    job.mode = mode;
    job.listed = at.listed;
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
    int fd = openat(job.dir, job.entry.c_str(),
                    job.flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    *result = SCAN_SIZED(fd, job.st.st_size, piece, take, context, buffer);
    *error = static_cast<unsigned long>(errno);
    const struct timespec &modified = MODIFIED_AT(job.st);
    if (*result == 0 && job.dated && modified.tv_sec == job.when && modified.tv_nsec == 0) {
        SEAM_CLOSED(fd);
        close(fd);
        fd = -1;
    }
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

void RING_GIVE_BACK(int opened) {
    SEAM_CLOSED(opened);
    close(opened);
}
