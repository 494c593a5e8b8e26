// The directories that paths lead through, kept open (lookup.h), and the opens that give them
// up when the process is out of descriptors.
#include "internal.h"
#include "lookup.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <list>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// How many descriptors the layer would have: the programs' own files and the most kept
// directories, with room to spare.
const unsigned long KEPT_MOST = 4096, OPEN_FILES_WANTED = KEPT_MOST + KEPT_MOST / 7 + 16;

struct WAY {
    std::string path;
    unsigned long where; // the current directory it was resolved from
    int fd;
    std::shared_ptr<DIR_FACTS> facts;
};
std::list<WAY> WAYS; // most recently used first
std::unordered_map<std::string, std::list<WAY>::iterator> WAY_INDEX;
size_t WAY_ROOM = 0;
bool ROOM_KNOWN = false;

// A database spread over a thousand directories then opens each once. The limit is read
// only; the process set-up has raised it already.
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
    if (BEFORE_WAY_CLOSES != nullptr)
        BEFORE_WAY_CLOSES(it->fd);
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

} // namespace

void (*BEFORE_WAY_CLOSES)(int fd) = nullptr;
bool (*GIVE_BACK_AHEAD)() = nullptr;

void RAISE_OPEN_LIMIT() {
    struct rlimit limit;
    const rlim_t want = OPEN_FILES_WANTED;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < want) {
        rlim_t soft = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
        if (soft > limit.rlim_cur) {
            limit.rlim_cur = soft;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
}

void GROW_DESCRIPTOR_TABLE() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t want = OPEN_FILES_WANTED;
    rlim_t most = limit.rlim_cur == RLIM_INFINITY ? want : std::min(limit.rlim_cur, want);
    if (most < 4)
        return;
    // The descriptor table only grows: one taken at the top and given back leaves it that
    // large, and the numbers handed out after it are as they would have been.
    for (int fd = 0; fd <= 2; fd++) {
        int top = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(most - 1));
        if (top >= 0) {
            close(top);
            return;
        }
    }
}

int OPEN_AT(int dir, const char *name, int flags, mode_t mode) {
    int fd = openat(dir, name, flags, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && CLOSE_WAYS(dir))
        fd = openat(dir, name, flags, mode);
    // Files read ahead of their turn may hold the rest: they are opened again at theirs.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && GIVE_BACK_AHEAD != nullptr &&
        GIVE_BACK_AHEAD())
        fd = openat(dir, name, flags, mode);
    return fd;
}

int KEPT_WAY(const std::string &path, std::shared_ptr<DIR_FACTS> *facts) {
    auto it = WAY_INDEX.find(path);
    if (it == WAY_INDEX.end())
        return -1;
    if (it->second->where != CURRENT_GENERATION()) {
        DROP_WAY(it->second);
        return -1;
    }
    WAYS.splice(WAYS.begin(), WAYS, it->second);
    *facts = it->second->facts;
    return it->second->fd;
}

bool KEEP_WAY(const std::string &path, int fd, const std::shared_ptr<DIR_FACTS> &facts) {
    if (ROOM() == 0)
        return false;
    while (WAYS.size() >= ROOM())
        DROP_WAY(std::prev(WAYS.end()));
    WAYS.push_front({path, CURRENT_GENERATION(), fd, facts});
    WAY_INDEX[path] = WAYS.begin();
    return true;
}

void FORGET_WAYS() {
    CLOSE_WAYS(-1);
    ROOM_KNOWN = false;
}
