// The readers on POSIX: threads of the layer's own that open and scan the files handed over
// while the program's thread looks up and finishes the others in its own order. There is one
// kind of job, a byte range of a file read by positional reads and handed to take in pieces:
// a whole file under 8 MiB is one, handed over by name (the program's thread looks it up, in
// the database's order, and the job carries the entry the look found, or the listing showed
// as a regular file with no look: the reader opens it, confirms that it is the same regular
// file (listed: a regular file the mode may open, small enough to be one job), reads it, and closes
// it where nothing needs its handle), a larger one, opened by the program's thread, is cut into
// parts at whole reads. Any thread takes any job: the readers the one handed over first, a few
// whole files at a time, and the program's thread, when the file it needs next is not done, that
// file's jobs that no reader has begun (taken with others and not begun too: it takes them back),
// then the one handed over last; for a file by name a reader has begun, it reads another only
// where the readers are behind, and else waits for that one read (the program's thread, which
// looks up every file, is what many small files wait for). Files by name are shown to the
// readers a batch at a time, and collected with no lock when done. A reader sleeps only when no
// job waits, and is woken for each batch of files waiting, not for each file (a wake-up costs
// more than a small file's read), by a reader that takes a batch, and by the program's thread
// when none is awake or twice as many wait; or at once for a part of a large file.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __APPLE__
#define MODIFIED_AT(st) (st).st_mtimespec
#else
#define MODIFIED_AT(st) (st).st_mtim
#endif

