// The layer's temporary files while they exist: each made new under a name of ours, held
// under an exclusive lock (LockFileEx), and removed (with the directories made for it) when
// the console's Ctrl-C, Ctrl-Break or close ends the program; other work that must not be
// cut in two (an entry moved to the Recycle Bin) is waited for first. Ours left by a run that could
// not remove them (killed, the power cut) are removed by the next run that writes there.
#include "internal.h"

#include <cstdio>
#include <utility>

PENDING WORK;
SRWLOCK LOCK = SRWLOCK_INIT;

namespace {

const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The whole of a file, locked or unlocked through its handle.
bool LOCK_WHOLE(HANDLE h) {
    OVERLAPPED at = {};
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &at) != 0;
}

// The directories swept of stale temporary files in this run, each once (volume, index).
std::vector<std::pair<DWORD, unsigned long long>> SWEPT;

void TEMP_NAME_OF(int n, char name[16]) {
    snprintf(name, 16, "FILEVET.$%02d", n % 100);
}

// Ours, left by a run that is gone: a file of one of our names that can be opened to be
// deleted (a live run's shares no deletion) and locked (a live run holds its lock).
void SWEEP(HANDLE dir) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(dir, &info))
        return;
    auto id = std::make_pair(info.dwVolumeSerialNumber,
                             (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                                 info.nFileIndexLow);
    for (const auto &done : SWEPT)
        if (done == id)
            return;
    SWEPT.push_back(id);
    DWORD error = GetLastError();
    for (int n = 0; n < 100; n++) {
        char name[16];
        TEMP_NAME_OF(n, name);
        std::wstring wide(name, name + 11);
        HANDLE h = OPEN_BELOW(dir, wide, GENERIC_READ | DELETE, SHARE_ALL, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        FILE_ATTRIBUTE_TAG_INFO tag;
        bool ours = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                    !IS_LINK(tag.FileAttributes, tag.ReparseTag) && LOCK_WHOLE(h);
        if (ours)
            GONE(h);
        CloseHandle(h);
        if (ours)
            TELL_STALE(name);
    }
    SetLastError(error);
}

} // namespace

void GONE(HANDLE h) {
    const auto DISPOSITION_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    FILE_DISPOSITION_INFO_EX now;
    now.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    if (!SetFileInformationByHandle(h, DISPOSITION_EX, &now, sizeof now)) {
        FILE_DISPOSITION_INFO gone;
        gone.DeleteFile = TRUE;
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    }
}

void UNDO_TEMP(bool close) {
    AcquireSRWLockExclusive(&LOCK);
    for (HANDLE *h : {&WORK.temp, &WORK.extra}) {
        if (*h != INVALID_HANDLE_VALUE) {
            GONE(*h);
            if (close)
                CloseHandle(*h);
        }
        *h = INVALID_HANDLE_VALUE;
    }
    ReleaseSRWLockExclusive(&LOCK);
}

void UNDO_DIRS() {
    AcquireSRWLockExclusive(&LOCK);
    for (size_t i = WORK.made.size(); i-- > 0;) {
        GONE(WORK.made[i]);
        CloseHandle(WORK.made[i]);
    }
    WORK.made.clear();
    ReleaseSRWLockExclusive(&LOCK);
}

namespace {
volatile LONG ENDING = 0; // the console's handler is ending the program
} // namespace

void INTERRUPTED() {
    InterlockedExchange(&ENDING, 1);
    UNDO_TEMP(true);
    UNDO_DIRS();
}

bool INTERRUPT_CAME() {
    return InterlockedCompareExchange(&ENDING, 0, 0) != 0;
}

void HOLD_INTERRUPTS(bool hold) {
    if (hold) {
        AcquireSRWLockExclusive(&LOCK);
        return;
    }
    ReleaseSRWLockExclusive(&LOCK);
    if (INTERRUPT_CAME())
        Sleep(INFINITE); // nothing more is done: the console's handler is ending the program
}

HANDLE NEW_TEMPORARY(HANDLE dir, HANDLE *slot, char name[16]) {
    SWEEP(dir);
    for (int n = 0; n < 100; n++) {
        TEMP_NAME_OF(n, name);
        std::wstring temp(name, name + 11);
        AcquireSRWLockExclusive(&LOCK);
        HANDLE h = OPEN_BELOW(dir, temp, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                              FILE_CREATE, FILE_NON_DIRECTORY_FILE);
        if (h != INVALID_HANDLE_VALUE)
            *slot = h;
        DWORD error = GetLastError();
        ReleaseSRWLockExclusive(&LOCK);
        if (h != INVALID_HANDLE_VALUE) {
            // Locked from the start: nobody could open it to delete before, sharing none.
            LOCK_WHOLE(h);
            return h;
        }
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}
