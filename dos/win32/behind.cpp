// The readers on Windows: threads of the layer's own (the system's, with its slim locks and
// condition variables, no threads library of the compiler's) that scan the files handed over
// while the program's thread looks up, opens and finishes the others in its own order. The
// jobs and their rules are POSIX's (dos/posix/behind.cpp): one kind of job, a byte range of
// an open file read at offsets and handed to take in pieces; a whole small file is one, a
// large one is cut into parts at whole reads. Any thread takes any job: the readers the one
// handed over first, and the program's thread, when the file it needs next is not done, its
// own jobs first, then the one handed over last, so that it sleeps only when every job is
// being read. A reader sleeps only when no job waits, and is woken for a batch of whole
// files, not for each, or at once for a part of a large file.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <vector>

namespace {

// Jobs that may wait or be read at once; how many waiting wake a reader; the most readers, as
// on POSIX (bench/README.md).
enum { SLOTS = 128, BATCH = 8, MOST_READERS = 2 };
// A file this large is read in parts at once, of at least PART_SIZE each, at most MOST_PARTS.
const long long PARTED = 8 << 20, PART_SIZE = 4 << 20;
enum { MOST_PARTS = 4 };

enum STATE { FREE, QUEUED, READING, DONE };

struct JOB {
    int handle = -1;
    size_t piece = 0;
    DOS_PIECE_FN take = nullptr;
    void *context = nullptr;
    long long from = 0;
    long long length = -1;    // -1: to the end of the file
    long long size = -1;      // the file's when handed over: where a read that stops short ends
    int part = 0, parts = 1;  // of the file's parts, in the order of the file
    unsigned long writes = 0; // WRITES_SO_FAR when it was handed over
    STATE state = FREE;
    unsigned long number = 0; // handed over as the number-th
    bool reserved = false;    // the test build's "stall": a reader's alone, held until the
                              // program's thread waits for it
    int result = 0;
    DWORD error = 0;
};

struct READERS {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;  // readers sleep here when no job waits
    CONDITION_VARIABLE ready = CONDITION_VARIABLE_INIT; // the program's thread, for its file
    CONDITION_VARIABLE stall = CONDITION_VARIABLE_INIT; // a stalled reader (test build)
    JOB jobs[SLOTS];                                    // the n-th handed over at jobs[n % SLOTS]
    unsigned long handed = 0;                           // jobs handed over
    unsigned long front = 0;                            // none waits before it
    unsigned long oldest = 0;                           // none before it is not FREE
    int queued = 0;                                     // jobs waiting
    int idle = 0;                                       // readers asleep on work
    int waking = 0;                                     // of them, woken and not yet running
    int wanted = -1; // the handle the program's thread sleeps for, or closes
    int count = 0;   // readers running
};
// Made once, never freed: the threads sleep on it until the process ends.
READERS *R = nullptr;
// The jobs not FREE of each handle: a close that finds none costs no lock. The program's
// thread's alone (it hands over, collects and closes).
std::vector<unsigned char> PENDING;
// The job each thread is reading, for its reads (a slot of the system's thread-local storage).
DWORD READING_NOW = TLS_OUT_OF_INDEXES;

JOB *SLOT(unsigned long n) {
    return &R->jobs[n % SLOTS];
}

void WAIT(CONDITION_VARIABLE *on) {
    SleepConditionVariableSRW(on, &R->lock, INFINITE, 0);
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

// The handle's first job, the others after it in turn; nullptr when it has none.
JOB *JOBS_OF(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= PENDING.size() || PENDING[handle] == 0)
        return nullptr;
    while (R->oldest < R->handed && SLOT(R->oldest)->state == FREE)
        R->oldest++;
    for (unsigned long n = R->oldest; n < R->handed; n++)
        if (SLOT(n)->handle == handle && SLOT(n)->state != FREE && SLOT(n)->part == 0)
            return SLOT(n);
    return nullptr;
}

// Wakes a reader asleep on work, unless every one asleep is being woken already: until it
// runs, more jobs handed over must not wake it again (a wake-up is a system call).
void WAKE_ONE() {
    if (R->idle > R->waking) {
        R->waking++;
        WakeConditionVariable(&R->work);
    }
}

// One read at offset at. The handle is synchronous: the system serves one read of it at a
// time and moves its position (REWIND_LATER puts it back for the DOS calls). The end of the
// file is a read that gives nothing.
long READ_AT(int handle, void *buf, unsigned count, long long at) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(at) >> 32);
    DWORD n = 0;
    if (!ReadFile(SYSTEM_HANDLE(handle), buf, count, &n, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(n);
}

// SCAN_PIECES' reads of the job this thread reads: from the job's start on, the file's size
// when handed over telling where a read that stops short is the end (READ_UPTO's left).
int RANGE_READ(int handle, void *buf, unsigned count, unsigned *got, long long done) {
    const JOB *job = static_cast<const JOB *>(TlsGetValue(READING_NOW));
    long long at = job->from + done;
    long long left = job->size >= 0 ? std::max(0LL, job->size - at) : -1;
    return READ_PARTS(handle, buf, SEAM_ALLOW_AT(handle, at, count), count, got, at, left, READ_AT);
}

// A job's scan, by whichever thread took it, through that thread's buffer (nullptr: the
// program's thread's own).
void SCAN_JOB(JOB *job, uint8_t *buffer) {
    TlsSetValue(READING_NOW, job);
    job->result = SCAN_PIECES(job->handle, job->piece, false, RANGE_READ, job->take, job->context,
                              buffer, job->length);
    job->error = GetLastError();
}

// A reader, with its own buffer.
DWORD WINAPI READ_JOBS(void *buffer) {
    auto *own = static_cast<uint8_t *>(buffer);
    AcquireSRWLockExclusive(&R->lock);
    for (;;) {
        JOB *job = FIRST_QUEUED();
        if (job == nullptr) {
            R->idle++;
            WAIT(&R->work);
            R->idle--;
            if (R->waking > 0)
                R->waking--;
            continue;
        }
        job->state = READING;
        R->queued--;
        while (job->reserved && R->wanted != job->handle)
            WAIT(&R->stall);
        ReleaseSRWLockExclusive(&R->lock);
        SCAN_JOB(job, own);
        AcquireSRWLockExclusive(&R->lock);
        job->state = DONE;
        if (R->wanted == job->handle)
            WakeConditionVariable(&R->ready);
    }
}

// The processors this process may run on (its affinity mask), at least one.
int USABLE_PROCESSORS() {
    DWORD_PTR process = 0, system = 0;
    int n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1)
            n++;
    if (n == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        n = static_cast<int>(info.dwNumberOfProcessors);
    }
    return std::max(n, 1);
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
            WakeAllConditionVariable(&R->stall);
            WAIT(&R->ready);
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
    AcquireSRWLockExclusive(&R->lock);
    LET_GO_JOBS(handle);
    ReleaseSRWLockExclusive(&R->lock);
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
    READING_NOW = TlsAlloc();
    if (READING_NOW == TLS_OUT_OF_INDEXES)
        return false;
    R = new READERS;
    BEFORE_CLOSE = WAIT_BEFORE_CLOSE;
    // A small stack: a reader's buffer is page-aligned memory of its own, as the program's is.
    // The C runtime is the system's DLL (msvcrt), which sets up its data for every thread.
    AcquireSRWLockExclusive(&R->lock);
    for (int i = 0; i < wanted; i++) {
        void *buffer = VirtualAlloc(nullptr, SCAN_BUFFER, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (buffer == nullptr)
            break;
        HANDLE thread = CreateThread(nullptr, 256 << 10, READ_JOBS, buffer,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread == nullptr) {
            VirtualFree(buffer, 0, MEM_RELEASE);
            break;
        }
        CloseHandle(thread);
        R->count++;
    }
    if (R->count > 0)
        state = 1;
    ReleaseSRWLockExclusive(&R->lock);
    return state == 1;
}

// Whether the readers may take the handle's file: a file on a disk, not watched, readers there.
bool TAKES(int handle) {
    return DISK_FILE(handle) && !SEAM_WATCHED(handle) && STARTED();
}

// Hands the file over as jobs, a part each for up to parts contexts; false when not all of
// them find a slot (nothing is handed over then). now: the program's thread is about to wait
// for them, so that a reader for each is woken at once.
bool HAND_OVER(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts, int parts,
               bool now) {
    if (static_cast<size_t>(handle) >= PENDING.size())
        PENDING.resize(static_cast<size_t>(handle) + 64, 0);
    if (PENDING[handle] != 0)
        return false; // handed over already
    long long size = DOS_FILESIZE(handle);
    if (size < 0)
        return false;
    int n = 1;
    if (size >= PARTED)
        n = static_cast<int>(std::min<long long>(size / PART_SIZE, MOST_PARTS));
    AcquireSRWLockExclusive(&R->lock);
    n = std::max(1, std::min({n, parts, R->count + 1}));
    // The parts meet at whole reads, so that together they read as one scan would.
    auto chunk = static_cast<long long>(SCAN_CHUNK(piece));
    long long each = size / n / chunk * chunk;
    if (each == 0)
        n = 1;
    for (int k = 0; k < n; k++)
        if (SLOT(R->handed + k)->state != FREE) {
            ReleaseSRWLockExclusive(&R->lock);
            return false; // the slots wait for files not yet collected
        }
    unsigned long writes = WRITES_SO_FAR();
    bool stalled = SEAM_STALLED(handle);
    for (int k = 0; k < n; k++) {
        JOB *job = SLOT(R->handed);
        *job = JOB();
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
    REWIND_LATER(handle);
    R->queued += n;
    // Whole files are read by one reader at a time beside this thread, woken for a batch; the
    // parts of a large file wake a reader each.
    if (now) {
        for (int k = 0; k < n - 1; k++)
            WAKE_ONE();
    } else if (R->queued >= BATCH && R->count - R->idle + R->waking == 0) {
        WAKE_ONE();
    }
    ReleaseSRWLockExclusive(&R->lock);
    return true;
}

// Waits until every job of the handle is done, reading meanwhile what waits, the handle's own
// jobs first; then frees them. The handle's result as DOS_SCAN_RESULT gives it.
int COLLECT(int handle) {
    AcquireSRWLockExclusive(&R->lock);
    JOB *first = JOBS_OF(handle);
    if (first == nullptr) {
        ReleaseSRWLockExclusive(&R->lock);
        SetLastError(ERROR_INVALID_HANDLE); // never handed over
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
            job->state = READING;
            R->queued--;
            ReleaseSRWLockExclusive(&R->lock);
            SCAN_JOB(job, nullptr);
            AcquireSRWLockExclusive(&R->lock);
            job->state = DONE;
            continue;
        }
        // Only a reader's own job is left waiting: a reader for it.
        if (R->queued > 0)
            WAKE_ONE();
        R->wanted = handle;
        WakeAllConditionVariable(&R->stall);
        WAIT(&R->ready);
        R->wanted = -1;
    }
    // The first part that failed, in the file's order: what the parts after it read counts
    // for nothing, as a scan from the start would have stopped there.
    int result = 0;
    DWORD error = 0;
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
    ReleaseSRWLockExclusive(&R->lock);
    if (WRITTEN_SINCE(handle, writes))
        return 1;
    SetLastError(error);
    return result;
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
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // Read before or while this run wrote it: it is read again, at its turn, as without the
    // readers, from the start, where the DOS calls find the handle again.
    return COLLECT(handle);
}

int DOS_SCAN_UNORDERED(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts,
                       int parts) {
    if (parts < 1 || !TAKES(handle) || DOS_FILESIZE(handle) < PARTED ||
        !HAND_OVER(handle, piece, take, contexts, parts, true))
        return DOS_SCAN(handle, piece, false, take, contexts[0]) == 0 ? 0 : -1;
    int r = COLLECT(handle);
    return r == 1 ? 0 : r; // nothing was written between
}
