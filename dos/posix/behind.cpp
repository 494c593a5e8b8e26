// The readers on POSIX: threads of the layer's own that scan the files handed over while the
// program's thread looks up, opens and finishes the others in its own order. There is one
// kind of job, a byte range of an open file read by positional reads and handed to take in
// pieces: a whole small file is one, a large one is cut into parts at whole reads. Any thread
// takes any job, the one numbered first: the readers whenever one waits, and the program's
// thread when the file it needs next is not done, its own jobs first, then the others, so
// that it sleeps only when every job is being read. A reader sleeps only when no job waits,
// and is woken for a batch of jobs, not for each: on a virtual machine a wake-up costs more
// than a small file's read.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Jobs that may wait or be read at once; how many waiting wake a reader; the most readers
// (more stopped paying on a 15-core machine: bench/README.md).
enum { SLOTS = 128, BATCH = 8, MOST_READERS = 8 };
// A file this large is read in parts at once, of at least PART_SIZE each, at most MOST_PARTS.
const off_t PARTED = 8 << 20, PART_SIZE = 4 << 20;
enum { MOST_PARTS = 4 };

enum STATE { FREE, QUEUED, READING, DONE };

struct JOB {
    int handle = -1;
    size_t piece = 0;
    DOS_PIECE_FN take = nullptr;
    void *context = nullptr;
    off_t from = 0;
    long long length = -1;    // -1: to the end of the file
    int part = 0;             // of the file's parts, in the order of the file
    unsigned long writes = 0; // WRITES_SO_FAR when it was handed over
    STATE state = FREE;
    unsigned long number = 0; // handed over as the number-th
    bool reserved = false;    // the test build's "stall": a reader's alone, held until the
                              // program's thread waits for it
    int result = 0, error = 0;
};

struct READERS {
    // POSIX threads' own: the language's mutex needs more of glibc than POSIX declares.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // readers sleep here when no job waits
    pthread_cond_t ready = PTHREAD_COND_INITIALIZER; // the program's thread, for its file
    pthread_cond_t stall = PTHREAD_COND_INITIALIZER; // a stalled reader (test build)
    JOB jobs[SLOTS];
    unsigned long handed = 0; // jobs handed over
    int queued = 0;           // jobs waiting
    int idle = 0;             // readers asleep on work
    int waking = 0;           // of them, woken and not yet running
    int reading = 0;          // jobs being read by the readers
    int wanted = -1;          // the handle the program's thread sleeps for, or closes
    int count = 0;            // readers running
};
// Made once, never freed: the threads sleep on it until the process ends.
READERS *R = nullptr;
// Jobs not FREE: a close that finds none costs no lock.
std::atomic<int> LIVE{0};

struct BUFFER {
    alignas(4096) uint8_t bytes[SCAN_BUFFER];
};

// The job waiting that was handed over first, or with last the one handed over last (of the
// handle, when not -1; by the program's thread, none a reader's alone); nullptr when none
// waits.
JOB *FIRST_QUEUED(int handle = -1, bool program = false, bool last = false) {
    JOB *first = nullptr;
    for (JOB &j : R->jobs)
        if (j.state == QUEUED && (handle < 0 || j.handle == handle) && !(program && j.reserved) &&
            (first == nullptr || (last ? j.number > first->number : j.number < first->number)))
            first = &j;
    return first;
}

// Wakes a reader asleep on work, unless every one asleep is being woken already: until it
// runs, more jobs handed over must not wake it again (a wake-up is a system call).
void WAKE_ONE() {
    if (R->idle > R->waking) {
        R->waking++;
        pthread_cond_signal(&R->work);
    }
}

