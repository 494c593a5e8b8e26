// The listings of directories (lookup.h), which say what a name means when no entry has its
// own spelling, and the listing of a directory to its end (EACH_ENTRY).
#include "internal.h"
#include "lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#ifdef __APPLE__
#define CHANGE_TIME(st) (st).st_ctimespec
#else
#define CHANGE_TIME(st) (st).st_ctim
#endif

namespace {

// How long after a change of a directory another may leave its change time as it was: the
// system's coarse clock, or on file systems that keep whole seconds (nanoseconds 0), up to
// two seconds.
const long FINE_TICK_NS = 20000000, COARSE_TICK_NS = 2000000000;

long long NANOSECONDS(const struct timespec &t) {
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Calls each with every entry of dir but "." and ".." (a descriptor of dir, and whether the
// listing says it is a regular file: where the system tells the kind), in the system's order;
// false, with errno, when the directory could not be read to its end.
bool READ_ENTRIES(int dir, const std::function<void(int fd, const char *name, bool file)> &each) {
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
        const char *n = e->d_name;
#ifdef DT_REG
        bool file = e->d_type == DT_REG;
#else
        bool file = false; // every name looked at
#endif
        if (!(n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))))
            each(fd, n, file);
        errno = 0;
    }
    int error = errno;
    closedir(d);
    errno = error;
    return error == 0;
}

// What the listing says an entry is: a regular file, something else (or not told), or an
// entry removed since.
enum : char { KIND_OTHER = 0, KIND_FILE = 1, KIND_GONE = 2 };

} // namespace

// Per directory: every entry as the system listed it, and by folded name the spellings on
// disk, in byte order (made when first asked: most directories are only asked for names as
// written). Entries are kept compactly, a listing of each directory a run looks into.
struct LISTING {
    struct timespec changed; // the directory's change time when it was listed
    bool settled;            // and that was clearly before the listing began
    bool dropped = false;    // no longer the directory's listing: forgotten, or not read
    // Each entry: its kind, its name and a NUL; and where each begins (its offset + 1, 0 for a
    // free slot) with half its name's hash, placed by that hash, in a table whose size is a
    // power of two.
    std::string pool;
    std::vector<uint64_t> slots;
    size_t count = 0;
    bool folded_made = false;
    std::unordered_map<std::string, std::vector<std::string>> names;
};

namespace {

std::map<std::pair<dev_t, ino_t>, std::shared_ptr<LISTING>> LISTINGS;

size_t HASH(const char *entry, size_t length) {
    return std::hash<std::string_view>()(std::string_view(entry, length));
}

// The slot of entry (of hash) in listing: the one holding it, else the free one where it
// would go. A slot holds the upper half of its entry's hash beside where the entry begins, so
// that only the entry itself is compared.
size_t SLOT(const LISTING &listing, const char *entry, size_t length, size_t hash) {
    size_t mask = listing.slots.size() - 1;
    auto tag = static_cast<uint32_t>(static_cast<uint64_t>(hash) >> 32);
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        uint64_t slot = listing.slots[at];
        auto held = static_cast<uint32_t>(slot);
        if (held == 0)
            return at;
        const char *name = listing.pool.data() + held; // past the kind byte
        if (static_cast<uint32_t>(slot >> 32) == tag && memcmp(name, entry, length) == 0 &&
            name[length] == '\0')
            return at;
    }
}

uint64_t SLOT_OF(size_t hash, uint32_t held) {
    return static_cast<uint64_t>(static_cast<uint32_t>(static_cast<uint64_t>(hash) >> 32)) << 32 |
           held;
}

// The kind byte of entry in listing, or nullptr when it was never listed.
char *KIND_OF(LISTING *listing, const std::string &entry) {
    if (listing->slots.empty())
        return nullptr;
    auto held = static_cast<uint32_t>(listing->slots[SLOT(*listing, entry.data(), entry.size(),
                                                          HASH(entry.data(), entry.size()))]);
    return held == 0 ? nullptr : &listing->pool[held - 1];
}

void ADD_SPELLING(LISTING *listing, const std::string &entry) {
    auto &same = listing->names[FOLDED(entry)];
    auto pos = std::lower_bound(same.begin(), same.end(), entry);
    if (pos == same.end() || *pos != entry)
        same.insert(pos, entry);
}

