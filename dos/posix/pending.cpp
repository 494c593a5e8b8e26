// The layer's temporary files while they exist: each made new under a name of ours, held
// under an exclusive lock, and removed (with the directories made for it) by any signal that
// would end the process, which then ends by that signal; so is a file of other work that is
// only a claim until that work is done (the trash's info file of an entry not moved yet).
// Ours left by a run that could not remove them (killed, the power cut) are removed by the
// next run that writes there.
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

PENDING PENDING_WORK = {0, -1, "", "", 0, {}, {}, -1, ""};

namespace {

// Every signal whose default ends the process and that can be caught. SIGPIPE and SIGXFSZ are
// ignored by the process from its start (a closed pipe and the file-size limit come back as
// failed writes), so they stay ignored here.
const int INTERRUPTS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGXCPU,
                          SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

void ON_INTERRUPT(int sig) {
    if (PENDING_WORK.armed) {
        if (PENDING_WORK.temp[0] != '\0')
            unlinkat(PENDING_WORK.dir, PENDING_WORK.temp, 0);
        if (PENDING_WORK.extra[0] != '\0')
            unlinkat(PENDING_WORK.dir, PENDING_WORK.extra, 0);
        for (int i = PENDING_WORK.made - 1; i >= 0; i--)
            unlinkat(PENDING_WORK.parent[i], PENDING_WORK.name[i], AT_REMOVEDIR);
        PENDING_WORK.armed = 0;
    }
    if (PENDING_WORK.apart[0] != '\0') {
        unlinkat(PENDING_WORK.apart_dir, PENDING_WORK.apart, 0);
        PENDING_WORK.apart[0] = '\0';
    }
    // Then ended by the signal itself, as without the handler, once this returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The directories swept of stale temporary files in this run, each once.
std::vector<std::pair<dev_t, ino_t>> SWEPT;

// "FILEVET.$00" to "FILEVET.$99": the names the layer gives its temporary files.
void TEMP_NAME_OF(int n, char name[NAME_MOST]) {
    snprintf(name, NAME_MOST, "FILEVET.$%02d", n);
}

} // namespace

void SWEEP_STALE(int dir) {
    struct stat dst;
    if (fstatat(dir, ".", &dst, 0) != 0)
        return;
    for (const auto &done : SWEPT)
        if (done.first == dst.st_dev && done.second == dst.st_ino)
            return;
    SWEPT.emplace_back(dst.st_dev, dst.st_ino);
    for (int n = 0; n < TEMPORARIES; n++) {
        char name[NAME_MOST];
        TEMP_NAME_OF(n, name);
        int fd = OPEN_AT(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held, now;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino && unlinkat(dir, name, 0) == 0)
            TELL_STALE(name);
        close(fd);
    }
}

void CATCH_INTERRUPTS() {
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    for (int sig : INTERRUPTS) {
        struct sigaction old, now = {};
        now.sa_handler = ON_INTERRUPT;
        sigemptyset(&now.sa_mask);
        for (int other : INTERRUPTS)
            sigaddset(&now.sa_mask, other);
        // One ignored when the program started (nohup, a caller's wish) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &now, nullptr);
    }
}
// By this thread's mask: the readers' threads hold every signal back from their start.
void HOLD_INTERRUPTS(bool hold, sigset_t *old) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : INTERRUPTS)
        sigaddset(&set, sig);
    // The calling thread's: the handlers run on the program's thread, never a reader's.
    if (hold)
        pthread_sigmask(SIG_BLOCK, &set, old);
    else
        pthread_sigmask(SIG_SETMASK, old, nullptr);
}

int NEW_TEMPORARY(int dir, char *slot) {
    CATCH_INTERRUPTS();
    SWEEP_STALE(dir);
    for (int n = 0; n < TEMPORARIES; n++) {
        char name[NAME_MOST];
        TEMP_NAME_OF(n, name);
        sigset_t old;
        HOLD_INTERRUPTS(true, &old);
        int fd = OPEN_AT(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        int saved = errno;
        if (fd >= 0) {
            memcpy(slot, name, NAME_MOST);
            PENDING_WORK.armed = 1;
        }
        HOLD_INTERRUPTS(false, &old);
        if (fd < 0 && saved != EEXIST) {
            errno = saved;
            return -1;
        }
        if (fd < 0)
            continue;
        // Another run's sweep may take the new file's lock first, and remove it: then the
        // file is not ours to write, and the next name is tried. Where the system has no
        // locks the file is kept unlocked, and no sweep removes it either.
        struct stat held, now;
        bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (locked && fstat(fd, &held) == 0 && fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
#ifdef DOS_TEST_SEAM
            SEAM_OPENED(fd, name);
#endif
            return fd;
        }
        HOLD_INTERRUPTS(true, &old);
        slot[0] = '\0';
        close(fd);
        HOLD_INTERRUPTS(false, &old);
    }
    errno = EEXIST;
    return -1;
}
