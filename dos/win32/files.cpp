// Files on Windows: open and create, the one read and one write under the shared loops, the
// scan's reads, what the readers ask of a handle, the dates of open files, and why a call
// failed.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// DOS handles from 5 up (0-4 are DOS's own devices; 0-2 here the standard handles).
const int FIRST_HANDLE = 5;
// Which file a handle is, asked only when a write or a collected scan needs it.
struct FILE_ID {
    DWORD volume = 0, high = 0, low = 0;
};
struct OPEN_FILE {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool disk = false;       // a file on a disk (FILEVET reads no other kind)
    bool append = false;     // every write goes to the end
    bool time_known = false; // and modified is its last-write time, as opened or set
    FILETIME modified = {};
    unsigned long dates_seen = 0; // DATES_SET when modified was known
    bool rewind = false; // the readers' reads at offsets moved the system's position: it goes
                         // back to the start before the handle's next read or write there
    bool id_known = false;
    FILE_ID id;
};
// Dates set through the layer's handles so far.
unsigned long DATES_SET = 0;
// In pages that never move, so that a reader's thread may ask for the system's handle of a
// file it was given while this one opens others; a page is made when first needed.
enum { PAGE = 256, PAGES = 4096 };
OPEN_FILE *TABLE[PAGES];
size_t MADE = 0; // slots in the pages made

OPEN_FILE *SLOT(size_t i) {
    return &TABLE[i / PAGE][i % PAGE];
}

OPEN_FILE *FILE_OF(int handle) {
    size_t i = static_cast<size_t>(handle - FIRST_HANDLE);
    if (handle < FIRST_HANDLE || i / PAGE >= PAGES || TABLE[i / PAGE] == nullptr ||
        SLOT(i)->handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return SLOT(i);
}

// The lowest free handle, as DOS gives them; -1 when the table is full.
int KEEP(const OPEN_FILE &f) {
    size_t i = 0;
    while (i < MADE && SLOT(i)->handle != INVALID_HANDLE_VALUE)
        i++;
    if (i == MADE) {
        if (MADE / PAGE >= PAGES)
            return -1;
        TABLE[MADE / PAGE] = new OPEN_FILE[PAGE];
        MADE += PAGE;
    }
    *SLOT(i) = f;
    return static_cast<int>(i) + FIRST_HANDLE;
}

bool IDENTIFIED(OPEN_FILE *f) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!f->id_known && GetFileInformationByHandle(f->handle, &info)) {
        f->id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
        f->id_known = true;
    }
    return f->id_known;
}

bool SAME(const FILE_ID &a, const FILE_ID &b) {
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// The files written through a handle of this run, each with the count of writes when it was
// last written: few (the log), so a list.
struct WRITTEN {
    FILE_ID id;
    unsigned long at;
};
std::vector<WRITTEN> WRITTEN_FILES;
unsigned long WRITES = 0;

void NOTE_WRITE(OPEN_FILE *f) {
    WRITES++;
    if (!IDENTIFIED(f))
        return;
    for (WRITTEN &w : WRITTEN_FILES)
        if (SAME(w.id, f->id)) {
            w.at = WRITES;
            return;
        }
    WRITTEN_FILES.push_back({f->id, WRITES});
}

// The position the DOS calls see: the start, where the readers' reads moved the system's.
bool REWOUND(OPEN_FILE *f) {
    if (f == nullptr || !f->rewind)
        return true;
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(f->handle, zero, nullptr, FILE_BEGIN))
        return false;
    f->rewind = false;
    return true;
}

int REFUSE(HANDLE h, DWORD error) {
    CloseHandle(h);
    SetLastError(error);
    return -1;
}

// What every open that succeeds ends with: the file kept, and its DOS handle.
int OPENED(const OPEN_FILE &f, const char *name) {
    int handle = KEEP(f);
    if (handle < 0)
        return REFUSE(f.handle, ERROR_TOO_MANY_OPEN_FILES);
    SEAM_OPENED(handle, name);
    return handle;
}

} // namespace

