// The trash on POSIX, as the freedesktop.org trash (1.0) has it, which the desktops and
// trash-cli restore from: the home trash for an entry on the home trash's file system, else
// the trash at the top of the entry's own file system. An entry is renamed into the trash,
// never copied: where no trash on its own file system can be had, it stays.
//
// Each entry goes in two steps: its info file (where it was, when it went) made new in info/
// and written through to the disk, then the entry renamed into files/ under the same name,
// from the held current directory to the held files/ directory. An interrupt before the
// rename removes the info file; one during it waits until the rename is done. The interrupts
// are the layer's own (pending.cpp): every signal that would end the program.
#include "dos.h"
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The sticky bit, where the headers keep it to the X/Open systems: its value everywhere.
#ifndef S_ISVTX
#define S_ISVTX 01000
#endif

namespace {

// A trash: its files/ and info/ directories, held, and the directory Path= is relative to
// ("" in the home trash, whose paths are absolute).
struct TRASH {
    int files = -1, info = -1;
    std::string top;
    std::string where; // for messages
};

void CLOSE_TRASH(TRASH *t) {
    if (t->files >= 0)
        close(t->files);
    if (t->info >= 0)
        close(t->info);
    t->files = t->info = -1;
}

// The directory name of dir, made 0700 when missing and opened, never through a link; -1
// with errno.
int SUBDIR(int dir, const char *name) {
    if (mkdirat(dir, name, 0700) != 0 && errno != EEXIST)
        return -1;
    return OPEN_AT(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// files/ and info/ of the trash directory trash (closed here), files/ on the file system dev;
// false with the reason.
bool OPEN_TRASH(int trash, const std::string &where, dev_t dev, TRASH *t) {
    t->files = SUBDIR(trash, "files");
    int error = errno;
    if (t->files >= 0) {
        t->info = SUBDIR(trash, "info");
        error = errno;
    }
    close(trash);
    if (t->files < 0 || t->info < 0) {
        FAIL_BECAUSE("cannot use the trash " + where + ": " + strerror(error));
        CLOSE_TRASH(t);
        return false;
    }
    struct stat st;
    if (fstat(t->files, &st) != 0 || st.st_dev != dev) {
        FAIL_BECAUSE("the trash " + where + " is on another file system");
        CLOSE_TRASH(t);
        return false;
    }
    t->where = where;
    return true;
}

// The home trash's path: $XDG_DATA_HOME/Trash (an absolute one), else ~/.local/share/Trash.
std::string HOME_TRASH_PATH() {
    const char *data = getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return std::string(data) + "/Trash";
    const char *home = getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        struct passwd *pw = getpwuid(geteuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
        return "";
    return std::string(home) + "/.local/share/Trash";
}

std::string PARENT_OF(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The home trash when it is, or would be made, on the file system dev: 1 and t, 0 when it is
// on another, -1 with the reason.
int HOME_TRASH(dev_t dev, TRASH *t) {
    std::string path = HOME_TRASH_PATH();
    if (path.empty())
        return 0;
    // The deepest part of the path that is there tells the file system the rest is made on.
    std::string there = path;
    struct stat st;
    while (stat(there.c_str(), &st) != 0) {
        if (errno != ENOENT || there == "/")
            return 0;
        there = PARENT_OF(there);
    }
    if (st.st_dev != dev)
        return 0;
    // Made as XDG wants its data directories: for the user alone.
    for (size_t p = there.size() + 1; p <= path.size(); p++)
        if (p == path.size() || path[p] == '/')
            if (mkdir(path.substr(0, p).c_str(), 0700) != 0 && errno != EEXIST) {
                FAIL_BECAUSE("cannot make the trash " + path + ": " + strerror(errno));
                return -1;
            }
    int trash = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (trash < 0) {
        FAIL_BECAUSE("cannot use the trash " + path + ": " + strerror(errno));
        return -1;
    }
    t->top.clear();
    return OPEN_TRASH(trash, path, dev, t) ? 1 : -1;
}

// The top of the file system dev that the absolute directory path is on: the last directory
// on the way up that is still on it.
std::string TOP_OF(const std::string &path, dev_t dev) {
    std::string top = path;
    while (top != "/") {
        std::string up = PARENT_OF(top);
        struct stat st;
        if (stat(up.c_str(), &st) != 0 || st.st_dev != dev)
            break;
        top = up;
    }
    return top;
}

// The trash at the top of the file system dev that the current directory cwd is on: the
// shared $topdir/.Trash (a directory, not a link, with the sticky bit) and this user's
// directory there, else $topdir/.Trash-$uid, this user's own and no link. False with the
// reason.
bool VOLUME_TRASH(const std::string &cwd, dev_t dev, TRASH *t) {
    std::string top = TOP_OF(cwd, dev);
    std::string slash = top == "/" ? "" : "/";
    int topdir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (topdir < 0 || fstat(topdir, &st) != 0 || st.st_dev != dev) {
        FAIL_BECAUSE("cannot open the top of its file system " + top + ": " +
                     strerror(topdir < 0 ? errno : EXDEV));
        if (topdir >= 0)
            close(topdir);
        return false;
    }
    t->top = top;
    std::string uid = std::to_string(static_cast<unsigned long>(geteuid()));
    if (fstatat(topdir, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0) {
        int shared = OPEN_AT(topdir, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int mine = shared < 0 ? -1 : SUBDIR(shared, uid.c_str());
        if (shared >= 0)
            close(shared);
        struct stat own;
        if (mine >= 0 && fstat(mine, &own) == 0 && own.st_uid == geteuid()) {
            close(topdir);
            return OPEN_TRASH(mine, top + slash + ".Trash/" + uid, dev, t);
        }
        if (mine >= 0)
            close(mine);
        // Not usable by this user: the user's own trash beside it, as for no shared one.
    }
    std::string name = ".Trash-" + uid, where = top + slash + name;
    if (mkdirat(topdir, name.c_str(), 0700) != 0 && errno != EEXIST) {
        FAIL_BECAUSE("no trash on its file system: cannot make " + where + ": " + strerror(errno));
        close(topdir);
        return false;
    }
    int mine = OPEN_AT(topdir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    bool link = mine < 0 && fstatat(topdir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
    close(topdir);
    if (mine < 0) {
        FAIL_BECAUSE("no trash on its file system: " + where +
                     (link ? " is a symbolic link" : std::string(": ") + strerror(error)));
        return false;
    }
    if (fstat(mine, &st) != 0 || st.st_uid != geteuid()) {
        FAIL_BECAUSE("no trash on its file system: " + where + " is not this user's");
        close(mine);
        return false;
    }
    return OPEN_TRASH(mine, where, dev, t);
}

// A path as a URI writes one: every byte but letters, digits, "-._~" and "/" as %XX.
std::string ESCAPED(const std::string &path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            strchr("-._~/", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// The name in the trash of the attempt-th try (from 1): the entry's own, then with ".2",
// ".3"... added, cut where needed so that the info file's name is not too long for the
// system (between UTF-8 characters).
std::string TRASH_NAME(const std::string &entry, int attempt) {
    std::string number = attempt == 1 ? "" : "." + std::to_string(attempt);
    size_t most = NAME_MOST - 1 - strlen(".trashinfo") - number.size();
    std::string base = entry;
    if (base.size() > most) {
        base.resize(most);
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
            base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0)
            base.pop_back();
    }
    return base + number;
}

bool WRITE_ALL(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// The directory's own entries on the disk as well, where the file system can.
void COMMIT_DIR(int dir) {
    int fd = OPEN_AT(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (fsync(fd) != 0) {
            // Some file systems cannot; what was renamed stands.
        }
        close(fd);
    }
}

// Puts the info file away again with the interrupts held, so that the handler and this never
// both remove it.
void DROP_INFO() {
    sigset_t old;
    HOLD_INTERRUPTS(true, &old);
    if (PENDING_WORK.apart[0] != '\0')
        unlinkat(PENDING_WORK.apart_dir, PENDING_WORK.apart, 0);
    PENDING_WORK.apart[0] = '\0';
    HOLD_INTERRUPTS(false, &old);
}

// The move itself, once the trash is found: 0, or -1 with errno and nothing left in the trash.
int MOVE_INTO(const PLACE &at, const TRASH &t, const std::string &path) {
    time_t now = time(nullptr);
    struct tm local;
    char date[32];
    if (!LOCAL_FIELDS(now, &local) || strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return -1;
    std::string text = "[Trash Info]\nPath=" + ESCAPED(path) + "\nDeletionDate=" + date + "\n";
    // The info file first, made new: its name is the claim on the name in files/.
    std::string name;
    for (int attempt = 1;; attempt++) {
        if (attempt > 10000) {
            errno = EEXIST;
            return -1;
        }
        name = TRASH_NAME(at.entry, attempt);
        std::string info = name + ".trashinfo";
        sigset_t old;
        HOLD_INTERRUPTS(true, &old);
        int fd = OPEN_AT(t.info, info.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        int error = errno;
        if (fd >= 0) {
            PENDING_WORK.apart_dir = t.info;
            memcpy(PENDING_WORK.apart, info.c_str(), info.size() + 1);
        }
        HOLD_INTERRUPTS(false, &old);
        if (fd < 0) {
            if (error == EEXIST)
                continue;
            errno = error;
            return -1;
        }
        // An entry left in files/ without its info (by a crash) keeps its name too.
        struct stat st;
        int taken = fstatat(t.files, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        if (taken == 0 || errno != ENOENT) {
            error = errno;
            close(fd);
            DROP_INFO();
            if (taken == 0)
                continue;
            errno = error;
            return -1;
        }
        bool written = WRITE_ALL(fd, text) && fsync(fd) == 0;
        error = errno;
        if (close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            DROP_INFO();
            errno = error;
            return -1;
        }
        break;
    }
    COMMIT_DIR(t.info);
#ifdef DOS_TEST_SEAM
    // "trashswap:NAME": another program puts a link to the parent directory in the entry's
    // place (the entry kept as NAME.swapped) just before the move; "interrupt:NAME[:N]": Ctrl-C
    // (or signal N) then.
    if (SEAM_REFUSE("trashswap", at.entry.c_str()) &&
        renameat(at.dir, at.entry.c_str(), at.dir, (at.entry + ".swapped").c_str()) == 0 &&
        symlinkat("..", at.dir, at.entry.c_str()) != 0) {
        DROP_INFO();
        return -1;
    }
    int sig;
    if (SEAM_INTERRUPT("interrupt", at.entry.c_str(), &sig))
        SEAM_SIGNAL(sig);
#endif
    // The rename with the interrupts held: an interrupt that came before it has removed the
    // info file and ended the program, and the entry stays; one that comes during it waits,
    // and finds it done.
    sigset_t old;
    HOLD_INTERRUPTS(true, &old);
#ifdef DOS_TEST_SEAM
    // "interruptmove:NAME[:N]": Ctrl-C (or signal N) as the entry is being renamed.
    if (SEAM_INTERRUPT("interruptmove", at.entry.c_str(), &sig))
        SEAM_SIGNAL(sig);
#endif
    int renamed = -1, error = EINTR;
    if (PENDING_WORK.apart[0] != '\0') {
#ifdef RENAME_NOREPLACE
        renamed = renameat2(at.dir, at.entry.c_str(), t.files, name.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS))
#endif
            renamed = renameat(at.dir, at.entry.c_str(), t.files, name.c_str());
        error = errno;
        if (renamed == 0)
            PENDING_WORK.apart[0] = '\0';
    }
    HOLD_INTERRUPTS(false, &old);
    if (renamed != 0) {
        DROP_INFO();
        errno = error;
        return -1;
    }
    COMMIT_DIR(t.files);
    COMMIT_DIR(at.dir);
    return 0;
}

} // namespace

int DOS_TRASH(const char *name) {
    PLACE at;
    if (!LOOK_UP_ENTRY(name, &at, true))
        return -1;
    if (!at.exists) {
        errno = ENOENT;
        return -1;
    }
    if (SEAM_REFUSE("trash", at.entry.c_str())) {
        errno = EACCES;
        return -1;
    }
    struct stat here;
    if (fstatat(at.dir, ".", &here, 0) != 0)
        return -1;
    if (at.st.st_dev != here.st_dev) {
        FAIL_BECAUSE("the top of a mounted file system stays where it is mounted");
        return -1;
    }
    std::string cwd = DOS_GETCWD();
    if (cwd.empty() || cwd[0] != '/') {
        FAIL_BECAUSE("where the current directory is cannot be told");
        return -1;
    }
    std::string path = cwd + (cwd == "/" ? "" : "/") + at.entry;
    TRASH t;
    int home = HOME_TRASH(here.st_dev, &t);
    if (home < 0 || (home == 0 && !VOLUME_TRASH(cwd, here.st_dev, &t)))
        return -1;
    if (!t.top.empty())
        path = path.substr(t.top.size() + (t.top == "/" ? 0 : 1));
    CATCH_INTERRUPTS();
    int r = MOVE_INTO(at, t, path);
    int error = errno;
    CLOSE_TRASH(&t);
    if (r == 0)
        NOTE_REMOVED(at);
    errno = error;
    return r;
}
