// How a DOS name becomes an entry of the host: the look-ups (LOOK_UP, LOOK_UP_ENTRY), what
// they have learnt of each directory, and the entry a search has just returned.
//
// DOS names ignore case; POSIX names do not. A name is looked at as it is written first (one
// look); only when no entry has that spelling does the listing of its directory say which
// entry it means (listings.cpp). A name only to be opened, in a directory where many are,
// is taken from the directory's listing when that shows it as a regular file: the open then
// checks what it found, and nothing else is looked at. The directories that paths lead through are
// kept open (ways.cpp). The entry a search has just returned is taken as the search saw it (SEEN),
// so that deleting what was found costs no second look.
#include "internal.h"
#include "lookup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// What the look-ups have learnt of a place's directory: one for the current directory while
// it stays current, one with each kept directory, one of its own for a place whose directory
// is not kept (owned: LET_GO closes it).
struct DIR_FACTS {
    DIR_ID id;
    int shared = -1; // SHARED_DIR's answer, -1 until asked
    bool owned = false;
    bool linked = false; // reached through a link that stands in a directory others may write
    unsigned looked = 0; // names looked up in it to be opened, until it is listed
};

namespace {

bool IS_SEPARATOR(char c) {
    return c == '\\' || c == '/';
}

// The current directory's facts, made anew when it changes.
std::shared_ptr<DIR_FACTS> CURRENT_FACTS;
unsigned long CURRENT_FACTS_WHERE = ~0UL;

// The entry of the current directory that a search returned last, as the search saw it. Set
// by NOTE_SEEN (each entry a search returns, each change of mode), cleared by NOTE_REMOVED,
// and worth nothing once the current directory changes.
struct {
    std::string name;
    mode_t mode = 0;
    unsigned long where = ~0UL;
} SEEN;

// Where component of dir is: its own spelling when present, else the listing's, looked at
// again once if the listing's answer has gone. look tries one spelling: true, or false with
// errno.
template <typename LOOK>
bool FIND_COMPONENT(int dir, DIR_ID *id, const std::string &component, LOOK look,
                    std::string *real) {
    // A listing that is held and up to date holds every name: it says at once that the
    // spelling as written is absent, where a look would fail (a name in another case than on
    // disk then costs what one in the right case does).
    std::string listed;
    if (LISTED_SPELLING(dir, id, component, &listed) == 0) {
        if (listed.empty()) {
            errno = ENOENT;
            return false;
        }
        if (look(listed)) {
            *real = listed;
            return true;
        }
        if (errno != ENOENT)
            return false;
    }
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

// Whether someone other than this process's user may write the directory dst tells of.
bool SHARED_STAT(const struct stat &dst) {
    return dst.st_uid != geteuid() || (dst.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether someone other than this process's user may write the directory fd.
bool SHARED_FD(int fd) {
    struct stat dst;
    // A directory that cannot be asked about is taken as shared: the careful open.
    return fstatat(fd, ".", &dst, 0) != 0 || SHARED_STAT(dst);
}

// Opens the directory that the components of path lead to from dir, whose id is first.
// *linked: a link to a directory on the way stands in a directory that others may write.
// With rest, a component that is not there ends the way where it is: the directory reached
// so far, and in *rest the components from the absent one on.
int OPEN_WAY(int dir, DIR_ID *first, const std::string &path, bool *linked,
             std::string *rest = nullptr) {
    int at = dir;
    size_t p = 0;
    while (p < path.size()) {
        size_t begin = p, end = p;
        while (end < path.size() && !IS_SEPARATOR(path[end]))
            end++;
        std::string component = path.substr(p, end - p);
        p = end + 1;
        if (component.empty() || component == ".")
            continue;
        int next = -1;
        std::string real;
        // A component may be a link to a directory elsewhere: the user's own layout. Which
        // components are links is told by the open itself (one that does not follow them
        // first), never by a look before it.
        auto look = [&](const std::string &name) {
            next = OPEN_AT(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0 || errno == ENOENT || errno == EACCES)
                return next >= 0;
            next = OPEN_AT(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next >= 0 && SHARED_FD(at))
                *linked = true;
            return next >= 0;
        };
        DIR_ID id;
        bool found = FIND_COMPONENT(at, at == dir ? first : &id, component, look, &real);
        int saved = errno;
        if (!found && rest != nullptr && saved == ENOENT) {
            *rest = path.substr(begin);
            return at == dir ? OPEN_AT(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : at;
        }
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

// The current directory, and what is known of it.
void AT_CURRENT(PLACE *at) {
    if (CURRENT_FACTS == nullptr || CURRENT_FACTS_WHERE != CURRENT_GENERATION()) {
        CURRENT_FACTS = std::make_shared<DIR_FACTS>();
        CURRENT_FACTS_WHERE = CURRENT_GENERATION();
    }
    at->dir = CURRENT_DIR();
    at->facts = CURRENT_FACTS;
}

// The directory holding the last component of path, kept when there is room. With rest, as
// OPEN_WAY: a directory missing on the way leaves at the deepest one there (not kept).
bool WAY_TO(const std::string &path, PLACE *at, std::string *rest = nullptr) {
    int kept = KEPT_WAY(path, &at->facts);
    if (kept >= 0) {
        at->dir = kept;
        return true;
    }
    // The current directory's facts only where the way is opened from it: a kept way, found
    // for nearly every file of a large database, costs no count taken and given back on them.
    AT_CURRENT(at);
    bool linked = false;
    int fd = OPEN_WAY(at->dir, &at->facts->id, path, &linked, rest);
    if (fd < 0)
        return false;
    at->dir = fd;
    at->facts = std::make_shared<DIR_FACTS>();
    at->facts->linked = linked;
    if (rest != nullptr && !rest->empty()) {
        at->facts->owned = true;
        return true;
    }
    at->facts->owned = !KEEP_WAY(path, fd, at->facts);
    // Which directory it is, and whether others may write it (which every file handed over
    // to the readers asks), from one look at it.
    struct stat dst;
    if (!at->facts->owned && fstatat(fd, ".", &dst, 0) == 0) {
        at->facts->id.known = true;
        at->facts->id.dev = dst.st_dev;
        at->facts->id.ino = dst.st_ino;
        at->facts->shared = SHARED_STAT(dst) ? 1 : 0;
    }
    return true;
}

// Whether a name has been found spelled otherwise than written on disk: then a name as
// written is no longer taken as it stands (LOOK_UP_TO_HAND_OVER), as its look would fail.
bool SPELLED_OTHERWISE = false;

// A directory is listed once this many names in it have been looked up to be opened: then a
// listed file costs no look (one directory of many entries named once costs no listing).
const unsigned LIST_AFTER = 8;

// The entry of at->dir that at->entry means, filling in at. to_open: the caller only opens
// it, and OPEN_ENTRY takes a name that the directory's listing shows as a regular file
// without a look (at->listed): the name as written, or the spelling on disk it means once
// the one as written is known to be absent. unlooked: as LOOK_UP_TO_HAND_OVER takes it.
bool FIND_ENTRY(PLACE *at, bool to_open = false, bool unlooked = false) {
    at->listed = false;
    at->unlooked = false;
    bool by_listing = to_open && !at->facts->owned;
    auto listed = [&](const std::string &name, bool list) {
        if (!LISTED_FILE(at->dir, &at->facts->id, name, list))
            return false;
        at->listed = true;
        at->st = {};
        at->st.st_mode = S_IFREG;
        return true;
    };
    at->as_listed = false;
    if (unlooked && by_listing) {
        // Listed as written; else listed in another spelling; else, while every name found
        // so far stands as written, taken as written.
        std::string real;
        bool taken = listed(at->entry, false);
        if (!taken && at->facts->id.known &&
            LISTED_SPELLING(at->dir, &at->facts->id, at->entry, &real, &at->listed_as_of) == 0 &&
            !real.empty() && real != at->entry && listed(real, false)) {
            at->written = at->entry;
            at->entry = real;
            at->as_listed = taken = true;
        }
        if (!taken && !SPELLED_OTHERWISE) {
            at->unlooked = taken = true;
            at->st = {};
        }
        if (taken) {
            at->exists = true;
            return true;
        }
    }
    if (by_listing && listed(at->entry, ++at->facts->looked >= LIST_AFTER)) {
        at->exists = true;
        return true;
    }
    at->written.clear();
    std::string real;
    auto look = [&](const std::string &name) {
        if (by_listing && name != at->entry && listed(name, false)) {
            at->written = at->entry;
            return true;
        }
        return fstatat(at->dir, name.c_str(), &at->st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    at->exists = FIND_COMPONENT(at->dir, &at->facts->id, at->entry, look, &real);
    if (at->exists) {
        SPELLED_OTHERWISE = SPELLED_OTHERWISE || real != at->entry;
        at->entry = real;
        return true;
    }
    return errno == ENOENT; // absent: still a place where it could be made
}

} // namespace

namespace {

bool LOOK_UP_IN(const char *path, PLACE *at, std::vector<std::string> *missing,
                bool to_open = false, bool unlooked = false) {
    // Parsed where it stands: the way and the entry are the only strings made of it.
    size_t size = strlen(path);
    size_t cut = std::string::npos, start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && !IS_SEPARATOR(path[i]))
            continue;
        if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') {
            errno = ENOENT;
            return false;
        }
        if (i < size)
            cut = i;
        start = i + 1;
    }
    if (cut == std::string::npos)
        at->entry.assign(path, size);
    else
        at->entry.assign(path + cut + 1, size - cut - 1);
    if (size == 0 || IS_SEPARATOR(path[0]) || (size > 1 && path[1] == ':') || at->entry.empty() ||
        at->entry == ".") {
        errno = ENOENT;
        return false;
    }
    std::string rest;
    if (cut == std::string::npos)
        AT_CURRENT(at);
    else if (!WAY_TO(std::string(path, cut), at, missing != nullptr ? &rest : nullptr))
        return false;
    if (!rest.empty()) {
        std::vector<std::string> parts;
        NAME_PARTS(rest.c_str(), &parts);
        missing->assign(parts.begin(), parts.end());
        at->exists = false;
        return true;
    }
    if (FIND_ENTRY(at, to_open, unlooked))
        return true;
    int saved = errno;
    LET_GO(at);
    errno = saved;
    return false;
}

} // namespace

bool LOOK_UP(const char *path, PLACE *at) {
    return LOOK_UP_IN(path, at, nullptr);
}

bool LOOK_UP_TO_OPEN(const char *path, PLACE *at) {
    return LOOK_UP_IN(path, at, nullptr, true);
}

bool LOOK_UP_TO_HAND_OVER(const char *path, PLACE *at) {
    return LOOK_UP_IN(path, at, nullptr, true, true);
}

bool LOOK_AGAIN(PLACE *at) {
    if (!at->written.empty())
        at->entry = at->written;
    return FIND_ENTRY(at);
}

bool LOOK_UP_PLACE(const char *path, PLACE *at, std::vector<std::string> *missing) {
    missing->clear();
    return LOOK_UP_IN(path, at, missing);
}

bool LINKED_WAY(const PLACE &at) {
    return at.facts != nullptr && at.facts->linked;
}

bool LOOK_UP_ENTRY(const char *name, PLACE *at, bool fresh) {
    AT_CURRENT(at);
    if (!fresh && SEEN.where == CURRENT_GENERATION() && SEEN.name == name) {
        at->entry = name;
        at->exists = true;
        at->st = {};
        at->st.st_mode = SEEN.mode;
        return true;
    }
    at->entry = name;
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        strchr(name, '/') != nullptr) {
        errno = ENOENT;
        return false;
    }
    return FIND_ENTRY(at);
}

void LET_GO(PLACE *at) {
    if (at->facts != nullptr && at->facts->owned && at->dir >= 0)
        close(at->dir);
    at->facts = nullptr;
    at->dir = -1;
}

int HOLD_DIR(PLACE *at) {
    if (at->facts != nullptr && at->facts->owned) {
        at->facts->owned = false;
        return at->dir;
    }
    return at->dir == CURRENT_DIR() ? at->dir : fcntl(at->dir, F_DUPFD_CLOEXEC, 0);
}

bool KEPT_DIR(const PLACE &at) {
    return at.dir == AT_FDCWD ||
           (at.facts != nullptr && !at.facts->owned && at.dir >= 0 && at.dir != CURRENT_DIR());
}

bool SHARED_DIR(PLACE *at) {
    int answer = at->facts != nullptr ? at->facts->shared : -1;
    if (answer < 0) {
        answer = SHARED_FD(at->dir);
        if (at->facts != nullptr)
            at->facts->shared = answer;
    }
    return answer == 1;
}

void NOTE_CREATED(const PLACE &at) {
    DIR_ID unknown;
    LISTED_CREATED(at.dir, at.facts != nullptr ? &at.facts->id : &unknown, at.entry);
}

void NOTE_REMOVED(const PLACE &at) {
    if (at.dir == CURRENT_DIR() && SEEN.name == at.entry)
        SEEN.where = ~0UL;
    DIR_ID unknown;
    LISTED_REMOVED(at.dir, at.facts != nullptr ? &at.facts->id : &unknown, at.entry);
}

void NOTE_SEEN(const char *name, mode_t mode) {
    SEEN.name = name;
    SEEN.mode = mode;
    SEEN.where = CURRENT_GENERATION();
}

void FORGET_LOOKUPS() {
    NEW_GENERATION();
    FORGET_LISTINGS();
    FORGET_WAYS();
}

std::string HOST_FOLD(const std::string &name) {
    return name;
}

bool DOS_NAMES_UTF8() {
    return false;
}
