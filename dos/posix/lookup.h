// What the four files of the POSIX look-ups (current.cpp, ways.cpp, listings.cpp, names.cpp)
// give each other, and the tests, and nobody else; internal.h tells the order they call each
// other in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

// ---- current.cpp

// Changes whenever the current directory does (and when the look-ups are forgotten): what was
// learnt from the current directory holds while it stays the same.
unsigned long CURRENT_GENERATION();
void NEW_GENERATION();

// ---- ways.cpp: the directories that paths lead through ("DATA\SOUNDS" as written, from the
// current directory), kept open, as many as the descriptor limit leaves room for beside the
// programs' own files, least recently used dropped first. Nothing notifies them: one is
// dropped when the current directory changes (it was reached from the one before), when the
// process is out of descriptors (OPEN_AT), or to make room.

struct DIR_FACTS; // what names.cpp has learnt of a directory, kept with it

// The kept descriptor of path from the current directory, and its facts; -1 when none.
int KEPT_WAY(const std::string &path, std::shared_ptr<DIR_FACTS> *facts);
// Keeps fd as the way to path; false, keeping nothing, when there is no room at all.
bool KEEP_WAY(const std::string &path, int fd, const std::shared_ptr<DIR_FACTS> &facts);
// Closes every kept directory and reads the limit again.
void FORGET_WAYS();

// ---- listings.cpp: per directory, a mark of each entry's name (16 bits of its hash) with
// whether it is a regular file, and the spellings on disk of each folded name. Made when a
// directory first needs one (the kinds alone when only asked whether a name is a regular file),
// notified of every entry the layer makes or removes (NOTE_CREATED, NOTE_REMOVED), and made again
// when its answer has gone or the directory's change time says that another may have changed it.

struct LISTING; // listings.cpp's own

// Which directory a descriptor is, once asked, and its listing once found.
struct DIR_ID {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    LISTING *listing = nullptr; // while no listing has been dropped since listing_as_of
    unsigned long listing_as_of = 0;
    bool unlistable = false; // not read, too big to list only to spare looks, or its listing
                             // dropped for room: not tried again
};
// Fills in id when not known yet; false when the system cannot tell.
bool IDENTIFY(int dir, DIR_ID *id);
// The spelling on disk that component means in dir (id: dir's), given that its own spelling
// is absent; with again, the directory is listed anew first. False with errno.
bool SPELLING(int dir, DIR_ID *id, const std::string &component, bool again, std::string *real);
// What dir's listing says of component's own spelling, without a look where it can: 1 when
// the listing holds that spelling (look at it), 0 when it does not and the directory has not
// changed since it was listed (*real the spelling it means, "" for none: no look needed for
// the absent one), -1 when no listing can tell (none held, or it may be out of date).
// With as_of, the directory's change time is not asked: *as_of is the one it had when listed,
// for whoever takes the answer to compare before trusting it.
int LISTED_SPELLING(int dir, DIR_ID *id, const std::string &component, std::string *real,
                    struct timespec *as_of = nullptr);
// Whether dir's listing holds component's own spelling as a regular file, as the system
// listed it: it may have changed since, so whoever opens it on that word checks what it
// opened. With list, a directory that has no listing yet is listed first (once: one that
// cannot be read, that would take more than half of what a run's listings may hold, or whose
// listing was dropped for room, stays unlisted).
bool LISTED_FILE(int dir, DIR_ID *id, const std::string &component, bool list);
// An entry of dir made or removed, for dir's listing if it has one.
void LISTED_CREATED(int dir, DIR_ID *id, const std::string &entry);
void LISTED_REMOVED(int dir, DIR_ID *id, const std::string &entry);
void FORGET_LISTINGS();
// The mark a listing keeps of an entry's name: 16 bits of its hash, so shared by many names.
uint16_t LISTING_MARK(const char *entry, size_t length);
// The bytes the listings hold, as counted against what a run's listings may hold; and that
// bound set anew, the one before returned (the tests, to reach it cheaply).
size_t LISTINGS_HELD();
size_t LISTINGS_AT_MOST(size_t bytes);
