// Scans on POSIX: the reads of DOS_SCAN and of the readers' ranges, and the read-ahead across
// files that they turn on when the files come from the disk. The reads may run on the
// readers' threads (behind.cpp) while this one asks ahead: what they share is atomic.
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Whether a read of this run has had to wait for the disk: then the files to come are worth
// asking for ahead. Only where the system can tell, by a read that may take from memory only.
#if defined(RWF_NOWAIT) && defined(POSIX_FADV_WILLNEED)
std::atomic<bool> COLD{false}, CAN_TELL{true};
#else
const bool COLD = false, CAN_TELL = false;
#endif

// A warm tree loses a page here and there: one read that waits must not make every later file
// cost a read-ahead. Where the system tells what of a file is in memory (cachestat, Linux
// 6.5), a file wholly there is not asked for, and after RESIDENT_RUN of them in a row the reads
// are taken as warm again, until one waits. Its number is 451 on every architecture but alpha
// (561) and mips (4451, 5451, 6451 by ABI) and x32 (a flag added); there, and with headers
// that do not know it, the read-ahead stays on once a read has waited.
#if defined(RWF_NOWAIT) && defined(POSIX_FADV_WILLNEED) && defined(__linux__)
#if defined(SYS_cachestat)
#define CACHESTAT_CALL SYS_cachestat
#elif defined(__NR_cachestat)
#define CACHESTAT_CALL __NR_cachestat
#elif !defined(__alpha__) && !defined(__mips__) && !(defined(__x86_64__) && defined(__ILP32__))
#define CACHESTAT_CALL 451
#endif
#endif
// Since RESIDENT_RUN files in memory: nothing is asked until a read waits.
std::atomic<bool> WARM_AGAIN{false};

#if defined(RWF_NOWAIT) && defined(POSIX_FADV_WILLNEED)
// One file read from the disk among many in memory is no run from the disk: a system that
// pages out what has not been read for a while leaves a few files of a warm set out, and each
// such wait turned the read-ahead on for the next RESIDENT_RUN files at least, a look, open,
// question and close each, to find them in memory (960 files asked about in a check of 40,000
// small files left alone for three minutes, none needing it). So a file that the first read
// takes whole turns it on only when another read waited within the last WAIT_WINDOW first
// reads; a longer one at once, since its pieces may go to several readers.
const int WAIT_WINDOW = 4;
std::atomic<int> SINCE_WAIT{WAIT_WINDOW + 1}; // first reads since the last that waited, capped

// Whether a first read that waited says the files come from the disk; whole: it would have
// taken the file whole.
bool FROM_DISK(bool whole) {
    bool recent = SINCE_WAIT.load(std::memory_order_relaxed) <= WAIT_WINDOW;
    SINCE_WAIT.store(0, std::memory_order_relaxed);
    return !whole || recent;
}

// A first read that did not wait.
void DID_NOT_WAIT() {
    int since = SINCE_WAIT.load(std::memory_order_relaxed);
    if (since <= WAIT_WINDOW) // once past the window, nothing is written: the readers share it
        SINCE_WAIT.store(since + 1, std::memory_order_relaxed);
}
#endif
#ifdef CACHESTAT_CALL
const int RESIDENT_RUN = 32;
std::atomic<int> RESIDENT_SEEN{0}; // files wholly in memory asked about in a row

// Whether the open file of size bytes is wholly in memory: 1, 0, or -1 when the system cannot
// tell (then never asked again). Asked by this thread only.
int RESIDENT(int fd, off_t size) {
    static bool can_ask = true;
    if (!can_ask)
        return -1;
    struct {
        uint64_t off, len;
    } range = {0, 0}; // the whole file
    struct {
        uint64_t cache, dirty, writeback, evicted, recently_evicted;
    } pages = {};
    if (syscall(CACHESTAT_CALL, fd, &range, &pages, 0) != 0) {
        can_ask = false; // ENOSYS: an older system (or an emulator that lacks it)
        return -1;
    }
    auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return pages.cache >= (static_cast<uint64_t>(size) + page - 1) / page ? 1 : 0;
}
#endif

// READ_UPTO by positional reads from at, which leave the handle's position alone: the
// readers share a handle's file between them.
int PREAD_UPTO(int handle, void *buf, unsigned count, unsigned *got, off_t at, long long left) {
    return READ_PARTS(handle, buf, SEAM_ALLOW_AT(handle, at, count), count, got, at, left,
                      [](int h, void *b, unsigned n, long long from) -> long {
                          ssize_t r;
                          do
                              r = pread(h, b, n, static_cast<off_t>(from));
                          while (r < 0 && errno == EINTR);
                          return r;
                      });
}

// One read of count bytes at at, or at the handle's position when at is -1.
int READ_SOME(int handle, void *buf, unsigned count, unsigned *got, off_t at, long long left) {
    return at < 0 ? READ_UPTO(handle, buf, count, got, left)
                  : PREAD_UPTO(handle, buf, count, got, at, left);
}

