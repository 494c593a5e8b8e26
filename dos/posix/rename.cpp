// A file replaced at one stroke: made under a name nobody else has, written through to the
// disk, then renamed over the old one.
#include "dos.h"
#include "internal.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory's own entries on the disk as well: a new name survives a crash.
void COMMIT_DIR(int dir) {
    int fd = OPEN_AT(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (fsync(fd) != 0) {
            // Some file systems cannot; the rename itself stands.
        }
        close(fd);
    }
}

} // namespace

int DOS_CREATE_NEW(const char *name) {
    PLACE at;
    if (!LOOK_UP(name, &at))
        return -1;
    if (at.exists) {
        // In another case too: that entry is what the name means to every other call.
        LET_GO(&at);
        errno = EEXIST;
        return -1;
    }
    int fd =
        OPEN_AT(at.dir, at.entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    int saved = errno;
    if (fd >= 0) {
        NOTE_CREATED(at);
        SEAM_OPENED(fd, at.entry.c_str());
    }
    LET_GO(&at);
    errno = saved;
    return fd;
}

int DOS_COMMIT(int handle) {
#ifdef F_FULLFSYNC
    // macOS: fsync leaves the data in the drive's cache.
    if (fcntl(handle, F_FULLFSYNC) == 0)
        return 0;
#endif
    if (fsync(handle) == 0)
        return 0;
    // A pipe or a terminal holds nothing to put on a disk.
    return errno == EINVAL ? 0 : -1;
}

int DOS_RENAME(const char *from, const char *to) {
    PLACE source;
    if (!LOOK_UP(from, &source))
        return -1;
    if (!source.exists || S_ISDIR(source.st.st_mode)) {
        errno = source.exists ? EACCES : ENOENT;
        LET_GO(&source);
        return -1;
    }
    // The source's directory is held apart: the look-up of to may close the kept ones.
    int from_dir = HOLD_DIR(&source);
    if (from_dir == -1)
        return -1;
    source.dir = from_dir;
    auto done = [&](int result) {
        int saved = errno;
        if (from_dir != CURRENT_DIR())
            close(from_dir);
        errno = saved;
        return result;
    };
    PLACE target;
    if (!LOOK_UP(to, &target))
        return done(-1);
    // As DOS_CREATE: a read-only file stays, for root too; and a directory is never replaced.
    if (target.exists && (S_ISDIR(target.st.st_mode) ||
                          (S_ISREG(target.st.st_mode) && (target.st.st_mode & S_IWUSR) == 0))) {
        LET_GO(&target);
        errno = EACCES;
        return done(-1);
    }
    if (renameat(from_dir, source.entry.c_str(), target.dir, target.entry.c_str()) != 0) {
        int saved = errno;
        LET_GO(&target);
        errno = saved;
        return done(-1);
    }
    NOTE_REMOVED(source);
    NOTE_CREATED(target);
    COMMIT_DIR(target.dir);
    LET_GO(&target);
    return done(0);
}
