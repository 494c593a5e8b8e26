// The console on every host: standard output with DOS line ends, unbuffered on a terminal
// and in 512-byte blocks elsewhere, one-key answers from standard input, whether a handle is
// a terminal, and the process's set-up.
#include "dos.h"
#include "host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Both programs print from the start, so this file is linked into them, and the host's
// set-up runs here, before main and before anything is opened.
const bool PROCESS_SET = [] {
    HOST_SET_UP();
    return true;
}();

char BLOCK[512];
size_t FILLED = 0;
int TERMINAL = -1; // unknown until the first output
// The reason of the first failed write to standard output (a closed pipe, a full disk): the
// rest is dropped.
std::string FAILED;
bool BROKEN = false;
bool GONE = false; // the failure was a reader that went away

int WRITE_ALL(int handle, const char *p, size_t n) {
    while (n > 0 && !(handle == 1 && BROKEN)) {
        long w = STD_WRITE(handle, p, n);
        if (w <= 0) {
            if (handle != 1)
                return -1;
            BROKEN = true;
            GONE = w < 0 && DOS_EXTENDED_ERROR() == DOS_E_BROKEN_PIPE;
            FAILED = w == 0 ? "No space left on device" : DOS_ERROR_TEXT();
            break;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return handle == 1 && BROKEN ? -1 : 0;
}

// Bytes into the block, each block written as it fills.
void BLOCKED(const char *p, size_t n) {
    while (n > 0) {
        size_t part = std::min(n, sizeof BLOCK - FILLED);
        memcpy(BLOCK + FILLED, p, part);
        FILLED += part;
        p += part;
        n -= part;
        if (FILLED == sizeof BLOCK)
            DOS_FLUSH();
    }
}

void FLUSH_AT_EXIT() {
    DOS_FLUSH();
}

void START() {
    if (TERMINAL >= 0)
        return;
    TERMINAL = DOS_IS_DEVICE(1) ? 1 : 0;
    atexit(FLUSH_AT_EXIT);
}

// The text a format makes: in local when it fits, else in large.
const char *FORMAT(char *local, size_t size, std::string *large, int *length, const char *format,
                   va_list ap) {
    va_list again;
    va_copy(again, ap);
    // A false report of the analyser: ap is started by the caller.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    int n = vsnprintf(local, size, format, ap);
    const char *text = local;
    if (n >= 0 && static_cast<size_t>(n) >= size) {
        large->resize(static_cast<size_t>(n) + 1);
        vsnprintf(&(*large)[0], large->size(), format, again);
        text = large->c_str();
    }
    va_end(again);
    *length = n;
    return n < 0 ? nullptr : text;
}

} // namespace

bool DOS_IS_DEVICE(int handle) {
    // The standard handles are asked about once a file: their answer is kept.
    static int known[3] = {-1, -1, -1};
    if (handle < 0 || handle > 2)
        return HOST_IS_TERMINAL(handle);
    if (known[handle] < 0)
        known[handle] = HOST_IS_TERMINAL(handle) ? 1 : 0;
    return known[handle] == 1;
}

int DOS_FLUSH() {
    int r = WRITE_ALL(1, BLOCK, FILLED);
    FILLED = 0;
    return r;
}

const char *DOS_OUTPUT_ERROR() {
    return BROKEN ? FAILED.c_str() : nullptr;
}

bool DOS_OUTPUT_GONE() {
    return BROKEN && GONE;
}

void DOS_PRINTF(const char *format, ...) {
    START();
    char local[1024];
    std::string large;
    int n;
    va_list ap;
    va_start(ap, format);
    // The check prints three texts a file, made already ("%s") or without a conversion (a
    // dot): those are taken as they are, not made again.
    const char *text = nullptr;
    if (strcmp(format, "%s") == 0)
        // A false report of the analyser: ap is started just above.
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
        text = va_arg(ap, const char *);
    else if (strchr(format, '%') == nullptr)
        text = format;
    else
        text = FORMAT(local, sizeof local, &large, &n, format, ap);
    va_end(ap);
    if (text == nullptr)
        return;
    if (TERMINAL != 1) {
        // Each line feed gets its carriage return on the way into the block.
        for (const char *p = text; *p != '\0';) {
            size_t run = strcspn(p, "\n");
            BLOCKED(p, run);
            p += run;
            if (*p == '\n') {
                BLOCKED("\r\n", 2);
                p++;
            }
        }
        return;
    }
    // Each line feed gets its carriage return on the way out, in one write (no allocation
    // for the usual short message).
    size_t size = strlen(text);
    char converted[2 * sizeof local];
    std::string larger;
    char *out = converted;
    if (2 * size > sizeof converted) {
        larger.resize(2 * size);
        out = &larger[0];
    }
    size_t length = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n')
            out[length++] = '\r';
        out[length++] = *p;
    }
    WRITE_ALL(1, out, length);
}

std::string DOS_SHOWN(const std::string &text) {
    std::string shown = text;
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

int DOS_HPRINTF(int handle, const char *format, ...) {
    START();
    char local[1024];
    std::string large;
    int n;
    va_list ap;
    va_start(ap, format);
    const char *text = FORMAT(local, sizeof local, &large, &n, format, ap);
    va_end(ap);
    // In order with the console's own output, which may go to the same place.
    int r = DOS_FLUSH();
    if (text == nullptr)
        return -1;
    std::string out;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n')
            out += HOST_NEWLINE;
        else
            out += *p;
    }
    int w = WRITE_ALL(handle == 2 ? 2 : 1, out.data(), out.size());
    return handle == 2 ? w : (r != 0 ? -1 : w);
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
