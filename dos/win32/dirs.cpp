// Directories on Windows: searches, attributes, removal, and the name of the current one.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Calls each with every entry of the current directory but "." and "..", read through its
// handle, and the entry's name in UTF-8; false, with the last error, when the directory could
// not be read to its end.
bool EACH_LISTED(
    const std::function<void(const FILE_ID_BOTH_DIR_INFO &, const std::string &)> &each) {
    HANDLE dir = CURRENT_HANDLE();
    if (dir == INVALID_HANDLE_VALUE)
        return false;
    alignas(8) static char BUFFER[64 * 1024];
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;;
         kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(dir, kind, BUFFER, sizeof BUFFER))
            return GetLastError() == ERROR_NO_MORE_FILES;
        for (size_t at = 0;;) {
            const auto *e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(BUFFER + at);
            std::wstring w(e->FileName, e->FileNameLength / sizeof(wchar_t));
            std::string name = NARROW(w);
            // A name that is not UTF-16 has no UTF-8 spelling to be asked for again by.
            if (w != L"." && w != L".." && !name.empty())
                each(*e, name);
            if (e->NextEntryOffset == 0)
                break;
            at += e->NextEntryOffset;
        }
    }
}

// Opens the entry of the current directory that name means, itself; false with the last
// error set. A name the system cannot take (a ":", a "?": made by another system, as wine
// shows POSIX names) that the directory lists is an entry that stands but cannot be reached:
// it fails as unsupported, not as absent.
bool ENTRY(const char *name, DWORD access, HANDLE *h, ENTRY_INFO *info) {
    *h = OPEN_ENTRY(name, access, info);
    if (*h != INVALID_HANDLE_VALUE)
        return true;
    if (GetLastError() == ERROR_INVALID_NAME) {
        bool listed = false;
        EACH_LISTED([&](const FILE_ID_BOTH_DIR_INFO &, const std::string &entry) {
            listed = listed || DOS_STRICMP(entry.c_str(), name) == 0;
        });
        SetLastError(listed ? ERROR_NOT_SUPPORTED : ERROR_INVALID_NAME);
    }
    return false;
}

int FAIL(HANDLE h, DWORD error) {
    CloseHandle(h);
    SetLastError(error);
    return -1;
}

// Removes the entry opened with DELETE. Its name goes at once where the system can (POSIX
// semantics, Windows 10 and later), so that a file another program still holds open does not
// keep its directory from being removed; else when the last handle closes. The system refuses
// a directory that is not empty.
int REMOVE(HANDLE h, const char *name, const char *op) {
    if (SEAM_REFUSE(op, name))
        return FAIL(h, ERROR_ACCESS_DENIED);
    // FileDispositionInfoEx, which the headers declare for newer targets only.
    const auto DISPOSITION_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    FILE_DISPOSITION_INFO_EX now;
    now.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    if (!SetFileInformationByHandle(h, DISPOSITION_EX, &now, sizeof now)) {
        DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
            error != ERROR_INVALID_FUNCTION)
            return FAIL(h, error);
        FILE_DISPOSITION_INFO gone;
        gone.DeleteFile = TRUE;
        if (!SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
            return FAIL(h, GetLastError());
    }
    return CloseHandle(h) ? 0 : -1;
}

} // namespace

