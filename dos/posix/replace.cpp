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
#include <sys/file.h>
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
    bool linked = false;  // reached through a link in a directory others may write
    int error = ENOENT;   // why there is no place, when dir is -1
    mode_t copy_mode = 0; // the copy's permissions, for a file that was missing
} PLACE_HELD;

char TEMP_NAME[NAME_MOST];
std::vector<int> WAY_DIRS; // the directories below the held one that the work opened
struct sigaction OLD_XFSZ;

int OPEN_DOT(int dir) {
    return OPEN_AT(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The directory a look-up's place is in, as a descriptor of its own.
int OWN_DIR(const PLACE &at) {
    return at.dir == AT_FDCWD ? OPEN_DOT(AT_FDCWD) : fcntl(at.dir, F_DUPFD_CLOEXEC, 0);
}

// Puts the pending work's directories and file back as they were.
void UNDO(int temp) {
    sigset_t old;
    HOLD_INTERRUPTS(true, &old);
    if (temp >= 0) {
        // Removed while still open, so locked: a run sweeping stale temporary files beside
        // it cannot take the name in between.
        unlinkat(PENDING_WORK.dir, PENDING_WORK.temp, 0);
        DOS_CLOSE(temp);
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
    PENDING_WORK.temp[0] = '\0';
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

// The directories whose new entries are to go to the disk: each is flushed once for a batch
// of repairs, not once a file (a repaired file's own data is on the disk before its rename,
// so until then a crash leaves the old file at the name or the new one, whole).
enum { BATCH = 64 };
struct TO_FLUSH {
    int fd;
    dev_t dev;
    ino_t ino;
};
std::vector<TO_FLUSH> DIRS_TO_FLUSH;
int BATCHED = 0; // files renamed since the last flush

void FLUSH_DIRS() {
    for (const TO_FLUSH &d : DIRS_TO_FLUSH) {
        if (fsync(d.fd) != 0) {
            // Some file systems cannot; the renames themselves stand.
        }
        close(d.fd);
    }
    DIRS_TO_FLUSH.clear();
    BATCHED = 0;
}

// A directory's new entries on the disk as well, with the batch: a new name survives a crash.
void COMMIT_DIR(int dir) {
    struct stat st;
    if (fstat(dir, &st) != 0)
        return;
    for (const TO_FLUSH &d : DIRS_TO_FLUSH)
        if (d.dev == st.st_dev && d.ino == st.st_ino)
            return;
    int fd = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        DIRS_TO_FLUSH.push_back({fd, st.st_dev, st.st_ino});
    } else if (fsync(dir) != 0) {
        // No descriptor to keep it by, so flushed now; some file systems cannot.
    }
}

// The old file's owner and group where this user may give them (root may), then its
// permissions, read-only included; the set-ID bits only with both owner and group the old
// file's. A new file is this user's, with the copy's permissions less the set-ID bits and
// the umask's.
bool GIVE_OWNER_AND_MODE(int temp) {
    struct stat now;
    if (fstat(temp, &now) != 0)
        return false;
    mode_t mode;
    if (PLACE_HELD.exists) {
        const struct stat &old = PLACE_HELD.st;
        if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
            fchown(temp, old.st_uid, old.st_gid) != 0 && errno == EPERM) {
            // Not this user's to give: the owner stays this user, the group the directory's.
            if (now.st_gid != old.st_gid && fchown(temp, static_cast<uid_t>(-1), old.st_gid) != 0) {
                // The group is not this user's either.
            }
        }
        if (fstat(temp, &now) != 0)
            return false;
        mode = old.st_mode & 07777;
        if (now.st_uid != old.st_uid || now.st_gid != old.st_gid)
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = PLACE_HELD.copy_mode & ~static_cast<mode_t>(S_ISUID | S_ISGID) & ~mask;
    }
    return fchmod(temp, mode) == 0;
}

// A file put in place with a batch: written to a file of no name in the held directory (an
// interrupt, even kill -9, leaves nothing of it), its write-back started, kept open until the
// batch is committed. Where the system makes no such file, or directories are to be made for
// it, the file is put in place at once, through a named temporary file.
struct QUEUED {
    int fd;
    int dir; // owned
    std::string entry;
};
std::vector<QUEUED> QUEUE;
std::vector<int> FAILED; // the last commit's: errno per file, 0 when put in place
std::string FAILED_TEXT;
struct {
    bool on;
    int fd;
} UNNAMED;

// The temporary file as one of no name, where the system can make one.
bool UNNAMED_TEMP() {
    UNNAMED.on = false;
#ifdef O_TMPFILE
    if (!PLACE_HELD.make.empty())
        return false;
    // Named at the commit through /proc (a link from the descriptor itself needs a privilege).
    static const bool proc = access("/proc/self/fd", F_OK) == 0;
    if (!proc)
        return false;
    // Where its name will be made, ours that killed runs left go first; locked, the name it
    // is given at the commit is never taken for one of those.
    SWEEP_STALE(PLACE_HELD.dir);
    int fd = OPEN_AT(PLACE_HELD.dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false; // the file system has none: a named one
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // No locks here: no sweep takes it either.
    }
    // Named in messages as the file it becomes at the commit.
    snprintf(TEMP_NAME, sizeof TEMP_NAME, "FILEVET.$%02d", 0);
    PENDING_WORK.temp[0] = '\0';
    UNNAMED = {true, fd};
#ifdef DOS_TEST_SEAM
    SEAM_OPENED(fd, TEMP_NAME);
#endif
    return true;
#else
    return false;
#endif
}

// A queued file given a name beside its target, then renamed over it; errno's value, or 0.
int PUT_IN_PLACE(const QUEUED &q) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", q.fd);
    for (int n = 0; n < 100; n++) {
        char name[NAME_MOST];
        snprintf(name, sizeof name, "FILEVET.$%02d", n);
        sigset_t old;
        HOLD_INTERRUPTS(true, &old);
        int linked = linkat(AT_FDCWD, proc, q.dir, name, AT_SYMLINK_FOLLOW);
        int saved = errno;
        if (linked == 0) {
            PENDING_WORK.dir = q.dir;
            memcpy(PENDING_WORK.temp, name, sizeof name);
            PENDING_WORK.made = 0;
            PENDING_WORK.armed = 1;
        }
        HOLD_INTERRUPTS(false, &old);
        if (linked != 0 && saved == EEXIST)
            continue;
        if (linked != 0)
            return saved;
        HOLD_INTERRUPTS(true, &old);
        int renamed = renameat(q.dir, name, q.dir, q.entry.c_str());
        saved = errno;
        if (renamed != 0)
            unlinkat(q.dir, name, 0);
        PENDING_WORK.armed = 0;
        PENDING_WORK.temp[0] = '\0';
        PENDING_WORK.dir = -1;
        HOLD_INTERRUPTS(false, &old);
        if (renamed != 0)
            return saved;
        PLACE note;
        note.dir = q.dir;
        note.entry = q.entry;
        NOTE_CREATED(note);
        return 0;
    }
    return EEXIST;
}

} // namespace

