// kva_reasons: the reasons the Windows layer gives, one a line, each beside the words the
// POSIX hosts use for the same failure ("No such file or directory<TAB>File not found"), for
// the end-to-end tables that run the Windows programs under wine and expect the POSIX words.
#include "dos.h"

#include <cstdio>
#include <windows.h>

int main() {
    const struct {
        const char *posix;
        DWORD codes[7];
    } reasons[] = {
        {"No such file or directory",
         {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_NO_MORE_FILES, ERROR_INVALID_NAME,
          ERROR_BAD_PATHNAME, ERROR_FILENAME_EXCED_RANGE, ERROR_CANT_RESOLVE_FILENAME}},
        {"Not a directory", {ERROR_DIRECTORY}},
        {"Too many open files", {ERROR_TOO_MANY_OPEN_FILES}},
        {"Permission denied",
         {ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION, ERROR_SHARING_VIOLATION,
          ERROR_CURRENT_DIRECTORY}},
        {"Read-only file system", {ERROR_WRITE_PROTECT}},
        {"Directory not empty", {ERROR_DIR_NOT_EMPTY}},
        {"File exists", {ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS}},
        {"No space left on device", {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}},
        {"Broken pipe", {ERROR_BROKEN_PIPE, ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED}},
        {"Bad file descriptor", {ERROR_INVALID_HANDLE}},
        {"Operation not supported", {ERROR_NOT_SUPPORTED}},
        {"Input/output error", {ERROR_READ_FAULT, ERROR_WRITE_FAULT, ERROR_CRC}},
    };
    for (const auto &reason : reasons)
        for (DWORD code : reason.codes)
            if (code != 0) {
                SetLastError(code);
                printf("%s\t%s\n", reason.posix, DOS_ERROR_TEXT());
            }
    return 0;
}
