// The bare work of a check, for comparison: open each file named on standard input, read
// it in 32 KiB pieces, close it.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main() {
    static char buf[32768];
    char line[4096];
    long long total = 0;
    while (fgets(line, sizeof line, stdin)) {
        std::string name(line);
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        int fd = open(name.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            total += n;
        close(fd);
    }
    printf("%lld\n", total);
    return 0;
}
