// Directories on POSIX: searches, attributes, removal, entering a directory, and the name
// of the current one.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

uint8_t ATTRIB_OF(const struct stat &st) {
    uint8_t a = S_ISDIR(st.st_mode) ? DOS_A_SUBDIR : DOS_A_ARCH;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        a |= DOS_A_RDONLY;
    return a;
}

// The entry of the current directory that name means, when there is one; with fresh, as it
// is now rather than as a search just saw it.
bool ENTRY(const char *name, PLACE *at, bool fresh = false) {
    if (!LOOK_UP_ENTRY(name, at, fresh))
        return false;
    if (!at->exists)
        errno = ENOENT;
    return at->exists;
}

// Removes the entry found (a file, or with AT_REMOVEDIR an empty directory), and says so to
// the look-ups.
int REMOVE(const PLACE &at, const char *op, int flags) {
    if (SEAM_REFUSE(op, at.entry.c_str())) {
        errno = EACCES;
        return -1;
    }
    if (unlinkat(at.dir, at.entry.c_str(), flags) != 0)
        return -1;
    NOTE_REMOVED(at);
    return 0;
}

} // namespace

int DOS_FINDFIRST(const char *pattern, int mask, FIND_RECORD *rec) {
    rec->ENTRIES.clear();
    rec->NEXT = 0;
    if (strchr(pattern, '/') != nullptr || strchr(pattern, '\\') != nullptr) {
        errno = ENOENT; // only the current directory is searched
        return -1;
    }
    std::vector<std::pair<std::string, FIND_RECORD::ENTRY>> found;
    bool read = EACH_ENTRY(CURRENT_DIR(), [&](int fd, const char *name) {
        struct stat st;
        if (!DOS_MATCH(pattern, name) || fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            (S_ISDIR(st.st_mode) && (mask & DOS_A_SUBDIR) == 0))
            return;
        FIND_RECORD::ENTRY entry{name,
                                 ATTRIB_OF(st),
                                 0,
                                 0,
                                 static_cast<uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX)),
                                 static_cast<uint32_t>(st.st_mode)};
        DOS_PACK_TIME(st.st_mtime, &entry.time, &entry.date);
        found.emplace_back(FOLDED(name), std::move(entry));
    });
    if (!read)
        return -1; // a listing cut short is no answer
    IN_SEARCH_ORDER(&found, rec);
    return DOS_FINDNEXT(rec);
}

int DOS_FINDNEXT(FIND_RECORD *rec) {
    const FIND_RECORD::ENTRY *e = TAKE_NEXT(rec);
    if (e == nullptr) {
        errno = ENOENT;
        return -1;
    }
    NOTE_SEEN(e->name.c_str(), static_cast<mode_t>(e->mode));
    return 0;
}

int DOS_GETATTR(const char *name, uint8_t *attrib) {
    PLACE at;
    if (!ENTRY(name, &at))
        return -1;
    *attrib = ATTRIB_OF(at.st);
    return 0;
}

int DOS_MAKE_WRITABLE(const char *name) {
    PLACE at;
    if (!ENTRY(name, &at))
        return -1;
    mode_t now = at.st.st_mode;
    if (S_ISLNK(now) || (now & S_IWUSR) != 0)
        return 0; // a link has no mode of its own to change
    mode_t mode = (now & 07777) | S_IWUSR;
    int r;
    if (SEAM_REFUSE("nochmodat", at.entry.c_str())) {
        r = -1;
        errno = ENOENT;
    } else {
        r = fchmodat(at.dir, at.entry.c_str(), mode, AT_SYMLINK_NOFOLLOW);
    }
    // No link-safe chmod by name here (glibc says EOPNOTSUPP; musl, without /proc, ENOENT for
    // an entry just seen): change the entry through a descriptor of it.
    if (r != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOENT) &&
        (S_ISREG(now) || S_ISDIR(now))) {
        int fd = OPEN_AT(at.dir, at.entry.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        r = fd < 0 ? -1 : fchmod(fd, mode);
        if (fd >= 0)
            close(fd);
    }
    if (r != 0)
        return -1;
    NOTE_SEEN(at.entry.c_str(), (now & ~07777) | mode);
    return 0;
}

int DOS_DELETE(const char *name) {
    PLACE at;
    if (!ENTRY(name, &at))
        return -1;
    if (S_ISREG(at.st.st_mode) && (at.st.st_mode & S_IWUSR) == 0) {
        errno = EACCES; // a read-only file stays, for root too
        return -1;
    }
    return REMOVE(at, "delete", 0);
}

int DOS_RMDIR(const char *name) {
    PLACE at;
    return ENTRY(name, &at) ? REMOVE(at, "rmdir", AT_REMOVEDIR) : -1;
}

int HOST_ENTER(const char *name) {
    PLACE at;
    if (!ENTRY(name, &at))
        return -1;
    int fd = OPEN_AT(at.dir, at.entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ENTERED_DIR(fd, at.entry);
    return 0;
}

bool DOS_EXISTS(const char *name) {
    PLACE at;
    // What the system cannot look at may stand: only its "not there" is a no.
    return ENTRY(name, &at, true) || DOS_EXTENDED_ERROR() != DOS_E_NOT_FOUND;
}

// Where the program started, as the system reports it, and the directories entered since.
const char *DOS_GETCWD() {
    static std::string cwd;
    std::vector<char> buf(256);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) {
            buf.assign(2, '\0');
            buf[0] = '.'; // removed from under us, or unreadable
            break;
        }
        buf.resize(buf.size() * 2);
    }
    cwd = buf.data();
    for (const std::string &name : ENTERED_NAMES())
        cwd += (cwd.empty() || cwd.back() != '/' ? "/" : "") + name;
    return cwd.c_str();
}