namespace {

// Jobs that may wait or be read at once; how many waiting wake a reader (one more for each
// batch); the most readers: more stopped paying on a 15-core machine (bench/README.md), where
// the program's thread, which looks up every file, is what many small files wait for.
enum { SLOTS = 512, BATCH = 8, MOST_READERS = 4 };
// Whole files a reader takes at once; how often the lock is tried before sleeping for it.
enum { TAKEN_MOST = 4, LOCK_TRIES = 100 };
// A file this large is read in parts at once, of at least PART_SIZE each, at most MOST_PARTS.
const off_t PARTED = 8 << 20, PART_SIZE = 4 << 20;
enum { MOST_PARTS = 4 };

// TAKEN: in a reader's batch, not begun; whichever thread moves it to READING first reads
// it (the reader in turn, or the program's thread taking it back), so that none is read twice.
enum STATE { FREE, QUEUED, TAKEN, READING, DONE };

// A job but its state.
struct WORK {
    size_t piece = 0;
    DOS_PIECE_FN take = nullptr;
    void *context = nullptr;
    off_t from = 0;
    long long length = -1;    // -1: to the end of the file
    unsigned long writes = 0; // WRITES_SO_FAR when it was handed over
    unsigned long dates = 0;  // DATES_SO_FAR then
    unsigned long number = 0; // handed over as the number-th
    // An open job (a whole file handed over by name, opens): the reader opens entry in dir,
    // which the look found, and confirms that it is the regular file the look saw (dev, ino);
    // or, listed, what the directory's listing showed, not looked at: then the reader's own
    // fstat alone says what it is, and only a regular file mode may open, small enough to be
    // one job, is read.
    dev_t dev = 0;
    ino_t ino = 0;
    time_t when = 0; // with dated: the date the file is to have, which the reader compares
    std::string entry;
    struct stat st = {}; // what the reader's fstat saw
    int handle = -1;
    int part = 0, parts = 1; // of the file's parts, in the order of the file
    int result = 0, error = 0;
    int dir = -1;
    int flags = 0;
    int mode = DOS_READ_ONLY;
    int opened = -1;       // the reader's descriptor, or -1 when refused or closed already
    bool reserved = false; // the test build's "stall": a reader's alone, held until the
                           // program's thread waits for it
    bool opens = false;
    bool listed = false;
    bool dated = false;
    bool refused = false; // not opened, or not the file the look saw: opened again at its turn
};

// Its state changes under the lock but for two moves: from TAKEN to READING, by either thread
// that begins it, and from DONE to FREE, by the program's thread collecting it, which alone
// hands slots over again.
struct JOB : WORK {
    std::atomic<STATE> state{FREE};
};

struct READERS {
    // POSIX threads' own: the language's mutex needs more of glibc than POSIX declares.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // readers sleep here when no job waits
    pthread_cond_t ready = PTHREAD_COND_INITIALIZER; // the program's thread, for its file
    pthread_cond_t stall = PTHREAD_COND_INITIALIZER; // a stalled reader (test build)
    JOB jobs[SLOTS];                                 // the n-th handed over at jobs[n % SLOTS]
    unsigned long handed = 0;                        // jobs handed over
    unsigned long front = 0;                         // none waits before it
    unsigned long oldest = 0;                        // none before it is not FREE
    int queued = 0;                                  // jobs waiting
    int idle = 0;                                    // readers asleep on work
    int waking = 0;                                  // of them, woken and not yet running
    int reading = 0;                                 // jobs being read by the readers
    int wanted = -1;                 // the handle the program's thread sleeps for, or closes
    unsigned long wanted_job = ~0UL; // the open job it sleeps for
    int count = 0;                   // readers running
};
// Made once, never freed: the threads sleep on it until the process ends.
READERS *R = nullptr;
// The jobs not FREE of each handle: a close that finds none costs no lock. The program's
// thread's alone (it hands over, collects and closes).
std::vector<unsigned char> PENDING;
// Files handed over by name that the readers do not see yet: shown to them a batch at a
// time, one lock for the batch (the lock the program's thread shares with every reader is
// what many small files wait for). Numbered already, in turn after R->handed. The program's
// thread's alone.
WORK STAGE[BATCH];
int STAGED = 0;

JOB *SLOT(unsigned long n) {
    return &R->jobs[n % SLOTS];
}

struct BUFFER {
    alignas(4096) uint8_t bytes[SCAN_BUFFER];
};

// The job waiting that was handed over first; nullptr when none waits. For the program's
// thread (program), none that is a reader's alone, and the one handed over last.
JOB *FIRST_QUEUED(bool program = false) {
    while (R->front < R->handed &&
           (SLOT(R->front)->state != QUEUED || SLOT(R->front)->number != R->front))
        R->front++;
    if (!program)
        return R->front < R->handed ? SLOT(R->front) : nullptr;
    for (unsigned long n = R->handed; n > R->front; n--) {
        JOB *j = SLOT(n - 1);
        if (j->state == QUEUED && j->number == n - 1 && !j->reserved)
            return j;
    }
    return nullptr;
}

// The first job handed over that is not FREE (or handed, when none): within the last SLOTS,
// as a slot is handed over again only once FREE.
unsigned long OLDEST() {
    if (R->handed - R->oldest > SLOTS)
        R->oldest = R->handed - SLOTS;
    while (R->oldest < R->handed &&
           (SLOT(R->oldest)->state == FREE || SLOT(R->oldest)->number != R->oldest))
        R->oldest++;
    return R->oldest;
}

// The handle's first job, the others after it in turn; nullptr when it has none.
JOB *JOBS_OF(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= PENDING.size() || PENDING[handle] == 0)
        return nullptr;
    for (unsigned long n = OLDEST(); n < R->handed; n++)
        if (SLOT(n)->handle == handle && SLOT(n)->state != FREE && SLOT(n)->part == 0)
            return SLOT(n);
    return nullptr;
}

// Takes the lock, trying a while before sleeping for it: it is held for a few loads and stores
// at a time, and a thread that sleeps for it has to be woken by the one that lets it go, a
// system call on that thread (often the program's, which many small files wait for).
void LOCK() {
    for (int i = 0; i < LOCK_TRIES; i++)
        if (pthread_mutex_trylock(&R->lock) == 0)
            return;
    pthread_mutex_lock(&R->lock);
}

// Wakes a reader asleep on work, unless every one asleep is being woken already: until it
// runs, more jobs handed over must not wake it again (a wake-up is a system call).
void WAKE_ONE() {
    if (R->idle > R->waking) {
        R->waking++;
        pthread_cond_signal(&R->work);
    }
}

