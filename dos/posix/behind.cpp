// The second reader on POSIX: a thread that scans the files handed over while the program's
// own thread looks up and opens the next ones. The reader takes them from the front of the
// queue; the program's thread, when the file it needs is still being read, takes one from the
// back rather than wait. Each sleeps only when it has nothing to do and is woken for a batch
// of files, not for each: on a virtual machine a wake-up costs more than a small file's read.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Files that may wait at once, and how many make a batch: the reader is woken when that many
// wait (the program's thread, which takes files back meanwhile, for the one it needs).
enum { DEPTH = 16, BATCH = 8 };
// A file this large is read at its turn by the program's own thread (one of HALVED or more
// with the reader's help): handed over, it would keep the reader from the small ones.
const off_t LARGEST = 2 << 20;

enum STATE { FREE, QUEUED, READING, TAKEN_BACK, DONE };

struct JOB {
    int handle = -1;
    size_t piece = 0;
    DOS_PIECE_FN take = nullptr;
    void *context = nullptr;
    off_t from = -1;          // a part of the file from there on, by positional reads;
                              // -1 the whole file from where it stands
    unsigned long writes = 0; // WRITES_SO_FAR when it was handed over
    STATE state = FREE;       // READING: by the reader; TAKEN_BACK: by the program's thread
    unsigned long number = 0; // handed over as the number-th
    int result = 0, error = 0;
};

struct SECOND_READER {
    // POSIX threads' own: the language's mutex needs more of glibc than POSIX declares.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // the reader sleeps here when no file waits
    pthread_cond_t ready = PTHREAD_COND_INITIALIZER; // the program's thread, for the file it needs
    JOB jobs[DEPTH];                                 // file i at jobs[i % DEPTH]
    unsigned long handed = 0;                        // files handed over
    unsigned long next = 0;                          // the first the reader has not looked at
    bool idle = false;                               // the reader sleeps on work
    long wanted = -1;                                // the file the program's thread sleeps for
    alignas(4096) uint8_t buffer[SCAN_BUFFER];
};
// Made once, never freed: the thread sleeps on it until the process ends.
SECOND_READER *READER = nullptr;

// A file of this size or more is read in two parts at once.
const off_t HALVED = 8 << 20;

// Where the reader's next positional read starts: its own, as it reads one file at a time.
off_t PART_AT = 0;

