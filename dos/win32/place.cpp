// Entries of a held directory named and renamed relative to its handle, whatever the
// directory is called now: what repairs and new files both put in place through.
#include "internal.h"

std::wstring SPELLING(HANDLE h, const std::wstring &asked) {
    alignas(8) static char buffer[sizeof(FILE_NAME_INFO) + 65536];
    auto *info = reinterpret_cast<FILE_NAME_INFO *>(buffer);
    if (!GetFileInformationByHandleEx(h, FileNameInfo, info, sizeof buffer - sizeof(wchar_t)))
        return asked;
    std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    size_t cut = name.find_last_of(L"\\/");
    name = name.substr(cut == std::wstring::npos ? 0 : cut + 1);
    return name.size() == asked.size() ? name : asked;
}

bool RENAME_AT(HANDLE temp, HANDLE dir, const std::wstring &entry, ULONG flags, bool ex) {
    struct RENAME {
        ULONG flags; // ReplaceIfExists, a BOOLEAN, in the first byte, where Ex has its flags
        HANDLE root;
        ULONG length;
        WCHAR name[1];
    };
    std::vector<char> buffer(sizeof(RENAME) + entry.size() * sizeof(wchar_t));
    auto *info = reinterpret_cast<RENAME *>(buffer.data());
    info->flags = flags;
    info->root = dir;
    info->length = static_cast<ULONG>(entry.size() * sizeof(wchar_t));
    entry.copy(info->name, entry.size());
    IO_STATUS_BLOCK io;
    // FileRenameInformationEx, FileRenameInformation.
    const auto kind = static_cast<FILE_INFORMATION_CLASS>(ex ? 65 : 10);
    NTSTATUS status =
        NtSetInformationFile(temp, &io, info, static_cast<ULONG>(buffer.size()), kind);
    if (status < 0) {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    return true;
}
