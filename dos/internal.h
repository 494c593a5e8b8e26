// What the pieces of the DOS layer share; the programs never include this.
#pragma once

#include <string>
#include <sys/types.h>

// The directory the programs see as current: a descriptor, so that entering a subdirectory
// and coming back never goes through a name again.
int CURRENT_DIR_FD();
// Changes whenever the current directory does: what was looked up under another stays apart.
unsigned long CURRENT_GENERATION();

// The programs never change the process's own directory; a test that does so calls this to
// drop what was looked up before.
void FORGET_LOOKUPS();
void FORGET_RESOLVED();

// The entry of directory dfd that a DOS name component means: the exact name when it exists,
// else the entry equal to it ignoring ASCII case that comes first in byte order. Each
// directory is listed once per run; ADD_ENTRY tells the listing about a file made since.
bool FIND_ENTRY(int dfd, const char *component, std::string *real);
// The same for a directory whose identity is known; a listing made already answers
// without a look at the disk.
struct DIR_KEY {
    dev_t dev;
    ino_t ino;
};
bool DIR_KEY_OF(int dfd, DIR_KEY *key);
bool HAS_LISTING(const DIR_KEY &key);
bool FIND_ENTRY_IN(int dfd, const DIR_KEY &key, const char *component, std::string *real);
void ADD_ENTRY(int dfd, const std::string &name);

// One entry name, no path: empty, ".", "..", or holding "/" or "\" is refused.
bool IS_PLAIN_NAME(const char *name);

std::string UPPER(const char *s);

// Fault injection for the tests, compiled into the test build of the layer only. The
// variable DOS_FAULTS lists faults, comma-separated: "read:NAME:OFFSET" (reads of NAME past
// OFFSET fail), "write:NAME:BYTES" (writes to NAME stop after BYTES, as on a full disk),
// "delete:NAME", "rmdir:NAME" (refused), "shrink:NAME:SIZE" (see SEAM_SCANNING). NAME is the last
// component, ignoring case.
#ifdef DOS_TEST_SEAM
bool SEAM_REFUSE(const char *op, const char *name);
void SEAM_OPENED(int fd, const char *name);
void SEAM_CLOSED(int fd);
// How many of count bytes at the handle's position the fault lets through, or -1.
long SEAM_ALLOW(int fd, bool write, unsigned count);
// "shrink:NAME:SIZE": a scan of NAME cuts the file to SIZE bytes after its first read, as
// another program might.
void SEAM_SCANNING(int fd);
#endif
