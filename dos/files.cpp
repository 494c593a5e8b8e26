// Files on every host: the scan that reads a file in pieces through one fixed buffer.
#include "common.h"
#include "dos.h"
#ifdef DOS_TEST_SEAM
#include "seam.h"
#endif

#include <algorithm>

int SCAN_PIECES(int handle, size_t piece, bool paced, SCAN_READ_FN read, DOS_PIECE_FN take,
                void *context) {
    // Large reads cost fewer calls than one a piece; a page-aligned buffer lets the system copy
    // at its full speed (one 16 bytes off a page boundary measured 1.5x slower).
    alignas(4096) static uint8_t BUFFER[SCAN_BUFFER];
    if (piece == 0 || piece > sizeof BUFFER)
        return -1;
    size_t chunk = paced ? piece : sizeof BUFFER / piece * piece;
    for (bool first = true;; first = false) {
        unsigned got = 0;
        int r = read(handle, BUFFER, static_cast<unsigned>(chunk), &got, first);
        // Whole pieces read before an error still count as read (a dot each on the screen).
        for (size_t at = 0; at < got; at += piece) {
            if (r != 0 && got - at < piece)
                break;
            take(BUFFER + at, std::min<size_t>(piece, got - at), context);
        }
#ifdef DOS_TEST_SEAM
        SEAM_SCANNING(handle);
#endif
        if (r != 0)
            return -1;
        if (got < chunk)
            return 0;
    }
}
