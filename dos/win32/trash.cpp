// The Recycle Bin on Windows: an entry of the current directory handed to the shell, which
// moves it into the Recycle Bin of its own volume, from where Explorer restores it. Whatever
// the shell would destroy rather than recycle (a volume without a Recycle Bin, an entry too
// large for it) stays where it is.
//
// The shell's IFileOperation tells, before each deletion, whether it will recycle: one that
// will not is refused there. Where it is missing (wine has no working one), SHFileOperationW
// recycles with FOF_ALLOWUNDO but destroys, silently, what it cannot recycle; so a second
// name of every file of the entry is made beside it first (a hard link, in a directory of its
// own for a directory), and a file that has lost its other name was destroyed: the second
// names are then put back in the entry's place.
#include "dos.h"
#include "internal.h"

#include <cstring>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <string>
#include <vector>

namespace {

// Refuses every deletion that will not recycle, before it happens, and keeps what became of
// the entry. Lives on the stack for one operation.
class ONLY_RECYCLE : public IFileOperationProgressSink {
  public:
    bool refused = false;  // the shell would have destroyed it
    bool recycled = false; // the shell says it is in the Recycle Bin
    bool told = false;     // the shell said what became of it
    HRESULT outcome = S_OK;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileOperationProgressSink)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem *) override {
        if ((flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) != 0)
            return S_OK;
        refused = true;
        return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem *, HRESULT result,
                                             IShellItem *in_bin) override {
        told = true;
        outcome = result;
        recycled = SUCCEEDED(result) && in_bin != nullptr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem *, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem *, LPCWSTR, HRESULT,
                                             IShellItem *) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem *, IShellItem *, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem *, IShellItem *, LPCWSTR, HRESULT,
                                           IShellItem *) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem *, IShellItem *, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem *, IShellItem *, LPCWSTR, HRESULT,
                                           IShellItem *) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem *, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem *, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                          IShellItem *) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }
};

const char NO_BIN[] = "no Recycle Bin takes it on its drive: it stays";

// The last error for a failed HRESULT: its own code when it carries one.
void SET_ERROR(HRESULT hr) {
    SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_GEN_FAILURE);
}

// The entry moved by IFileOperation: 1 done, 0 refused or failed (the last error says why),
// -1 when the system has no IFileOperation that works.
int BY_FILE_OPERATION(const std::wstring &path) {
    IFileOperation *op = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                  reinterpret_cast<void **>(&op));
    if (FAILED(hr))
        return -1;
    IShellItem *item = nullptr;
    ONLY_RECYCLE sink;
    DWORD cookie = 0;
    bool advised = false;
    hr = op->SetOperationFlags(FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE | FOF_NOCONFIRMATION |
                               FOF_SILENT | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR | FOFX_EARLYFAILURE);
    if (SUCCEEDED(hr))
        hr = SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem,
                                         reinterpret_cast<void **>(&item));
    if (SUCCEEDED(hr)) {
        hr = op->Advise(&sink, &cookie);
        advised = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr))
        hr = op->DeleteItem(item, nullptr);
    if (SUCCEEDED(hr))
        hr = op->PerformOperations();
    if (advised)
        op->Unadvise(cookie);
    if (item != nullptr)
        item->Release();
    op->Release();
    if (hr == E_NOTIMPL)
        return -1;
    if (sink.refused) {
        SetLastError(ERROR_CANCELLED);
        return 0;
    }
    if (FAILED(hr) || FAILED(sink.outcome)) {
        SET_ERROR(FAILED(hr) ? hr : sink.outcome);
        return 0;
    }
    if (!sink.told) {
        // Asked to recycle only, and silent about it: gone is done.
        SetLastError(ERROR_ACCESS_DENIED);
        return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? 1 : 0;
    }
    return sink.recycled ? 1 : 0;
}

// The second names of what the fallback hands over: each file of the entry linked under keep
// (the entry's own directories made again there, empty), so that a file the shell destroys
// instead of recycling still has a name. False, having undone what it made, when something
// cannot be linked (a link inside, a file system without hard links).
struct KEPT {
    std::vector<std::wstring> files, dirs; // the second names, dirs outermost first
};

