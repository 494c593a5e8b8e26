// A file replaced at one stroke: made under a name nobody else has, written through to the
// disk, then renamed over the old one.
#include "dos.h"
#include "internal.h"

int DOS_CREATE_NEW(const char *name) {
    std::wstring full;
    if (!SYSTEM_PATH(name, &full))
        return -1;
    // Made here, or ERROR_FILE_EXISTS. The layer's own create then gives it its DOS handle;
    // meanwhile this handle, which shares no deletion, keeps anyone from putting another file
    // at the name.
    HANDLE made =
        CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE)
        return -1;
    int handle = DOS_CREATE(name);
    DWORD error = GetLastError();
    CloseHandle(made);
    SetLastError(error);
    return handle;
}

int DOS_COMMIT(int handle) {
    HANDLE h = SYSTEM_HANDLE(handle);
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // A pipe or a console holds nothing to put on a disk.
    if (GetFileType(h) != FILE_TYPE_DISK)
        return 0;
    return FlushFileBuffers(h) ? 0 : -1;
}

int DOS_RENAME(const char *from, const char *to) {
    std::wstring source, target;
    if (!SYSTEM_PATH(from, &source) || !SYSTEM_PATH(to, &target))
        return -1;
    DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return -1;
    // A directory is neither renamed nor replaced, and a read-only file is not replaced: the
    // attribute, whoever runs the program (wine would replace one).
    DWORD present = GetFileAttributesW(target.c_str());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (present != INVALID_FILE_ATTRIBUTES &&
         (present & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // Written through: the new name is on the disk when this returns.
    if (!MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return -1;
    return 0;
}
