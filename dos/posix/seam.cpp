// Faults for the tests (see internal.h). Built into the test copy of the layer only.
#include "dos.h"
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct FAULT {
    std::string op, name;
    long amount;
};

const std::vector<FAULT> &FAULTS() {
    static std::vector<FAULT> faults = [] {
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
                    f.amount = atol(item.c_str() + c2 + 1);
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
std::map<int, OPEN_FILE> OPENED;

} // namespace

bool SEAM_REFUSE(const char *op, const char *name) {
    return FIND(op, name) != nullptr;
}

void SEAM_OPENED(int fd, const char *name) {
    OPENED[fd] = {name, 0};
}

void SEAM_CLOSED(int fd) {
    OPENED.erase(fd);
}

long SEAM_ALLOW(int fd, bool write, unsigned count) {
    auto it = OPENED.find(fd);
    if (it == OPENED.end())
        return -1;
    const FAULT *f = FIND(write ? "write" : "read", it->second.name.c_str());
    if (f == nullptr)
        return -1;
    off_t pos = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (write && fstat(fd, &st) == 0)
        pos = st.st_size; // writes extend the file: the limit is on its size
    long room = f->amount - static_cast<long>(pos);
    return room < 0 ? 0 : (room < static_cast<long>(count) ? room : static_cast<long>(count));
}

void SEAM_SCANNING(int fd) {
    auto it = OPENED.find(fd);
    if (it == OPENED.end())
        return;
    if (FIND("mark", it->second.name.c_str()) != nullptr && write(STDOUT_FILENO, "|", 1) != 1) {
    }
    const FAULT *f = FIND("shrink", it->second.name.c_str());
    if (f != nullptr && ++it->second.scans == 1 && ftruncate(fd, f->amount) != 0) {
    }
}
