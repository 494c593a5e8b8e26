// The readers' host part on Windows (dos/ring.cpp keeps their jobs and rules): the system's
// own threads, slim lock and condition variables (no threads library of the compiler's), and
// a job's reads: a range of an open file read at offsets through the file's handle. The
// handle is synchronous: the system serves one read of it at a time and moves its position,
// which REWIND_LATER puts back for the DOS calls. Or a whole file by name: the reader opens it
// as DOS_OPEN does, relative to the held directory its name was given in, and reads it only
// where DOS_OPEN's own checks would let it be read (a file on a disk, no directory, not
// read-only when asked for writing), small enough to be one job.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <string>

namespace {

SRWLOCK LOCK_OF_RING = SRWLOCK_INIT;
CONDITION_VARIABLE WAITERS[3] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT,
                                 CONDITION_VARIABLE_INIT};

void (*RUN)(uint8_t *buffer) = nullptr;

// Where the range this thread reads starts, and the file's size when handed over.
struct RANGE {
    long long from = 0;
    long long size = -1;
};
// The range each thread is reading, for its reads (a slot of the system's thread-local
// storage).
DWORD READING_NOW = TLS_OUT_OF_INDEXES;

// A reader, with its own buffer.
DWORD WINAPI READER(void *buffer) {
    RUN(static_cast<uint8_t *>(buffer));
    return 0;
}

