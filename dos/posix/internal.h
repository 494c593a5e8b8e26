// What the pieces of the POSIX layer share; the programs never include this.
#pragma once

#include "common.h"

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

// Fault injection for the tests, compiled into the test build of the layer only. The
// variable DOS_FAULTS lists faults, comma-separated: "read:NAME:OFFSET" (reads of NAME past
// OFFSET fail), "write:NAME:BYTES" (writes to NAME stop after BYTES, as on a full disk),
// "delete:NAME", "rmdir:NAME" (refused), "nochmodat:NAME" (changing its mode by name fails
// with ENOENT, as on musl without /proc), "shrink:NAME:SIZE", "mark:NAME" (see SEAM_SCANNING).
// NAME is the last component, ignoring case.
#ifdef DOS_TEST_SEAM
bool SEAM_REFUSE(const char *op, const char *name);
void SEAM_OPENED(int fd, const char *name);
void SEAM_CLOSED(int fd);
// How many of count bytes at the handle's position the fault lets through, or -1.
long SEAM_ALLOW(int fd, bool write, unsigned count);
// Called after each read of a scan, once its pieces are taken. "shrink:NAME:SIZE": each open
// of NAME has the file cut to SIZE bytes after the first read of a scan through it, as another
// program might. "mark:NAME": a "|" is written straight to standard output, past the console's
// buffer, so that where it lands tells what the console had written out at each read.
void SEAM_SCANNING(int fd);
#endif
