// Media: the directory of good copies that a repair takes files from, by the host's path (a
// drive such as "D:\" too), and the files below it, looked up by DOS names relative to its
// handle.
#include "dos.h"
#include "internal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool IS_SEPARATOR(char c) {
    return c == '\\' || c == '/';
}

// The media directory's own path, as the system names it (empty: none opened).
std::wstring MEDIA_PATH;

// A handle's path as the system names it, ending in "\\"; empty when it cannot tell.
std::wstring FINAL_PATH(HANDLE h) {
    static wchar_t path[32768];
    DWORD n = GetFinalPathNameByHandleW(h, path, sizeof path / sizeof path[0], 0);
    if (n == 0 || n >= sizeof path / sizeof path[0])
        return L"";
    std::wstring full(path, n);
    if (full.back() != L'\\')
        full += L'\\';
    return full;
}

} // namespace

bool BELOW_MEDIA(HANDLE dir) {
    if (MEDIA_PATH.empty())
        return false;
    std::wstring held = FINAL_PATH(dir);
    return held.size() >= MEDIA_PATH.size() &&
           CompareStringOrdinal(held.c_str(), static_cast<int>(MEDIA_PATH.size()),
                                MEDIA_PATH.c_str(), static_cast<int>(MEDIA_PATH.size()),
                                TRUE) == CSTR_EQUAL;
}

bool DOS_COMPONENTS(const char *name, std::vector<std::wstring> *parts) {
    // Besides the rules every host shares: a ":" anywhere names a stream of a file, and a
    // last component "." the directory, never a file.
    size_t n = strlen(name);
    bool dot = n > 0 && name[n - 1] == '.' && (n == 1 || IS_SEPARATOR(name[n - 2]));
    std::vector<std::string> split;
    if (strchr(name, ':') != nullptr || dot || !NAME_PARTS(name, &split)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    for (const std::string &part : split) {
        std::wstring wide;
        if (!WIDE(part, &wide)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        parts->push_back(wide);
    }
    return true;
}

namespace {

// The program's name as its messages begin: the .exe's, without the directory and ".exe".
std::string PROGRAM_NAME() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n < MAX_PATH ? n : 0);
    path = path.substr(path.find_last_of(L"\\/") + 1);
    if (path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".exe") == 0)
        path.resize(path.size() - 4);
    return path.empty() ? std::string("filevet") : NARROW(path);
}

} // namespace

int DOS_OPEN_MEDIA(const char *given) {
    // cmd's "D:\KVA CD\" reaches the program as D:\KVA CD" (a backslash before the closing
    // quote makes it part of the argument): a '"' can be in no name, so the directory meant is
    // the one before it, and the user is told how to write it.
    std::string dir = given;
    while (!dir.empty() && dir.back() == '"')
        dir.pop_back();
    if (dir.size() < strlen(given) && !dir.empty()) {
        if (!IS_SEPARATOR(dir.back()))
            dir += '\\';
        std::string better = dir.size() > 3 ? '"' + dir.substr(0, dir.size() - 1) + '"' : dir;
        DOS_HPRINTF(2,
                    "%s: %s: read as %s (in cmd a \\ before the closing quote keeps the quote: "
                    "write %s)\n",
                    PROGRAM_NAME().c_str(), given, dir.c_str(), better.c_str());
    }
    const char *host_dir = dir.c_str();
    std::wstring path;
    if (host_dir[0] == '\0' || !WIDE(host_dir, &path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(h);
        SetLastError(ERROR_DIRECTORY);
        return -1;
    }
    MEDIA_PATH = FINAL_PATH(h);
    return DOS_HANDLE(h, host_dir, nullptr);
}

int DOS_OPEN_HOST(const char *host_path) {
    std::wstring path;
    if (host_path[0] == '\0' || !WIDE(host_path, &path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    // Without backup semantics a directory does not open (access denied), as DOS had it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const char *last = host_path;
    for (const char *p = host_path; *p != '\0'; p++)
        if (IS_SEPARATOR(*p) || *p == ':')
            last = p + 1;
    return DOS_HANDLE(h, last, nullptr);
}

int DOS_CLOSE_MEDIA(int dir) {
    return DOS_CLOSE(dir);
}

int DOS_OPEN_IN(int dir, const char *name) {
    std::vector<std::wstring> parts;
    HANDLE media = SYSTEM_HANDLE(dir);
    if (media == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!DOS_COMPONENTS(name, &parts))
        return -1;
    // One open of the whole name, each component found by the system ignoring case (the
    // media's own layout: a link to a directory on the way is followed).
    std::wstring relative;
    for (const std::wstring &part : parts)
        relative += (relative.empty() ? L"" : L"\\") + part;
    HANDLE h = OPEN_BELOW(media, relative, GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                          FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    // Only a file on a disk is read: never a device or a pipe.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    std::string last(name);
    size_t cut = last.find_last_of("\\/");
    return DOS_HANDLE(h, last.substr(cut == std::string::npos ? 0 : cut + 1).c_str(), nullptr);
}
