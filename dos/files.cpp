// Files on every host: the read and write loops of DOS_READ and DOS_WRITE over the host's one
// read and one write, and the scan that reads a file in pieces through one fixed buffer.
#include "dos.h"
#include "host.h"
#include "seam.h"
#include "shared.h"

#include <algorithm>
#include <climits>

namespace {

// At most what a long can tell back: a larger request is served in part.
const unsigned LARGEST = static_cast<unsigned>(std::min<unsigned long>(UINT_MAX, LONG_MAX));

} // namespace

int READ_PARTS(int handle, void *buf, unsigned want, unsigned count, unsigned *got, long long at,
               long long left, PART_READ_FN read) {
    *got = 0;
    while (*got < want) {
        long n = read(handle, static_cast<char *>(buf) + *got, SEAM_PART(handle, want - *got),
                      at < 0 ? -1 : at + *got);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        *got += static_cast<unsigned>(n);
        if (left >= 0 && *got < want && *got >= left)
            return 0;
    }
    // Only the faults of the test build cut a request short: a read error, as a disk gives.
    if (want < count) {
        SEAM_READ_FAULT();
        return -1;
    }
    return 0;
}

int READ_UPTO(int handle, void *buf, unsigned count, unsigned *got, long long left) {
    return READ_PARTS(handle, buf, ALLOWED(handle, false, count), count, got, -1, left,
                      [](int h, void *b, unsigned n, long long) { return HOST_READ(h, b, n); });
}

long DOS_READ(int handle, void *buf, unsigned count) {
    if (!HOST_BEFORE_IO(handle, false))
        return -1;
    unsigned got = 0;
    return READ_UPTO(handle, buf, std::min(count, LARGEST), &got, -1) == 0 ? static_cast<long>(got)
                                                                           : -1;
}

long DOS_WRITE(int handle, const void *buf, unsigned count) {
    count = std::min(count, LARGEST);
    if (!HOST_BEFORE_IO(handle, true))
        return -1;
    unsigned want = ALLOWED(handle, true, count);
    unsigned done = 0;
    while (done < want) {
        long n = HOST_WRITE(handle, static_cast<const char *>(buf) + done, want - done);
        if (n <= 0)
            return done > 0 ? static_cast<long>(done) : -1;
        done += static_cast<unsigned>(n);
    }
    return done;
}

int SCAN_PIECES(int handle, size_t piece, bool paced, SCAN_READ_FN read, DOS_PIECE_FN take,
                void *context, uint8_t *buffer, long long limit) {
    // Large reads cost fewer calls than one a piece; a page-aligned buffer lets the system copy
    // at its full speed (one 16 bytes off a page boundary measured 1.5x slower).
    alignas(4096) static uint8_t OWN[SCAN_BUFFER];
    uint8_t *BUFFER = buffer != nullptr ? buffer : OWN;
    if (piece == 0 || piece > SCAN_BUFFER)
        return -1;
    size_t chunk = paced ? piece : SCAN_CHUNK(piece);
    for (long long done = 0;;) {
        if (limit == 0)
            return 0;
        limit -= limit > 0 ? static_cast<long long>(chunk) : 0;
        unsigned got = 0;
        int r = read(handle, BUFFER, static_cast<unsigned>(chunk), &got, done);
        done += got;
        // Whole pieces read before an error still count as read (a dot each on the screen).
        for (size_t at = 0; at < got; at += piece) {
            if (r != 0 && got - at < piece)
                break;
            take(BUFFER + at, std::min<size_t>(piece, got - at), context);
        }
        SEAM_SCANNING(handle);
        if (r != 0)
            return -1;
        if (got < chunk)
            return 0;
    }
}
