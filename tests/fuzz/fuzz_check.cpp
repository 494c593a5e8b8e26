// The check pass over arbitrary FILEVET.DAT bytes, in a scratch installation that holds a
// file, a file in a subdirectory, a directory, a FIFO and a link to a device.
#define main FILEVET_MAIN
#include "../../checker/filevet.cpp"
#undef main

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void WRITE(const char *name, const void *data, size_t size) {
    int fd = open(name, O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    close(fd);
}

char DIRECTORY[PATH_MAX]; // made in TMPDIR (or /tmp), by its absolute name

// The scratch installation goes when the run ends.
void CLEAN_UP() {
    if (chdir(DIRECTORY) != 0)
        return;
    for (const char *name :
         {"readme.txt", "data/teams.dat", "fifo", "zero", "FILEVET.DAT", "FILEVET.LOG"})
        unlink(name);
    rmdir("data");
    rmdir("adir");
    if (chdir("/") == 0)
        rmdir(DIRECTORY);
}

bool SET_UP() {
    const char *tmp = getenv("TMPDIR");
    char pattern[PATH_MAX];
    snprintf(pattern, sizeof pattern, "%s/kva-fuzz-check-XXXXXX",
             tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    if (mkdtemp(pattern) == nullptr || realpath(pattern, DIRECTORY) == nullptr ||
        chdir(DIRECTORY) != 0)
        abort();
    atexit(CLEAN_UP);
    WRITE("readme.txt", "readme\n", 7);
    mkdir("data", 0755);
    WRITE("data/teams.dat", "teams\n", 6);
    mkdir("adir", 0755);
    mkfifo("fifo", 0644);
    if (symlink("/dev/zero", "zero") != 0)
        abort();
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1); // the console
    close(null);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = SET_UP();
    (void)ready;
    if (size > 64 * 32)
        return 0; // many records prove no more than a few
    WRITE("FILEVET.DAT", data, size);
    NUMMISSING = NUMCORRUPT = 0;
    char program[] = "filevet";
    char *argv[] = {program, nullptr};
    int status = FILEVET_MAIN(1, argv);
    if (status < 0 || status > 2)
        abort();
    DOS_FLUSH();
    return 0;
}