bool KEEP(const std::wstring &from, const std::wstring &keep, bool directory, KEPT *kept) {
    if (!directory) {
        if (!CreateHardLinkW(keep.c_str(), from.c_str(), nullptr))
            return false;
        kept->files.push_back(keep);
        return true;
    }
    if (!CreateDirectoryW(keep.c_str(), nullptr))
        return false;
    kept->dirs.push_back(keep);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((from + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool all = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (IS_LINK(found.dwFileAttributes, found.dwReserved0)) {
            all = false; // a second name of a link would be of what it leads to
            SetLastError(ERROR_NOT_SUPPORTED);
            break;
        }
        all = KEEP(from + L"\\" + name, keep + L"\\" + name,
                   (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, kept);
    } while (all && FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    SetLastError(error);
    return all || error == ERROR_NO_MORE_FILES;
}

// A second name removed. The read-only attribute is the file's, whatever its name: it is
// cleared for the removal and given back, through a handle, to the file in the Recycle Bin.
void DROP_NAME(const std::wstring &file) {
    if (DeleteFileW(file.c_str()) || GetLastError() != ERROR_ACCESS_DENIED)
        return;
    HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    FILE_BASIC_INFO basic;
    if (h == INVALID_HANDLE_VALUE)
        return;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO writable = basic;
        writable.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (writable.FileAttributes == 0)
            writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable)) {
            DeleteFileW(file.c_str());
            SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
    }
    CloseHandle(h);
}

// The second names removed: the entry they named is in the Recycle Bin.
void DROP_KEPT(const KEPT &kept) {
    for (const std::wstring &f : kept.files)
        DROP_NAME(f);
    for (auto d = kept.dirs.rbegin(); d != kept.dirs.rend(); ++d)
        RemoveDirectoryW(d->c_str());
}

// Whether a file has a name other than this one (in the Recycle Bin, after the move).
bool NAMED_ELSEWHERE(const std::wstring &file) {
    HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    bool other = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
                 info.nNumberOfLinks >= 2;
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return other;
}

// The entry moved by SHFileOperationW, guarded by second names: 1 done, 0 refused or failed
// (the last error says why; what the shell destroyed is put back from its second names).
int BY_SHELL(const std::wstring &path, const std::wstring &keep, bool directory) {
    KEPT kept;
    if (!KEEP(path, keep, directory, &kept)) {
        DWORD error = GetLastError();
        DROP_KEPT(kept);
        SetLastError(error);
        return 0;
    }
    std::wstring from = path;
    from.push_back(L'\0'); // a list of names, ended by an empty one
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags =
        FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
    int result = SHFileOperationW(&op);
    bool gone = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
    bool destroyed = false;
    for (const std::wstring &f : kept.files)
        destroyed = destroyed || !NAMED_ELSEWHERE(f);
    // An entry without files (an empty directory) tells nothing of where it went: what the
    // shell did is taken, as nothing of it can be lost.
    if (!gone || !destroyed) {
        DROP_KEPT(kept);
        if (gone)
            return 1;
        // The shell's own codes are no system errors: refused, as far as a message can tell.
        SetLastError(ERROR_ACCESS_DENIED);
        (void)result;
        return 0;
    }
    // Destroyed, not recycled: the second names take the entry's place again. What the shell
    // did recycle of it stays in the Recycle Bin as well.
    if (!MoveFileExW(keep.c_str(), path.c_str(), 0))
        return 0;
    SetLastError(ERROR_CANCELLED);
    return 0;
}

#ifdef DOS_TEST_SEAM
// "interrupt:NAME": Ctrl-C pressed as the move begins, on the system's thread as it would be:
// the console's handler has it before the move goes on, and waits for the move to be over.
DWORD WINAPI PRESS_DURING(void *) {
    PRESS_CTRL_C();
    return 0;
}
#endif

} // namespace

int DOS_TRASH(const char *name) {
    ENTRY_INFO info;
    if (strchr(name, '\\') != nullptr || strchr(name, '/') != nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    HANDLE h = OPEN_ENTRY(name, 0, &info);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    // The entry by its name on disk, which the Recycle Bin keeps to restore it by.
    std::wstring entry;
    alignas(8) char buffer[sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t)];
    auto *named = reinterpret_cast<FILE_NAME_INFO *>(buffer);
    if (GetFileInformationByHandleEx(h, FileNameInfo, named, sizeof buffer)) {
        entry.assign(named->FileName, named->FileNameLength / sizeof(wchar_t));
        size_t cut = entry.find_last_of(L'\\');
        if (cut != std::wstring::npos)
            entry.erase(0, cut + 1);
    }
    CloseHandle(h);
    if (entry.empty() && !WIDE(name, &entry))
        return -1;
    if (SEAM_REFUSE("trash", name)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    std::wstring dir = CURRENT_PATH();
    // The shell takes a path as users write one.
    if (dir.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        dir = L"\\\\" + dir.substr(8);
    else if (dir.compare(0, 4, L"\\\\?\\") == 0)
        dir = dir.substr(4);
    if (!dir.empty() && dir.back() == L'\\')
        dir.pop_back();
    std::wstring path = dir + L"\\" + entry;

    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Ctrl-C, Ctrl-Break or the console closed during the move waits until it is over and
    // what it made is put right, then ends the program as ever.
    HOLD_INTERRUPTS(true);
#ifdef DOS_TEST_SEAM
    if (SEAM_REFUSE("interrupt", name) &&
        CreateThread(nullptr, 0, PRESS_DURING, nullptr, 0, nullptr) != nullptr)
        while (!INTERRUPT_CAME())
            Sleep(1);
#endif
    int done = BY_FILE_OPERATION(path);
    if (done < 0) {
        std::wstring keep;
        for (int n = 1; n < 100 && keep.empty(); n++) {
            std::wstring k = dir + L"\\~" + entry + L".kept" + std::to_wstring(n);
            if (GetFileAttributesW(k.c_str()) == INVALID_FILE_ATTRIBUTES)
                keep = k;
        }
        bool directory = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !info.link;
        if (keep.empty()) {
            SetLastError(ERROR_FILE_EXISTS);
            done = 0;
        } else if (info.link) {
            SetLastError(ERROR_NOT_SUPPORTED); // no second name can be made of a link itself
            done = 0;
        } else {
            done = BY_SHELL(path, keep, directory);
        }
    }
    DWORD error = GetLastError();
    HOLD_INTERRUPTS(false);
    if (SUCCEEDED(com))
        CoUninitialize();
    if (done == 1)
        return 0;
    if (error == ERROR_CANCELLED)
        FAIL_BECAUSE(NO_BIN);
    else
        SetLastError(error);
    return -1;
}