// SCAN_PIECES' read for a part of a file, as READ_UPTO reads a regular file but by pread, so
// that the program's thread may read another part of it through the same handle meanwhile.
// A read served in part is read on, to 0 or to where the open saw the file end.
int PART_READ(int handle, void *buf, unsigned count, unsigned *got, long long) {
    unsigned want = SEAM_ALLOW_AT(handle, PART_AT, count);
    HANDLE_INFO *info = INFO(handle);
    *got = 0;
    while (*got < want) {
        off_t at = PART_AT + static_cast<off_t>(*got);
        ssize_t n =
            pread(handle, static_cast<char *>(buf) + *got, SEAM_PART(handle, want - *got), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        *got += static_cast<unsigned>(n);
        if (n == 0 || (*got < want && info != nullptr && at + n >= info->size)) {
            PART_AT += static_cast<off_t>(*got);
            return 0;
        }
    }
    PART_AT += static_cast<off_t>(*got);
    if (want < count) {
        SEAM_READ_FAULT();
        return -1;
    }
    return 0;
}

// A job's scan, by whichever thread took it, through that thread's buffer.
void SCAN_JOB(JOB *job, uint8_t *buffer) {
    if (job->from >= 0)
        PART_AT = job->from;
    job->result =
        SCAN_PIECES(job->handle, job->piece, false, job->from >= 0 ? PART_READ : SCAN_READ,
                    job->take, job->context, buffer);
    job->error = errno;
}

void *READ_BEHIND(void *) {
    SECOND_READER *r = READER;
    pthread_mutex_lock(&r->lock);
    for (;;) {
        // Taken back by the program's thread, and maybe collected and the slot given anew.
        while (r->next < r->handed && (r->jobs[r->next % DEPTH].number != r->next ||
                                       r->jobs[r->next % DEPTH].state != QUEUED))
            r->next++;
        if (r->next == r->handed) {
            r->idle = true;
            pthread_cond_wait(&r->work, &r->lock);
            continue;
        }
        r->idle = false;
        unsigned long i = r->next++;
        JOB *job = &r->jobs[i % DEPTH];
        job->state = READING;
        pthread_mutex_unlock(&r->lock);
        SCAN_JOB(job, r->buffer);
        pthread_mutex_lock(&r->lock);
        job->state = DONE;
        if (r->wanted == static_cast<long>(i)) {
            r->wanted = -1;
            pthread_cond_signal(&r->ready);
        }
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

// Starts the reader the first time it is needed; false when there is none to be had.
bool STARTED() {
    static int state = 0; // 1 running, -1 none
    if (state == 0) {
        state = -1;
        if (USABLE_PROCESSORS() < 2)
            return false;
        READER = new SECOND_READER;
        // The signals stay the program's thread's: its handlers run there.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        pthread_t thread;
        bool made = pthread_create(&thread, nullptr, READ_BEHIND, nullptr) == 0;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (made && pthread_detach(thread) == 0)
            state = 1;
    }
    return state == 1;
}

} // namespace

int DOS_BEHIND_DEPTH() {
    static const int depth = USABLE_PROCESSORS() >= 2 ? DEPTH : 0;
    return depth;
}

namespace {

// Puts a job in the queue: its number, or -1 when all DEPTH slots wait already. The reader is
// woken when a batch waits, or at once for a job the program is about to wait for.
long HAND_OVER(const JOB &job, bool now) {
    SECOND_READER *r = READER;
    pthread_mutex_lock(&r->lock);
    JOB *slot = &r->jobs[r->handed % DEPTH];
    if (slot->state != FREE) {
        pthread_mutex_unlock(&r->lock);
        return -1;
    }
    *slot = job;
    slot->writes = WRITES_SO_FAR();
    slot->state = QUEUED;
    slot->number = r->handed++;
    if (r->idle && (now || r->handed - r->next >= BATCH)) {
        r->idle = false;
        pthread_cond_signal(&r->work);
    }
    auto number = static_cast<long>(r->handed - 1);
    pthread_mutex_unlock(&r->lock);
    return number;
}

// The last file in the queue that nobody reads yet and this thread may read (a part of a file
// is the reader's: its positional reads are its own); -1 when none.
long TO_TAKE_BACK(unsigned long from) {
    SECOND_READER *r = READER;
    for (unsigned long k = r->handed; k > std::max(from, r->next); k--)
        if (r->jobs[(k - 1) % DEPTH].state == QUEUED && r->jobs[(k - 1) % DEPTH].from < 0)
            return static_cast<long>(k - 1);
    return -1;
}

// Waits until the job handed over as the i-th is done, and frees its slot. Until then this
// thread reads what nobody reads yet, the job itself first, and sleeps only when there is
// nothing left to read.
JOB COLLECT(unsigned long i) {
    SECOND_READER *r = READER;
    pthread_mutex_lock(&r->lock);
    JOB *wanted = &r->jobs[i % DEPTH];
    while (wanted->state != DONE) {
        long k =
            wanted->state == QUEUED && wanted->from < 0 ? static_cast<long>(i) : TO_TAKE_BACK(i);
        if (k >= 0) {
            JOB *job = &r->jobs[static_cast<unsigned long>(k) % DEPTH];
            job->state = TAKEN_BACK;
            pthread_mutex_unlock(&r->lock);
            SCAN_JOB(job, nullptr);
            pthread_mutex_lock(&r->lock);
            job->state = DONE;
            continue;
        }
        if (r->idle) {
            r->idle = false;
            pthread_cond_signal(&r->work);
        }
        r->wanted = static_cast<long>(i);
        while (wanted->state != DONE)
            pthread_cond_wait(&r->ready, &r->lock);
    }
    JOB job = *wanted;
    wanted->state = FREE;
    pthread_mutex_unlock(&r->lock);
    return job;
}

// Whether the second reader may take the handle's file: known, not watched, a reader there.
bool TAKES(int handle, HANDLE_INFO *info) {
    return DOS_BEHIND_DEPTH() != 0 && info != nullptr && !SEAM_WATCHED(handle) && STARTED();
}

} // namespace

bool DOS_SCAN_BEHIND(int handle, size_t piece, DOS_PIECE_FN take, void *context) {
    HANDLE_INFO *info = INFO(handle);
    if (info == nullptr || info->size >= LARGEST || !TAKES(handle, info))
        return false;
    JOB job;
    job.handle = handle;
    job.piece = piece;
    job.take = take;
    job.context = context;
    return HAND_OVER(job, false) >= 0;
}

int DOS_SCAN_RESULT(int handle) {
    SECOND_READER *r = READER;
    if (r == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Only this thread hands over and collects: the job found stays until COLLECT frees it.
    pthread_mutex_lock(&r->lock);
    unsigned long i = r->handed;
    for (unsigned long k = r->handed - std::min<unsigned long>(r->handed, DEPTH); k < r->handed;
         k++)
        if (r->jobs[k % DEPTH].state != FREE && r->jobs[k % DEPTH].handle == handle &&
            r->jobs[k % DEPTH].from < 0) {
            i = k;
            break;
        }
    bool found = i != r->handed;
    pthread_mutex_unlock(&r->lock);
    if (!found) {
        errno = EBADF; // never handed over
        return -1;
    }
    JOB job = COLLECT(i);
    if (WRITTEN_SINCE(handle, job.writes)) {
        // Read before or while this run wrote it: it is read at its turn, as without a second
        // reader.
        if (lseek(handle, 0, SEEK_SET) != 0)
            return -1;
        return 1;
    }
    errno = job.error;
    return job.result;
}

int DOS_SCAN_UNORDERED(int handle, size_t piece, DOS_PIECE_FN take, void *context, void *rest) {
    HANDLE_INFO *info = INFO(handle);
    if (info == nullptr || info->size < HALVED || !TAKES(handle, info))
        return DOS_SCAN(handle, piece, false, take, context) == 0 ? 0 : -1;
    // The halves meet at a whole read, so that both read as one scan would.
    auto chunk = static_cast<off_t>(SCAN_CHUNK(piece));
    off_t half = info->size / 2 / chunk * chunk;
    JOB job;
    job.handle = handle;
    job.piece = piece;
    job.take = take;
    job.context = rest;
    job.from = half;
    long i = HAND_OVER(job, true);
    if (i < 0)
        return DOS_SCAN(handle, piece, false, take, context) == 0 ? 0 : -1;
    int first = SCAN_PIECES(handle, piece, false, SCAN_READ, take, context, nullptr, half);
    int saved = errno;
    JOB done = COLLECT(static_cast<unsigned long>(i));
    if (first != 0) {
        errno = saved;
        return -1;
    }
    errno = done.error;
    return done.result != 0 ? -2 : 0;
}
