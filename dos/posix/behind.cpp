// The second reader on POSIX: a thread that scans the files handed over while the program's
// own thread looks up and opens the next ones. Each side sleeps only when it has nothing to do
// (no file waiting, or the one it needs not read yet) and is woken for a batch of files, not
// for each: on a virtual machine a wake-up costs more than the reading of a small file.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Files that may wait at once, and how many make a batch: the reader is woken when that many
// wait, the program's thread when that many more are read than it needed.
enum { DEPTH = 16, BATCH = 8 };
// A file this large is read by the program's own thread: one file keeps a thread busy long
// enough that there is nothing to win, and its pieces stay in that core's cache.
const off_t LARGEST = 2 << 20;

struct JOB {
    int handle = -1;
    size_t piece = 0;
    DOS_PIECE_FN take = nullptr;
    void *context = nullptr;
    unsigned long writes = 0; // WRITES_SO_FAR when it was handed over
    bool waiting = false;     // handed over, its result not yet collected
    int result = 0, error = 0;
};

struct SECOND_READER {
    std::mutex lock;
    std::condition_variable work;  // the reader sleeps here when no file waits
    std::condition_variable ready; // the program's thread, for the file it needs
    JOB jobs[DEPTH];               // file i at jobs[i % DEPTH]
    unsigned long handed = 0;      // files handed over
    unsigned long scanned = 0;     // of them, those read to their end (or their error)
    bool idle = false;             // the reader sleeps on work
    unsigned long wanted = 0;      // the program's thread sleeps until scanned reaches it
    alignas(4096) uint8_t buffer[SCAN_BUFFER];
};
// Made once, never freed: the thread sleeps on it until the process ends.
SECOND_READER *READER = nullptr;

void *READ_BEHIND(void *) {
    SECOND_READER *r = READER;
    std::unique_lock<std::mutex> hold(r->lock);
    for (;;) {
        while (r->scanned == r->handed) {
            r->idle = true;
            r->work.wait(hold);
        }
        r->idle = false;
        JOB *job = &r->jobs[r->scanned % DEPTH];
        hold.unlock();
        job->result = SCAN_PIECES(job->handle, job->piece, false, SCAN_READ, job->take,
                                  job->context, r->buffer);
        job->error = errno;
        hold.lock();
        r->scanned++;
        if (r->wanted != 0 && r->scanned >= r->wanted) {
            r->wanted = 0;
            r->ready.notify_one();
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

bool DOS_SCAN_BEHIND(int handle, size_t piece, DOS_PIECE_FN take, void *context) {
    HANDLE_INFO *info = INFO(handle);
    if (DOS_BEHIND_DEPTH() == 0 || info == nullptr || info->size >= LARGEST ||
        SEAM_WATCHED(handle) || !STARTED())
        return false;
    SECOND_READER *r = READER;
    std::lock_guard<std::mutex> hold(r->lock);
    JOB *job = &r->jobs[r->handed % DEPTH];
    if (job->waiting)
        return false; // all DEPTH wait already
    *job = {handle, piece, take, context, WRITES_SO_FAR(), true, 0, 0};
    r->handed++;
    if (r->idle && r->handed - r->scanned >= BATCH) {
        r->idle = false;
        r->work.notify_one();
    }
    return true;
}

int DOS_SCAN_RESULT(int handle) {
    SECOND_READER *r = READER;
    if (r == nullptr) {
        errno = EBADF;
        return -1;
    }
    std::unique_lock<std::mutex> hold(r->lock);
    unsigned long i = r->handed;
    for (unsigned long k = r->handed - std::min<unsigned long>(r->handed, DEPTH); k < r->handed;
         k++)
        if (r->jobs[k % DEPTH].waiting && r->jobs[k % DEPTH].handle == handle) {
            i = k;
            break;
        }
    if (i == r->handed) {
        errno = EBADF; // never handed over
        return -1;
    }
    if (r->scanned <= i) {
        if (r->idle) {
            r->idle = false;
            r->work.notify_one();
        }
        // Woken once for a batch: the files after this one are read by then too.
        unsigned long until = std::min(r->handed, i + BATCH);
        r->wanted = until;
        while (r->scanned < until)
            r->ready.wait(hold);
    }
    JOB job = r->jobs[i % DEPTH];
    r->jobs[i % DEPTH].waiting = false;
    hold.unlock();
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
