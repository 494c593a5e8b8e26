/*
 * Turns short item names into real files, directories and links, and reads a directory tree back
 * for comparison. BUILD does the making; WALK_INTO opens a root and WALK_FROM recurses below it by
 * descriptor, filling one shared list of entries. WALK returns that list, TREE reduces it to
 * sorted names, and SNAPSHOT adds modes, times and contents.
 */
#include "tree.h"
#include "scratch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

std::string ITEM_PATH(const ITEM &item) {
    const std::string &e = item.name;
    size_t arrow = e.find("->");
    // The arrow is tested before the suffixes, so "a->b/" gives "a": the slash there belongs to
    // the link's target.
    if (arrow != std::string::npos)
        return e.substr(0, arrow);
    return !e.empty() && (e.back() == '/' || e.back() == '!') ? e.substr(0, e.size() - 1) : e;
}

void BUILD(const std::string &root, const std::vector<ITEM> &items) {
    for (const ITEM &item : items) {
        const std::string &e = item.name;
        ASSERT_FALSE(e.empty()) << "an item without a name";
        size_t arrow = e.find("->");
        bool is_dir = arrow == std::string::npos && e.back() == '/';
        bool read_only = arrow == std::string::npos && e.back() == '!';
        std::string name = arrow != std::string::npos ? e.substr(0, arrow)
                           : is_dir || read_only      ? e.substr(0, e.size() - 1)
                                                      : e;
        std::string path = root + "/" + name;
        // For "a/b/c" this makes root/a/b first, since neither symlink nor WRITE_FILE creates
        // parents.
        if (name.find('/') != std::string::npos)
            MAKE_DIRS(root + "/" + name.substr(0, name.rfind('/')));
        if (arrow != std::string::npos) {
            // The target is stored as written, so a relative one is resolved from the link's own
            // directory and it need not exist.
            ASSERT_EQ(symlink(e.substr(arrow + 2).c_str(), path.c_str()), 0) << e;
        } else if (is_dir) {
            MAKE_DIRS(path);
        } else {
            WRITE_FILE(path, item.bytes);
            // Set after the bytes are written, because writing would date the file anew.
            if (item.mtime != -1) {
                struct timespec t[2] = {{item.mtime, 0}, {item.mtime, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << e;
            }
            // Last of the steps: once the mode is 0444, WRITE_FILE could not open the file for
            // anyone but root.
            if (read_only) {
                ASSERT_EQ(chmod(path.c_str(), 0444), 0) << e;
            }
        }
    }
}

namespace {

std::string READ_AT(int dfd, const char *name) {
    // The entry may have been replaced since it was examined: O_NOFOLLOW refuses a link and
    // O_NONBLOCK keeps a fifo without a writer from blocking the open.
    int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return all;
}

std::string LINK_AT(int dfd, const char *name) {
    char buf[PATH_MAX];
    ssize_t n = readlinkat(dfd, name, buf, sizeof buf);
    // readlinkat adds no terminating null, so the length must come from n.
    return n < 0 ? "<unreadable>" : std::string(buf, static_cast<size_t>(n));
}

// Lists the directory open as dfd (and closes it), and everything below it.
void WALK_FROM(int dfd, const std::string &prefix, std::vector<ENTRY> *out) {
    DIR *d = fdopendir(dfd);
    if (d == nullptr) {
        // fdopendir takes over dfd only when it succeeds; after that closedir closes it, so this
        // is the one path that closes it by hand.
        close(dfd);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    // readdir promises no order, and snapshots of an unchanged tree must come out equal.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        struct stat st;
        if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        ENTRY e{prefix + n,
                S_ISREG(st.st_mode)   ? ENTRY::REGULAR
                : S_ISDIR(st.st_mode) ? ENTRY::DIRECTORY
                : S_ISLNK(st.st_mode) ? ENTRY::LINK
                                      : ENTRY::OTHER,
                st.st_mode, st.st_mtime, ""};
        if (e.kind == ENTRY::REGULAR)
            e.bytes = READ_AT(dirfd(d), n.c_str());
        else if (e.kind == ENTRY::LINK)
            e.bytes = LINK_AT(dirfd(d), n.c_str());
        // Added before the descent, so a directory precedes its contents and stays listed even if
        // it cannot be opened.
        out->push_back(e);
        if (e.kind == ENTRY::DIRECTORY) {
            int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                WALK_FROM(sub, e.path + "/", out);
        }
    }
    closedir(d);
}

bool WALK_INTO(const std::string &root, std::vector<ENTRY> *out) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    WALK_FROM(fd, "", out);
    return true;
}

} // namespace

std::vector<ENTRY> WALK(const std::string &root) {
    std::vector<ENTRY> all;
    WALK_INTO(root, &all);
    return all;
}

std::string TREE(const std::string &root) {
    std::vector<std::string> all;
    for (const ENTRY &e : WALK(root))
        all.push_back(e.path + (e.kind == ENTRY::DIRECTORY ? "/"
                                : e.kind == ENTRY::LINK    ? "->"
                                                           : ""));
    // WALK's order is not string order: with a directory "a" holding "x" beside a file "a.b", it
    // gives a, a/x, a.b, but sorted as strings "a.b" comes before "a/".
    std::sort(all.begin(), all.end());
    std::string s;
    for (const std::string &a : all)
        s += a + " ";
    return s;
}

std::string SNAPSHOT(const std::string &root) {
    std::vector<ENTRY> all;
    // An empty root gives an empty string, so a root that cannot be opened needs a text of its
    // own.
    if (!WALK_INTO(root, &all))
        return "<gone>";
    std::string s;
    for (const ENTRY &e : all) {
        char line[64];
        // An undated five-byte file might read "f 100644 1000 5". The mode is octal with its type
        // bits, and the size marks where the contents that follow end.
        snprintf(line, sizeof line, " %o %lld %zu\n", static_cast<unsigned>(e.mode),
                 static_cast<long long>(e.mtime), e.bytes.size());
        s += e.path + line + e.bytes + "\n";
    }
    return s;
}
