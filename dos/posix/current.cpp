// The current directory on POSIX: the directories entered, innermost last, each held open
// while inside it; none entered, the directory the program started in.
#include "internal.h"
#include "lookup.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::vector<int> ENTERED;
std::vector<std::string> ENTERED_AS; // their names, as on disk
unsigned long GENERATION = 0;

} // namespace

int CURRENT_DIR() {
    return ENTERED.empty() ? AT_FDCWD : ENTERED.back();
}

unsigned long CURRENT_GENERATION() {
    return GENERATION;
}

void NEW_GENERATION() {
    GENERATION++;
}

void ENTERED_DIR(int fd, const std::string &as) {
    ENTERED.push_back(fd);
    ENTERED_AS.push_back(as);
    GENERATION++;
}

int HOST_LEAVE() {
    if (ENTERED.empty()) {
        errno = EACCES; // never above the directory the program started in
        return -1;
    }
    close(ENTERED.back());
    ENTERED.pop_back();
    ENTERED_AS.pop_back();
    GENERATION++;
    return 0;
}

const std::vector<std::string> &ENTERED_NAMES() {
    return ENTERED_AS;
}