// Wakes a reader for open jobs waiting: one for each batch waiting, so that a wake-up is paid
// for a batch of files, not for each. A reader that takes a batch wakes the next (a wake-up is
// a system call on the waker's thread, and the program's thread is the one many small files
// wait for); the program's thread wakes one when none is awake, or when twice as many wait as
// would wake one (the readers awake are busy with long jobs, a large file's parts, and take
// no batch).
void WAKE_FOR_BATCHES(bool program) {
    int awake = R->count - R->idle + R->waking;
    int wakes_at = BATCH * (awake + 1) * (program && awake > 0 ? 2 : 1);
    if (awake < R->count && R->queued >= wakes_at)
        WAKE_ONE();
}

// Shows the readers the files staged; the lock held.
void PUBLISH() {
    if (STAGED == 0)
        return;
    for (int k = 0; k < STAGED; k++) {
        JOB *job = SLOT(R->handed);
        static_cast<WORK &>(*job) = std::move(STAGE[k]);
        job->number = R->handed++;
        job->state = QUEUED;
    }
    R->queued += STAGED;
    STAGED = 0;
    WAKE_FOR_BATCHES(true);
}

// The program's thread takes a job that is not begun: true when it is now its to read (a
// reader may begin one TAKEN at the same moment). The lock held.
bool TAKE_BACK(JOB *job) {
    if (job->state == QUEUED) {
        job->state = READING;
        R->queued--;
        return true;
    }
    STATE taken = TAKEN;
    return job->state.compare_exchange_strong(taken, READING);
}

