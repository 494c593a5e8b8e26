// The readers: threads of the layer's own that scan the files handed over while the program's
// thread looks up and finishes the others in its own order, the same jobs under the same rules
// on every host, over the host's lock, condition variables, threads and reads (dos/host.h).
// There is one kind of job, a byte range of a file read by positional reads and handed to take
// in pieces: a whole file under 8 MiB is one, handed over by name where the host opens jobs by
// name (the program's thread looks it up, in the database's order, and the host's part of the
// job carries what the look found: the reader opens it, confirms that it is the same regular
// file, reads it, and closes it where nothing needs its handle), or opened already; a larger
// one, opened by the program's thread, is cut into parts at whole reads. Any thread takes any
// job: the readers the one handed over first, a few whole files at a time, and the program's
// thread, when the file it needs next is not done, that file's jobs that no reader has begun
// (taken with others and not begun too: it takes them back), then the one handed over last;
// for a file by name a reader has begun, it reads another only where the readers are behind,
// and else waits for that one read (the program's thread, which looks up every file, is what
// many small files wait for). Files by name are shown to the readers a batch at a time, and
// collected with no lock when done. A reader sleeps only when no job waits, and is woken for
// each batch of files waiting, not for each file (a wake-up costs more than a small file's
// read), by a reader that takes a batch, and by the program's thread when none is awake or
// twice as many wait; or at once for a part of a large file.
#include "dos.h"
#include "host.h"
#include "seam.h"
#include "shared.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// How many jobs waiting wake a reader (one more for each batch).
enum { BATCH = 8 };
// Whole files a reader takes at once; how often the lock is tried before sleeping for it.
enum { TAKEN_MOST = 4, LOCK_TRIES = 1000 };
// A file this large is read in parts at once, of at least PART_SIZE each, at most MOST_PARTS.
const long long PARTED = 8 << 20, PART_SIZE = 4 << 20;
enum { MOST_PARTS = 4 };

// TAKEN: in a reader's batch, not begun; whichever thread moves it to READING first reads
// it (the reader in turn, or the program's thread taking it back), so that none is read twice.
enum STATE { FREE, QUEUED, TAKEN, READING, DONE };

// A job but its state. An open job's own (what the look saw, the reader's open) is the
// host's, at the job's slot.
struct WORK {
    size_t piece = 0;
    DOS_PIECE_FN take = nullptr;
    void *context = nullptr;
    long long from = 0;
    long long length = -1;    // -1: to the end of the file
    long long size = -1;      // the file's when handed over
    unsigned long writes = 0; // WRITES_SO_FAR when it was handed over
    unsigned long number = 0; // handed over as the number-th
    unsigned long error = 0;
    int handle = -1;
    int part = 0, parts = 1; // of the file's parts, in the order of the file
    int result = 0;
    int dir = -1;          // an open job's: the held directory it opens in
    int opened = -1;       // an open job's: the reader's handle, or -1 when refused or closed
    bool reserved = false; // the test build's "stall": a reader's alone, held until the
                           // program's thread waits for it
    bool opens = false;
    bool refused = false; // not opened, or not the file the look saw: opened again at its turn
};

// Its state changes under the lock but for two moves: from TAKEN to READING, by either thread
// that begins it, and from DONE to FREE, by the program's thread collecting it, which alone
// hands slots over again.
struct JOB : WORK {
    std::atomic<STATE> state{FREE};
};

struct READERS {
    JOB jobs[RING_SLOTS];            // the n-th handed over at jobs[n % RING_SLOTS]
    unsigned long handed = 0;        // jobs handed over
    unsigned long front = 0;         // none waits before it
    unsigned long oldest = 0;        // none before it is not FREE
    int queued = 0;                  // jobs waiting
    int idle = 0;                    // readers asleep on work
    int waking = 0;                  // of them, woken and not yet running
    int reading = 0;                 // jobs being read by the readers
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
    return &R->jobs[n % RING_SLOTS];
}