HANDLE SYSTEM_HANDLE(int handle) {
    static const DWORD STANDARD[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    if (handle >= 0 && handle <= 2) {
        HANDLE h = GetStdHandle(STANDARD[handle]);
        return h == nullptr ? INVALID_HANDLE_VALUE : h;
    }
    OPEN_FILE *f = FILE_OF(handle);
    return f ? f->handle : INVALID_HANDLE_VALUE;
}

int DOS_HANDLE(HANDLE h, const char *name, const FILETIME *modified) {
    OPEN_FILE f;
    f.handle = h;
    f.disk = GetFileType(h) == FILE_TYPE_DISK;
    if (modified != nullptr) {
        f.time_known = true;
        f.modified = *modified;
        f.dates_seen = DATES_SET;
    }
    return OPENED(f, name);
}

HANDLE OPEN_FILE_BELOW(HANDLE dir, const std::wstring &name, int mode) {
    const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (mode != DOS_READ_ONLY)
        return OPEN_BELOW(dir, name, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, FILE_OPEN,
                          FILE_SEQUENTIAL_ONLY);
    // Read-only, and the date settable where this user may write the attributes, which no
    // sharing restricts: a program running, or a file another opened letting others only
    // read, is dated as POSIX dates it through a descriptor open for reading. Where that is
    // refused, only read, and setting the date fails with its own reason. Wine opens the
    // POSIX file for writing to let the attributes be written: a program running natively
    // there (ETXTBSY) is a sharing violation to it, and is only read.
    HANDLE h = OPEN_BELOW(dir, name, GENERIC_READ | FILE_WRITE_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                          FILE_SEQUENTIAL_ONLY);
    DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE ||
        (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT &&
         error != ERROR_SHARING_VIOLATION))
        return h;
    return OPEN_BELOW(dir, name, GENERIC_READ, SHARE_ALL, FILE_OPEN, FILE_SEQUENTIAL_ONLY);
}