// An open job's open, read and close, by whichever thread took it. Only a regular file that
// the look saw is read (O_NOFOLLOW, and dev and ino checked), or, handed over on a listing's
// word, a regular file that mode may open and small enough to be one job (the listing knows
// no size and no number, and only this user may have changed the entry since); anything else, and
// any failure of the open, leaves the file to be opened again at its turn, as if never handed over,
// so that every fallback and message is the program's thread's own. The descriptor is closed at
// once when nothing else needs it: read to its end, and its date already the one wanted.
void OPEN_JOB(JOB *job, uint8_t *buffer) {
    int fd = openat(job->dir, job->entry.c_str(),
                    job->flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool same = false;
    if (fd >= 0 && fstat(fd, &job->st) == 0)
        same = job->listed ? OPENABLE(job->st, job->mode) && job->st.st_size < PARTED
                           : S_ISREG(job->st.st_mode) && job->st.st_dev == job->dev &&
                                 job->st.st_ino == job->ino;
    if (fd >= 0 && !same) {
        close(fd); // swapped since the look: a FIFO or a device is never read
        fd = -1;
    }
    if (fd < 0) {
        job->refused = true;
        return;
    }
    SEAM_OPENED(fd, job->entry.c_str());
    job->result = SCAN_SIZED(fd, job->st.st_size, job->piece, job->take, job->context, buffer);
    job->error = errno;
    const struct timespec &modified = MODIFIED_AT(job->st);
    if (job->result == 0 && job->dated && modified.tv_sec == job->when && modified.tv_nsec == 0) {
        SEAM_CLOSED(fd);
        close(fd);
        fd = -1;
    }
    job->opened = fd;
}

// A job's scan, by whichever thread took it, through that thread's buffer (nullptr: the
// program's thread's own).
void SCAN_JOB(JOB *job, uint8_t *buffer) {
    if (job->opens) {
        OPEN_JOB(job, buffer);
        return;
    }
    job->result = SCAN_RANGE(job->handle, job->piece, job->from, job->length, job->take,
                             job->context, buffer);
    job->error = errno;
}

// Where the files come from the disk, one reader at a time beside the program's thread: the
// reads stay in the database's order, as the read-ahead asks for them, and a rotating disk
// does not seek between files.
bool MAY_READ() {
    return !DOS_READS_WAIT() || R->reading == 0;
}

void *READ_JOBS(void *) {
    auto *own = new BUFFER;
    JOB *taken[TAKEN_MOST];
    LOCK();
    for (;;) {
        JOB *job = MAY_READ() ? FIRST_QUEUED() : nullptr;
        if (job == nullptr) {
            R->idle++;
            pthread_cond_wait(&R->work, &R->lock);
            R->idle--;
            if (R->waking > 0)
                R->waking--;
            continue;
        }
        // Whole files by name are taken a few at a time, one lock for them all: the lock
        // shared with the program's thread is what many small files wait for. The first is
        // begun at once; the others stay TAKEN until their turn, and the program's thread,
        // needing one of them first, takes it back rather than wait behind the others (or
        // behind a stalled reader in the test build). A reader's own job (the test build's
        // stall) only heads a batch.
        int n = 0;
        for (;;) {
            job->state = n == 0 ? READING : TAKEN;
            R->queued--;
            R->reading++;
            taken[n++] = job;
            if (!job->opens || n == TAKEN_MOST)
                break;
            job = FIRST_QUEUED();
            if (job == nullptr || !job->opens || job->reserved)
                break;
        }
        if (taken[0]->opens)
            WAKE_FOR_BATCHES(false);
        while (taken[0]->reserved && R->wanted != taken[0]->handle &&
               R->wanted_job != taken[0]->number)
            pthread_cond_wait(&R->stall, &R->lock);
        pthread_mutex_unlock(&R->lock);
        // A job taken back may have been collected and its slot handed over again by the
        // time this reader comes to it: the exchange fails then, or, the new job TAKEN by
        // another reader, begins it here, once, as that reader's exchange fails.
        bool read[TAKEN_MOST];
        for (int k = 0; k < n; k++) {
            STATE taken_state = TAKEN;
            read[k] = k == 0 || taken[k]->state.compare_exchange_strong(taken_state, READING);
            if (read[k])
                SCAN_JOB(taken[k], own->bytes);
        }
        LOCK();
        bool wanted = false;
        for (int k = 0; k < n; k++) {
            R->reading--;
            if (!read[k])
                continue; // taken back: the program's thread's now, perhaps collected
            wanted = wanted || R->wanted == taken[k]->handle || R->wanted_job == taken[k]->number;
            taken[k]->state = DONE;
        }
        if (wanted)
            pthread_cond_signal(&R->ready);
    }
}

int USABLE_PROCESSORS() {
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// How many readers: one less than the usable processors (the program's thread has one), at
// most MOST_READERS; in the test build as many as the faults say.
int READERS_WANTED() {
#ifdef KVA_READERS
    return KVA_READERS; // a build for measuring: so many, whatever the processors
#endif
    int asked = SEAM_READERS();
    if (asked >= 0)
        return std::min(asked, static_cast<int>(SLOTS));
    return std::min(USABLE_PROCESSORS() - 1, static_cast<int>(MOST_READERS));
}

// Waits until no job of the handle is queued or being read, and frees them. The lock held.
void LET_GO_JOBS(int handle) {
    JOB *first = JOBS_OF(handle);
    if (first == nullptr)
        return;
    unsigned long from = first->number;
    int parts = first->parts;
    for (int k = 0; k < parts; k++)
        if (SLOT(from + k)->state == QUEUED) {
            SLOT(from + k)->state = DONE; // never read
            R->queued--;
        }
    for (int k = 0; k < parts; k++)
        while (SLOT(from + k)->state == READING) {
            R->wanted = handle;
            pthread_cond_broadcast(&R->stall);
            pthread_cond_wait(&R->ready, &R->lock);
            R->wanted = -1;
        }
    for (int k = 0; k < parts; k++)
        SLOT(from + k)->state = FREE;
    PENDING[handle] = 0;
}

// A handle closed with jobs pending waits for them: its number may be given to another file
// at once.
void WAIT_BEFORE_CLOSE(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= PENDING.size() || PENDING[handle] == 0)
        return;
    LOCK();
    LET_GO_JOBS(handle);
    pthread_mutex_unlock(&R->lock);
}

// A kept directory is about to be closed (a look-up gave it up): no open job may open in it
// afterwards, when its number may stand for another directory. Those waiting are left to
// their turn; those being opened are waited for. The program's thread's (the look-ups').
void BEFORE_DIR_CLOSES(int dir) {
    LOCK();
    PUBLISH();
    for (unsigned long n = OLDEST(); n < R->handed; n++) {
        JOB *j = SLOT(n);
        if (!j->opens || j->dir != dir || j->number != n)
            continue;
        if ((j->state == QUEUED || j->state == TAKEN) && TAKE_BACK(j)) {
            j->refused = true;
            j->state = DONE;
        }
        while (j->state == READING) {
            R->wanted_job = n;
            pthread_cond_broadcast(&R->stall);
            pthread_cond_wait(&R->ready, &R->lock);
            R->wanted_job = ~0UL;
        }
    }
    pthread_mutex_unlock(&R->lock);
}

// No descriptor is left for the program's thread: the files read ahead of their turn and
// held open for it give theirs back, and are opened again at their turn, as a file a reader
// could not open is. Those not done yet are left alone (a reader may hold one for long).
bool GIVE_BACK_HELD() {
    LOCK();
    PUBLISH();
    bool freed = false;
    for (unsigned long n = OLDEST(); n < R->handed; n++) {
        JOB *j = SLOT(n);
        if (!j->opens || j->number != n || j->state != DONE || j->opened < 0)
            continue;
        SEAM_CLOSED(j->opened);
        close(j->opened);
        j->opened = -1;
        j->refused = true;
        freed = true;
    }
    pthread_mutex_unlock(&R->lock);
    return freed;
}

// Starts the readers the first time they are asked for; false when there are none.
bool STARTED() {
    static int state = 0; // 1 running, -1 none
    if (state != 0)
        return state == 1;
    state = -1;
    int wanted = READERS_WANTED();
    if (wanted < 1)
        return false;
    R = new READERS;
    BEFORE_CLOSE = WAIT_BEFORE_CLOSE;
    BEFORE_WAY_CLOSES = BEFORE_DIR_CLOSES;
    GIVE_BACK_AHEAD = GIVE_BACK_HELD;
    // The signals stay the program's thread's: its handlers run there.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    for (int i = 0; i < wanted; i++) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, READ_JOBS, nullptr) != 0)
            break;
        pthread_detach(thread);
        R->count++;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (R->count > 0)
        state = 1;
    return state == 1;
}

// Whether the readers may take the handle's file: known, not watched, readers there.
bool TAKES(int handle) {
    return INFO(handle) != nullptr && !SEAM_WATCHED(handle) && STARTED();
}

// Hands the file over as jobs, a part each for up to parts contexts; false when not all of
// them find a slot (nothing is handed over then). now: the program's thread is about to wait
// for them, so that a reader for each is woken at once.
bool HAND_OVER(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts, int parts,
               bool now) {
    off_t size = INFO(handle)->size;
    int n = 1;
    if (size >= PARTED)
        n = static_cast<int>(std::min<off_t>(size / PART_SIZE, MOST_PARTS));
    n = std::max(1, std::min({n, parts, R->count + 1}));
    // The parts meet at whole reads, so that together they read as one scan would.
    auto chunk = static_cast<off_t>(SCAN_CHUNK(piece));
    off_t each = size / n / chunk * chunk;
    if (each == 0)
        n = 1;
    if (static_cast<size_t>(handle) >= PENDING.size())
        PENDING.resize(static_cast<size_t>(handle) + 64, 0);
    if (PENDING[handle] != 0)
        return false; // handed over already
    LOCK();
    PUBLISH(); // numbered before this file
    for (int k = 0; k < n; k++)
        if (SLOT(R->handed + k)->state != FREE) {
            pthread_mutex_unlock(&R->lock);
            return false; // the slots wait for files not yet collected
        }
    unsigned long writes = WRITES_SO_FAR();
    for (int k = 0; k < n; k++) {
        JOB *job = SLOT(R->handed);
        static_cast<WORK &>(*job) = WORK();
        job->handle = handle;
        job->piece = piece;
        job->take = take;
        job->context = contexts[k];
        job->from = each * k;
        job->length = k == n - 1 ? -1 : each;
        job->part = k;
        job->parts = n;
        job->writes = writes;
        job->state = QUEUED;
        job->number = R->handed++;
        job->reserved = SEAM_STALLED(handle);
    }
    PENDING[handle] = 1;
    R->queued += n;
    // Whole files opened here (where a reader may not open them: a link, a directory others
    // may write) are read by one reader at a time beside this thread, as before the readers
    // opened files. The parts of a large file wake a reader each.
    if (now) {
        for (int k = 0; k < n - 1; k++)
            WAKE_ONE();
    } else if (R->queued >= BATCH && R->count - R->idle + R->waking == 0) {
        WAKE_ONE();
    }
    pthread_mutex_unlock(&R->lock);
    return true;
}

// A job taken back by the program's thread (TAKE_BACK) and read here, through its own buffer;
// called and left with the lock held.
void READ_HERE(JOB *job) {
    pthread_mutex_unlock(&R->lock);
    SCAN_JOB(job, nullptr);
    LOCK();
    job->state = DONE;
}

// Waits until every job of the handle is done, reading meanwhile what waits, the handle's own
// jobs first; then frees them. The handle's result as DOS_SCAN_RESULT gives it.
int COLLECT(int handle) {
    LOCK();
    PUBLISH(); // for the readers to go on with while this thread waits
    JOB *first = JOBS_OF(handle);
    if (first == nullptr) {
        pthread_mutex_unlock(&R->lock);
        errno = EBADF; // never handed over
        return -1;
    }
    unsigned long from = first->number;
    int parts = first->parts;
    for (;;) {
        JOB *job = nullptr;
        bool pending = false;
        for (int k = 0; k < parts; k++) {
            JOB *j = SLOT(from + k);
            pending = pending || j->state != DONE;
            if (job == nullptr && j->state == QUEUED && !j->reserved)
                job = j;
        }
        if (!pending)
            break;
        // Its own jobs first, then from the back of the queue, away from the readers, which
        // take from the front.
        if (job == nullptr)
            job = FIRST_QUEUED(true);
        if (job != nullptr) {
            TAKE_BACK(job);
            READ_HERE(job);
            continue;
        }
        // Only a reader's own job is left waiting: a reader for it.
        if (R->queued > 0)
            WAKE_ONE();
        R->wanted = handle;
        pthread_cond_broadcast(&R->stall);
        pthread_cond_wait(&R->ready, &R->lock);
        R->wanted = -1;
    }
    // The first part that failed, in the file's order: what the parts after it read counts
    // for nothing, as a scan from the start would have stopped there.
    int result = 0, error = 0;
    unsigned long writes = first->writes;
    for (int k = parts - 1; k >= 0; k--) {
        JOB *j = SLOT(from + k);
        if (j->result != 0) {
            error = j->error;
            result = -(k + 1);
        }
        j->state = FREE;
    }
    PENDING[handle] = 0;
    pthread_mutex_unlock(&R->lock);
    if (WRITTEN_SINCE(handle, writes))
        return 1;
    errno = error;
    return result;
}

// Whether the readers are behind: more files wait than they take at their next turns, so
// that the program's thread reads one rather than wait for the file it needs next (which a
// reader has begun: it will be done within one file's read).
bool BEHIND() {
    return R->queued > TAKEN_MOST * R->count;
}

// Waits until an open job is done, or reads it here when no reader has begun it; reads what
// waits meanwhile, from the back, where the readers are behind, or where the job is a
// reader's own (the test build's stall: a reader slow for as long as it takes).
void WAIT_FOR_JOB(JOB *job) {
    LOCK();
    PUBLISH();
    while (job->state != DONE) {
        if (!job->reserved && (job->state == QUEUED || job->state == TAKEN)) {
            if (TAKE_BACK(job))
                READ_HERE(job);
            continue;
        }
        JOB *other = job->reserved || BEHIND() ? FIRST_QUEUED(true) : nullptr;
        if (other != nullptr) {
            TAKE_BACK(other);
            READ_HERE(other);
            continue;
        }
        if (R->queued > 0)
            WAKE_ONE();
        R->wanted_job = job->number;
        pthread_cond_broadcast(&R->stall);
        pthread_cond_wait(&R->ready, &R->lock);
        R->wanted_job = ~0UL;
    }
    pthread_mutex_unlock(&R->lock);
}

} // namespace