size_t SLOT_OF(const JOB *job) {
    return static_cast<size_t>(job - R->jobs);
}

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

// The first job handed over that is not FREE (or handed, when none): within the last slots,
// as a slot is handed over again only once FREE.
unsigned long OLDEST() {
    if (R->handed - R->oldest > RING_SLOTS)
        R->oldest = R->handed - RING_SLOTS;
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
// system call on that thread (often the program's, which many small files wait for): with 7
// readers, 100 tries left so many asleep that the program's thread spent a fifth of its time
// waking them (1,000: the check of 100,000 small files on 8 processors 0.91x as long).
void LOCK() {
    for (int i = 0; i < LOCK_TRIES; i++)
        if (RING_TRY_LOCK())
            return;
    RING_LOCK();
}

// Wakes a reader asleep on work, unless every one asleep is being woken already: until it
// runs, more jobs handed over must not wake it again (a wake-up is a system call).
void WAKE_ONE() {
    if (R->idle > R->waking) {
        R->waking++;
        RING_WAKE(RING_WORK);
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

// The program's thread sleeps until a reader is done with a job it waits for; a stalled
// reader (the test build) is told first that it is waited for. The lock held.
void WAIT_FOR_READERS() {
    RING_WAKE_ALL(RING_STALL);
    RING_WAIT(RING_READY);
}

// Shows the readers the files staged; the lock held.
void PUBLISH() {
    if (STAGED == 0)
        return;
    for (int k = 0; k < STAGED; k++) {
        JOB *job = SLOT(R->handed);
        static_cast<WORK &>(*job) = STAGE[k];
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

// A job's scan, by whichever thread took it, through that thread's buffer (nullptr: the
// program's thread's own).
void SCAN_JOB(JOB *job, uint8_t *buffer) {
    if (job->opens) {
        job->refused = !RING_OPEN_JOB(SLOT_OF(job), job->piece, job->take, job->context, buffer,
                                      &job->result, &job->error, &job->opened);
        return;
    }
    job->result = RING_SCAN_RANGE(job->handle, job->piece, job->from, job->length, job->size,
                                  job->take, job->context, buffer);
    job->error = RING_ERROR();
}

// Where the files come from the disk, one reader at a time beside the program's thread: the
// reads stay in the database's order, as the read-ahead asks for them, and a rotating disk
// does not seek between files.
bool MAY_READ() {
    return !DOS_READS_WAIT() || R->reading == 0;
}

// A reader, with its own buffer, for as long as the process runs.
void READ_JOBS(uint8_t *own) {
    JOB *taken[TAKEN_MOST];
    LOCK();
    for (;;) {
        JOB *job = MAY_READ() ? FIRST_QUEUED() : nullptr;
        if (job == nullptr) {
            R->idle++;
            RING_WAIT(RING_WORK);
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
            RING_WAIT(RING_STALL);
        RING_UNLOCK();
        // A job taken back may have been collected and its slot handed over again by the
        // time this reader comes to it: the exchange fails then, or, the new job TAKEN by
        // another reader, begins it here, once, as that reader's exchange fails.
        bool read[TAKEN_MOST];
        for (int k = 0; k < n; k++) {
            STATE taken_state = TAKEN;
            read[k] = k == 0 || taken[k]->state.compare_exchange_strong(taken_state, READING);
            if (read[k])
                SCAN_JOB(taken[k], own);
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
            RING_WAKE(RING_READY);
    }
}

// How many readers: one less than the usable processors (the program's thread has one), at
// most as many as pay on the host; in the test build as many as the faults say.
int READERS_WANTED() {
#ifdef KVA_READERS
    return KVA_READERS; // a build for measuring: so many, whatever the processors
#endif
    int asked = SEAM_READERS();
    if (asked >= 0)
        return std::min(asked, static_cast<int>(RING_SLOTS));
    return std::min(RING_USABLE_PROCESSORS() - 1, RING_MOST_READERS());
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
            WAIT_FOR_READERS();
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
    RING_UNLOCK();
}

// A held directory is about to be closed (a look-up gave it up): no open job may open in it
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
            WAIT_FOR_READERS();
            R->wanted_job = ~0UL;
        }
    }
    RING_UNLOCK();
}

// No handle is left for the program's thread: the files read ahead of their turn and held
// open for it give theirs back, and are opened again at their turn, as a file a reader could
// not open is. Those not done yet are left alone (a reader may hold one for long).
bool GIVE_BACK_HELD() {
    LOCK();
    PUBLISH();
    bool freed = false;
    for (unsigned long n = OLDEST(); n < R->handed; n++) {
        JOB *j = SLOT(n);
        if (!j->opens || j->number != n || j->state != DONE || j->opened < 0 ||
            !RING_GIVE_BACK(SLOT_OF(j), j->opened))
            continue;
        j->opened = -1;
        j->refused = true;
        freed = true;
    }
    RING_UNLOCK();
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
    RING_HOOKS(WAIT_BEFORE_CLOSE, BEFORE_DIR_CLOSES, GIVE_BACK_HELD);
    // They wait for the lock until every one is counted.
    RING_LOCK();
    R->count = RING_START_READERS(wanted, READ_JOBS);
    if (R->count > 0)
        state = 1;
    RING_UNLOCK();
    return state == 1;
}

// Whether the readers may take the handle's file, of size bytes as RING_FILE_SIZE gives it:
// one they may read, not watched, readers there.
bool TAKES(int handle, long long size) {
    return size >= 0 && !SEAM_WATCHED(handle) && STARTED();
}

// Hands the file of size bytes over as jobs, a part each for up to parts contexts; false when
// not all of them find a slot (nothing is handed over then). now: the program's thread is
// about to wait for them, so that a reader for each is woken at once.
bool HAND_OVER(int handle, long long size, size_t piece, DOS_PIECE_FN take, void *const *contexts,
               int parts, bool now) {
    int n = 1;
    if (size >= PARTED)
        n = static_cast<int>(std::min<long long>(size / PART_SIZE, MOST_PARTS));
    n = std::max(1, std::min({n, parts, R->count + 1}));
    // The parts meet at whole reads, so that together they read as one scan would.
    auto chunk = static_cast<long long>(SCAN_CHUNK(piece));
    long long each = size / n / chunk * chunk;
    if (each == 0)
        n = 1;
    if (static_cast<size_t>(handle) >= PENDING.size())
        PENDING.resize(static_cast<size_t>(handle) + 64, 0);
    if (PENDING[handle] != 0)
        return false; // handed over already
    bool stalled = SEAM_STALLED(handle);
    LOCK();
    PUBLISH(); // numbered before this file
    for (int k = 0; k < n; k++)
        if (SLOT(R->handed + k)->state != FREE) {
            RING_UNLOCK();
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
        job->size = size;
        job->part = k;
        job->parts = n;
        job->writes = writes;
        job->state = QUEUED;
        job->number = R->handed++;
        job->reserved = stalled;
    }
    PENDING[handle] = 1;
    RING_HANDED_OVER(handle);
    R->queued += n;
    // Whole files opened already (where a reader may not open them: a link, a directory others
    // may write, a host that opens no jobs) are read by one reader at a time beside this thread,
    // woken for a batch. The parts of a large file wake a reader each.
    if (now) {
        for (int k = 0; k < n - 1; k++)
            WAKE_ONE();
    } else if (R->queued >= BATCH && R->count - R->idle + R->waking == 0) {
        WAKE_ONE();
    }
    RING_UNLOCK();
    return true;
}

// A job taken back by the program's thread (TAKE_BACK) and read here, through its own buffer;
// called and left with the lock held.
void READ_HERE(JOB *job) {
    RING_UNLOCK();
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
        RING_UNLOCK();
        RING_NOT_HANDED_OVER();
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
        WAIT_FOR_READERS();
        R->wanted = -1;
    }
    // The first part that failed, in the file's order: what the parts after it read counts
    // for nothing, as a scan from the start would have stopped there.
    int result = 0;
    unsigned long error = 0;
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
    RING_UNLOCK();
    if (WRITTEN_SINCE(handle, writes))
        return 1;
    RING_SET_ERROR(error);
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
        WAIT_FOR_READERS();
        R->wanted_job = ~0UL;
    }
    RING_UNLOCK();
}

} // namespace

int DOS_BEHIND_DEPTH() {
    return STARTED() ? RING_SLOTS / MOST_PARTS : 0;
}

bool DOS_SCAN_BEHIND(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts,
                     int parts) {
    long long size = RING_FILE_SIZE(handle);
    return parts > 0 && TAKES(handle, size) &&
           HAND_OVER(handle, size, piece, take, contexts, parts, false);
}

int DOS_SCAN_RESULT(int handle) {
    if (R == nullptr) {
        RING_NOT_HANDED_OVER();
        return -1;
    }
    // Read before or while this run wrote it: it is read again, at its turn, as without the
    // readers, from the file's start, where the DOS calls find the handle.
    return COLLECT(handle);
}

int DOS_SCAN_UNORDERED(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts,
                       int parts) {
    long long size = RING_FILE_SIZE(handle);
    if (parts < 1 || size < PARTED || !TAKES(handle, size) ||
        !HAND_OVER(handle, size, piece, take, contexts, parts, true))
        return DOS_SCAN(handle, piece, false, take, contexts[0]) == 0 ? 0 : -1;
    int r = COLLECT(handle);
    return r == 1 ? 0 : r; // nothing was written between
}

long DOS_OPEN_SCAN_BEHIND(const char *name, int mode, uint16_t time, uint16_t date, size_t piece,
                          DOS_PIECE_FN take, void *context) {
    // From the disk the program's thread opens, as before, in the order of the read-ahead.
    if ((mode != DOS_READ_ONLY && mode != DOS_READ_WRITE) || DOS_READS_WAIT() || !STARTED())
        return -1;
    // Only this thread frees a slot: no lock to see that it is free, and none for the host to
    // fill in its part of the job there (no reader looks at a slot that is FREE).
    unsigned long number = R->handed + static_cast<unsigned long>(STAGED);
    if (SLOT(number)->state != FREE)
        return -1; // the slots wait for files not yet collected
    // The look-up may show the readers what is staged (a directory given up, a descriptor
    // given back): the job is staged after it, at the same number.
    WORK job;
    if (!RING_LOOK_UP_JOB(name, mode, time, date, number % RING_SLOTS, &job.dir, &job.reserved))
        return -1;
    job.handle = -2; // none yet: never the one waited for by handle
    job.opens = true;
    job.piece = piece;
    job.take = take;
    job.context = context;
    job.writes = WRITES_SO_FAR();
    STAGE[STAGED++] = job;
    if (STAGED == BATCH) {
        LOCK();
        PUBLISH();
        RING_UNLOCK();
    }
    return static_cast<long>(number);
}

int DOS_OPEN_SCAN_RESULT(long ticket, int *handle) {
    *handle = -1;
    if (R == nullptr || ticket < 0)
        return 2;
    JOB *job = SLOT(static_cast<unsigned long>(ticket));
    // Done, as it is where the readers keep up: collected with no lock (only this thread
    // hands the slot over again).
    if (job->state != DONE)
        WAIT_FOR_JOB(job);
    int r = RING_OPEN_RESULT(SLOT_OF(job), job->refused, job->opened, job->result, job->error,
                             job->writes, handle);
    job->state = FREE;
    return r;
}
