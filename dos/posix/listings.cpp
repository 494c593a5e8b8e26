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

#if defined(__linux__) && defined(_GNU_SOURCE) && defined(DT_REG)
// READ_ENTRIES through dir's own descriptor, from its start: a descriptor of its own costs an
// open, fdopendir's three calls and a close, about an eighth of a small directory's listing.
// Only listings read a kept directory's position, never two at once (the program's thread's);
// the readers only open files by it. -1 when dir cannot be read so (the current directory as
// AT_FDCWD, a descriptor not open for reading): READ_ENTRIES then lists it, and tells why not.
int READ_HELD(int dir, const std::function<void(int fd, const char *name, bool file)> &each) {
    if (dir < 0 || lseek(dir, 0, SEEK_SET) != 0)
        return -1;
    alignas(8) static char buffer[32768];
    for (bool first = true;; first = false) {
        ssize_t n = getdents64(dir, buffer, sizeof buffer);
        if (n < 0)
            return first ? -1 : 0;
        if (n == 0)
            return 1;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buffer + at);
            const char *name = e->d_name;
            if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
                each(dir, name, e->d_type == DT_REG);
            at += e->d_reclen;
        }
    }
}
#endif

// What a run's listings may hold in all, in bytes as counted (LISTING_COST a listing and two a
// mark), so that memory stays flat however many directories and files a set has: 384 KiB
// holds 1,000 directories of 100 entries (344,000 counted), and one directory of up to
// 98,000 entries (half). Past it, the listing made only to spare looks that was used longest
// ago is dropped for a new one (a set in the order of its directories lists each in turn),
// and its directory is not listed again while its look-ups are kept (so that where the names
// of more directories than fit alternate, listings are not made over and over).
// A directory listed for its spellings is held whatever it costs: those are asked for only
// when a name is not found as written.
size_t HELD = 0;
size_t HELD_MOST = size_t{384} << 10;

// What one listing costs beside its marks: itself, its node of LISTINGS, the allocator's own.
const size_t LISTING_COST = 144;

} // namespace

// Per directory: a mark of every entry (16 bits of its name's hash), and by folded name the
// spellings on disk, in byte order (those only when first asked: most directories are only
// asked for names as written).
struct LISTING {
    struct timespec changed = {}; // the directory's change time when it was listed
    bool settled = false;         // and that was clearly before the listing began
    bool with_names = false;
    // The marks of the entries not listed as regular files, in order, then those of the
    // regular files, in order. Many names share a mark: an entry is taken for a regular file
    // only when no entry of its mark is anything else, and then only as far as an open that
    // checks what it found (a name never listed may have the mark of one that was).
    std::vector<uint16_t> marks;
    uint32_t others = 0;
    size_t counted = 0;     // of HELD, for the marks
    unsigned long used = 0; // when last asked for, of USES
    std::unique_ptr<std::unordered_map<std::string, std::vector<std::string>>> names;
    LISTING() { HELD += LISTING_COST; }
    LISTING(const LISTING &) = delete;
    LISTING &operator=(const LISTING &) = delete;
    ~LISTING() { HELD -= LISTING_COST + counted; }
};