// A job's scan, by whichever thread took it, through that thread's buffer (nullptr: the
// program's thread's own).
void SCAN_JOB(JOB *job, uint8_t *buffer) {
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
    pthread_mutex_lock(&R->lock);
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
        job->state = READING;
        R->queued--;
        R->reading++;
        // A batch waits beyond this one: one more reader for it.
        if (R->queued >= BATCH && !DOS_READS_WAIT())
            WAKE_ONE();
        while (job->reserved && R->wanted != job->handle)
            pthread_cond_wait(&R->stall, &R->lock);
        pthread_mutex_unlock(&R->lock);
        SCAN_JOB(job, own->bytes);
        pthread_mutex_lock(&R->lock);
        job->state = DONE;
        R->reading--;
        if (R->wanted == job->handle)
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
    for (JOB &j : R->jobs)
        if (j.handle == handle && j.state == QUEUED) {
            j.state = FREE;
            R->queued--;
            LIVE--;
        }
    for (;;) {
        bool reading = false;
        for (JOB &j : R->jobs)
            if (j.handle == handle && j.state == READING)
                reading = true;
        if (!reading)
            break;
        R->wanted = handle;
        pthread_cond_broadcast(&R->stall);
        pthread_cond_wait(&R->ready, &R->lock);
        R->wanted = -1;
    }
    for (JOB &j : R->jobs)
        if (j.handle == handle && j.state == DONE) {
            j.state = FREE;
            LIVE--;
        }
}

// A handle closed with jobs pending waits for them: its number may be given to another file
// at once.
void WAIT_BEFORE_CLOSE(int handle) {
    if (LIVE == 0)
        return;
    pthread_mutex_lock(&R->lock);
    LET_GO_JOBS(handle);
    pthread_mutex_unlock(&R->lock);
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
    pthread_mutex_lock(&R->lock);
    JOB *slots[MOST_PARTS];
    int found = 0;
    for (JOB &j : R->jobs)
        if (found < n && j.state == FREE)
            slots[found++] = &j;
    if (found < n) {
        pthread_mutex_unlock(&R->lock);
        return false;
    }
    unsigned long writes = WRITES_SO_FAR();
    for (int k = 0; k < n; k++) {
        JOB *job = slots[k];
        *job = JOB();
        job->handle = handle;
        job->piece = piece;
        job->take = take;
        job->context = contexts[k];
        job->from = each * k;
        job->length = k == n - 1 ? -1 : each;
        job->part = k;
        job->writes = writes;
        job->state = QUEUED;
        job->number = R->handed++;
        job->reserved = SEAM_STALLED(handle);
        LIVE++;
    }
    R->queued += n;
    for (int k = 0; now ? k < n - 1 : k == 0 && R->queued >= BATCH; k++)
        WAKE_ONE();
    pthread_mutex_unlock(&R->lock);
    return true;
}

// Waits until every job of the handle is done, reading meanwhile what waits, the handle's own
// jobs first; then frees them. The handle's result as DOS_SCAN_RESULT gives it.
int COLLECT(int handle) {
    pthread_mutex_lock(&R->lock);
    bool any = false;
    for (;;) {
        bool pending = false;
        for (JOB &j : R->jobs)
            if (j.handle == handle && j.state != FREE) {
                any = true;
                pending = pending || j.state != DONE;
            }
        if (!pending)
            break;
        // Its own jobs first, then from the back of the queue, away from the readers, which
        // take from the front.
        JOB *job = FIRST_QUEUED(handle, true);
        if (job == nullptr)
            job = FIRST_QUEUED(-1, true, true);
        if (job != nullptr) {
            job->state = READING;
            R->queued--;
            pthread_mutex_unlock(&R->lock);
            SCAN_JOB(job, nullptr);
            pthread_mutex_lock(&R->lock);
            job->state = DONE;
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
    if (!any) {
        pthread_mutex_unlock(&R->lock);
        errno = EBADF; // never handed over
        return -1;
    }
    // The first part that failed, in the file's order: what the parts after it read counts
    // for nothing, as a scan from the start would have stopped there.
    int result = 0, error = 0, failed = MOST_PARTS;
    unsigned long writes = 0;
    for (JOB &j : R->jobs)
        if (j.handle == handle && j.state == DONE) {
            writes = j.writes;
            if (j.result != 0 && j.part < failed) {
                failed = j.part;
                error = j.error;
                result = -(j.part + 1);
            }
            j.state = FREE;
            LIVE--;
        }
    pthread_mutex_unlock(&R->lock);
    if (WRITTEN_SINCE(handle, writes))
        return 1;
    errno = error;
    return result;
}

} // namespace

int DOS_BEHIND_DEPTH() {
    return STARTED() ? std::min(SLOTS / MOST_PARTS, 8 * R->count) : 0;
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
