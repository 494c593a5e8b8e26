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
enum : uint64_t { KIND_OTHER = 0, KIND_FILE = 1, KIND_GONE = 2 };

// The slots held by all listings, and how many of them a run may hold before it lists no more
// directories only to spare the looks (memory stays flat however many directories there are).
size_t SLOTS_HELD = 0;
const size_t SLOTS_MOST = 1 << 17;

} // namespace

// Per directory: what every entry is, by the hash of its name, and by folded name the
// spellings on disk, in byte order (those only when first asked: most directories are only
// asked for names as written).
struct LISTING {
    struct timespec changed = {}; // the directory's change time when it was listed
    bool settled = false;         // and that was clearly before the listing began
    // Each entry's slot: the hash of its name, its lowest two bits replaced by its kind + 1
    // (0 is a free slot), placed by the rest of the hash, with a quarter of the slots free at
    // least. Two names of one hash are told apart only by a look: what a listing says of a
    // name is only ever taken as far as an open that checks what it found.
    std::vector<uint64_t> slots;
    size_t count = 0;
    bool with_names = false;
    std::unordered_map<std::string, std::vector<std::string>> names;
    LISTING() = default;
    LISTING(const LISTING &) = delete;
    LISTING &operator=(const LISTING &) = delete;
    ~LISTING() { SLOTS_HELD -= slots.size(); }
};

namespace {

// The listings by directory; and how many times one has been dropped, so that a DIR_ID's
// pointer to its listing is trusted only while none has been.
std::map<std::pair<dev_t, ino_t>, LISTING> LISTINGS;
unsigned long LISTINGS_DROPPED = 0;

// FNV-1a, 64 bits on every host (a size_t hash would be 32 on some), the lowest two cleared.
uint64_t HASH(const char *entry, size_t length) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < length; i++)
        h = (h ^ static_cast<unsigned char>(entry[i])) * 0x100000001b3ULL;
    return h & ~uint64_t{3};
}

// The slot of an entry of hash: the one holding it, else the free one where it would go.
size_t SLOT(const LISTING &listing, uint64_t hash) {
    size_t size = listing.slots.size();
    for (size_t at = static_cast<size_t>((hash >> 2) % size);; at = at + 1 == size ? 0 : at + 1) {
        uint64_t slot = listing.slots[at];
        if (slot == 0 || (slot & ~uint64_t{3}) == hash)
            return at;
    }
}

// Room for count entries, the slots placed anew.
void MAKE_ROOM(LISTING *listing, size_t count) {
    if (4 * count < 3 * listing->slots.size())
        return;
    std::vector<uint64_t> old;
    old.swap(listing->slots);
    listing->slots.assign(count + count / 2 + 8, 0);
    SLOTS_HELD += listing->slots.size() - old.size();
    for (uint64_t slot : old)
        if (slot != 0)
            listing->slots[SLOT(*listing, slot & ~uint64_t{3})] = slot;
}

// The slot of entry, 0 when it was never listed.
uint64_t *SLOT_OF(LISTING *listing, const std::string &entry) {
    if (listing->slots.empty())
        return nullptr;
    uint64_t *slot = &listing->slots[SLOT(*listing, HASH(entry.data(), entry.size()))];
    return *slot != 0 ? slot : nullptr;
}

void ADD_SPELLING(LISTING *listing, const std::string &entry) {
    auto &same = listing->names[FOLDED(entry)];
    auto pos = std::lower_bound(same.begin(), same.end(), entry);
    if (pos == same.end() || *pos != entry)
        same.insert(pos, entry);
}

// Adds entry as kind, or marks it so when listed already.
void ADD(LISTING *listing, const char *entry, uint64_t kind) {
    MAKE_ROOM(listing, listing->count + 1);
    uint64_t hash = HASH(entry, strlen(entry));
    uint64_t &slot = listing->slots[SLOT(*listing, hash)];
    if (slot == 0)
        listing->count++;
    // Two names of one hash: neither is taken for a regular file on the listing's word.
    slot = hash | ((slot != 0 && (slot & 3) - 1 != KIND_GONE ? KIND_OTHER : kind) + 1);
    if (listing->with_names)
        ADD_SPELLING(listing, entry);
}