int DOS_BEHIND_DEPTH() {
    return STARTED() ? SLOTS / MOST_PARTS : 0;
}

bool DOS_SCAN_BEHIND(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts,
                     int parts) {
    return parts > 0 && TAKES(handle) && HAND_OVER(handle, piece, take, contexts, parts, false);
}

int DOS_SCAN_RESULT(int handle) {
    if (R == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Read before or while this run wrote it: it is read again, at its turn, as without the
    // readers. The handle's position was never moved: it stands at the file's start.
    return COLLECT(handle);
}

int DOS_SCAN_UNORDERED(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts,
                       int parts) {
    HANDLE_INFO *info = INFO(handle);
    if (parts < 1 || info == nullptr || info->size < PARTED || !TAKES(handle) ||
        !HAND_OVER(handle, piece, take, contexts, parts, true))
        return DOS_SCAN(handle, piece, false, take, contexts[0]) == 0 ? 0 : -1;
    int r = COLLECT(handle);
    return r == 1 ? 0 : r; // nothing was written between
}

long DOS_OPEN_SCAN_BEHIND(const char *name, int mode, uint16_t time, uint16_t date, size_t piece,
                          DOS_PIECE_FN take, void *context) {
    // From the disk the program's thread opens, as before, in the order of the read-ahead.
    if ((mode != DOS_READ_ONLY && mode != DOS_READ_WRITE) || DOS_READS_WAIT() || !STARTED())
        return -1;
    PLACE at;
    if (!LOOK_UP_TO_OPEN(name, &at))
        return -1;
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
        return -1;
    }
    time_t when = 0;
    bool dated = mode == DOS_READ_WRITE && DOS_UNPACK_TIME(time, date, &when) == 0;
    // Only this thread frees a slot: no lock to see that it is free.
    unsigned long number = R->handed + static_cast<unsigned long>(STAGED);
    if (SLOT(number)->state != FREE) {
        LET_GO(&at);
        return -1; // the slots wait for files not yet collected
    }
    WORK *job = &STAGE[STAGED++];
    *job = WORK();
    job->handle = -2; // none yet: never the one waited for by handle
    job->opens = true;
    job->dir = at.dir;
    job->entry = at.entry;
    // Asked for writing, opened for reading where the handle can be opened again for writing
    // (nearly every date is right already, and an open for writing costs more).
    job->flags = mode == DOS_READ_ONLY || DOS_CAN_REOPEN() ? O_RDONLY : O_RDWR;
    job->mode = mode;
    job->listed = at.listed;
    job->dev = at.st.st_dev;
    job->ino = at.st.st_ino;
    job->dated = dated;
    job->when = when;
    job->piece = piece;
    job->take = take;
    job->context = context;
    job->writes = WRITES_SO_FAR();
    job->dates = DATES_SO_FAR();
    job->reserved = SEAM_REFUSE("stall", at.entry.c_str());
    if (STAGED == BATCH) {
        LOCK();
        PUBLISH();
        pthread_mutex_unlock(&R->lock);
    }
    LET_GO(&at); // a kept directory: nothing is closed
    return static_cast<long>(number);
}

