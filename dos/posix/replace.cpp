// Repairs: the place a check looked a file up in, held, and the file put back there whole
// through a temporary file renamed over it, removed again if anything (an interrupt too)
// stops it half-way.
#include "dos.h"
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Where the check looked: dir holds entry, once the directories in make are made in it.
struct HELD {
    int dir = -1; // owned
    std::vector<std::string> make;
    std::string entry;
    bool exists = false; // and st is the entry itself, a link not followed
    struct stat st;
    int error = ENOENT; // why there is no place, when dir is -1
} PLACE_HELD;

// What an interrupt must remove, in fixed storage for the signal handler: the temporary file
// in dir and the directories made for it, each in its parent.
enum { MOST_MADE = 16, NAME_MOST = 256 };
struct PENDING {
    volatile sig_atomic_t armed;
    int dir;
    char temp[NAME_MOST];
    int made;
    int parent[MOST_MADE];
    char name[MOST_MADE][NAME_MOST];
} PENDING_WORK;
char TEMP_NAME[NAME_MOST];
std::vector<int> WAY_DIRS; // the directories below the held one that the work opened
struct sigaction OLD_XFSZ;

const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

void ON_INTERRUPT(int sig) {
    if (PENDING_WORK.armed) {
        unlinkat(PENDING_WORK.dir, PENDING_WORK.temp, 0);
        for (int i = PENDING_WORK.made - 1; i >= 0; i--)
            unlinkat(PENDING_WORK.parent[i], PENDING_WORK.name[i], AT_REMOVEDIR);
        PENDING_WORK.armed = 0;
    }
    // Then ended by the signal itself, as without the handler, once this returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Installed once, where the signal is not ignored (a run under nohup keeps ignoring it).
void CATCH_INTERRUPTS() {
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    for (int sig : INTERRUPTS) {
        struct sigaction old, now = {};
        now.sa_handler = ON_INTERRUPT;
        sigemptyset(&now.sa_mask);
        for (int other : INTERRUPTS)
            sigaddset(&now.sa_mask, other);
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &now, nullptr);
    }
}

// The interrupts held back while what they would remove changes: by this thread's mask, as
// the readers' threads may run (they hold every signal back from the start).
void HOLD_INTERRUPTS(bool hold, sigset_t *old) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : INTERRUPTS)
        sigaddset(&set, sig);
    if (hold)
        pthread_sigmask(SIG_BLOCK, &set, old);
    else
        pthread_sigmask(SIG_SETMASK, old, nullptr);
}

