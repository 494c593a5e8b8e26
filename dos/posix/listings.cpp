// The listings of directories (lookup.h), which say what a name means when no entry has its
// own spelling, and the listing of a directory to its end (EACH_ENTRY).
#include "internal.h"
#include "lookup.h"

#include <algorithm>
#include <cerrno>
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

// Per directory: folded name -> the spellings on disk, in byte order.
struct LISTING {
    struct timespec changed; // the directory's change time when it was listed
    bool settled;            // and that was clearly before the listing began
    std::unordered_map<std::string, std::vector<std::string>> names;
};
std::map<std::pair<dev_t, ino_t>, LISTING> LISTINGS;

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

// Whether the directory may hold entries that its listing does not show (its descriptor asked,
// which costs less than a look at a name in it).
bool MAY_HAVE_CHANGED(int dir, const LISTING &listing) {
    struct stat dst;
    return !listing.settled || fstat(dir, &dst) != 0 ||
           listing.changed.tv_sec != CHANGE_TIME(dst).tv_sec ||
           listing.changed.tv_nsec != CHANGE_TIME(dst).tv_nsec;
}

LISTING *LISTING_OF(int dir, DIR_ID *id) {
    if (LISTINGS.empty() || !IDENTIFY(dir, id))
        return nullptr;
    auto it = LISTINGS.find(std::make_pair(id->dev, id->ino));
    return it == LISTINGS.end() ? nullptr : &it->second;
}

} // namespace

bool IDENTIFY(int dir, DIR_ID *id) {
    struct stat dst;
    if (!id->known && fstatat(dir, ".", &dst, 0) == 0)
        *id = {true, dst.st_dev, dst.st_ino};
    return id->known;
}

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

int LISTED_SPELLING(int dir, DIR_ID *id, const std::string &component, std::string *real) {
    // Only a directory already told apart: asking which one it is would cost a look itself.
    if (!id->known)
        return -1;
    LISTING *listing = LISTING_OF(dir, id);
    if (listing == nullptr)
        return -1;
    auto found = listing->names.find(FOLDED(component));
    bool any = found != listing->names.end() && !found->second.empty();
    if (any && std::binary_search(found->second.begin(), found->second.end(), component))
        return 1;
    if (MAY_HAVE_CHANGED(dir, *listing))
        return -1;
    *real = any ? found->second.front() : std::string();
    return 0;
}

void LISTED_CREATED(int dir, DIR_ID *id, const std::string &entry) {
    if (LISTING *listing = LISTING_OF(dir, id)) {
        auto &same = listing->names[FOLDED(entry)];
        auto pos = std::lower_bound(same.begin(), same.end(), entry);
        if (pos == same.end() || *pos != entry)
            same.insert(pos, entry);
    }
}

void LISTED_REMOVED(int dir, DIR_ID *id, const std::string &entry) {
    if (LISTING *listing = LISTING_OF(dir, id)) {
        auto it = listing->names.find(FOLDED(entry));
        if (it != listing->names.end())
            it->second.erase(std::remove(it->second.begin(), it->second.end(), entry),
                             it->second.end());
    }
}

void FORGET_LISTINGS() {
    LISTINGS.clear();
}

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
        const char *n = e->d_name;
        if (!(n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))))
            each(fd, n);
        errno = 0;
    }
    int error = errno;
    closedir(d);
    errno = error;
    return error == 0;
}
