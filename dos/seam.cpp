// Faults for the tests (see seam.h), as every host has them. Built into the test copy of the
// layer only.
// The faults' own calls, whichever build compiles this (only the test build links it).
#ifndef DOS_TEST_SEAM
#define DOS_TEST_SEAM
#endif
#include "seam.h"
#include "dos.h"
#include "host.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct FAULT {
    std::string op, name;
    long long amount;
};

const std::vector<FAULT> &FAULTS() {
    static const std::vector<FAULT> faults = [] {
        std::vector<FAULT> list;
        const char *setting = getenv("DOS_FAULTS");
        std::string all = setting ? setting : "";
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos)
                end = all.size();
            std::string item = all.substr(start, end - start);
            size_t c1 = item.find(':'), c2 = item.find(':', c1 + 1);
            if (c1 != std::string::npos) {
                FAULT f{item.substr(0, c1),
                        item.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1), 0};
                if (c2 != std::string::npos)
                    f.amount = strtoll(item.c_str() + c2 + 1, nullptr, 10);
                list.push_back(f);
            }
            start = end + 1;
        }
        return list;
    }();
    return faults;
}

const FAULT *FIND(const char *op, const char *name) {
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    for (const FAULT &f : FAULTS())
        if (f.op == op && DOS_STRICMP(f.name.c_str(), base) == 0)
            return &f;
    return nullptr;
}

struct OPEN_FILE {
    std::string name;
    int scans = 0; // reads seen by SEAM_SCANNING since the open
};
std::map<long long, OPEN_FILE> OPENED;

// This thread's table (0: the program's) and the descriptor of it read as a handle of the
// program's.
thread_local int TABLE = 0;
thread_local int READ_AS_FD = -1, READ_AS_HANDLE = -1;

// The faults' name for a descriptor of this thread's table.
long long KEY(int handle) {
    if (handle == READ_AS_FD && handle >= 0)
        return READ_AS_HANDLE;
    return (static_cast<long long>(TABLE) << 32) + handle;
}

// The readers' threads read the table as this one opens and closes files. A spin, as the
// host's thread library may have no mutex for this build (MinGW's win32 threads), that gives
// the processor away while it waits: with more threads than processors (a sanitizer's build
// on two) a holder preempted left the others spinning for minutes.
std::atomic_flag BUSY = ATOMIC_FLAG_INIT;
struct HELD {
    HELD() {
        while (BUSY.test_and_set(std::memory_order_acquire))
            SEAM_YIELD();
    }
    ~HELD() { BUSY.clear(std::memory_order_release); }
    HELD(const HELD &) = delete;
    HELD &operator=(const HELD &) = delete;
};

} // namespace

bool SEAM_REFUSE(const char *op, const char *name) {
    return FIND(op, name) != nullptr;
}

bool SEAM_INTERRUPT(const char *op, const char *name, int *number) {
    const FAULT *f = FIND(op, name);
    if (f != nullptr)
        *number = f->amount != 0 ? static_cast<int>(f->amount) : SIGINT;
    return f != nullptr;
}

void SEAM_OPENED(int handle, const char *name) {
    {
        HELD held;
        OPENED[KEY(handle)] = {name, 0};
    }
    if (const FAULT *f = FIND("signal", name))
        SEAM_SIGNAL(static_cast<int>(f->amount));
}

void SEAM_CLOSED(int handle) {
    HELD held;
    OPENED.erase(KEY(handle));
}

namespace {

// How many of count bytes at offset the faults let through (offset -1: the handle's own).
unsigned ALLOWANCE(int handle, bool write, long long offset, unsigned count) {
    HELD held;
    auto it = OPENED.find(KEY(handle));
    const FAULT *f =
        it == OPENED.end() ? nullptr : FIND(write ? "write" : "read", it->second.name.c_str());
    if (f == nullptr)
        return count;
    long long room = f->amount - (offset < 0 ? SEAM_OFFSET(handle, write) : offset);
    return room < 0 ? 0 : (room < count ? static_cast<unsigned>(room) : count);
}

} // namespace

unsigned SEAM_ALLOW(int handle, bool write, unsigned count) {
    return ALLOWANCE(handle, write, -1, count);
}

unsigned SEAM_ALLOW_AT(int handle, long long offset, unsigned count) {
    return ALLOWANCE(handle, false, offset, count);
}

unsigned SEAM_PART(int handle, unsigned count) {
    HELD held;
    auto it = OPENED.find(KEY(handle));
    const FAULT *f = it == OPENED.end() ? nullptr : FIND("part", it->second.name.c_str());
    if (f == nullptr || f->amount <= 0 || count <= f->amount)
        return count;
    return static_cast<unsigned>(f->amount);
}

void SEAM_SCANNING(int handle) {
    HELD held;
    auto it = OPENED.find(KEY(handle));
    if (it == OPENED.end())
        return;
    if (FIND("mark", it->second.name.c_str()) != nullptr)
        STD_WRITE(1, "|", 1);
    const FAULT *f = FIND("shrink", it->second.name.c_str());
    if (f != nullptr && ++it->second.scans == 1)
        SEAM_SHRINK(handle, f->amount);
}

bool SEAM_WATCHED(int handle) {
    HELD held;
    auto it = OPENED.find(KEY(handle));
    return it != OPENED.end() && FIND("mark", it->second.name.c_str()) != nullptr;
}

bool SEAM_STALLED(int handle) {
    HELD held;
    auto it = OPENED.find(KEY(handle));
    return it != OPENED.end() && FIND("stall", it->second.name.c_str()) != nullptr;
}

// Read when the readers start, from the variable as it is then: a test program may set it
// for itself before it asks.
int SEAM_READERS() {
    const char *setting = getenv("DOS_FAULTS");
    std::string all = setting ? "," + std::string(setting) : "";
    size_t at = all.find(",readers:");
    return at == std::string::npos ? -1
                                   : static_cast<int>(strtol(all.c_str() + at + 9, nullptr, 10));
}

void SEAM_OWN_TABLE(int tag) {
    TABLE = tag;
}

void SEAM_READS_AS(int fd, int handle) {
    READ_AS_FD = fd;
    READ_AS_HANDLE = handle;
}

bool SEAM_CONSOLE(int handle) {
    const char name[] = {static_cast<char>('0' + handle), '\0'};
    return handle >= 0 && handle <= 2 && FIND("console", name) != nullptr;
}

bool SEAM_ALONE() {
    return FIND("alone", "console") != nullptr;
}
