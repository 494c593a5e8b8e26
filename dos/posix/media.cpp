// Media: the directory of good copies that a repair takes files from, by the host's path, and
// the files below it, looked up by DOS names.
#include "dos.h"
#include "internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The entry of dir that component means: its own spelling when there is one, else the entry
// equal to it ignoring ASCII case that comes first in byte order. False, with errno.
bool SPELLED(int dir, const std::string &component, std::string *real) {
    struct stat st;
    if (fstatat(dir, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *real = component;
        return true;
    }
    if (errno != ENOENT)
        return false;
    std::string folded = FOLDED(component), best;
    bool found = false;
    bool read = EACH_ENTRY(dir, [&](int, const char *entry) {
        if (FOLDED(entry) == folded && (!found || best > entry)) {
            best = entry;
            found = true;
        }
    });
    if (!read)
        return false;
    if (!found) {
        errno = ENOENT;
        return false;
    }
    *real = best;
    return true;
}

// Which directory the media are, once opened.
bool MEDIA_KNOWN = false;
struct stat MEDIA_ID;

} // namespace

int DOS_OPEN_MEDIA(const char *host_dir) {
    int fd = open(host_dir, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    MEDIA_KNOWN = fd >= 0 && fstat(fd, &MEDIA_ID) == 0;
    return fd;
}

bool BELOW_MEDIA(int dir) {
    if (!MEDIA_KNOWN)
        return false;
    struct stat st;
    if (fstatat(dir, ".", &st, 0) != 0)
        return false;
    // A repair's files are in few directories: each is asked about once.
    struct ANSWER {
        dev_t dev;
        ino_t ino;
        bool below;
    };
    static std::vector<ANSWER> known;
    for (const ANSWER &a : known)
        if (a.dev == st.st_dev && a.ino == st.st_ino)
            return a.below;
    ANSWER answer = {st.st_dev, st.st_ino, false};
    // Up through the parents to the root (whose parent is itself); a parent that cannot be
    // opened ends the walk, the place taken as below the media only when it was met.
    int at = -1;
    bool below = false;
    for (int depth = 0; depth < 4096; depth++) {
        if (st.st_dev == MEDIA_ID.st_dev && st.st_ino == MEDIA_ID.st_ino) {
            below = true;
            break;
        }
        int up = OPEN_AT(at < 0 ? dir : at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat parent;
        bool same = up < 0 || fstat(up, &parent) != 0 ||
                    (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino);
        if (at >= 0)
            close(at);
        at = up;
        if (same)
            break;
        st = parent;
    }
    if (at >= 0)
        close(at);
    answer.below = below;
    if (known.size() < 4096)
        known.push_back(answer);
    return below;
}

int DOS_OPEN_HOST(const char *host_path) {
    int fd = open(host_path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        errno = error;
        return -1;
    }
    const char *last = strrchr(host_path, '/');
    SEAM_OPENED(fd, last != nullptr ? last + 1 : host_path);
    return fd;
}

int DOS_CLOSE_MEDIA(int dir) {
    return close(dir) == 0 ? 0 : -1;
}

int DOS_OPEN_IN(int dir, const char *name) {
    std::vector<std::string> parts;
    if (!NAME_PARTS(name, &parts)) {
        errno = ENOENT;
        return -1;
    }
    int at = dir;
    auto done = [&](int fd) {
        int saved = errno;
        if (at != dir)
            close(at);
        errno = saved;
        return fd;
    };
    std::string real;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        if (!SPELLED(at, parts[i], &real))
            return done(-1);
        // The media's own layout: a link to a directory on the way is followed.
        int next = OPEN_AT(at, real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return done(-1);
        done(0);
        at = next;
    }
    if (!SPELLED(at, parts.back(), &real))
        return done(-1);
    // Only a regular file is opened: a FIFO or a device must neither block nor be read.
    struct stat st;
    if (fstatat(at, real.c_str(), &st, 0) != 0)
        return done(-1);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        return done(-1);
    }
    int fd = OPEN_AT(at, real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat now;
    if (fd >= 0 && (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode))) {
        close(fd); // swapped for something else since the look
        fd = -1;
        errno = EACCES;
    }
#ifdef DOS_TEST_SEAM
    if (fd >= 0)
        SEAM_OPENED(fd, real.c_str());
#endif
    return done(fd);
}
