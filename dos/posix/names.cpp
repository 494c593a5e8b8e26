// Names: the DOS case fold and patterns, and how a DOS name becomes an entry of the host.
//
// DOS names ignore case; POSIX names do not. A name is looked at as it is written first (one
// look); only when no entry has that spelling does the listing of its directory say which
// entry it means. A listing is made when a directory first needs one, is told of every entry
// the layer creates or removes, and is made again once when its answer has gone or when the
// directory may have changed since. The directories that paths lead through are kept open,
// as many as the descriptor limit leaves room for, least recently used dropped first. The
// entry a search has just returned is taken as the search saw it, so that deleting what was
// found costs no second look.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <list>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#ifdef __APPLE__
#define CHANGE_TIME(st) (st).st_ctimespec
#else
#define CHANGE_TIME(st) (st).st_ctim
#endif

namespace {

bool IS_SEPARATOR(char c) {
    return c == '\\' || c == '/';
}

bool IS_DOT_OR_DOTDOT(const char *n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

bool SAME_TIME(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---- The entered directories, innermost last; none: where the program started.

std::vector<int> ENTERED;
std::vector<std::string> ENTERED_AS; // their names, as on disk
unsigned long GENERATION = 0;        // changes whenever the current directory does
struct {
    DIR_ID id;
    unsigned long where = ~0UL;
} CURRENT_ID;
struct {
    int shared = -1;
    unsigned long where = ~0UL;
} CURRENT_SHARED;

// The entry of the current directory that a search returned last, as the search saw it.
struct {
    std::string name;
    mode_t mode = 0;
    unsigned long where = ~0UL;
} SEEN;

// ---- Listings: per directory, folded name -> the spellings on disk, in byte order.

// How long after a change of a directory another may leave its change time as it was: the
// system's coarse clock, or on file systems that keep whole seconds (nanoseconds 0), up to
// two seconds.
const long FINE_TICK_NS = 20000000, COARSE_TICK_NS = 2000000000;

long long NANOSECONDS(const struct timespec &t) {
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct LISTING {
    struct timespec changed; // the directory's change time when it was listed
    bool settled;            // and that was clearly before the listing began
    std::unordered_map<std::string, std::vector<std::string>> names;
};
std::map<std::pair<dev_t, ino_t>, LISTING> LISTINGS;

// Which directory dir is, asked of the system only when not known yet; of the current
// directory, asked once while it stays current.
bool IDENTIFY(int dir, DIR_ID *id) {
    struct stat dst;
    if (!id->known && fstatat(dir, ".", &dst, 0) == 0) {
        *id = {true, dst.st_dev, dst.st_ino};
        if (dir == CURRENT_DIR())
            CURRENT_ID = {*id, GENERATION};
    }
    return id->known;
}

bool LIST(int dir, LISTING *listing) {
    struct timespec began;
    clock_gettime(CLOCK_REALTIME, &began);
    struct stat dst;
    if (fstatat(dir, ".", &dst, 0) != 0)
        return false;
    listing->names.clear();
    listing->changed = CHANGE_TIME(dst);
    long tick = listing->changed.tv_nsec != 0 ? FINE_TICK_NS : COARSE_TICK_NS;
    listing->settled = NANOSECONDS(listing->changed) + tick < NANOSECONDS(began);
    bool read = EACH_ENTRY(
        dir, [listing](int, const char *name) { listing->names[FOLDED(name)].push_back(name); });
    for (auto &same : listing->names)
        std::sort(same.second.begin(), same.second.end());
    return read;
}

// Whether the directory may hold entries that its listing does not show.
bool MAY_HAVE_CHANGED(int dir, const LISTING &listing) {
    struct stat dst;
    return !listing.settled || fstatat(dir, ".", &dst, 0) != 0 ||
           !SAME_TIME(listing.changed, CHANGE_TIME(dst));
}

// The spelling on disk that component means in dir, given that its own spelling is absent.
// With again, the directory is listed anew first.
bool SPELLING(int dir, DIR_ID *id, const std::string &component, bool again, std::string *real) {
    if (!IDENTIFY(dir, id))
        return false;
    auto key = std::make_pair(id->dev, id->ino);
    auto it = LISTINGS.find(key);
    bool fresh = it == LISTINGS.end() || again;
    if (fresh) {
        it = LISTINGS.emplace(key, LISTING()).first;
        if (!LIST(dir, &it->second)) {
            LISTINGS.erase(it);
            return false;
        }
    }
    std::string folded = FOLDED(component);
    auto found = it->second.names.find(folded);
    if ((found == it->second.names.end() || found->second.empty()) && !fresh &&
        MAY_HAVE_CHANGED(dir, it->second)) {
        if (!LIST(dir, &it->second)) {
            LISTINGS.erase(it);
            return false;
        }
        found = it->second.names.find(folded);
    }
    if (found == it->second.names.end() || found->second.empty()) {
        errno = ENOENT;
        return false;
    }
    *real = found->second.front();
    return true;
}

// Where component of dir is: its own spelling when present, else the listing's, looked at
// again once if the listing's answer has gone. look tries one spelling: true, or false with
// errno.
template <typename LOOK>
bool FIND_COMPONENT(int dir, DIR_ID *id, const std::string &component, LOOK look,
                    std::string *real) {
    if (look(component)) {
        *real = component;
        return true;
    }
    if (errno != ENOENT)
        return false;
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!SPELLING(dir, id, component, attempt == 1, real))
            return false;
        if (*real == component) {
            // The listing still holds the spelling that was just not there.
            if (attempt == 1) {
                errno = ENOENT;
                return false;
            }
            continue;
        }
        if (look(*real))
            return true;
        if (errno != ENOENT)
            return false;
    }
    errno = ENOENT;
    return false;
}

// ---- Directories that paths lead through: "DATA\SOUNDS" as written -> a descriptor.

struct WAY {
    std::string path;
    unsigned long where; // the current directory it was resolved from
    int fd;
    DIR_ID id;
    int shared; // SHARED_DIR's answer, -1 until asked
};
std::list<WAY> WAYS; // most recently used first
std::unordered_map<std::string, std::list<WAY>::iterator> WAY_INDEX;
size_t WAY_ROOM = 0;
bool ROOM_KNOWN = false;

// As many as the descriptor limit leaves room for beside the programs' own files: a database
// spread over a thousand directories then opens each once. The limit is read only; the
// process set-up has raised it already.
size_t ROOM() {
    if (ROOM_KNOWN)
        return WAY_ROOM;
    ROOM_KNOWN = true;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        limit.rlim_cur = 256;
    const rlim_t want = OPEN_FILES_WANTED;
    rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? want : std::min(limit.rlim_cur, want);
    rlim_t headroom = std::max<rlim_t>(16, soft / 8);
    WAY_ROOM =
        soft > headroom ? std::min<size_t>(static_cast<size_t>(soft - headroom), KEPT_MOST) : 0;
    return WAY_ROOM;
}

void DROP_WAY(std::list<WAY>::iterator it) {
    close(it->fd);
    WAY_INDEX.erase(it->path);
    WAYS.erase(it);
}

// Closes every kept directory but keep; true when any was closed.
bool CLOSE_WAYS(int keep) {
    bool closed = false;
    for (auto it = WAYS.begin(); it != WAYS.end();) {
        auto next = std::next(it);
        if (it->fd != keep) {
            DROP_WAY(it);
            closed = true;
        }
        it = next;
    }
    return closed;
}

// Opens the directory that the components of path lead to from dir.
int OPEN_WAY(int dir, const std::string &path) {
    int at = dir;
    size_t p = 0;
    while (p < path.size()) {
        size_t end = p;
        while (end < path.size() && !IS_SEPARATOR(path[end]))
            end++;
        std::string component = path.substr(p, end - p);
        p = end + 1;
        if (component.empty() || component == ".")
            continue;
        int next = -1;
        std::string real;
        // A component may be a link to a directory elsewhere: the user's own layout.
        auto look = [&](const std::string &name) {
            next = OPEN_AT(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return next >= 0;
        };
        DIR_ID id;
        bool found = FIND_COMPONENT(at, &id, component, look, &real);
        int saved = errno;
        if (at != dir)
            close(at);
        if (!found) {
            errno = saved;
            return -1;
        }
        at = next;
    }
    return at == dir ? OPEN_AT(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : at;
}

// The directory holding the last component of path, kept when there is room.
bool WAY_TO(const std::string &path, PLACE *at) {
    auto it = WAY_INDEX.find(path);
    if (it != WAY_INDEX.end()) {
        if (it->second->where == GENERATION) {
            WAYS.splice(WAYS.begin(), WAYS, it->second);
            at->dir = it->second->fd;
            at->id = it->second->id;
            at->owned = false;
            at->shared = &it->second->shared;
            return true;
        }
        DROP_WAY(it->second);
    }
    int fd = OPEN_WAY(CURRENT_DIR(), path);
    if (fd < 0)
        return false;
    at->dir = fd;
    at->id = DIR_ID();
    at->shared = nullptr;
    at->owned = ROOM() == 0;
    if (at->owned)
        return true;
    while (WAYS.size() >= ROOM())
        DROP_WAY(std::prev(WAYS.end()));
    IDENTIFY(fd, &at->id);
    WAYS.push_front({path, GENERATION, fd, at->id, -1});
    WAY_INDEX[path] = WAYS.begin();
    at->shared = &WAYS.front().shared;
    return true;
}

// The entry of at->dir that at->entry means, filling in at.
bool FIND_ENTRY(PLACE *at) {
    std::string real;
    auto look = [&](const std::string &name) {
        return fstatat(at->dir, name.c_str(), &at->st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    at->exists = FIND_COMPONENT(at->dir, &at->id, at->entry, look, &real);
    if (at->exists) {
        at->entry = real;
        return true;
    }
    return errno == ENOENT; // absent: still a place where it could be made
}

LISTING *LISTING_OF(const PLACE &at) {
    DIR_ID id = at.id;
    if (LISTINGS.empty() || !IDENTIFY(at.dir, &id))
        return nullptr;
    auto it = LISTINGS.find(std::make_pair(id.dev, id.ino));
    return it == LISTINGS.end() ? nullptr : &it->second;
}

// The current directory, and which directory it is once known.
void AT_CURRENT(PLACE *at) {
    at->dir = CURRENT_DIR();
    at->owned = false;
    if (CURRENT_SHARED.where != GENERATION)
        CURRENT_SHARED = {-1, GENERATION};
    at->shared = &CURRENT_SHARED.shared;
    at->id = CURRENT_ID.where == GENERATION ? CURRENT_ID.id : DIR_ID();
}

} // namespace

bool EACH_ENTRY(int dir, const std::function<void(int fd, const char *name)> &each) {
    int fd = OPEN_AT(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        int saved = errno;
        if (fd >= 0)
            close(fd);
        errno = saved;
        return false;
    }
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (!IS_DOT_OR_DOTDOT(e->d_name))
            each(fd, e->d_name);
        errno = 0;
    }
    int error = errno;
    closedir(d);
    errno = error;
    return error == 0;
}

int OPEN_AT(int dir, const char *name, int flags, mode_t mode) {
    int fd = openat(dir, name, flags, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && CLOSE_WAYS(dir))
        fd = openat(dir, name, flags, mode);
    return fd;
}

bool LOOK_UP(const char *path, PLACE *at) {
    std::string all(path);
    size_t cut = std::string::npos, start = 0;
    for (size_t i = 0; i <= all.size(); i++) {
        if (i < all.size() && !IS_SEPARATOR(all[i]))
            continue;
        if (i - start == 2 && all.compare(start, 2, "..") == 0) {
            errno = ENOENT;
            return false;
        }
        if (i < all.size())
            cut = i;
        start = i + 1;
    }
    at->entry = cut == std::string::npos ? all : all.substr(cut + 1);
    if (all.empty() || IS_SEPARATOR(all[0]) || (all.size() > 1 && all[1] == ':') ||
        at->entry.empty() || at->entry == ".") {
        errno = ENOENT;
        return false;
    }
    AT_CURRENT(at);
    if (cut != std::string::npos && !WAY_TO(all.substr(0, cut), at))
        return false;
    if (FIND_ENTRY(at))
        return true;
    int saved = errno;
    LET_GO(at);
    errno = saved;
    return false;
}

bool LOOK_UP_ENTRY(const char *name, PLACE *at, bool fresh) {
    AT_CURRENT(at);
    if (!fresh && SEEN.where == GENERATION && SEEN.name == name) {
        at->entry = name;
        at->exists = true;
        at->st = {};
        at->st.st_mode = SEEN.mode;
        return true;
    }
    at->entry = name;
    if (name[0] == '\0' || IS_DOT_OR_DOTDOT(name) || strchr(name, '/') != nullptr) {
        errno = ENOENT;
        return false;
    }
    return FIND_ENTRY(at);
}

void LET_GO(PLACE *at) {
    if (at->owned && at->dir >= 0)
        close(at->dir);
    at->owned = false;
    at->dir = -1;
    at->shared = nullptr;
}

bool SHARED_DIR(PLACE *at) {
    int answer = at->shared != nullptr ? *at->shared : -1;
    if (answer < 0) {
        struct stat dst;
        // A directory that cannot be asked about is taken as shared: the careful open.
        answer = fstatat(at->dir, ".", &dst, 0) != 0 || dst.st_uid != geteuid() ||
                 (dst.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (at->shared != nullptr)
            *at->shared = answer;
    }
    return answer == 1;
}

void NOTE_CREATED(const PLACE &at) {
    if (LISTING *listing = LISTING_OF(at)) {
        auto &same = listing->names[FOLDED(at.entry)];
        auto pos = std::lower_bound(same.begin(), same.end(), at.entry);
        if (pos == same.end() || *pos != at.entry)
            same.insert(pos, at.entry);
    }
}

void NOTE_SEEN(const char *name, mode_t mode) {
    SEEN.name = name;
    SEEN.mode = mode;
    SEEN.where = GENERATION;
}

void NOTE_REMOVED(const PLACE &at) {
    if (at.dir == CURRENT_DIR() && SEEN.name == at.entry)
        SEEN.where = ~0UL;
    if (LISTING *listing = LISTING_OF(at)) {
        auto it = listing->names.find(FOLDED(at.entry));
        if (it != listing->names.end())
            it->second.erase(std::remove(it->second.begin(), it->second.end(), at.entry),
                             it->second.end());
    }
}

int CURRENT_DIR() {
    return ENTERED.empty() ? AT_FDCWD : ENTERED.back();
}

int ENTER(const char *name) {
    PLACE at;
    if (!LOOK_UP_ENTRY(name, &at))
        return -1;
    if (!at.exists) {
        errno = ENOENT;
        return -1;
    }
    int fd = OPEN_AT(at.dir, at.entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ENTERED.push_back(fd);
    ENTERED_AS.push_back(at.entry);
    GENERATION++;
    return 0;
}

int LEAVE() {
    if (ENTERED.empty()) {
        errno = EACCES; // never above the directory the program started in
        return -1;
    }
    close(ENTERED.back());
    ENTERED.pop_back();
    ENTERED_AS.pop_back();
    GENERATION++;
    return 0;
}

const std::vector<std::string> &ENTERED_NAMES() {
    return ENTERED_AS;
}

void FORGET_LOOKUPS() {
    GENERATION++;
    LISTINGS.clear();
    CLOSE_WAYS(-1);
    ROOM_KNOWN = false;
}
