// New files put in place whole: written to a temporary file beside the file a name means,
// then renamed over it relative to the directory's handle, the file replaced kept as a
// backup.
#include "dos.h"
#include "internal.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace {

const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const DWORD DIR_ACCESS =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;

// The file to be replaced: entry of dir (owned).
struct TARGET {
    HANDLE dir = INVALID_HANDLE_VALUE;
    std::wstring entry;
    bool exists = false;
} NEW;
char TEMP_NAME[16] = "FILEVET.$00", EXTRA_NAME[16];

// Which file a handle is: its volume and index; false when the system cannot say.
bool FILE_ID(HANDLE h, std::pair<DWORD, unsigned long long> *id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    *id = std::make_pair(info.dwVolumeSerialNumber,
                         (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                             info.nFileIndexLow);
    return true;
}

// The regular file e, which NEW's entry leads to, as the entry of the directory that holds it
// (where a link led there, the file it leads to, so that a database kept elsewhere stays
// there): that directory held, and the entry checked there to be e still. NEW is left as it
// is where the system cannot name the file; false, with the last error set, where the entry
// found there is another file.
bool TO_FINAL_FILE(HANDLE e) {
    std::vector<wchar_t> path(32768);
    DWORD n = GetFinalPathNameByHandleW(e, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= path.size())
        return true;
    std::wstring full(path.data(), n);
    size_t cut = full.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 == full.size())
        return true;
    std::wstring where = full.substr(0, cut), entry = full.substr(cut + 1);
    if (!where.empty() && where.back() == L':')
        where += L'\\'; // the root of a drive
    HANDLE dir = CreateFileW(where.c_str(), DIR_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return false;
    HANDLE f = OPEN_BELOW(dir, entry, 0, SHARE_ALL, FILE_OPEN,
                          FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
    std::pair<DWORD, unsigned long long> want, found;
    bool same =
        f != INVALID_HANDLE_VALUE && FILE_ID(e, &want) && FILE_ID(f, &found) && want == found;
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    if (!same) {
        CloseHandle(dir);
        SetLastError(ERROR_ACCESS_DENIED); // moved or swapped as it was looked at
        return false;
    }
    CloseHandle(NEW.dir);
    NEW.dir = dir;
    NEW.entry = entry;
    return true;
}

void END_NEW() {
    if (NEW.dir != INVALID_HANDLE_VALUE)
        CloseHandle(NEW.dir);
    NEW = TARGET();
}

int FAIL_NEW(int temp) {
    DWORD error = GetLastError();
    UNDO_TEMP(false);
    if (temp >= 0)
        DOS_CLOSE(temp);
    END_NEW();
    SetLastError(error);
    return -1;
}

// The file replaced copied to a temporary file of its own, written through, and renamed to
// backup: false, with the last error set, when it could not be.
bool KEEP_BACKUP(const char *backup) {
    std::wstring name;
    if (!WIDE(backup, &name))
        return false;
    HANDLE old = OPEN_BELOW(NEW.dir, NEW.entry, GENERIC_READ, SHARE_ALL, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
    if (old == INVALID_HANDLE_VALUE)
        return false;
    HANDLE copy = NEW_TEMPORARY(NEW.dir, &WORK.extra, EXTRA_NAME);
    bool good = copy != INVALID_HANDLE_VALUE;
    static char block[1 << 16];
    while (good) {
        DWORD got = 0, put = 0;
        if (!ReadFile(old, block, sizeof block, &got, nullptr)) {
            good = false;
            break;
        }
        if (got == 0)
            break;
        good = WriteFile(copy, block, got, &put, nullptr) && put == got;
        if (good == false && GetLastError() == 0)
            SetLastError(ERROR_DISK_FULL);
    }
    DWORD error = GetLastError();
    CloseHandle(old);
    SetLastError(error);
    if (!good || !FlushFileBuffers(copy))
        return false;
    AcquireSRWLockExclusive(&LOCK);
    bool renamed = RENAME_AT(copy, NEW.dir, name, TRUE, false);
    error = GetLastError();
    if (renamed) {
        WORK.extra = INVALID_HANDLE_VALUE;
        CloseHandle(copy);
    }
    ReleaseSRWLockExclusive(&LOCK);
    SetLastError(error);
    return renamed;
}

} // namespace

int DOS_NEW_BEGIN(const char *name) {
    END_NEW();
    std::vector<std::wstring> parts;
    if (!DOS_COMPONENTS(name, &parts))
        return -1;
    if (parts.size() == 1) {
        if (!DuplicateHandle(GetCurrentProcess(), CURRENT_HANDLE(), GetCurrentProcess(), &NEW.dir,
                             0, FALSE, DUPLICATE_SAME_ACCESS))
            NEW.dir = INVALID_HANDLE_VALUE;
    } else {
        std::wstring way;
        for (size_t i = 0; i + 1 < parts.size(); i++)
            way += (i ? L"\\" : L"") + parts[i];
        NEW.dir = OPEN_BELOW(CURRENT_HANDLE(), way, DIR_ACCESS, SHARE_ALL, FILE_OPEN,
                             FILE_DIRECTORY_FILE);
    }
    if (NEW.dir == INVALID_HANDLE_VALUE)
        return -1;
    NEW.entry = parts.back();
    HANDLE e = OPEN_BELOW(NEW.dir, NEW.entry, 0, SHARE_ALL, FILE_OPEN, 0);
    if (e == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
        DWORD error = GetLastError();
        END_NEW();
        SetLastError(error);
        return -1;
    }
    if (e == INVALID_HANDLE_VALUE) {
        // A link that leads nowhere is there all the same: written through, as a device is.
        HANDLE link =
            OPEN_BELOW(NEW.dir, NEW.entry, 0, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
        if (link != INVALID_HANDLE_VALUE) {
            CloseHandle(link);
            END_NEW();
            return DOS_R_SPECIAL;
        }
    }
    if (e != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        bool regular = GetFileType(e) == FILE_TYPE_DISK && GetFileInformationByHandle(e, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        bool read_only = regular && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        NEW.entry = SPELLING(e, NEW.entry); // replaced, it keeps its spelling
        bool placed = !regular || read_only || TO_FINAL_FILE(e);
        DWORD error = GetLastError();
        CloseHandle(e);
        if (!regular || read_only || !placed) {
            END_NEW();
            SetLastError(read_only ? ERROR_ACCESS_DENIED : error);
            return regular ? -1 : DOS_R_SPECIAL;
        }
        NEW.exists = true;
    }
    AcquireSRWLockExclusive(&LOCK);
    WORK.dir = NEW.dir;
    ReleaseSRWLockExclusive(&LOCK);
    HANDLE h = NEW_TEMPORARY(NEW.dir, &WORK.temp, TEMP_NAME);
    if (h == INVALID_HANDLE_VALUE)
        return FAIL_NEW(-1);
    return DOS_HANDLE(h, TEMP_NAME, nullptr);
}

const char *DOS_NEW_NAME() {
    return TEMP_NAME;
}

int DOS_NEW_COMMIT(int temp, const char *backup, bool *kept) {
    *kept = false;
    HANDLE h = SYSTEM_HANDLE(temp);
    if (!FlushFileBuffers(h))
        return FAIL_NEW(temp);
    if (NEW.exists && backup != nullptr) {
        if (!KEEP_BACKUP(backup))
            return FAIL_NEW(temp);
        *kept = true;
    }
    AcquireSRWLockExclusive(&LOCK);
    bool renamed = RENAME_AT(h, NEW.dir, NEW.entry, TRUE, false);
    DWORD error = GetLastError();
    if (renamed)
        WORK.temp = INVALID_HANDLE_VALUE; // no longer the work's to remove: the file itself
    ReleaseSRWLockExclusive(&LOCK);
    if (!renamed) {
        SetLastError(error);
        return FAIL_NEW(temp);
    }
    DOS_CLOSE(temp);
    FlushFileBuffers(NEW.dir);
    AcquireSRWLockExclusive(&LOCK);
    WORK.dir = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&LOCK);
    END_NEW();
    return 0;
}

void DOS_NEW_ABANDON(int temp) {
    FAIL_NEW(temp);
}