namespace {

// The listings by directory; and how many times one has been dropped, so that a DIR_ID's
// pointer to its listing is trusted only while none has been.
std::map<std::pair<dev_t, ino_t>, LISTING> LISTINGS;
unsigned long LISTINGS_DROPPED = 0, USES = 0;

// Drops the listing made only to spare looks that was used longest ago, but keep; false when
// there is none.
bool DROP_OLDEST(const LISTING *keep) {
    auto oldest = LISTINGS.end();
    for (auto it = LISTINGS.begin(); it != LISTINGS.end(); ++it)
        if (!it->second.with_names && &it->second != keep &&
            (oldest == LISTINGS.end() || it->second.used < oldest->second.used))
            oldest = it;
    if (oldest == LISTINGS.end())
        return false;
    LISTINGS.erase(oldest);
    LISTINGS_DROPPED++;
    return true;
}

uint16_t MARK_OF(const std::string &entry) {
    return LISTING_MARK(entry.data(), entry.size());
}

// HELD told of the room the listing's marks take now.
void COUNT(LISTING *listing) {
    size_t now = listing->marks.capacity() * sizeof(uint16_t);
    HELD = HELD - listing->counted + now;
    listing->counted = now;
}

// The first of mark (or where it would go) among the listing's others, or its regular files.
std::vector<uint16_t>::iterator AMONG(LISTING *listing, bool files, uint16_t mark) {
    auto others_end = listing->marks.begin() + listing->others;
    return files ? std::lower_bound(others_end, listing->marks.end(), mark)
                 : std::lower_bound(listing->marks.begin(), others_end, mark);
}

bool HAS(LISTING *listing, bool files, uint16_t mark) {
    auto at = AMONG(listing, files, mark);
    auto end = files ? listing->marks.end() : listing->marks.begin() + listing->others;
    return at != end && *at == mark;
}

void ADD_SPELLING(LISTING *listing, const std::string &entry) {
    auto &same = (*listing->names)[FOLDED(entry)];
    auto pos = std::lower_bound(same.begin(), same.end(), entry);
    if (pos == same.end() || *pos != entry)
        same.insert(pos, entry);
}

// Lists dir into listing: the kinds always, the spellings too with names; false (errno
// unchanged) also when, without names, it would hold more than a run's listings may.
bool LIST(int dir, LISTING *listing, bool names) {
    struct timespec began;
    clock_gettime(CLOCK_REALTIME, &began);
    struct stat dst;
    if (fstatat(dir, ".", &dst, 0) != 0)
        return false;
    std::vector<uint16_t>().swap(listing->marks);
    listing->others = 0;
    COUNT(listing);
    listing->names.reset(names ? new std::unordered_map<std::string, std::vector<std::string>>
                               : nullptr);
    listing->with_names = names;
    listing->changed = CHANGE_TIME(dst);
    long tick = listing->changed.tv_nsec != 0 ? FINE_TICK_NS : COARSE_TICK_NS;
    listing->settled = NANOSECONDS(listing->changed) + tick < NANOSECONDS(began);
    // The marks gathered first, so that the listing holds as many as it has entries, no more.
    // Listed only to spare looks: not past what a run may hold (one huge directory).
    std::vector<uint16_t> files, others;
    bool fits = true;
    auto each = [&](int, const char *name, bool file) {
        // Never more than half of what all may hold: one huge directory does not drop
        // every other listing.
        size_t more = (files.size() + others.size() + 1) * sizeof(uint16_t);
        fits = fits && (names || LISTING_COST + more <= HELD_MOST / 2);
        while (fits && !names && HELD + more > HELD_MOST)
            fits = DROP_OLDEST(listing);
        if (!fits)
            return;
        (file ? files : others).push_back(LISTING_MARK(name, strlen(name)));
        if (names)
            ADD_SPELLING(listing, name);
    };
#if defined(__linux__) && defined(_GNU_SOURCE) && defined(DT_REG)
    int held = READ_HELD(dir, each);
    bool read = held >= 0 ? held == 1 : READ_ENTRIES(dir, each);
#else
    bool read = READ_ENTRIES(dir, each);
#endif
    if (!read || !fits)
        return false;
    std::sort(files.begin(), files.end());
    std::sort(others.begin(), others.end());
    listing->marks.reserve(files.size() + others.size());
    listing->marks.assign(others.begin(), others.end());
    listing->marks.insert(listing->marks.end(), files.begin(), files.end());
    listing->others = static_cast<uint32_t>(others.size());
    COUNT(listing);
    if (names)
        for (auto &same : *listing->names)
            std::sort(same.second.begin(), same.second.end());
    return true;
}

// Whether the directory may hold entries that its listing does not show.
bool MAY_HAVE_CHANGED(int dir, const LISTING &listing) {
    return !listing.settled || CHANGED_SINCE(dir, listing.changed);
}

// The listing held of dir, remembered with its id, or nullptr.
LISTING *LISTING_OF(int dir, DIR_ID *id) {
    if (id->listing != nullptr && id->listing_as_of == LISTINGS_DROPPED) {
        id->listing->used = ++USES;
        return id->listing;
    }
    bool had = id->listing != nullptr;
    id->listing = nullptr;
    auto it = LISTINGS.end();
    if (!LISTINGS.empty() && IDENTIFY(dir, id))
        it = LISTINGS.find(std::make_pair(id->dev, id->ino));
    if (it == LISTINGS.end()) {
        // Dropped for room, or not readable again: listing it once more would only drop
        // another that is still in use.
        id->unlistable = id->unlistable || had;
        return nullptr;
    }
    id->listing = &it->second;
    id->listing_as_of = LISTINGS_DROPPED;
    id->listing->used = ++USES;
    return id->listing;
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
    id->listing->used = ++USES;
    return id->listing;
}

} // namespace

