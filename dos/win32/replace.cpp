// Repairs: the place a check looked a file up in, held, and the file put back there whole
// through a temporary file renamed over it relative to the held directory, removed again if
// anything (Ctrl-C too) stops it half-way.
#include "dos.h"
#include "internal.h"

#include <cstdio>
#include <vector>

namespace {

const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const DWORD DIR_ACCESS =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;

// Where the check looked: dir holds entry, once the directories in make are made in it.
struct HELD {
    HANDLE dir = INVALID_HANDLE_VALUE; // owned
    std::vector<std::wstring> make;
    std::wstring entry;
    DWORD error = ERROR_FILE_NOT_FOUND; // why there is no place, when dir is not held
    bool exists = false;                // as DOS_REPLACE_BEGIN found it
    DWORD attributes = 0;
    std::string last; // the entry as the name spelled it
} PLACE;

char TEMP_NAME[16];

void END_WORK() {
    AcquireSRWLockExclusive(&LOCK);
    for (HANDLE h : WORK.made)
        CloseHandle(h);
    for (HANDLE h : WORK.way)
        CloseHandle(h);
    WORK = PENDING();
    ReleaseSRWLockExclusive(&LOCK);
}

int FAIL(int temp) {
    DWORD error = GetLastError();
    UNDO_TEMP(false);
    if (temp >= 0)
        DOS_CLOSE(temp);
    UNDO_DIRS();
    END_WORK();
    SetLastError(error);
    return -1;
}

bool NOT_THERE(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether the held directory lists entry as a link: wine opens what a POSIX symbolic link
// leads to even when asked for the link itself, but lists the link as one.
bool LISTED_AS_LINK_IN(HANDLE dir, const std::wstring &entry) {
    wchar_t path[32768];
    DWORD n = GetFinalPathNameByHandleW(dir, path, sizeof path / sizeof path[0], 0);
    if (n == 0 || n >= sizeof path / sizeof path[0])
        return false;
    std::wstring full(path, n);
    if (full.back() != L'\\')
        full += L'\\';
    full += entry;
    WIN32_FIND_DATAW listed;
    HANDLE search =
        FindFirstFileExW(full.c_str(), FindExInfoBasic, &listed, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return IS_LINK(listed.dwFileAttributes, listed.dwReserved0);
}

// Sets or clears the read-only attribute of entry of dir, itself, when it has the other:
// whether it did. before: its times and attributes as they were.
bool SET_READ_ONLY(HANDLE dir, const std::wstring &entry, bool set, FILE_BASIC_INFO *before) {
    HANDLE h = OPEN_BELOW(dir, entry, FILE_WRITE_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                          FILE_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool done = false;
    FILE_BASIC_INFO now = {};
    if (set || GetFileInformationByHandleEx(h, FileBasicInfo, before, sizeof *before)) {
        now.FileAttributes =
            set ? before->FileAttributes
                : before->FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (now.FileAttributes == 0)
            now.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        done = (set || (before->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) &&
               SetFileInformationByHandle(h, FileBasicInfo, &now, sizeof now);
    }
    CloseHandle(h);
    return done;
}

// The temporary file renamed over entry of dir; a read-only target is replaced too (its
// attribute is the new file's already).
bool RENAME_OVER(HANDLE temp, HANDLE dir, const std::wstring &entry) {
    const ULONG REPLACE = 0x1, POSIX = 0x2, IGNORE_READONLY = 0x40;
    if (RENAME_AT(temp, dir, entry, REPLACE | POSIX | IGNORE_READONLY, true))
        return true;
    DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION)
        return false;
    // Before Windows 10 1809, and under wine: the target's read-only attribute cleared for
    // the rename (through a handle closed again: an open target is not replaced), and put
    // back if it fails.
    FILE_BASIC_INFO basic = {};
    bool cleared = SET_READ_ONLY(dir, entry, false, &basic);
    bool renamed = RENAME_AT(temp, dir, entry, TRUE, false);
    error = GetLastError();
    if (!renamed && cleared)
        SET_READ_ONLY(dir, entry, true, &basic);
    SetLastError(error);
    return renamed;
}

} // namespace

int DOS_OPEN_HELD(const char *name, int mode) {
    DOS_RELEASE_HELD();
    std::vector<std::wstring> parts;
    if (!DOS_COMPONENTS(name, &parts))
        return -1;
    // The directory the entry is in, in one open; when it is not there, the deepest one on
    // the way that is, for the repair to make the rest.
    HANDLE at = INVALID_HANDLE_VALUE;
    size_t depth = parts.size() - 1;
    for (;; depth--) {
        if (depth == 0) {
            if (!DuplicateHandle(GetCurrentProcess(), CURRENT_HANDLE(), GetCurrentProcess(), &at, 0,
                                 FALSE, DUPLICATE_SAME_ACCESS))
                at = INVALID_HANDLE_VALUE;
            break;
        }
        std::wstring way;
        for (size_t i = 0; i < depth; i++)
            way += (i ? L"\\" : L"") + parts[i];
        at = OPEN_BELOW(CURRENT_HANDLE(), way, DIR_ACCESS, SHARE_ALL, FILE_OPEN,
                        FILE_DIRECTORY_FILE);
        if (at != INVALID_HANDLE_VALUE || !NOT_THERE(GetLastError()))
            break;
    }
    if (at == INVALID_HANDLE_VALUE) {
        PLACE.error = GetLastError();
        return -1;
    }
    PLACE.dir = at;
    PLACE.make.assign(parts.begin() + static_cast<long>(depth), parts.end() - 1);
    PLACE.entry = parts.back();
    PLACE.last = name;
    size_t slash = PLACE.last.find_last_of("\\/");
    if (slash != std::string::npos)
        PLACE.last.erase(0, slash + 1);
    if (!PLACE.make.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    // The file itself as DOS_OPEN opens one: on a disk, no directory, not read-only unless
    // only read.
    HANDLE h = OPEN_FILE_BELOW(at, PLACE.entry, mode);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (mode != DOS_READ_ONLY && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    std::string last(name);
    size_t cut = last.find_last_of("\\/");
    return DOS_HANDLE(h, last.substr(cut == std::string::npos ? 0 : cut + 1).c_str(),
                      &info.ftLastWriteTime);
}

void DOS_RELEASE_HELD() {
    if (PLACE.dir != INVALID_HANDLE_VALUE)
        CloseHandle(PLACE.dir);
    PLACE = HELD();
}

int DOS_REPLACE_CHECK(int source) {
    if (PLACE.dir == INVALID_HANDLE_VALUE) {
        SetLastError(PLACE.error);
        return -1;
    }
    if (BELOW_MEDIA(PLACE.dir))
        return DOS_R_MEDIA;
    // The entry as it is now, itself, not as the check saw it.
    PLACE.exists = false;
    if (PLACE.make.empty()) {
        HANDLE e =
            OPEN_BELOW(PLACE.dir, PLACE.entry, 0, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
        if (e == INVALID_HANDLE_VALUE && !NOT_THERE(GetLastError()))
            return -1;
        if (e != INVALID_HANDLE_VALUE) {
            FILE_ATTRIBUTE_TAG_INFO tag;
            BY_HANDLE_FILE_INFORMATION target, copy;
            int refused = 0;
            if (!GetFileInformationByHandleEx(e, FileAttributeTagInfo, &tag, sizeof tag) ||
                !GetFileInformationByHandle(e, &target))
                refused = -1;
            else if (IS_LINK(tag.FileAttributes, tag.ReparseTag) ||
                     LISTED_AS_LINK_IN(PLACE.dir, PLACE.entry))
                refused = DOS_R_LINK;
            else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                     GetFileType(e) != FILE_TYPE_DISK)
                refused = DOS_R_SPECIAL;
            else if (GetFileInformationByHandle(SYSTEM_HANDLE(source), &copy) &&
                     copy.dwVolumeSerialNumber == target.dwVolumeSerialNumber &&
                     copy.nFileIndexHigh == target.nFileIndexHigh &&
                     copy.nFileIndexLow == target.nFileIndexLow)
                refused = DOS_R_SAME;
            if (refused == 0) {
                PLACE.exists = true;
                PLACE.attributes = tag.FileAttributes;
                PLACE.entry = SPELLING(e, PLACE.entry); // replaced, it keeps its spelling
            }
            DWORD error = GetLastError();
            CloseHandle(e);
            SetLastError(error);
            if (refused != 0)
                return refused;
        }
    }
    return 0;
}

bool DOS_HELD_MATCHES(const char *pattern) {
    BY_HANDLE_FILE_INFORMATION held, current;
    return PLACE.dir != INVALID_HANDLE_VALUE && PLACE.make.empty() &&
           GetFileInformationByHandle(PLACE.dir, &held) &&
           GetFileInformationByHandle(CURRENT_HANDLE(), &current) &&
           held.dwVolumeSerialNumber == current.dwVolumeSerialNumber &&
           held.nFileIndexHigh == current.nFileIndexHigh &&
           held.nFileIndexLow == current.nFileIndexLow && DOS_MATCH(pattern, PLACE.last.c_str());
}

int DOS_REPLACE_BEGIN(int source) {
    int refused = DOS_REPLACE_CHECK(source);
    if (refused != 0)
        return refused;
    WORK.dir = PLACE.dir;
    for (const std::wstring &name : PLACE.make) {
        AcquireSRWLockExclusive(&LOCK);
        HANDLE next = OPEN_BELOW(WORK.dir, name, DIR_ACCESS | DELETE, SHARE_ALL, FILE_CREATE,
                                 FILE_DIRECTORY_FILE);
        if (next != INVALID_HANDLE_VALUE)
            WORK.made.push_back(next);
        DWORD error = GetLastError();
        ReleaseSRWLockExclusive(&LOCK);
        if (next == INVALID_HANDLE_VALUE) {
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
                SetLastError(error);
                return FAIL(-1);
            }
            // Made by someone else meanwhile: entered only if no link.
            next = OPEN_BELOW(WORK.dir, name, DIR_ACCESS, SHARE_ALL, FILE_OPEN,
                              FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
            FILE_ATTRIBUTE_TAG_INFO tag;
            if (next != INVALID_HANDLE_VALUE &&
                (!GetFileInformationByHandleEx(next, FileAttributeTagInfo, &tag, sizeof tag) ||
                 IS_LINK(tag.FileAttributes, tag.ReparseTag))) {
                CloseHandle(next);
                next = INVALID_HANDLE_VALUE;
                SetLastError(ERROR_ACCESS_DENIED);
            }
            if (next == INVALID_HANDLE_VALUE)
                return FAIL(-1);
            WORK.way.push_back(next);
        }
        WORK.dir = next;
    }
    HANDLE h = NEW_TEMPORARY(WORK.dir, &WORK.temp, TEMP_NAME);
    if (h == INVALID_HANDLE_VALUE)
        return FAIL(-1);
    return DOS_HANDLE(h, TEMP_NAME, nullptr);
}

const char *DOS_REPLACE_NAME() {
    return TEMP_NAME;
}

int DOS_REPLACE_COMMIT(int temp) {
    // "interrupt:NAME": Ctrl-C as the file is about to be put in place.
    if (SEAM_REFUSE("interrupt", TEMP_NAME))
        PRESS_CTRL_C();
    HANDLE h = SYSTEM_HANDLE(temp);
    // The old file's read-only attribute (times of 0 stay as they are: the date is set).
    if (PLACE.exists && (PLACE.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
        if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
            return FAIL(temp);
    }
    if (!FlushFileBuffers(h))
        return FAIL(temp);
    AcquireSRWLockExclusive(&LOCK);
    bool renamed = RENAME_OVER(h, WORK.dir, PLACE.entry);
    DWORD error = GetLastError();
    if (renamed) {
        WORK.temp = INVALID_HANDLE_VALUE; // no longer the work's to remove: the file itself
        for (HANDLE made : WORK.made)
            WORK.way.push_back(made);
        WORK.made.clear();
    }
    ReleaseSRWLockExclusive(&LOCK);
    if (!renamed) {
        SetLastError(error);
        return FAIL(temp);
    }
    DOS_CLOSE(temp);
    // The directory's entries on the disk as well, where the system can.
    FlushFileBuffers(WORK.dir);
    END_WORK();
    return 0;
}

void DOS_REPLACE_ABANDON(int temp) {
    FAIL(temp);
}

int DOS_REPLACE_QUEUED() {
    return 0; // each file is put in place at its commit, its directory written through
}

int DOS_REPLACE_FLUSH() {
    return 0;
}

const char *DOS_REPLACE_FAILED(int) {
    return nullptr;
}
