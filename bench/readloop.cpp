// The bare work of a check, for comparison: open each file named on standard input, read
// it in 32 KiB pieces, close it. With a count N as its argument, N threads of one process do
// it, each taking the next name in turn: the floor of N readers sharing one descriptor table.
// With "own" after the count, each thread first takes a descriptor table of its own (Linux),
// as N processes have: the table's lock, which every open and close of one table takes, is
// what N threads sharing one wait for.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> NAMES;
std::atomic<size_t> NEXT{0};
std::atomic<long long> TOTAL{0};
bool OWN_TABLE = false;

void READ_FILES() {
    static thread_local char buf[32768];
#ifdef __linux__
    if (OWN_TABLE && unshare(CLONE_FILES) != 0) {
        perror("unshare");
        exit(1);
    }
#endif
    long long total = 0;
    for (size_t i; (i = NEXT++) < NAMES.size();) {
        int fd = open(NAMES[i].c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            total += n;
        close(fd);
    }
    TOTAL += total;
}

} // namespace

int main(int argc, char **argv) {
    int threads = argc > 1 ? static_cast<int>(strtol(argv[1], nullptr, 10)) : 1;
    if (threads < 1)
        threads = 1;
    OWN_TABLE = argc > 2 && std::string(argv[2]) == "own";
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        std::string name(line);
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        NAMES.push_back(name);
    }
    std::vector<std::thread> others;
    for (int t = 1; t < threads; t++)
        others.emplace_back(READ_FILES);
    READ_FILES();
    for (std::thread &t : others)
        t.join();
    printf("%lld\n", TOTAL.load());
    return 0;
}
