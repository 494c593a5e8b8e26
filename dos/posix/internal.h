// What the pieces of the POSIX layer share; the programs never include this.
#pragma once

#include "common.h"
#include "seam.h"

#include <functional>
#include <string>
#include <sys/stat.h>

// Which directory a descriptor is, once asked.
struct DIR_ID {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Where a DOS name leads: the directory that holds its entry and the entry's name there.
struct PLACE {
    int dir = -1;        // the current directory or one kept open; LET_GO gives it back
    std::string entry;   // as on disk when it exists, else the last component as written
    bool exists = false; // and then st is the entry itself (a link not followed; of an
                         // entry a search returned, st_mode alone)
    struct stat st;
    DIR_ID id; // of dir
    bool owned = false;
};

// A relative DOS path from the current directory ("\" or "/" between components). Each
// component is the entry of exactly that name when there is one, else the entry equal to it
// ignoring ASCII case that comes first in byte order. False, with errno, when the directory
// part leads nowhere, or for an absolute name, a drive letter or "..".
bool LOOK_UP(const char *path, PLACE *at);
// One entry of the current directory, the name used as it stands (a "\" in it is part of
// it), by the same rule. False for "", ".", ".." and names holding "/". The entry a search
// has just returned is taken as the search saw it, unless fresh.
bool LOOK_UP_ENTRY(const char *name, PLACE *at, bool fresh = false);
void LET_GO(PLACE *at);

// What the layer itself made or removed, so that later look-ups see it at once; and an entry
// of the current directory as a search returned it (or the layer has just changed it).
void NOTE_CREATED(const PLACE &at);
void NOTE_REMOVED(const PLACE &at);
void NOTE_SEEN(const char *name, mode_t mode);

// Calls each with every entry of dir but "." and ".." (and a descriptor of dir), in the
// system's order; false, with errno, when the directory could not be read to its end.
bool EACH_ENTRY(int dir, const std::function<void(int fd, const char *name)> &each);

// openat(2) that, when the process is out of descriptors, closes the directories kept open
// for look-ups (never dir itself) and tries once more.
int OPEN_AT(int dir, const char *name, int flags, mode_t mode = 0);

// The current directory: where the program started, or the last one entered. Entering
// never follows a link; leaving returns to exactly the directory entered from.
int CURRENT_DIR();
int ENTER(const char *name);
int LEAVE();

// Drops everything looked up: for the tests, which change the process's own directory
// (the programs never do).
void FORGET_LOOKUPS();
