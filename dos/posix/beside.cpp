// New files put in place whole: written to a temporary file beside the file a name leads to
// (through its symbolic links), then renamed over it, the file replaced kept as a backup.
#include "dos.h"
#include "internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file to be replaced: entry of dir (owned), a regular file when it exists.
struct TARGET {
    int dir = -1;
    bool owned = false; // dir is the current directory's, or the layer's own to close
    std::string entry;
    bool exists = false;
    struct stat st;
} NEW;

enum { MOST_LINKS = 40 };

// Follows NEW's entry while it is a symbolic link, each relative to the directory that holds
// it: false, with errno, when a link leads nowhere (ENOENT) or cannot be followed.
bool FOLLOW_LINKS() {
    for (int hops = 0; NEW.exists && S_ISLNK(NEW.st.st_mode); hops++) {
        char text[4096];
        ssize_t n =
            hops < MOST_LINKS ? readlinkat(NEW.dir, NEW.entry.c_str(), text, sizeof text) : -1;
        if (hops >= MOST_LINKS)
            errno = ELOOP;
        if (n < 0 || n >= static_cast<ssize_t>(sizeof text))
            return false;
        std::string to(text, static_cast<size_t>(n));
        size_t cut = to.rfind('/');
        if (cut != std::string::npos) {
            std::string way = cut == 0 ? "/" : to.substr(0, cut);
            int next = OPEN_AT(NEW.dir, way.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next < 0)
                return false;
            if (NEW.owned)
                close(NEW.dir);
            NEW.dir = next;
            NEW.owned = true;
            to = to.substr(cut + 1);
        }
        NEW.entry = to;
        NEW.exists = !to.empty() && fstatat(NEW.dir, to.c_str(), &NEW.st, AT_SYMLINK_NOFOLLOW) == 0;
        if (to.empty() || (!NEW.exists && errno != ENOENT))
            return false;
        if (!NEW.exists)
            errno = ENOENT; // a link to nothing
        if (!NEW.exists)
            return false;
    }
    return true;
}

void END_NEW() {
    if (NEW.owned)
        close(NEW.dir);
    NEW = TARGET();
    PENDING_WORK.dir = -1;
}

// The temporary files removed (the new one closed after), the target as it was.
int FAIL_NEW(int temp, int backup) {
    int saved = errno;
    sigset_t old;
    HOLD_INTERRUPTS(true, &old);
    if (PENDING_WORK.temp[0] != '\0')
        unlinkat(NEW.dir, PENDING_WORK.temp, 0);
    if (PENDING_WORK.extra[0] != '\0')
        unlinkat(NEW.dir, PENDING_WORK.extra, 0);
    PENDING_WORK.temp[0] = PENDING_WORK.extra[0] = '\0';
    PENDING_WORK.armed = 0;
    HOLD_INTERRUPTS(false, &old);
    if (backup >= 0) {
        SEAM_CLOSED(backup);
        close(backup);
    }
    if (temp >= 0)
        DOS_CLOSE(temp);
    END_NEW();
    errno = saved;
    return -1;
}

