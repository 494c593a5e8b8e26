// Runs a command and prints its peak resident set in KiB (the child's own: the only child).
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status;
    struct rusage ru;
    if (waitpid(pid, &status, 0) < 0 || getrusage(RUSAGE_CHILDREN, &ru) != 0)
        return 2;
#ifdef __APPLE__
    ru.ru_maxrss /= 1024; // bytes there, KiB elsewhere
#endif
    fprintf(stderr, "%ld\n", ru.ru_maxrss);
    return 0;
}