int OPEN_DOT(int dir) {
    return OPEN_AT(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The directory a look-up's place is in, as a descriptor of its own.
int OWN_DIR(const PLACE &at) {
    return at.dir == AT_FDCWD ? OPEN_DOT(AT_FDCWD) : fcntl(at.dir, F_DUPFD_CLOEXEC, 0);
}

// Holds the deepest directory that the first count components lead to from the current
// directory, as DOS_OPEN would follow them; false, with errno, when one of them is there but
// no directory.
bool HOLD_WAY(const std::vector<std::string> &parts, size_t count) {
    for (size_t k = count; k > 0; k--) {
        std::string prefix;
        for (size_t i = 0; i < k; i++)
            prefix += (i ? "\\" : "") + parts[i];
        PLACE at;
        if (!LOOK_UP(prefix.c_str(), &at))
            continue; // a directory before it is missing too
        if (!at.exists) {
            LET_GO(&at);
            continue;
        }
        int fd = OPEN_AT(at.dir, at.entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int saved = errno;
        LET_GO(&at);
        if (fd < 0) {
            errno = saved;
            return false;
        }
        PLACE_HELD.dir = fd;
        PLACE_HELD.make.assign(parts.begin() + static_cast<long>(k),
                               parts.begin() + static_cast<long>(count));
        return true;
    }
    PLACE_HELD.dir = OPEN_DOT(CURRENT_DIR());
    PLACE_HELD.make.assign(parts.begin(), parts.begin() + static_cast<long>(count));
    return PLACE_HELD.dir >= 0;
}

// Puts the pending work's directories and file back as they were.
void UNDO(int temp) {
    sigset_t old;
    HOLD_INTERRUPTS(true, &old);
    if (temp >= 0) {
        DOS_CLOSE(temp);
        unlinkat(PENDING_WORK.dir, PENDING_WORK.temp, 0);
    }
    for (int i = PENDING_WORK.made - 1; i >= 0; i--)
        unlinkat(PENDING_WORK.parent[i], PENDING_WORK.name[i], AT_REMOVEDIR);
    PENDING_WORK.armed = 0;
    HOLD_INTERRUPTS(false, &old);
}

// What the work kept open closed, and the file-size limit's signal as it was.
void END_WORK() {
    for (int fd : WAY_DIRS)
        close(fd);
    WAY_DIRS.clear();
    PENDING_WORK.made = 0;
    PENDING_WORK.dir = -1;
    sigaction(SIGXFSZ, &OLD_XFSZ, nullptr);
}

int FAIL(int temp) {
    int saved = errno;
    UNDO(temp);
    END_WORK();
    errno = saved;
    return -1;
}

// A directory's entries on the disk as well: a new name survives a crash.
void COMMIT_DIR(int dir) {
    if (fsync(dir) != 0) {
        // Some file systems cannot; the rename itself stands.
    }
}

} // namespace

int DOS_OPEN_HELD(const char *name, int mode) {
    DOS_RELEASE_HELD();
    std::vector<std::string> parts;
    if (!NAME_PARTS(name, &parts)) {
        errno = ENOENT;
        return -1;
    }
    PLACE at;
    if (!LOOK_UP(name, &at)) {
        int saved = errno;
        // Missing directories on the way: the deepest one there is held, for the repair.
        if (saved == ENOENT && parts.size() > 1) {
            if (HOLD_WAY(parts, parts.size() - 1))
                PLACE_HELD.entry = parts.back();
            else
                PLACE_HELD.error = errno;
        }
        errno = saved;
        return -1;
    }
    PLACE_HELD.dir = OWN_DIR(at);
    PLACE_HELD.entry = at.entry;
    PLACE_HELD.exists = at.exists;
    PLACE_HELD.st = at.st;
    if (PLACE_HELD.dir < 0) {
        PLACE_HELD.error = errno;
        LET_GO(&at);
        return -1;
    }
    // The file opened as DOS_OPEN opens it, in the directory now held.
    return OPEN_AND_LET_GO(&at, mode);
}

void DOS_RELEASE_HELD() {
    if (PLACE_HELD.dir >= 0)
        close(PLACE_HELD.dir);
    PLACE_HELD = HELD();
}

int DOS_REPLACE_BEGIN(int source) {
    if (PLACE_HELD.dir < 0) {
        errno = PLACE_HELD.error;
        return -1;
    }
    // The entry as it is now, not as the check saw it.
    const char *entry = PLACE_HELD.entry.c_str();
    PLACE_HELD.exists = PLACE_HELD.make.empty() &&
                        fstatat(PLACE_HELD.dir, entry, &PLACE_HELD.st, AT_SYMLINK_NOFOLLOW) == 0;
    if (PLACE_HELD.exists && S_ISLNK(PLACE_HELD.st.st_mode))
        return DOS_R_LINK;
    if (PLACE_HELD.exists && !S_ISREG(PLACE_HELD.st.st_mode))
        return DOS_R_SPECIAL;
    struct stat from;
    if (fstat(source, &from) != 0)
        return -1;
    if (PLACE_HELD.exists && from.st_dev == PLACE_HELD.st.st_dev &&
        from.st_ino == PLACE_HELD.st.st_ino)
        return DOS_R_SAME;
    if (PLACE_HELD.make.size() > MOST_MADE || PLACE_HELD.entry.size() >= NAME_MOST) {
        errno = ENAMETOOLONG;
        return -1;
    }
    CATCH_INTERRUPTS();
    // A write past the file-size limit fails as on a full disk, and the work is undone.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &OLD_XFSZ);
    PENDING_WORK.made = 0;
    PENDING_WORK.dir = PLACE_HELD.dir;
    for (const std::string &name : PLACE_HELD.make) {
        if (name.size() >= NAME_MOST) {
            errno = ENAMETOOLONG;
            return FAIL(-1);
        }
        sigset_t old;
        HOLD_INTERRUPTS(true, &old);
        int made = mkdirat(PENDING_WORK.dir, name.c_str(), 0777);
        int saved = errno;
        if (made == 0) {
            int i = PENDING_WORK.made++;
            PENDING_WORK.parent[i] = PENDING_WORK.dir;
            snprintf(PENDING_WORK.name[i], NAME_MOST, "%s", name.c_str());
            PENDING_WORK.armed = 1;
        }
        HOLD_INTERRUPTS(false, &old);
        if (made != 0 && saved != EEXIST) {
            errno = saved;
            return FAIL(-1);
        }
        // Made here a moment ago, or by someone else meanwhile: entered only if no link.
        int next = OPEN_AT(PENDING_WORK.dir, name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return FAIL(-1);
        WAY_DIRS.push_back(next);
        PENDING_WORK.dir = next;
    }
    for (int n = 0; n < 100; n++) {
        snprintf(TEMP_NAME, sizeof TEMP_NAME, "FILEVET.$%02d", n);
        sigset_t old;
        HOLD_INTERRUPTS(true, &old);
        int fd = OPEN_AT(PENDING_WORK.dir, TEMP_NAME,
                         O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        int saved = errno;
        if (fd >= 0) {
            memcpy(PENDING_WORK.temp, TEMP_NAME, sizeof TEMP_NAME);
            PENDING_WORK.armed = 1;
        }
        HOLD_INTERRUPTS(false, &old);
        if (fd >= 0) {
#ifdef DOS_TEST_SEAM
            SEAM_OPENED(fd, TEMP_NAME);
#endif
            return fd;
        }
        if (saved != EEXIST) {
            errno = saved;
            return FAIL(-1);
        }
    }
    errno = EEXIST;
    return FAIL(-1);
}

const char *DOS_REPLACE_NAME() {
    return TEMP_NAME;
}

int DOS_REPLACE_COMMIT(int temp) {
#ifdef DOS_TEST_SEAM
    // "interrupt:NAME": Ctrl-C as the file is about to be put in place.
    if (SEAM_REFUSE("interrupt", TEMP_NAME))
        raise(SIGINT);
#endif
    // The old file's permissions, read-only included; a new file has the usual ones.
    if (PLACE_HELD.exists && fchmod(temp, PLACE_HELD.st.st_mode & 07777) != 0)
        return FAIL(temp);
    if (DOS_COMMIT(temp) != 0)
        return FAIL(temp);
    sigset_t old;
    HOLD_INTERRUPTS(true, &old);
    int renamed = renameat(PENDING_WORK.dir, TEMP_NAME, PENDING_WORK.dir, PLACE_HELD.entry.c_str());
    int saved = errno;
    if (renamed == 0)
        PENDING_WORK.armed = 0;
    HOLD_INTERRUPTS(false, &old);
    if (renamed != 0) {
        errno = saved;
        return FAIL(temp);
    }
    DOS_CLOSE(temp);
    COMMIT_DIR(PENDING_WORK.dir);
    for (int i = PENDING_WORK.made - 1; i >= 0; i--)
        COMMIT_DIR(PENDING_WORK.parent[i]);
    // Later look-ups see what was made at once.
    PLACE note;
    note.dir = PENDING_WORK.dir;
    note.entry = PLACE_HELD.entry;
    NOTE_CREATED(note);
    for (int i = 0; i < PENDING_WORK.made; i++) {
        note.dir = PENDING_WORK.parent[i];
        note.entry = PENDING_WORK.name[i];
        NOTE_CREATED(note);
    }
    END_WORK();
    return 0;
}

void DOS_REPLACE_ABANDON(int temp) {
    FAIL(temp);
}