// The file replaced, still the one looked up, copied to a temporary file of its own and
// renamed to backup: false, with errno, when it could not be.
bool KEEP_BACKUP(const char *backup, int *copy) {
    int old = OPEN_AT(NEW.dir, NEW.entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (old < 0)
        return false;
    bool same = fstat(old, &st) == 0 && st.st_dev == NEW.st.st_dev && st.st_ino == NEW.st.st_ino;
    *copy = same ? NEW_TEMPORARY(NEW.dir, PENDING_WORK.extra) : -1;
    if (!same)
        errno = EAGAIN; // replaced by someone else meanwhile
    bool good = *copy >= 0;
    static char block[1 << 16];
    while (good) {
        ssize_t n = read(old, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            good = n == 0;
            break;
        }
        for (ssize_t done = 0; good && done < n;) {
            ssize_t w = write(*copy, block + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w == 0)
                errno = ENOSPC;
            good = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    int saved = errno;
    close(old);
    errno = saved;
    if (!good || fchmod(*copy, NEW.st.st_mode & 0777) != 0 || fsync(*copy) != 0)
        return false;
    sigset_t held;
    HOLD_INTERRUPTS(true, &held);
    bool renamed = renameat(NEW.dir, PENDING_WORK.extra, NEW.dir, backup) == 0;
    saved = errno;
    if (renamed)
        PENDING_WORK.extra[0] = '\0';
    HOLD_INTERRUPTS(false, &held);
    SEAM_CLOSED(*copy);
    close(*copy);
    *copy = -1;
    errno = saved;
    return renamed;
}

} // namespace

int DOS_NEW_BEGIN(const char *name) {
    END_NEW();
    PLACE at;
    if (!LOOK_UP(name, &at))
        return -1;
    // The current directory as it is held already: no descriptor more than a write in place.
    NEW.dir = HOLD_DIR(&at);
    NEW.owned = NEW.dir >= 0 && NEW.dir != CURRENT_DIR();
    NEW.entry = at.entry;
    NEW.exists = at.exists;
    NEW.st = at.st;
    int saved = errno;
    LET_GO(&at);
    if (NEW.dir < 0 && NEW.dir != AT_FDCWD) {
        errno = saved;
        return -1;
    }
    if (!FOLLOW_LINKS()) {
        saved = errno;
        END_NEW();
        errno = saved;
        return saved == ENOENT ? DOS_R_SPECIAL : -1;
    }
    if (NEW.exists && !S_ISREG(NEW.st.st_mode)) {
        END_NEW();
        return DOS_R_SPECIAL;
    }
    // Read-only, as DOS_CREATE finds it (for root too): not to be replaced.
    if (NEW.exists && (NEW.st.st_mode & S_IWUSR) == 0) {
        END_NEW();
        errno = EACCES;
        return -1;
    }
    PENDING_WORK.dir = NEW.dir;
    PENDING_WORK.made = 0;
    PENDING_WORK.extra[0] = '\0';
    int fd = NEW_TEMPORARY(NEW.dir, PENDING_WORK.temp);
    if (fd < 0)
        return FAIL_NEW(-1, -1);
    return fd;
}

const char *DOS_NEW_NAME() {
    return PENDING_WORK.temp[0] != '\0' ? PENDING_WORK.temp : "FILEVET.$00";
}

int DOS_NEW_COMMIT(int temp, const char *backup, bool *kept) {
    *kept = false;
    if (NEW.exists && fchmod(temp, NEW.st.st_mode & 0777) != 0)
        return FAIL_NEW(temp, -1);
    if (DOS_COMMIT(temp) != 0)
        return FAIL_NEW(temp, -1);
    int copy = -1;
    if (NEW.exists && backup != nullptr) {
        if (!KEEP_BACKUP(backup, &copy))
            return FAIL_NEW(temp, copy);
        *kept = true;
    }
    sigset_t old;
    HOLD_INTERRUPTS(true, &old);
    int renamed = renameat(NEW.dir, PENDING_WORK.temp, NEW.dir, NEW.entry.c_str());
    int saved = errno;
    if (renamed == 0) {
        PENDING_WORK.temp[0] = '\0';
        PENDING_WORK.armed = 0;
    }
    HOLD_INTERRUPTS(false, &old);
    if (renamed != 0) {
        errno = saved;
        return FAIL_NEW(temp, -1);
    }
    // Unlocked only once in place: no sweep can take it for a stale one before.
    DOS_CLOSE(temp);
    if (fsync(NEW.dir) != 0) {
        // Some file systems cannot; the rename itself stands.
    }
    END_NEW();
    return 0;
}

void DOS_NEW_ABANDON(int temp) {
    FAIL_NEW(temp, -1);
}