int DOS_OPEN(const char *name, int mode) {
    // What a checked file costs is the open, relative to the current directory's handle, one
    // query of its attributes and date, the reads and the close: each of them asks the system,
    // which under wine is a request to its server.
    static std::wstring relative; // kept: no allocation a file
    if (!RELATIVE_PATH(name, &relative))
        return -1;
    HANDLE dir = CURRENT_HANDLE();
    if (dir == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    HANDLE h = OPEN_FILE_BELOW(dir, relative, mode);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    OPEN_FILE f;
    f.handle = h;
    f.append = mode == DOS_APPEND;
    // Below a directory on a disk only a file on a disk is reached; under wine a POSIX link
    // may lead to a device or a FIFO, whose attributes the query does not give.
    FILE_BASIC_INFO info;
    f.disk = GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) != 0;
    if (f.disk) {
        // Read-only is the file's attribute, whoever runs the program.
        if (mode != DOS_READ_ONLY && (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            return REFUSE(h, ERROR_ACCESS_DENIED);
        if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return REFUSE(h, ERROR_ACCESS_DENIED);
        f.time_known = true;
        f.dates_seen = DATES_SET;
        f.modified.dwLowDateTime = info.LastWriteTime.LowPart;
        f.modified.dwHighDateTime = static_cast<DWORD>(info.LastWriteTime.HighPart);
    } else if (mode != DOS_APPEND) {
        return REFUSE(h, ERROR_ACCESS_DENIED); // a device or a pipe is never read
    }
    return OPENED(f, name);
}

int DOS_CREATE(const char *name) {
    std::wstring full;
    if (!SYSTEM_PATH(name, &full))
        return -1;
    // Opened, then emptied: an existing file keeps its spelling and its hidden or system
    // attribute, which a creation anew would refuse.
    HANDLE h = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    OPEN_FILE f;
    f.handle = h;
    f.disk = GetFileType(h) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    if (f.disk) {
        if (!GetFileInformationByHandle(h, &info))
            return REFUSE(h, GetLastError());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            return REFUSE(h, ERROR_ACCESS_DENIED);
        if (!SetEndOfFile(h))
            return REFUSE(h, GetLastError());
    }
    return OPENED(f, name);
}

long HOST_READ(int handle, void *buf, unsigned count) {
    DWORD n = 0;
    if (!ReadFile(SYSTEM_HANDLE(handle), buf, count, &n, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1; // a pipe's writer has gone
    return static_cast<long>(n);
}

long HOST_WRITE(int handle, const void *buf, unsigned count) {
    DWORD n = 0;
    if (!WriteFile(SYSTEM_HANDLE(handle), buf, count, &n, nullptr))
        return -1;
    return static_cast<long>(n);
}

bool HOST_BEFORE_IO(int handle, bool write) {
    HANDLE h = SYSTEM_HANDLE(handle);
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    OPEN_FILE *f = FILE_OF(handle);
    if (!REWOUND(f))
        return false;
    if (f == nullptr || !write)
        return true;
    if (f->append) {
        LARGE_INTEGER zero = {};
        if (!SetFilePointerEx(h, zero, nullptr, FILE_END) && f->disk)
            return false;
    }
    f->time_known = false; // the system dates the file anew
    if (f->disk)
        NOTE_WRITE(f);
    return true;
}

void (*BEFORE_CLOSE)(int handle) = nullptr;

int DOS_CLOSE(int handle) {
    OPEN_FILE *f = FILE_OF(handle);
    if (f == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (BEFORE_CLOSE != nullptr)
        BEFORE_CLOSE(handle);
    HANDLE h = f->handle;
    *f = OPEN_FILE();
    SEAM_CLOSED(handle);
    return CloseHandle(h) ? 0 : -1;
}

int DOS_SCAN(int handle, size_t piece, bool paced, DOS_PIECE_FN take, void *context) {
    if (SYSTEM_HANDLE(handle) == INVALID_HANDLE_VALUE || !REWOUND(FILE_OF(handle)))
        return -1;
    return SCAN_PIECES(
        handle, piece, paced,
        [](int h, void *buf, unsigned count, unsigned *got, long long) {
            // The end is the read that gives 0: a file on a share may be served in parts.
            return READ_UPTO(h, buf, count, got, -1);
        },
        take, context);
}

bool DISK_FILE(int handle) {
    OPEN_FILE *f = FILE_OF(handle);
    return f != nullptr && f->disk;
}

void REWIND_LATER(int handle) {
    if (OPEN_FILE *f = FILE_OF(handle))
        f->rewind = true;
}

unsigned long DATES_SO_FAR() {
    return DATES_SET;
}

bool ID_WRITTEN_SINCE(DWORD volume, DWORD high, DWORD low, unsigned long mark) {
    if (mark == WRITES)
        return false;
    FILE_ID id = {volume, high, low};
    for (const WRITTEN &w : WRITTEN_FILES)
        if (SAME(w.id, id))
            return w.at > mark;
    return false;
}

int ADOPT_OPENED(HANDLE h, const FILETIME &modified, unsigned long dates, const char *name) {
    OPEN_FILE f;
    f.handle = h;
    f.disk = true;
    f.time_known = true;
    f.modified = modified;
    f.dates_seen = dates;
    f.rewind = true;
    return OPENED(f, name);
}

unsigned long WRITES_SO_FAR() {
    return WRITES;
}

bool WRITTEN_SINCE(int handle, unsigned long mark) {
    OPEN_FILE *f = FILE_OF(handle);
    if (mark == WRITES || f == nullptr || !IDENTIFIED(f))
        return false;
    for (const WRITTEN &w : WRITTEN_FILES)
        if (SAME(w.id, f->id))
            return w.at > mark;
    return false;
}

// Only the check's read-only open asks, and it is not made here.
bool DOS_HAS_FTIME(int, uint16_t, uint16_t) {
    return false;
}

// Not here: the check opens for writing from the start.
bool DOS_CAN_REOPEN() {
    return false;
}

int DOS_REOPEN(int, int) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

// The system cannot say whether a read will wait for the disk: nothing is read ahead.
bool DOS_READS_WAIT() {
    return false;
}

long DOS_READ_AHEAD(const char *name) {
    int h = DOS_OPEN(name, DOS_READ_ONLY);
    if (h < 0)
        return -1;
    DOS_CLOSE(h);
    return 0;
}

int DOS_GETFTIME(int handle, uint16_t *time, uint16_t *date) {
    FILETIME written;
    if (!GetFileTime(SYSTEM_HANDLE(handle), nullptr, nullptr, &written))
        return -1;
    DOS_PACK_TIME(FILE_TIME_TO_TIME(written), time, date);
    return 0;
}

long long DOS_FILESIZE(int handle) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(SYSTEM_HANDLE(handle), &size))
        return -1;
    return size.QuadPart;
}

int DOS_SETFTIME(int handle, uint16_t time, uint16_t date) {
    time_t when;
    if (DOS_UNPACK_TIME(time, date, &when) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    FILETIME ft = TIME_TO_FILE_TIME(when);
    // The date it already has needs no writing, unless another handle has set a date since
    // this one saw it: it may be of the same file (a name listed twice, opened ahead of its
    // turn for the readers). Which file a handle is would cost a query of each; setting the
    // date once more costs one call, only where a date was set meanwhile.
    OPEN_FILE *f = FILE_OF(handle);
    if (f && f->time_known && f->dates_seen == DATES_SET && CompareFileTime(&f->modified, &ft) == 0)
        return 0;
    if (!SetFileTime(SYSTEM_HANDLE(handle), nullptr, nullptr, &ft))
        return -1;
    DATES_SET++;
    if (f) {
        f->time_known = true;
        f->modified = ft;
        f->dates_seen = DATES_SET;
    }
    return 0;
}

int DOS_EXTENDED_ERROR() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return DOS_E_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
        return DOS_E_TOO_MANY_OPEN;
    case ERROR_SHARING_VIOLATION: // in use by another that lets others only read, or none
    case ERROR_LOCK_VIOLATION:    // a part locked by another
        return DOS_E_SHARING;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_CURRENT_DIRECTORY:
    case E_LAYER_REASON:
        return DOS_E_ACCESS_DENIED;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return DOS_E_BROKEN_PIPE;
    default:
        return DOS_E_GENERAL;
    }
}

namespace {
std::string LAYER_REASON;
} // namespace

void FAIL_BECAUSE(const std::string &why) {
    LAYER_REASON = why;
    SetLastError(E_LAYER_REASON);
}

const char *DOS_ERROR_TEXT() {
    // The system's own words, in the user's language (language 0: the thread's, the user's,
    // the system's, then English), as one reason at the end of "program: entry: reason": the
    // line end and the sentence's period go. The error stays the last one, for a caller that
    // asks DOS_EXTENDED_ERROR after.
    DWORD error = GetLastError();
    if (error == E_LAYER_REASON)
        return LAYER_REASON.c_str(); // the layer's own words: the system has none for it
    static std::string text;
    wchar_t *wide = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, error, 0, reinterpret_cast<wchar_t *>(&wide), 0, nullptr);
    while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ' ||
                     wide[n - 1] == L'.' || wide[n - 1] == 0x3002)) // and the ideographic one
        n--;
    text = n > 0 ? NARROW(std::wstring(wide, n)) : std::string();
    if (wide != nullptr)
        LocalFree(wide);
    // A reason of more than one line reads as one.
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    if (text.empty())
        text = "Error " + std::to_string(static_cast<unsigned long>(error));
    SetLastError(error);
    return text.c_str();
}
