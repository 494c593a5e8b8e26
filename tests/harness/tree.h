// Trees of files made from a list of items, and walked back as entries or as text.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// One entry of a tree that BUILD makes. name is "NAME" a file, "NAME/" a directory, "NAME!" a
// read-only file (mode 0444), "NAME->TARGET" a symbolic link; NAME may hold "/". A file holds
// bytes ("saved" unless given) and, when mtime is not -1, is dated mtime.
struct ITEM {
    std::string name, bytes;
    time_t mtime;
    ITEM(const char *name) : ITEM(std::string(name)) {}
    ITEM(std::string name, std::string bytes = "saved", time_t mtime = -1)
        : name(std::move(name)), bytes(std::move(bytes)), mtime(mtime) {}
};
// Makes the items below root in their order (missing parent directories too); a file named
// again is written again.
void BUILD(const std::string &root, const std::vector<ITEM> &items);
// The path below the root that an item makes: its name without "/", "!" or "->TARGET".
std::string ITEM_PATH(const ITEM &item);

// One entry found by WALK.
struct ENTRY {
    enum KIND { REGULAR, DIRECTORY, LINK, OTHER };
    std::string path; // below the root, parts joined by "/"
    KIND kind;
    mode_t mode;       // st_mode of the entry itself, type bits included
    time_t mtime;      // seconds
    std::string bytes; // a regular file's contents, a link's target; empty for the rest
};
// Every entry below root, depth first, the names of each directory in byte order. A link is
// listed, never followed; a directory that cannot be read is listed and not entered. Empty
// when root cannot be read.
std::vector<ENTRY> WALK(const std::string &root);
// WALK as the tests compare it: every path, "/" after a directory's, "->" after a link's,
// sorted as strings, each followed by a space ("a/ a/b c-> ").
std::string TREE(const std::string &root);
// WALK as text with every mode, time and contents, to see that nothing below root changed;
// "<gone>" when root cannot be read.
std::string SNAPSHOT(const std::string &root);