// Adds entry as kind (or marks it so, when listed already); false when the listing would
// outgrow its offsets.
bool ADD(LISTING *listing, const char *entry, char kind) {
    size_t length = strlen(entry);
    if (listing->pool.size() + length + 2 > UINT32_MAX)
        return false;
    if (listing->slots.size() < 2 * (listing->count + 1)) {
        std::vector<uint64_t> old;
        old.swap(listing->slots);
        listing->slots.assign(std::max<size_t>(64, 2 * old.size()), 0);
        for (uint64_t slot : old)
            if (auto held = static_cast<uint32_t>(slot)) {
                const char *name = listing->pool.data() + held;
                size_t n = strlen(name);
                listing->slots[SLOT(*listing, name, n, HASH(name, n))] = slot;
            }
    }
    size_t hash = HASH(entry, length);
    size_t at = SLOT(*listing, entry, length, hash);
    if (auto held = static_cast<uint32_t>(listing->slots[at])) {
        listing->pool[held - 1] = kind;
    } else {
        listing->slots[at] = SLOT_OF(hash, static_cast<uint32_t>(listing->pool.size() + 1));
        listing->pool.push_back(kind);
        listing->pool.append(entry, length);
        listing->pool.push_back('\0');
        listing->count++;
    }
    if (listing->folded_made)
        ADD_SPELLING(listing, entry);
    return true;
}

// The folded names of listing, made from its entries when first asked.
std::unordered_map<std::string, std::vector<std::string>> &FOLDED_NAMES(LISTING *listing) {
    if (!listing->folded_made) {
        listing->folded_made = true;
        for (size_t at = 0; at < listing->pool.size();) {
            const char *name = listing->pool.data() + at + 1;
            if (listing->pool[at] != KIND_GONE)
                listing->names[FOLDED(name)].push_back(name);
            at += strlen(name) + 2;
        }
        for (auto &same : listing->names)
            std::sort(same.second.begin(), same.second.end());
    }
    return listing->names;
}

bool LIST(int dir, LISTING *listing) {
    struct timespec began;
    clock_gettime(CLOCK_REALTIME, &began);
    struct stat dst;
    if (fstatat(dir, ".", &dst, 0) != 0)
        return false;
    listing->pool.clear();
    listing->slots.clear();
    listing->count = 0;
    listing->names.clear();
    listing->folded_made = false;
    listing->changed = CHANGE_TIME(dst);
    long tick = listing->changed.tv_nsec != 0 ? FINE_TICK_NS : COARSE_TICK_NS;
    listing->settled = NANOSECONDS(listing->changed) + tick < NANOSECONDS(began);
    bool fits = true;
    bool read = READ_ENTRIES(dir, [listing, &fits](int, const char *name, bool file) {
        fits = fits && ADD(listing, name, file ? KIND_FILE : KIND_OTHER);
    });
    return read && fits;
}

// Whether the directory may hold entries that its listing does not show (its descriptor asked,
// which costs less than a look at a name in it).
bool MAY_HAVE_CHANGED(int dir, const LISTING &listing) {
    struct stat dst;
    return !listing.settled || fstat(dir, &dst) != 0 ||
           listing.changed.tv_sec != CHANGE_TIME(dst).tv_sec ||
           listing.changed.tv_nsec != CHANGE_TIME(dst).tv_nsec;
}

// The listing held of dir, remembered with its id, or nullptr.
LISTING *LISTING_OF(int dir, DIR_ID *id) {
    if (id->listing != nullptr && !id->listing->dropped)
        return id->listing.get();
    id->listing = nullptr;
    if (LISTINGS.empty() || !IDENTIFY(dir, id))
        return nullptr;
    auto it = LISTINGS.find(std::make_pair(id->dev, id->ino));
    if (it == LISTINGS.end())
        return nullptr;
    id->listing = it->second;
    return it->second.get();
}