int DOS_FINDFIRST(const char *pattern, int mask, FIND_RECORD *rec) {
    rec->ENTRIES.clear();
    rec->NEXT = 0;
    if (strpbrk(pattern, "\\/") != nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND); // only the current directory is searched
        return -1;
    }
    // Every entry, read through the directory's handle and matched here by the DOS rules on
    // its long name: the system's own matching would also take 8.3 short names.
    std::vector<std::pair<std::string, FIND_RECORD::ENTRY>> found;
    bool read = EACH_LISTED([&](const FILE_ID_BOTH_DIR_INFO &e, const std::string &name) {
        if (!DOS_MATCH(pattern, name.c_str()))
            return;
        // For a reparse point the EA size field holds its tag.
        bool link = IS_LINK(e.FileAttributes, e.EaSize);
        uint8_t attrib = DOS_ATTRIB(e.FileAttributes, link);
        // As DOS: hidden and system files and directories only when the mask asks.
        if ((attrib & (DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_SUBDIR) & ~mask) != 0)
            return;
        unsigned long long size = static_cast<unsigned long long>(e.EndOfFile.QuadPart);
        FILETIME written;
        written.dwLowDateTime = e.LastWriteTime.LowPart;
        written.dwHighDateTime = static_cast<DWORD>(e.LastWriteTime.HighPart);
        FIND_RECORD::ENTRY entry{
            name,
            attrib,
            0,
            0,
            static_cast<uint32_t>(std::min<unsigned long long>(size, UINT32_MAX)),
            e.FileAttributes};
        DOS_PACK_TIME(FILE_TIME_TO_TIME(written), &entry.time, &entry.date);
        found.emplace_back(FOLDED(name), std::move(entry));
    });
    if (!read)
        return -1; // a listing cut short is no answer
    IN_SEARCH_ORDER(&found, rec);
    return DOS_FINDNEXT(rec);
}

int DOS_FINDNEXT(FIND_RECORD *rec) {
    if (TAKE_NEXT(rec) == nullptr) {
        SetLastError(ERROR_NO_MORE_FILES);
        return -1;
    }
    return 0;
}

int DOS_GETATTR(const char *name, uint8_t *attrib) {
    HANDLE h;
    ENTRY_INFO info;
    if (!ENTRY(name, 0, &h, &info))
        return -1;
    CloseHandle(h);
    *attrib = DOS_ATTRIB(info.attributes, info.link);
    return 0;
}

int DOS_MAKE_WRITABLE(const char *name) {
    HANDLE h;
    ENTRY_INFO info;
    if (!ENTRY(name, FILE_WRITE_ATTRIBUTES, &h, &info))
        return -1;
    // A link's own attribute (the handle is the link's): a read-only link is not deleted.
    if ((info.attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        CloseHandle(h);
        return 0;
    }
    FILE_BASIC_INFO basic = {}; // times of 0 stay as they are
    basic.FileAttributes = info.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
        return FAIL(h, GetLastError());
    return CloseHandle(h) ? 0 : -1;
}

int DOS_DELETE(const char *name) {
    HANDLE h;
    ENTRY_INFO info;
    if (!ENTRY(name, DELETE, &h, &info))
        return -1;
    bool directory = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !info.link;
    bool read_only = (info.attributes & FILE_ATTRIBUTE_READONLY) != 0 && !info.link;
    if (directory || read_only)
        return FAIL(h, ERROR_ACCESS_DENIED); // a read-only file stays, for an administrator too
    return REMOVE(h, name, "delete");
}

int DOS_RMDIR(const char *name) {
    HANDLE h;
    ENTRY_INFO info;
    if (!ENTRY(name, DELETE, &h, &info))
        return -1;
    if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || info.link)
        return FAIL(h, ERROR_DIRECTORY);
    return REMOVE(h, name, "rmdir");
}

bool DOS_EXISTS(const char *name) {
    HANDLE h;
    ENTRY_INFO info;
    if (!ENTRY(name, 0, &h, &info))
        return DOS_EXTENDED_ERROR() != DOS_E_NOT_FOUND; // what cannot be opened may stand
    CloseHandle(h);
    return true;
}

const char *DOS_GETCWD() {
    static std::string cwd;
    const std::wstring &path = CURRENT_PATH();
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        cwd = "\\\\" + NARROW(path.substr(8));
    else if (path.compare(0, 4, L"\\\\?\\") == 0)
        cwd = NARROW(path.substr(4));
    else
        cwd = path.empty() ? "." : NARROW(path);
    return cwd.c_str();
}
