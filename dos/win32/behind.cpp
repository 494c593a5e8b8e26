// The readers' host part on Windows (dos/ring.cpp keeps their jobs and rules): the system's
// own threads, slim lock and condition variables (no threads library of the compiler's), and
// a job's reads: a range of an open file read at offsets through the file's handle. The
// handle is synchronous: the system serves one read of it at a time and moves its position,
// which REWIND_LATER puts back for the DOS calls. No job is opened by name here yet: every
// file is handed over open.
#include "dos.h"
#include "internal.h"

#include <algorithm>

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
    if (READING_NOW == TLS_OUT_OF_INDEXES)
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

// No job opens in a directory here, and none is held open ahead.
void RING_HOOKS(void (*before_close)(int handle), void (*)(int), bool (*)()) {
    BEFORE_CLOSE = before_close;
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

// Every file is opened at its turn, by the program's thread: none is handed over by name.
bool RING_LOOK_UP_JOB(const char *, int, uint16_t, uint16_t, size_t, int *, bool *) {
    return false;
}

bool RING_OPEN_JOB(size_t, size_t, DOS_PIECE_FN, void *, uint8_t *, int *, unsigned long *,
                   int *opened) {
    *opened = -1;
    return false;
}

int RING_OPEN_RESULT(size_t, bool, int, int, unsigned long, unsigned long, int *) {
    return 2;
}

void RING_GIVE_BACK(int) {}