int DOS_OPEN_HELD(const char *name, int mode) {
    DOS_RELEASE_HELD();
    // One look-up: where directories on the way are missing, it ends at the deepest one there,
    // which is held, and the repair makes the rest below it.
    PLACE at;
    std::vector<std::string> missing;
    if (!LOOK_UP_PLACE(name, &at, &missing)) {
        PLACE_HELD.error = errno;
        return -1;
    }
    PLACE_HELD.dir = OWN_DIR(at);
    PLACE_HELD.make = missing;
    PLACE_HELD.entry = at.entry;
    PLACE_HELD.exists = at.exists;
    PLACE_HELD.st = at.st;
    PLACE_HELD.linked = LINKED_WAY(at);
    if (PLACE_HELD.dir < 0 || !missing.empty()) {
        int saved = PLACE_HELD.dir < 0 ? errno : ENOENT;
        PLACE_HELD.error = saved;
        LET_GO(&at);
        errno = saved;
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

int DOS_REPLACE_CHECK(int source) {
    if (PLACE_HELD.dir < 0) {
        errno = PLACE_HELD.error;
        return -1;
    }
    if (PLACE_HELD.linked)
        return DOS_R_LINKED;
    if (BELOW_MEDIA(PLACE_HELD.dir))
        return DOS_R_MEDIA;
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
    PLACE_HELD.copy_mode = from.st_mode & 01777;
    if (PLACE_HELD.exists && from.st_dev == PLACE_HELD.st.st_dev &&
        from.st_ino == PLACE_HELD.st.st_ino)
        return DOS_R_SAME;
    return 0;
}

bool DOS_HELD_MATCHES(const char *pattern) {
    struct stat held, current;
    return PLACE_HELD.dir >= 0 && PLACE_HELD.make.empty() &&
           DOS_MATCH(pattern, PLACE_HELD.entry.c_str()) && fstat(PLACE_HELD.dir, &held) == 0 &&
           fstatat(CURRENT_DIR(), ".", &current, 0) == 0 && held.st_dev == current.st_dev &&
           held.st_ino == current.st_ino;
}

int DOS_REPLACE_BEGIN(int source) {
    int refused = DOS_REPLACE_CHECK(source);
    if (refused != 0)
        return refused;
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
    if (UNNAMED_TEMP())
        return UNNAMED.fd;
    int fd = NEW_TEMPORARY(PENDING_WORK.dir, PENDING_WORK.temp);
    if (fd < 0)
        return FAIL(-1);
    memcpy(TEMP_NAME, PENDING_WORK.temp, sizeof TEMP_NAME);
    return fd;
}

const char *DOS_REPLACE_NAME() {
    return TEMP_NAME;
}

int DOS_REPLACE_COMMIT(int temp) {
#ifdef DOS_TEST_SEAM
    // "interrupt:NAME": Ctrl-C as the file is about to be put in place (NAME the temporary
    // file's or the target's).
    if (SEAM_REFUSE("interrupt", TEMP_NAME) || SEAM_REFUSE("interrupt", PLACE_HELD.entry.c_str()))
        raise(SIGINT);
#endif
    bool unnamed = UNNAMED.on && UNNAMED.fd == temp;
    UNNAMED.on = false;
    if (!GIVE_OWNER_AND_MODE(temp))
        return FAIL(temp);
    if (unnamed) {
        int dir = fcntl(PLACE_HELD.dir, F_DUPFD_CLOEXEC, 0);
        if (dir < 0)
            return FAIL(temp);
#ifdef SYNC_FILE_RANGE_WRITE
        // On its way to the disk while the next ones are written.
        sync_file_range(temp, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        QUEUE.push_back({temp, dir, PLACE_HELD.entry});
        END_WORK();
        return 1;
    }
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
    if (++BATCHED >= BATCH)
        FLUSH_DIRS();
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
    UNNAMED.on = false;
    FAIL(temp);
}

int DOS_REPLACE_QUEUED() {
    return static_cast<int>(QUEUE.size());
}

int DOS_REPLACE_FLUSH() {
    // Each file's data on the disk first (the write-back under way for most of them), then
    // the renames, then each directory changed, once.
    FAILED.assign(QUEUE.size(), 0);
    for (size_t k = 0; k < QUEUE.size(); k++)
        if (DOS_COMMIT(QUEUE[k].fd) != 0)
            FAILED[k] = errno;
    for (size_t k = 0; k < QUEUE.size(); k++) {
        if (FAILED[k] == 0)
            FAILED[k] = PUT_IN_PLACE(QUEUE[k]);
        if (FAILED[k] == 0)
            COMMIT_DIR(QUEUE[k].dir);
        DOS_CLOSE(QUEUE[k].fd);
        close(QUEUE[k].dir);
    }
    int count = static_cast<int>(QUEUE.size());
    QUEUE.clear();
    FLUSH_DIRS();
    return count;
}

const char *DOS_REPLACE_FAILED(int k) {
    if (k < 0 || static_cast<size_t>(k) >= FAILED.size() || FAILED[static_cast<size_t>(k)] == 0)
        return nullptr;
    FAILED_TEXT = strerror(FAILED[static_cast<size_t>(k)]);
    return FAILED_TEXT.c_str();
}
