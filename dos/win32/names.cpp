// Names on Windows: DOS paths as the system's own, the directories entered, and what an entry
// is without following it.
//
// The system ignores case in names as DOS does, so a name is handed over as written and the
// system finds the entry. Every name goes through "\\?\" and the current directory's full
// name: no device name, no drive-relative name and no "." or ".." is read into it on the way.
#include "dos.h"
#include "internal.h"

#include <cstring>
#include <vector>
#include <winternl.h>

namespace {

bool IS_SEPARATOR(char c) {
    return c == '\\' || c == '/';
}

// The directories entered, innermost last, each held open while inside it.
struct ENTERED_DIR {
    HANDLE handle;
    std::wstring path;
};
std::vector<ENTERED_DIR> ENTERED;

// Where the program started, as the system names it with "\\?\" before it.
std::wstring START_PATH() {
    // Asked once a call, into room for the longest path the system has.
    static wchar_t buffer[32768];
    DWORD n = GetCurrentDirectoryW(sizeof buffer / sizeof buffer[0], buffer);
    std::wstring cwd(buffer, n < sizeof buffer / sizeof buffer[0] ? n : 0);
    if (cwd.empty() || cwd.compare(0, 4, L"\\\\?\\") == 0)
        return cwd;
    if (cwd.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + cwd.substr(2);
    return L"\\\\?\\" + cwd;
}

// The current directory's name joined with relative components, already the system's.
bool JOIN_WIDE(const std::wstring &relative, std::wstring *full) {
    *full = CURRENT_PATH();
    if (full->empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (full->back() != L'\\')
        full->push_back(L'\\');
    full->append(relative);
    return true;
}

// The same of relative components as the layer has them (UTF-8).
bool JOIN(const std::string &relative, std::wstring *full) {
    std::wstring wide;
    if (!WIDE(relative, &wide)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return JOIN_WIDE(wide, full);
}

// Whether the directory lists the entry as a link (or cannot list it). Asked besides the
// handle: wine opens what a POSIX symbolic link leads to even when asked for the link itself,
// but lists the link as one.
bool LISTED_AS_LINK(const std::wstring &full) {
    WIN32_FIND_DATAW listed;
    HANDLE search =
        FindFirstFileExW(full.c_str(), FindExInfoBasic, &listed, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return true;
    FindClose(search);
    return IS_LINK(listed.dwFileAttributes, listed.dwReserved0);
}

// The start directory, held as the entered ones are but sharing deletion: the tests remove
// theirs (the process's own current directory keeps the programs' from going).
struct {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
} START;

// Opens name, one entry of the directory held, relative to its handle: what the directory is
// called, or whether something now stands at its name, does not matter. The entry itself, a
// link not followed.
HANDLE OPEN_RELATIVE(HANDLE dir, const std::wstring &name, DWORD access, ULONG share,
                     ULONG options) {
    return OPEN_BELOW(dir, name, access, share, FILE_OPEN, options | FILE_OPEN_REPARSE_POINT);
}

} // namespace

bool WIDE(const std::string &utf8, std::wstring *wide) {
    wide->clear();
    if (utf8.empty())
        return true;
    // A UTF-16 spelling has no more units than the UTF-8 one has bytes: one conversion.
    wide->resize(utf8.size());
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                static_cast<int>(utf8.size()), &(*wide)[0],
                                static_cast<int>(wide->size()));
    wide->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
}

HANDLE OPEN_BELOW(HANDLE dir, const std::wstring &name, DWORD access, ULONG share,
                  ULONG disposition, ULONG options) {
    UNICODE_STRING object;
    object.Buffer = const_cast<wchar_t *>(name.c_str());
    object.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object.MaximumLength = object.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS status = NtCreateFile(
        &h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
        FILE_ATTRIBUTE_NORMAL, share, disposition,
        options | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        SetLastError(RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::string NARROW(const std::wstring &wide) {
    std::string utf8;
    if (wide.empty())
        return utf8;
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return utf8;
    utf8.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n,
                        nullptr, nullptr);
    return utf8;
}

bool RELATIVE_PATH(const char *path, std::wstring *relative) {
    std::string all(path), joined;
    if (all.empty() || IS_SEPARATOR(all[0]) || all.find(':') != std::string::npos) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    size_t start = 0;
    for (size_t i = 0; i <= all.size(); i++) {
        if (i < all.size() && !IS_SEPARATOR(all[i]))
            continue;
        size_t length = i - start;
        const char *component = all.c_str() + start;
        bool last = i == all.size();
        start = i + 1;
        bool dot = length == 1 && component[0] == '.';
        if ((length == 2 && component[0] == '.' && component[1] == '.') ||
            (last && (length == 0 || dot))) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        if (length == 0 || dot)
            continue; // as a directory on the way, the directory itself
        if (!joined.empty())
            joined += '\\';
        joined.append(component, length);
    }
    if (!WIDE(joined, relative)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

bool SYSTEM_PATH(const char *path, std::wstring *full) {
    std::wstring relative;
    return RELATIVE_PATH(path, &relative) && JOIN_WIDE(relative, full);
}

namespace {

// The system's name of one entry of the current directory, the name as it stands: a "\" or
// "/" in it names no entry here.
bool SYSTEM_ENTRY(const char *name, std::wstring *full) {
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        strpbrk(name, "\\/") != nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (strchr(name, ':') != nullptr) {
        SetLastError(ERROR_INVALID_NAME); // a stream of a file, never an entry of its own
        return false;
    }
    return JOIN(name, full);
}

} // namespace

void (*BEFORE_WAY_CLOSES)(int dir) = nullptr;

int CURRENT_DEPTH() {
    return static_cast<int>(ENTERED.size());
}

HANDLE CURRENT_HANDLE() {
    if (!ENTERED.empty())
        return ENTERED.back().handle;
    const std::wstring &path = CURRENT_PATH();
    if (START.handle == INVALID_HANDLE_VALUE || START.path != path) {
        if (START.handle != INVALID_HANDLE_VALUE) {
            if (BEFORE_WAY_CLOSES != nullptr)
                BEFORE_WAY_CLOSES(0);
            CloseHandle(START.handle);
        }
        START.path = path;
        START.handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    return START.handle;
}

const std::wstring &CURRENT_PATH() {
    // The process's own directory is read from memory, not asked of the system: read each
    // time, it follows the tests, which change it (the programs never do).
    static std::wstring start;
    if (!ENTERED.empty())
        return ENTERED.back().path;
    start = START_PATH();
    return start;
}

int HOST_ENTER(const char *name) {
    std::wstring full, entry;
    if (!SYSTEM_ENTRY(name, &full) || !WIDE(name, &entry))
        return -1;
    // No sharing of deletion: while the program is inside, nobody renames the directory, and
    // what the layer does there goes through this handle, not by its name.
    HANDLE h = OPEN_RELATIVE(CURRENT_HANDLE(), entry, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        IS_LINK(tag.FileAttributes, tag.ReparseTag) || LISTED_AS_LINK(full)) {
        CloseHandle(h);
        SetLastError(ERROR_PATH_NOT_FOUND); // a link is never entered
        return -1;
    }
    ENTERED.push_back({h, full});
    return 0;
}

int HOST_LEAVE() {
    if (ENTERED.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    if (BEFORE_WAY_CLOSES != nullptr)
        BEFORE_WAY_CLOSES(CURRENT_DEPTH());
    CloseHandle(ENTERED.back().handle);
    ENTERED.pop_back();
    return 0;
}

bool IS_LINK(DWORD attributes, DWORD tag) {
    // No tag is no answer (wine shows a POSIX symbolic link so): taken for a link.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == 0 || IsReparseTagNameSurrogate(tag));
}

HANDLE OPEN_ENTRY(const char *name, DWORD access, ENTRY_INFO *info) {
    std::wstring full, entry;
    if (!SYSTEM_ENTRY(name, &full) || !WIDE(name, &entry))
        return INVALID_HANDLE_VALUE;
    HANDLE h = OPEN_RELATIVE(CURRENT_HANDLE(), entry, access,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        DWORD error = GetLastError();
        CloseHandle(h);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    info->attributes = tag.FileAttributes;
    info->link = IS_LINK(tag.FileAttributes, tag.ReparseTag);
    if (!info->link && LISTED_AS_LINK(full)) {
        CloseHandle(h); // the handle is of what the link leads to: nothing is done through it
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

uint8_t DOS_ATTRIB(DWORD attributes, bool link) {
    uint8_t a = static_cast<uint8_t>(
        attributes & (DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_SUBDIR | DOS_A_ARCH));
    return link ? static_cast<uint8_t>(a & ~DOS_A_SUBDIR) : a;
}

std::string HOST_FOLD(const std::string &name) {
    std::wstring wide;
    if (!WIDE(name, &wide) || wide.empty())
        return name;
    // Upper case never takes more units here: one character for one, as the ordinal
    // comparison ignoring case maps them.
    std::wstring upper(wide.size(), L'\0');
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                          static_cast<int>(wide.size()), &upper[0], static_cast<int>(upper.size()),
                          nullptr, nullptr, 0);
    if (n <= 0)
        return name;
    upper.resize(static_cast<size_t>(n));
    std::string folded = NARROW(upper);
    return folded.empty() ? name : folded;
}

bool DOS_NAMES_UTF8() {
    return true;
}
