// Directories: the current directory, name look-up, searches, attributes and removal.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace {

// Descriptors of the directories entered with DOS_CHDIR, innermost last. Empty: the
// directory the program started in.
std::vector<int> ENTERED;
// FORGET_LOOKUPS raises it too, though the current directory stays the same: a mode noted by a
// search is then no longer believed.
unsigned long GENERATION = 0; // changes whenever the current directory does

// The entry a search returned last, as the search saw it: deleting what was just found
// need not look at it again.
struct SEEN {
    // The largest value, while GENERATION counts up from 0, so nothing matches before the first
    // search has returned an entry.
    unsigned long where = ~0UL;
    std::string name;
    mode_t mode = 0;
} LAST_SEEN;

// Compares the exact spelling, so a name given in another case gets a fresh look. Entering a
// directory and leaving it raises GENERATION by two, so an entry noted before the trip does not
// match after it either.
bool SEEN_NOW(const char *name) {
    return LAST_SEEN.where == GENERATION && LAST_SEEN.name == name;
}

// Per directory: upper-cased name -> the entries with it, sorted by bytes (the first is the
// one a name in another case means). A directory is listed once a run; what the program
// itself creates is added, and a name not found looks again only if the directory changed.
struct LISTING {
    // The directory's change time from just before it was read, or zero when it could not be had,
    // which then makes a later miss list again.
    struct timespec changed;
    std::unordered_map<std::string, std::vector<std::string>> names;
};

#ifdef __APPLE__
// The change time moves whenever an entry is added, removed or renamed and, unlike the
// modification time, cannot be set to a chosen value by a program. Only the member's name differs
// on Apple systems.
#define CHANGE_TIME(st) (st).st_ctimespec
#else
#define CHANGE_TIME(st) (st).st_ctim
#endif

// Looks at "." below dfd because dfd may be AT_FDCWD, which fstat would not accept. When the
// directory cannot be examined the answer is false and now is left unset, so callers may read now
// only after true.
bool CHANGED_SINCE(int dfd, const struct timespec &then, struct timespec *now) {
    struct stat st;
    if (fstatat(dfd, ".", &st, 0) != 0)
        return false;
    *now = CHANGE_TIME(st);
    // Tests for a difference, not for later, so that a clock set back still counts as a change.
    return now->tv_sec != then.tv_sec || now->tv_nsec != then.tv_nsec;
}
std::map<std::pair<dev_t, ino_t>, LISTING> LISTINGS;

// Opens the directory anew instead of duplicating dfd: a duplicate would share its read position,
// and closedir closes the descriptor it was given, which for dfd would shut a directory still
// entered.
DIR *OPEN_LISTING(int dfd) {
    int fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *dir = fdopendir(fd);
    // fdopendir takes over the descriptor only when it succeeds; after a failure it is still ours
    // to close.
    if (dir == nullptr)
        close(fd);
    return dir;
}