// The first read of a scan (at as READ_SOME's): and on the way it learns whether the file's
// data was in memory. left: what the open saw of the file from there on, -1 unknown.
int PROBE(int handle, void *buf, unsigned count, unsigned *got, off_t at, long long left) {
#if defined(RWF_NOWAIT) && defined(POSIX_FADV_WILLNEED)
    unsigned allowed = at < 0 ? ALLOWED(handle, false, count) : SEAM_ALLOW_AT(handle, at, count);
    if (CAN_TELL && !COLD && left >= 0 && allowed == count) {
        struct iovec v = {buf, SEAM_PART(handle, count)};
        ssize_t n;
        do
            n = preadv2(handle, &v, 1, at, RWF_NOWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN) {
            if (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)
                return -1;
            CAN_TELL = false; // in memory anyway (tmpfs), or no way to know
            return READ_SOME(handle, buf, count, got, at, left);
        }
        unsigned have = n > 0 ? static_cast<unsigned>(n) : 0;
        *got = have;
        if (n >= 0)
            DID_NOT_WAIT();
        if (have == count || static_cast<long long>(have) == left)
            return 0;
        // Only a file whose start is not in memory is read from the disk: a read from memory
        // also stops short where the system marks a page to read ahead from.
        if (n < 0 && FROM_DISK(left <= static_cast<long long>(count))) {
            COLD = true;
            WARM_AGAIN = false;
#ifdef CACHESTAT_CALL
            RESIDENT_SEEN = 0;
#endif
        }
        unsigned more = 0;
        int r = READ_SOME(handle, static_cast<char *>(buf) + have, count - have, &more,
                          at < 0 ? at : at + static_cast<off_t>(have),
                          left - static_cast<long long>(have));
        *got = have + more;
        return r;
    }
#endif
    return READ_SOME(handle, buf, count, got, at, left);
}

// The size a reader's own open saw, while it scans a descriptor the layer does not know yet.
thread_local long long SIZED = -1;

// What the open saw of the file from offset on; -1 when it is not known.
long long LEFT(int handle, long long offset) {
    if (SIZED >= 0)
        return std::max(0LL, SIZED - offset);
    HANDLE_INFO *info = INFO(handle);
    return info != nullptr ? std::max(0LL, static_cast<long long>(info->size) - offset) : -1;
}

// Where this thread's range scan started.
thread_local off_t RANGE_FROM = 0;

int RANGE_READ(int handle, void *buf, unsigned count, unsigned *got, long long done) {
    off_t at = RANGE_FROM + static_cast<off_t>(done);
    return done == 0 ? PROBE(handle, buf, count, got, at, LEFT(handle, at))
                     : PREAD_UPTO(handle, buf, count, got, at, LEFT(handle, at));
}

} // namespace

int SCAN_READ(int handle, void *buf, unsigned count, unsigned *got, long long done) {
    // A regular file that has given what its open saw has ended where a read stops short: no
    // read is needed to see it. The scan began at the file's start (or later, and then a read
    // more at its end says so).
    return done == 0 ? PROBE(handle, buf, count, got, -1, LEFT(handle, 0))
                     : READ_UPTO(handle, buf, count, got, LEFT(handle, done));
}

int SCAN_RANGE(int handle, size_t piece, off_t from, long long length, DOS_PIECE_FN take,
               void *context, uint8_t *buffer) {
    RANGE_FROM = from;
    return SCAN_PIECES(handle, piece, false, RANGE_READ, take, context, buffer, length);
}

int SCAN_SIZED(int fd, off_t size, size_t piece, off_t from, long long length, DOS_PIECE_FN take,
               void *context, uint8_t *buffer) {
    SIZED = size;
    int r = SCAN_RANGE(fd, piece, from, length, take, context, buffer);
    int saved = errno;
    SIZED = -1;
    errno = saved;
    return r;
}

int DOS_SCAN(int handle, size_t piece, bool paced, DOS_PIECE_FN take, void *context) {
    return SCAN_PIECES(handle, piece, paced, SCAN_READ, take, context);
}

bool DOS_READS_WAIT() {
    return COLD;
}

long DOS_READ_AHEAD(const char *name) {
    if (WARM_AGAIN)
        return 0;
    int h = DOS_OPEN(name, DOS_READ_ONLY);
    if (h < 0)
        return -1;
    HANDLE_INFO *info = INFO(h);
    off_t size = info != nullptr ? info->size : 0; // 0 asks for all there is
    long asked = 0;
#ifdef CACHESTAT_CALL
    if (RESIDENT(h, size) == 1) {
        if (++RESIDENT_SEEN >= RESIDENT_RUN) {
            COLD = false;
            WARM_AGAIN = true;
        }
        DOS_CLOSE(h);
        return 0;
    }
    RESIDENT_SEEN = 0;
#endif
#ifdef POSIX_FADV_WILLNEED
    if (posix_fadvise(h, 0, size, POSIX_FADV_WILLNEED) == 0)
        asked = static_cast<long>(size);
#endif
    DOS_CLOSE(h);
    return asked;
}