// dir listed anew (again) or for the first time; nullptr with errno when it could not be read.
LISTING *LIST_ANEW(int dir, DIR_ID *id) {
    auto key = std::make_pair(id->dev, id->ino);
    auto it = LISTINGS.find(key);
    if (it == LISTINGS.end())
        it = LISTINGS.emplace(key, std::make_shared<LISTING>()).first;
    if (!LIST(dir, it->second.get())) {
        int saved = errno;
        it->second->dropped = true;
        LISTINGS.erase(it);
        errno = saved;
        return nullptr;
    }
    id->listing = it->second;
    return it->second.get();
}

} // namespace

bool IDENTIFY(int dir, DIR_ID *id) {
    struct stat dst;
    if (!id->known && fstatat(dir, ".", &dst, 0) == 0) {
        id->known = true;
        id->dev = dst.st_dev;
        id->ino = dst.st_ino;
    }
    return id->known;
}

bool SPELLING(int dir, DIR_ID *id, const std::string &component, bool again, std::string *real) {
    if (!IDENTIFY(dir, id))
        return false;
    LISTING *listing = again ? nullptr : LISTING_OF(dir, id);
    bool fresh = listing == nullptr;
    if (fresh && (listing = LIST_ANEW(dir, id)) == nullptr)
        return false;
    std::string folded = FOLDED(component);
    auto *names = &FOLDED_NAMES(listing);
    auto found = names->find(folded);
    if ((found == names->end() || found->second.empty()) && !fresh &&
        MAY_HAVE_CHANGED(dir, *listing)) {
        if ((listing = LIST_ANEW(dir, id)) == nullptr)
            return false;
        names = &FOLDED_NAMES(listing);
        found = names->find(folded);
    }
    if (found == names->end() || found->second.empty()) {
        errno = ENOENT;
        return false;
    }
    *real = found->second.front();
    return true;
}

int LISTED_SPELLING(int dir, DIR_ID *id, const std::string &component, std::string *real) {
    // Only a directory already told apart: asking which one it is would cost a look itself.
    if (!id->known)
        return -1;
    LISTING *listing = LISTING_OF(dir, id);
    if (listing == nullptr)
        return -1;
    const char *kind = KIND_OF(listing, component);
    if (kind != nullptr && *kind != KIND_GONE)
        return 1;
    if (MAY_HAVE_CHANGED(dir, *listing))
        return -1;
    auto &names = FOLDED_NAMES(listing);
    auto found = names.find(FOLDED(component));
    bool any = found != names.end() && !found->second.empty();
    *real = any ? found->second.front() : std::string();
    return 0;
}

bool LISTED_FILE(int dir, DIR_ID *id, const std::string &component, bool list) {
    if (id->unlistable || (!list && !id->known) || !IDENTIFY(dir, id))
        return false;
    LISTING *listing = LISTING_OF(dir, id);
    if (listing == nullptr && list && (listing = LIST_ANEW(dir, id)) == nullptr)
        id->unlistable = true; // a directory that may be searched but not read, say
    const char *kind = listing != nullptr ? KIND_OF(listing, component) : nullptr;
    return kind != nullptr && *kind == KIND_FILE;
}

void LISTED_CREATED(int dir, DIR_ID *id, const std::string &entry) {
    // What the layer made is not told apart: a look says what it is.
    LISTING *listing = LISTING_OF(dir, id);
    if (listing != nullptr && !ADD(listing, entry.c_str(), KIND_OTHER)) {
        listing->dropped = true;
        LISTINGS.erase(std::make_pair(id->dev, id->ino));
    }
}

void LISTED_REMOVED(int dir, DIR_ID *id, const std::string &entry) {
    if (LISTING *listing = LISTING_OF(dir, id)) {
        if (char *kind = KIND_OF(listing, entry))
            *kind = KIND_GONE;
        if (listing->folded_made) {
            auto it = listing->names.find(FOLDED(entry));
            if (it != listing->names.end())
                it->second.erase(std::remove(it->second.begin(), it->second.end(), entry),
                                 it->second.end());
        }
    }
}

void FORGET_LISTINGS() {
    for (auto &held : LISTINGS)
        held.second->dropped = true;
    LISTINGS.clear();
}

bool EACH_ENTRY(int dir, const std::function<void(int fd, const char *name)> &each) {
    return READ_ENTRIES(dir, [&each](int fd, const char *name, bool) { each(fd, name); });
}