bool IS_DOT_OR_DOTDOT(const char *n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Keeps each group sorted and free of repeats, as the binary search in FIND_ENTRY_IN needs.
// "Readme" and then "README" both go under the key "README" and stand as README, Readme, because
// 'E' sorts before 'e'.
void KEEP(std::unordered_map<std::string, std::vector<std::string>> &names,
          const std::string &name) {
    auto &same = names[UPPER(name.c_str())];
    auto at = std::lower_bound(same.begin(), same.end(), name);
    if (at == same.end() || *at != name)
        same.insert(at, name);
}

void LIST(int dfd, LISTING *listing) {
    struct stat st;
    listing->names.clear();
    // Taken before the reading: an entry made while readdir runs may be missed, but the
    // directory's time then differs from this one and the next miss lists again. Taken afterwards,
    // it would hide that entry.
    listing->changed = fstatat(dfd, ".", &st, 0) == 0 ? CHANGE_TIME(st) : timespec{0, 0};
    if (DIR *dir = OPEN_LISTING(dfd)) {
        while (struct dirent *e = readdir(dir))
            if (!IS_DOT_OR_DOTDOT(e->d_name))
                KEEP(listing->names, e->d_name);
        closedir(dir);
    }
}

// The key is device and inode, so one directory reached through several descriptors shares a
// listing. The pointer stays good while other directories are added, since a std::map does not
// move its elements, but not past FORGET_LOOKUPS.
LISTING *LISTING_OF(int dfd, const DIR_KEY &key, bool make) {
    auto it = LISTINGS.find(std::make_pair(key.dev, key.ino));
    if (it != LISTINGS.end())
        return &it->second;
    if (!make)
        return nullptr;
    LISTING &listing = LISTINGS[std::make_pair(key.dev, key.ino)];
    LIST(dfd, &listing);
    return &listing;
}

// The entry that a plain name means in the current directory, and its status (not
// following a link), or false.
bool RESOLVE(const char *name, std::string *real, struct stat *st) {
    if (!IS_PLAIN_NAME(name)) {
        errno = ENOENT;
        return false;
    }
    // The exact spelling is tried first, which spares listing the directory in the usual case.
    // Only ENOENT leads on to the look-up ignoring case; another error, such as a refused
    // permission, is reported as it is.
    if (fstatat(CURRENT_DIR_FD(), name, st, AT_SYMLINK_NOFOLLOW) == 0) {
        *real = name;
        return true;
    }
    return errno == ENOENT && FIND_ENTRY(CURRENT_DIR_FD(), name, real) &&
           fstatat(CURRENT_DIR_FD(), real->c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The owner's write bit alone decides read-only, whoever runs the program. A regular file of mode
// 0444 gives 0x21, a directory of mode 0755 gives 0x10, and a link is 0x20 whatever its mode bits
// say.
uint8_t ATTRIB_OF(const struct stat &st) {
    uint8_t a = S_ISDIR(st.st_mode) ? DOS_A_SUBDIR : DOS_A_ARCH;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        a |= DOS_A_RDONLY;
    return a;
}

// Matches one part (name or extension) by the DOS rules.
bool MATCH_PART(const char *p, const char *pend, const char *n, const char *nend) {
    for (; p < pend; p++) {
        // The rest of the pattern part is not looked at: "A*B" matches "AXY".
        if (*p == '*')
            return true;
        // Takes one character, or none at the end of the part: "FILE?" matches "FILE" and "FILE1"
        // but not "FILE12".
        if (*p == '?') {
            if (n < nend)
                n++;
            continue;
        }
        if (n == nend ||
            toupper(static_cast<unsigned char>(*p)) != toupper(static_cast<unsigned char>(*n)))
            return false;
        n++;
    }
    return n == nend;
}

} // namespace

// Only a to z change, so the bytes of a UTF-8 name outside ASCII pass through whole and the result
// does not depend on the locale.
std::string UPPER(const char *s) {
    std::string u(s);
    for (char &c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

int DOS_STRICMP(const char *a, const char *b) {
    for (;; a++, b++) {
        int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'a' && ca <= 'z')
            ca -= 'a' - 'A';
        if (cb >= 'a' && cb <= 'z')
            cb -= 'a' - 'A';
        // A string that ends first differs here by its zero byte, so neither is read past its end.
        // "abc" against "ABD" gives 67 - 68 = -1.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

unsigned long CURRENT_GENERATION() {
    return GENERATION;
}

// The next look-up in any directory lists it afresh. Pointers from LISTING_OF dangle after this
// call; searches under way go on, since their records hold their own entries.
void FORGET_LOOKUPS() {
    GENERATION++;
    LISTINGS.clear();
    FORGET_RESOLVED();
}

// The descriptor is borrowed: it belongs to ENTERED and is closed when DOS_CHDIR leaves the
// directory, so callers must neither close nor keep it.
int CURRENT_DIR_FD() {
    return ENTERED.empty() ? AT_FDCWD : ENTERED.back();
}

bool IS_PLAIN_NAME(const char *name) {
    return name[0] != '\0' && !IS_DOT_OR_DOTDOT(name) && strchr(name, '/') == nullptr &&
           strchr(name, '\\') == nullptr;
}

bool DIR_KEY_OF(int dfd, DIR_KEY *key) {
    struct stat st;
    if (fstatat(dfd, ".", &st, 0) != 0)
        return false;
    *key = {st.st_dev, st.st_ino};
    return true;
}

bool HAS_LISTING(const DIR_KEY &key) {
    return LISTINGS.count(std::make_pair(key.dev, key.ino)) != 0;
}

// The key must be that of dfd, since the listing is filed under it. A hit comes from memory and is
// not checked against the disk, which is why RESOLVE asks for the entry's status afterwards.
bool FIND_ENTRY_IN(int dfd, const DIR_KEY &key, const char *component, std::string *real) {
    LISTING *listing = LISTING_OF(dfd, key, true);
    std::string upper = UPPER(component);
    auto it = listing->names.find(upper);
    struct timespec now;
    if (it == listing->names.end() && CHANGED_SINCE(dfd, listing->changed, &now)) {
        LIST(dfd, listing);
        it = listing->names.find(upper);
    }
    if (it == listing->names.end()) {
        errno = ENOENT;
        return false;
    }
    // Never empty, as KEEP adds a name to each group it makes, so front() is there to take.
    const auto &same = it->second;
    *real = std::binary_search(same.begin(), same.end(), component) ? component : same.front();
    return true;
}

bool FIND_ENTRY(int dfd, const char *component, std::string *real) {
    DIR_KEY key;
    return DIR_KEY_OF(dfd, &key) && FIND_ENTRY_IN(dfd, key, component, real);
}

void ADD_ENTRY(int dfd, const std::string &name) {
    DIR_KEY key;
    if (!DIR_KEY_OF(dfd, &key))
        return;
    // Without a listing there is nothing to update: the first look-up will read the new name from
    // the disk.
    LISTING *listing = LISTING_OF(dfd, key, false);
    struct timespec now;
    if (listing == nullptr)
        return;
    KEEP(listing->names, name);
    if (CHANGED_SINCE(dfd, listing->changed, &now))
        listing->changed = now; // this very change, most likely: it is in the listing now
}

// With no dot the extension counts as empty on either side. "*.*" therefore matches "README",
// while "*" alone matches only names whose extension is empty. In "A.B.C" the base is "A.B".
bool DOS_MATCH(const char *pattern, const char *name) {
    const char *pdot = strrchr(pattern, '.'), *ndot = strrchr(name, '.');
    const char *pend = pattern + strlen(pattern), *nend = name + strlen(name);
    const char *pbase = pdot ? pdot : pend, *nbase = ndot ? ndot : nend;
    return MATCH_PART(pattern, pbase, name, nbase) &&
           MATCH_PART(pdot ? pdot + 1 : pend, pend, ndot ? ndot + 1 : nend, nend);
}

int DOS_FINDFIRST(const char *pattern, int mask, FIND_RECORD *rec) {
    rec->ENTRIES.clear();
    rec->NEXT = 0;
    rec->WHERE = GENERATION;
    if (strchr(pattern, '/') != nullptr || strchr(pattern, '\\') != nullptr)
        return -1; // only the current directory is searched
    std::vector<std::pair<std::string, FIND_RECORD::ENTRY>> found;
    if (DIR *dir = OPEN_LISTING(CURRENT_DIR_FD())) {
        while (struct dirent *e = readdir(dir)) {
            if (IS_DOT_OR_DOTDOT(e->d_name) || !DOS_MATCH(pattern, e->d_name))
                continue;
            struct stat st;
            // An entry removed between readdir and this look is left out, and the search goes on.
            if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            uint8_t attrib = ATTRIB_OF(st);
            if ((attrib & DOS_A_SUBDIR) != 0 && (mask & DOS_A_SUBDIR) == 0)
                continue;
            // The size field has 32 bits, so a file of 5 GiB is told as 4294967295 rather than
            // wrapped round to 1 GiB. The two zeros are the time and date, filled in just below.
            FIND_RECORD::ENTRY entry{e->d_name,
                                     attrib,
                                     0,
                                     0,
                                     static_cast<uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX)),
                                     static_cast<uint32_t>(st.st_mode)};
            DOS_PACK_TIME(st.st_mtime, &entry.time, &entry.date);
            found.emplace_back(UPPER(e->d_name), std::move(entry));
        }
        closedir(dir);
    }
    // Names that differ only in case have equal keys; the spelling on disk then decides, so the
    // order does not hang on how readdir gave them.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    rec->ENTRIES.reserve(found.size());
    for (auto &f : found)
        rec->ENTRIES.push_back(std::move(f.second));
    // The first entry is delivered like the later ones, so an empty result gives -1 here. As all
    // entries are already copied, the caller may delete each one it is given without disturbing
    // the search.
    return DOS_FINDNEXT(rec);
}

int DOS_FINDNEXT(FIND_RECORD *rec) {
    if (rec->NEXT >= rec->ENTRIES.size())
        return -1;
    FIND_RECORD::ENTRY &e = rec->ENTRIES[rec->NEXT++];
    rec->ATTRIB = e.attrib;
    rec->TIME = e.time;
    rec->DATE = e.date;
    rec->SIZE = e.size;
    rec->NAME = e.name;
    // Stamped with the generation the search began in, not the present one: a record continued
    // from within another directory must not vouch for a file of the same name there.
    LAST_SEEN.where = rec->WHERE;
    LAST_SEEN.name = e.name;
    LAST_SEEN.mode = e.mode;
    return 0;
}

int DOS_GETATTR(const char *name, uint8_t *attrib) {
    std::string real;
    struct stat st;
    if (!RESOLVE(name, &real, &st))
        return -1;
    *attrib = ATTRIB_OF(st);
    return 0;
}

// The entry a plain name means and its mode: what the last search saw, if it was this
// entry, else a fresh look.
bool LOOK(const char *name, std::string *real, mode_t *mode) {
    // May be out of date if another program has touched the entry; the system call that follows in
    // the caller then gives its own error.
    if (SEEN_NOW(name)) {
        *real = name;
        *mode = LAST_SEEN.mode;
        return true;
    }
    struct stat st;
    if (!RESOLVE(name, real, &st))
        return false;
    *mode = st.st_mode;
    return true;
}

int DOS_MAKE_WRITABLE(const char *name) {
    std::string real;
    mode_t now;
    if (!LOOK(name, &real, &now))
        return -1;
    if (S_ISLNK(now) || (now & S_IWUSR) != 0)
        return 0; // a link has no mode of its own to change
    // Adds the owner's write bit and keeps the other permission bits: 0444 becomes 0644.
    mode_t mode = (now & 07777) | S_IWUSR;
    int r = fchmodat(CURRENT_DIR_FD(), real.c_str(), mode, AT_SYMLINK_NOFOLLOW);
    // Limited to regular files and directories because opening a FIFO or a device can itself have
    // effects.
    if (r != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP) && (S_ISREG(now) || S_ISDIR(now))) {
        // No link-safe chmod by name here: change the entry through a descriptor of it.
        int fd = openat(CURRENT_DIR_FD(), real.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        r = fd < 0 ? -1 : fchmod(fd, mode);
        if (fd >= 0)
            close(fd);
    }
    if (r != 0)
        return -1;
    // Without this a DOS_DELETE right after would still see the old mode and refuse the file as
    // read-only. The type bits come from now, since mode holds only permissions.
    if (SEEN_NOW(real.c_str()))
        LAST_SEEN.mode = (now & ~07777) | mode;
    return 0;
}

int DOS_DELETE(const char *name) {
    std::string real;
    mode_t mode;
    if (!LOOK(name, &real, &mode))
        return -1;
    // unlinkat goes by the directory's permissions and would remove a read-only file, so the DOS
    // rule has to be applied here.
    if (S_ISREG(mode) && (mode & S_IWUSR) == 0) {
        errno = EACCES; // a read-only file stays, for root too
        return -1;
    }
#ifdef DOS_TEST_SEAM
    if (SEAM_REFUSE("delete", real.c_str())) {
        errno = EACCES;
        return -1;
    }
#endif
    // Without AT_REMOVEDIR the system refuses a directory, which keeps this to files and links; a
    // link is removed itself, not its target.
    return unlinkat(CURRENT_DIR_FD(), real.c_str(), 0) == 0 ? 0 : -1;
}

int DOS_RMDIR(const char *name) {
    std::string real;
    struct stat st;
    if (!RESOLVE(name, &real, &st))
        return -1;
#ifdef DOS_TEST_SEAM
    if (SEAM_REFUSE("rmdir", real.c_str())) {
        errno = EACCES;
        return -1;
    }
#endif
    return unlinkat(CURRENT_DIR_FD(), real.c_str(), AT_REMOVEDIR) == 0 ? 0 : -1;
}

int DOS_CHDIR(const char *name) {
    if (strcmp(name, ".") == 0)
        return 0;
    if (strcmp(name, "..") == 0) {
        if (ENTERED.empty()) {
            errno = EACCES; // never above the directory the program started in
            return -1;
        }
        // The parent's descriptor has stayed open beneath this one, so leaving returns to that
        // very directory even if it was renamed or moved meanwhile.
        close(ENTERED.back());
        ENTERED.pop_back();
        GENERATION++;
        return 0;
    }
    std::string real;
    struct stat st;
    if (!RESOLVE(name, &real, &st))
        return -1;
    // Opened before anything is changed, so a failure leaves the current directory as it was.
    // O_NOFOLLOW also refuses a link put in the entry's place after RESOLVE looked.
    int fd =
        openat(CURRENT_DIR_FD(), real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ENTERED.push_back(fd);
    GENERATION++;
    return 0;
}

bool DOS_EXISTS(const char *name) {
    struct stat st;
    return IS_PLAIN_NAME(name) && fstatat(CURRENT_DIR_FD(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

const char *DOS_GETCWD() {
    static std::string cwd;
    std::vector<char> buf(256);
    // ERANGE means the buffer is too short, and it doubles from 256 bytes until the path fits.
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) {
            cwd = "."; // removed from under us, or unreadable
            return cwd.c_str();
        }
        buf.resize(buf.size() * 2);
    }
    cwd = buf.data();
    return cwd.c_str();
}