// One read at offset at. The end of the file is a read that gives nothing.
long READ_AT(int handle, void *buf, unsigned count, long long at) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(at) >> 32);
    DWORD n = 0;
    if (!ReadFile(SYSTEM_HANDLE(handle), buf, count, &n, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(n);
}

// SCAN_PIECES' reads of the range this thread reads: from the range's start on, the file's
// size when handed over telling where a read that stops short is the end (READ_UPTO's left).
int RANGE_READ(int handle, void *buf, unsigned count, unsigned *got, long long done) {
    const RANGE *range = static_cast<const RANGE *>(TlsGetValue(READING_NOW));
    long long at = range->from + done;
    long long left = range->size >= 0 ? std::max(0LL, range->size - at) : -1;
    return READ_PARTS(handle, buf, SEAM_ALLOW_AT(handle, at, count), count, got, at, left, READ_AT);
}

// An open job's own, at its slot of the ring: written by the program's thread while the slot
// is free, then by the reader that takes the job, then read by the program's thread.
struct OPEN_WORK {
    HANDLE dir = INVALID_HANDLE_VALUE; // the held directory the name is relative to
    std::wstring entry;
    std::string name; // as given, which the faults know
    int mode = DOS_READ_ONLY;
    bool dated = false;
    FILETIME when = {};              // with dated: the date the file is to have
    unsigned long dates = 0;         // DATES_SO_FAR when it was looked up
    HANDLE h = INVALID_HANDLE_VALUE; // the reader's, until made the layer's or closed
    long long size = 0;              // what the reader's query saw
    FILETIME modified = {};
    DWORD volume = 0, high = 0, low = 0; // which file it is
};
OPEN_WORK OPENS[RING_SLOTS];

// A file this large is read in parts, never as one open job.
const long long PARTED = 8 << 20;

// The open job this thread reads.
DWORD OPEN_NOW = TLS_OUT_OF_INDEXES;

// The faults' number of a slot's file while a reader holds it: none of the layer's handles.
int SEAM_NUMBER(size_t slot) {
    return -1000 - static_cast<int>(slot);
}

long OPEN_READ_AT(int, void *buf, unsigned count, long long at) {
    const OPEN_WORK *job = static_cast<const OPEN_WORK *>(TlsGetValue(OPEN_NOW));
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(at) >> 32);
    DWORD n = 0;
    if (!ReadFile(job->h, buf, count, &n, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(n);
}

int OPEN_READ(int known, void *buf, unsigned count, unsigned *got, long long done) {
    const OPEN_WORK *job = static_cast<const OPEN_WORK *>(TlsGetValue(OPEN_NOW));
    long long left = std::max(0LL, job->size - done);
    return READ_PARTS(known, buf, SEAM_ALLOW_AT(known, done, count), count, got, done, left,
                      OPEN_READ_AT);
}

} // namespace

bool RING_TRY_LOCK() {
    return TryAcquireSRWLockExclusive(&LOCK_OF_RING) != 0;
}

void RING_LOCK() {
    AcquireSRWLockExclusive(&LOCK_OF_RING);
}

void RING_UNLOCK() {
    ReleaseSRWLockExclusive(&LOCK_OF_RING);
}

void RING_WAIT(RING_WAITER on) {
    SleepConditionVariableSRW(&WAITERS[on], &LOCK_OF_RING, INFINITE, 0);
}

void RING_WAKE(RING_WAITER on) {
    WakeConditionVariable(&WAITERS[on]);
}

void RING_WAKE_ALL(RING_WAITER on) {
    WakeAllConditionVariable(&WAITERS[on]);
}

// A small stack: a reader's buffer is page-aligned memory of its own, as the program's is.
// The C runtime is the system's DLL (msvcrt), which sets up its data for every thread. No
// signals to block: Ctrl-C comes on a thread of the system's own.
int RING_START_READERS(int n, void (*run)(uint8_t *buffer)) {
    READING_NOW = TlsAlloc();
    OPEN_NOW = TlsAlloc();
    if (READING_NOW == TLS_OUT_OF_INDEXES || OPEN_NOW == TLS_OUT_OF_INDEXES)
        return 0;
    RUN = run;
    int started = 0;
    for (; started < n; started++) {
        void *buffer = VirtualAlloc(nullptr, SCAN_BUFFER, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (buffer == nullptr)
            break;
        HANDLE thread = CreateThread(nullptr, 256 << 10, READER, buffer,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread == nullptr) {
            VirtualFree(buffer, 0, MEM_RELEASE);
            break;
        }
        CloseHandle(thread);
    }
    return started;
}

// More stopped paying on a 15-core machine where the readers shared one table of
// descriptors (bench/README.md); not measured here.
int RING_MOST_READERS() {
    return 4;
}

int RING_USABLE_PROCESSORS() {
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

// None is held open ahead for want of handles: the table grows to its end first.
void RING_HOOKS(void (*before_close)(int handle), void (*before_dir_closes)(int dir), bool (*)()) {
    BEFORE_CLOSE = before_close;
    BEFORE_WAY_CLOSES = before_dir_closes;
}

long long RING_FILE_SIZE(int handle) {
    return DISK_FILE(handle) ? DOS_FILESIZE(handle) : -1;
}

void RING_HANDED_OVER(int handle) {
    REWIND_LATER(handle);
}

int RING_SCAN_RANGE(int handle, size_t piece, long long from, long long length, long long size,
                    DOS_PIECE_FN take, void *context, uint8_t *buffer) {
    RANGE range;
    range.from = from;
    range.size = size;
    TlsSetValue(READING_NOW, &range);
    return SCAN_PIECES(handle, piece, false, RANGE_READ, take, context, buffer, length);
}

unsigned long RING_ERROR() {
    return GetLastError();
}

void RING_SET_ERROR(unsigned long error) {
    SetLastError(static_cast<DWORD>(error));
}

void RING_NOT_HANDED_OVER() {
    SetLastError(ERROR_INVALID_HANDLE);
}

bool RING_LOOK_UP_JOB(const char *name, int mode, uint16_t time, uint16_t date, size_t slot,
                      int *dir, bool *stalled) {
    // Handed over: a name relative to the current directory, held open until it is left (the
    // readers are told before), that DOS_OPEN would open there. No look on this thread: the
    // reader's open is DOS_OPEN's own, through the same directory's handle, and what it finds
    // decides; anything it would not read goes back to its turn, where DOS_OPEN runs, so
    // every message is its own. Watched, signalled and shrunk files are the test build's, at
    // their turn (the faults shrink a file through the layer's handle).
    OPEN_WORK &job = OPENS[slot];
    HANDLE held = CURRENT_HANDLE();
    if (held == INVALID_HANDLE_VALUE || !RELATIVE_PATH(name, &job.entry) ||
        SEAM_REFUSE("mark", name) || SEAM_REFUSE("signal", name) || SEAM_REFUSE("shrink", name))
        return false;
    time_t when = 0;
    job.dated = mode == DOS_READ_WRITE && DOS_UNPACK_TIME(time, date, &when) == 0;
    job.when = TIME_TO_FILE_TIME(when);
    job.dir = held;
    job.name = name;
    job.mode = mode;
    job.h = INVALID_HANDLE_VALUE;
    job.dates = DATES_SO_FAR();
    *dir = CURRENT_DEPTH();
    *stalled = SEAM_REFUSE("stall", name);
    return true;
}

// Opened as DOS_OPEN opens (sharing everything, a DOS_READ_ONLY handle with the right to date
// the file where the system gives it), then held to DOS_OPEN's checks and the one job's size;
// a failure of any leaves the file to be opened again at its turn, as if never handed over.
// The reads go through the system's handle, the faults knowing it by a number of the slot's
// until it is the layer's. The handle is closed at once when nothing else needs it: read to
// its end, and its date already the one wanted.
bool RING_OPEN_JOB(size_t slot, size_t piece, DOS_PIECE_FN take, void *context, uint8_t *buffer,
                   int *result, unsigned long *error, int *opened) {
    OPEN_WORK &job = OPENS[slot];
    *opened = -1;
    HANDLE h = OPEN_FILE_BELOW(job.dir, job.entry, job.mode);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    BY_HANDLE_FILE_INFORMATION id;
    bool readable =
        GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
        GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
        GetFileInformationByHandle(h, &id) && GetFileType(h) == FILE_TYPE_DISK &&
        (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !standard.Directory &&
        (job.mode == DOS_READ_ONLY || (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) &&
        standard.EndOfFile.QuadPart < PARTED;
    if (!readable) {
        CloseHandle(h);
        return false;
    }
    job.h = h;
    job.size = standard.EndOfFile.QuadPart;
    job.modified.dwLowDateTime = basic.LastWriteTime.LowPart;
    job.modified.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
    job.volume = id.dwVolumeSerialNumber;
    job.high = id.nFileIndexHigh;
    job.low = id.nFileIndexLow;
    int known = SEAM_NUMBER(slot);
    SEAM_OPENED(known, job.name.c_str());
    TlsSetValue(OPEN_NOW, &job);
    *result = SCAN_PIECES(known, piece, false, OPEN_READ, take, context, buffer);
    *error = GetLastError();
    SEAM_CLOSED(known);
    if (*result == 0 && job.dated && CompareFileTime(&job.modified, &job.when) == 0) {
        CloseHandle(h);
        job.h = INVALID_HANDLE_VALUE;
        return true;
    }
    *opened = static_cast<int>(slot);
    return true;
}

int RING_OPEN_RESULT(size_t slot, bool refused, int opened, int result, unsigned long error,
                     unsigned long writes, int *handle) {
    if (refused)
        return 2;
    OPEN_WORK &job = OPENS[slot];
    bool written = ID_WRITTEN_SINCE(job.volume, job.high, job.low, writes);
    if (opened < 0) {
        // Closed by the reader, its date the one wanted: unless this run has written it or
        // set a date since (perhaps its: a name listed twice), when its turn opens it again.
        return written || DATES_SO_FAR() != job.dates ? 2 : 0;
    }
    HANDLE h = job.h;
    job.h = INVALID_HANDLE_VALUE;
    // A date set since through another handle makes DOS_SETFTIME set this one's again.
    *handle = ADOPT_OPENED(h, job.modified, job.dates, job.name.c_str());
    if (*handle < 0)
        return 2; // no handle left: its turn says so in its own words
    if (written)
        return 1;
    SetLastError(static_cast<DWORD>(error));
    return result;
}

bool RING_GIVE_BACK(size_t, int opened) {
    OPEN_WORK &job = OPENS[opened];
    if (job.h != INVALID_HANDLE_VALUE)
        CloseHandle(job.h);
    job.h = INVALID_HANDLE_VALUE;
    return true;
}