uint16_t LISTING_MARK(const char *entry, size_t length) {
    // FNV-1a, 64 bits on every host, folded.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < length; i++)
        h = (h ^ static_cast<unsigned char>(entry[i])) * 0x100000001b3ULL;
    return static_cast<uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

size_t LISTINGS_HELD() {
    return HELD;
}

size_t LISTINGS_AT_MOST(size_t bytes) {
    size_t was = HELD_MOST;
    HELD_MOST = bytes;
    return was;
}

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
    auto found = listing->names->find(folded);
    if ((found == listing->names->end() || found->second.empty()) && !fresh &&
        MAY_HAVE_CHANGED(dir, *listing)) {
        if ((listing = LIST_ANEW(dir, id, true)) == nullptr)
            return false;
        found = listing->names->find(folded);
    }
    if (found == listing->names->end() || found->second.empty()) {
        errno = ENOENT;
        return false;
    }
    *real = found->second.front();
    return true;
}

bool CHANGED_SINCE(int dir, const struct timespec &when) {
    // Its descriptor asked, which costs less than a look at a name in it; the current
    // directory by its name.
    struct stat dst;
    int asked = dir >= 0 ? fstat(dir, &dst) : fstatat(dir, ".", &dst, 0);
    return asked != 0 || when.tv_sec != CHANGE_TIME(dst).tv_sec ||
           when.tv_nsec != CHANGE_TIME(dst).tv_nsec;
}

int LISTED_SPELLING(int dir, DIR_ID *id, const std::string &component, std::string *real,
                    struct timespec *as_of) {
    // Only a directory already told apart: asking which one it is would cost a look itself.
    if (!id->known)
        return -1;
    LISTING *listing = LISTING_OF(dir, id);
    if (listing == nullptr)
        return -1;
    uint16_t mark = MARK_OF(component);
    if (HAS(listing, true, mark) || HAS(listing, false, mark))
        return 1;
    // Listed for its kinds alone: listed again with the spellings, instead of a look that
    // would fail and then the same listing.
    if (!listing->with_names && (listing = LIST_ANEW(dir, id, true)) == nullptr)
        return -1;
    if (as_of != nullptr ? !listing->settled : MAY_HAVE_CHANGED(dir, *listing))
        return -1;
    if (as_of != nullptr)
        *as_of = listing->changed;
    auto found = listing->names->find(FOLDED(component));
    bool any = found != listing->names->end() && !found->second.empty();
    *real = any ? found->second.front() : std::string();
    return 0;
}

bool LISTED_FILE(int dir, DIR_ID *id, const std::string &component, bool list) {
    if (id->unlistable || (!list && !id->known) || !IDENTIFY(dir, id))
        return false;
    LISTING *listing = LISTING_OF(dir, id);
    if (listing == nullptr && list && !id->unlistable &&
        (listing = LIST_ANEW(dir, id, false)) == nullptr)
        id->unlistable = true; // a directory that may be searched but not read, say
    if (listing == nullptr)
        return false;
    uint16_t mark = MARK_OF(component);
    return HAS(listing, true, mark) && !HAS(listing, false, mark);
}

void LISTED_CREATED(int dir, DIR_ID *id, const std::string &entry) {
    // What the layer made is not told apart: a look says what it is.
    if (LISTING *listing = LISTING_OF(dir, id)) {
        uint16_t mark = MARK_OF(entry);
        listing->marks.insert(AMONG(listing, false, mark), mark);
        listing->others++;
        COUNT(listing);
        if (listing->with_names)
            ADD_SPELLING(listing, entry);
    }
}

void LISTED_REMOVED(int dir, DIR_ID *id, const std::string &entry) {
    if (LISTING *listing = LISTING_OF(dir, id)) {
        // One mark of its own removed: a regular file's when any has it (so that what its
        // mark shares with something else still keeps them all from being taken for files).
        uint16_t mark = MARK_OF(entry);
        for (bool files : {true, false})
            if (HAS(listing, files, mark)) {
                listing->marks.erase(AMONG(listing, files, mark));
                listing->others -= files ? 0 : 1;
                break;
            }
        if (listing->with_names) {
            auto it = listing->names->find(FOLDED(entry));
            if (it != listing->names->end())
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