int DOS_OPEN_SCAN_RESULT(long ticket, int *handle) {
    *handle = -1;
    JOB *job = SLOT(static_cast<unsigned long>(ticket));
    // Done, as it is where the readers keep up: collected with no lock (only this thread
    // hands the slot over again).
    if (job->state != DONE)
        WAIT_FOR_JOB(job);
    bool refused = job->refused;
    int fd = job->opened, result = job->result, error = job->error;
    unsigned long writes = job->writes, dates = job->dates;
    struct stat st = job->st;
    std::string entry;
    entry.swap(job->entry);
    job->state = FREE;
    if (refused)
        return 2;
    if (fd < 0) {
        // Closed by the reader, its date the one wanted: unless this run has written it or
        // set its date since (a name listed twice), when its turn opens it again.
        bool changed = FILE_WRITTEN_SINCE(st.st_dev, st.st_ino, writes) ||
                       DATED_SINCE(st.st_dev, st.st_ino, dates);
        return changed ? 2 : 0;
    }
    KNOW_HANDLE(fd, st);
    // Dated since through another handle (a name listed twice): the date the reader saw is
    // no longer the file's, and DOS_SETFTIME must not take it as set.
    if (DATED_SINCE(st.st_dev, st.st_ino, dates))
        INFO(fd)->time_known = false;
    *handle = fd;
    if (WRITTEN_SINCE(fd, writes))
        return 1;
    errno = error;
    return result;
}