// Lists dir into listing: the kinds always, the spellings too with names; false (errno
// unchanged) also when, without names, it would hold more slots than a run may.
bool LIST(int dir, LISTING *listing, bool names) {
    struct timespec began;
    clock_gettime(CLOCK_REALTIME, &began);
    struct stat dst;
    if (fstatat(dir, ".", &dst, 0) != 0)
        return false;
    std::fill(listing->slots.begin(), listing->slots.end(), 0);
    listing->count = 0;
    listing->names.clear();
    listing->with_names = names;
    listing->changed = CHANGE_TIME(dst);
    long tick = listing->changed.tv_nsec != 0 ? FINE_TICK_NS : COARSE_TICK_NS;
    listing->settled = NANOSECONDS(listing->changed) + tick < NANOSECONDS(began);
    // Listed only to spare looks: not past the slots a run may hold (one huge directory).
    bool fits = true;
    bool read = READ_ENTRIES(dir, [listing, names, &fits](int, const char *name, bool file) {
        fits = fits && (names || SLOTS_HELD < SLOTS_MOST);
        if (fits)
            ADD(listing, name, file ? KIND_FILE : KIND_OTHER);
    });
    if (names)
        for (auto &same : listing->names)
            std::sort(same.second.begin(), same.second.end());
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
    if (id->listing != nullptr && id->listing_as_of == LISTINGS_DROPPED)
        return id->listing;
    id->listing = nullptr;
    if (LISTINGS.empty() || !IDENTIFY(dir, id))
        return nullptr;
    auto it = LISTINGS.find(std::make_pair(id->dev, id->ino));
    if (it == LISTINGS.end())
        return nullptr;
    id->listing = &it->second;
    id->listing_as_of = LISTINGS_DROPPED;
    return id->listing;
}

// What slot says of its entry.
uint64_t KIND(uint64_t slot) {
    return (slot & 3) - 1;
}

// dir listed anew (again) or for the first time, with names its spellings too; nullptr with
// errno when it could not be read.
LISTING *LIST_ANEW(int dir, DIR_ID *id, bool names) {
    auto key = std::make_pair(id->dev, id->ino);
    auto it = LISTINGS.try_emplace(key).first;
    if (!LIST(dir, &it->second, names)) {
        int saved = errno;
        LISTINGS.erase(it);
        LISTINGS_DROPPED++;
        errno = saved;
        return nullptr;
    }
    id->listing = &it->second;
    id->listing_as_of = LISTINGS_DROPPED;
    return id->listing;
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
    bool fresh = listing == nullptr || !listing->with_names;
    if (fresh && (listing = LIST_ANEW(dir, id, true)) == nullptr)
        return false;
    std::string folded = FOLDED(component);
    auto found = listing->names.find(folded);
    if ((found == listing->names.end() || found->second.empty()) && !fresh &&
        MAY_HAVE_CHANGED(dir, *listing)) {
        if ((listing = LIST_ANEW(dir, id, true)) == nullptr)
            return false;
        found = listing->names.find(folded);
    }
    if (found == listing->names.end() || found->second.empty()) {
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
    const uint64_t *slot = SLOT_OF(listing, component);
    if (slot != nullptr && KIND(*slot) != KIND_GONE)
        return 1;
    // Listed for its kinds alone: listed again with the spellings, instead of a look that
    // would fail and then the same listing.
    if (!listing->with_names && (listing = LIST_ANEW(dir, id, true)) == nullptr)
        return -1;
    if (MAY_HAVE_CHANGED(dir, *listing))
        return -1;
    auto found = listing->names.find(FOLDED(component));
    bool any = found != listing->names.end() && !found->second.empty();
    *real = any ? found->second.front() : std::string();
    return 0;
}

bool LISTED_FILE(int dir, DIR_ID *id, const std::string &component, bool list) {
    if (id->unlistable || (!list && !id->known) || !IDENTIFY(dir, id))
        return false;
    LISTING *listing = LISTING_OF(dir, id);
    if (listing == nullptr && list && SLOTS_HELD < SLOTS_MOST &&
        (listing = LIST_ANEW(dir, id, false)) == nullptr)
        id->unlistable = true; // a directory that may be searched but not read, say
    const uint64_t *slot = listing != nullptr ? SLOT_OF(listing, component) : nullptr;
    return slot != nullptr && KIND(*slot) == KIND_FILE;
}

void LISTED_CREATED(int dir, DIR_ID *id, const std::string &entry) {
    // What the layer made is not told apart: a look says what it is.
    if (LISTING *listing = LISTING_OF(dir, id))
        ADD(listing, entry.c_str(), KIND_OTHER);
}

void LISTED_REMOVED(int dir, DIR_ID *id, const std::string &entry) {
    if (LISTING *listing = LISTING_OF(dir, id)) {
        if (uint64_t *slot = SLOT_OF(listing, entry))
            *slot = (*slot & ~uint64_t{3}) | (KIND_GONE + 1);
        if (listing->with_names) {
            auto it = listing->names.find(FOLDED(entry));
            if (it != listing->names.end())
                it->second.erase(std::remove(it->second.begin(), it->second.end(), entry),
                                 it->second.end());
        }
    }
}

void FORGET_LISTINGS() {
    LISTINGS.clear();
    LISTINGS_DROPPED++;
}

bool EACH_ENTRY(int dir, const std::function<void(int fd, const char *name)> &each) {
    return READ_ENTRIES(dir, [&each](int fd, const char *name, bool) { each(fd, name); });
}
