// The console on every host: standard output with DOS line ends, unbuffered on a terminal
// and in 512-byte blocks elsewhere, and one-key answers from standard input.
#include "common.h"
#include "dos.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

char BLOCK[512];
size_t FILLED = 0;
int TERMINAL = -1;   // unknown until the first output
bool BROKEN = false; // a failed write (a closed pipe): the rest is dropped

void WRITE_ALL(const char *p, size_t n) {
    while (n > 0 && !BROKEN) {
        long w = STDOUT_WRITE(p, n);
        if (w <= 0) {
            BROKEN = true;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void START() {
    if (TERMINAL >= 0)
        return;
    TERMINAL = DOS_IS_DEVICE(1) ? 1 : 0;
    atexit(DOS_FLUSH);
}

} // namespace

void DOS_FLUSH() {
    WRITE_ALL(BLOCK, FILLED);
    FILLED = 0;
}

void DOS_PRINTF(const char *format, ...) {
    START();
    char local[1024];
    std::string large;
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    // A false report of the analyser: ap is started just above.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    int n = vsnprintf(local, sizeof local, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    const char *text = local;
    if (static_cast<size_t>(n) >= sizeof local) {
        large.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&large[0], large.size(), format, again);
        text = large.c_str();
    }
    va_end(again);
    // Each line feed gets its carriage return on the way out (no allocation for the usual
    // short message: the check prints three a file).
    char converted[2 * sizeof local];
    std::string larger;
    char *out = converted;
    if (2 * static_cast<size_t>(n) > sizeof converted) {
        larger.resize(2 * static_cast<size_t>(n));
        out = &larger[0];
    }
    size_t length = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n')
            out[length++] = '\r';
        out[length++] = *p;
    }
    if (TERMINAL == 1) {
        WRITE_ALL(out, length);
        return;
    }
    for (size_t i = 0; i < length; i++) {
        BLOCK[FILLED++] = out[i];
        if (FILLED == sizeof BLOCK)
            DOS_FLUSH();
    }
}

int DOS_GETCHAR() {
    DOS_FLUSH(); // the question is out before the answer is awaited
    // A terminal gives a typed line to one read: all of it is taken, so that what follows the
    // key is not left for the shell. A pipe or a file gives up one byte, as DOS read it.
    bool terminal = DOS_IS_DEVICE(0);
    int key = -1;
    for (;;) {
        unsigned char line[4096];
        long r = STDIN_READ(line, terminal ? sizeof line : 1);
        if (r <= 0)
            return key;
        for (long i = 0; i < r && key < 0; i++)
            if (line[i] != '\r')
                key = line[i];
        // A read that ends in a line feed, or gave less than it could, has had all of the line
        // (a line ended with the end-of-file key, or a terminal that is not reading by lines).
        if (key >= 0 && (!terminal || line[r - 1] == '\n' || static_cast<size_t>(r) < sizeof line))
            return key;
    }
}
