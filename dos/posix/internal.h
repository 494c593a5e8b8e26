// What the pieces of the POSIX layer share; the programs never include this.
//
// The look-ups are four files, each calling only the ones above it in this list (lookup.h is
// what they give each other):
//   current.cpp   the directories entered: CURRENT_DIR, ENTERED_NAMES, HOST_LEAVE
//   ways.cpp      the directories kept open for paths, and OPEN_AT        -> current.cpp
//   listings.cpp  the spellings on disk of each directory, and EACH_ENTRY  -> ways.cpp
//   names.cpp     LOOK_UP, LOOK_UP_ENTRY, the notes, the entry last seen   -> all three
// Above them the DOS calls: files.cpp, dirs.cpp (with HOST_ENTER), rename.cpp and
// console.cpp (with HOST_SET_UP, which asks ways.cpp to raise the descriptor limit), and
// trash.cpp (entries moved to the trash, above dirs.cpp's DOS_GETCWD); above
// files.cpp the scan's reads and the read-ahead (scan.cpp), and above that the readers' host
// part (behind.cpp), under the shared ring (dos/ring.cpp).
#pragma once

#include "host.h"
#include "seam.h"
#include "shared.h"

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

struct DIR_FACTS; // the look-ups' own (names.cpp)

// Where a DOS name leads: the directory that holds its entry and the entry's name there.
struct PLACE {
    int dir = -1;        // the current directory, a kept one or its own; LET_GO gives it back
    std::string entry;   // as on disk when it exists, else the last component as written
    bool exists = false; // and then st is the entry itself (a link not followed; of an
                         // entry a search returned, st_mode alone)
    struct stat st;
    std::shared_ptr<DIR_FACTS> facts; // what the look-ups know of dir, for themselves
    bool listed = false;    // exists as its directory's listing says: a regular file, not looked
                            // at since (LOOK_UP_TO_OPEN), st_mode alone
    std::string written;    // then the name as written, when the entry is another spelling of it
    bool unlooked = false;  // LOOK_UP_TO_HAND_OVER: the entry as written, not looked at
    bool as_listed = false; // LOOK_UP_TO_HAND_OVER: entry is the spelling dir's listing gave,
    struct timespec listed_as_of = {}; // good while dir's change time is still this one
};

// A relative DOS path from the current directory ("\" or "/" between components). Each
// component is the entry of exactly that name when there is one, else the entry equal to it
// ignoring ASCII case that comes first in byte order. False, with errno, when the directory
// part leads nowhere, or for an absolute name, a drive letter or "..".
bool LOOK_UP(const char *path, PLACE *at);
// LOOK_UP of a name only to be opened (OPEN_ENTRY): an entry that its directory's listing
// shows as a regular file is taken on the listing's word (at.listed), and looked at only if
// what the open finds is not one.
bool LOOK_UP_TO_OPEN(const char *path, PLACE *at);
// LOOK_UP_TO_OPEN of a name handed over to a reader that looks at it itself: where no listing
// answers, and no name of the run has been found spelled otherwise than written, the entry as
// written is taken as it stands, not looked at (at.unlooked), and the directory is not listed
// for it (the look is the reader's, off the program's thread); a name a held listing spells
// otherwise is taken as listed without asking whether the directory has changed since
// (at.as_listed: the reader asks).
bool LOOK_UP_TO_HAND_OVER(const char *path, PLACE *at);
// The look at at's entry that a listing stood in for: at filled in as LOOK_UP fills it (its
// entry perhaps another spelling). False with errno, as LOOK_UP.
bool LOOK_AGAIN(PLACE *at);
// LOOK_UP for a place to write a file in, the way looked up once: where directories on the
// way are missing, at is the deepest one there (its entry the last component, not there) and
// missing the components still to make below it, outermost first; else missing is empty.
bool LOOK_UP_PLACE(const char *path, PLACE *at, std::vector<std::string> *missing);
// Whether at's directory was reached through a link to a directory that stands in a
// directory someone other than this process's user may write (SHARED_DIR's rule).
bool LINKED_WAY(const PLACE &at);
// One entry of the current directory, the name used as it stands (a "\" in it is part of
// it), by the same rule. False for "", ".", ".." and names holding "/". The entry a search
// has just returned is taken as the search saw it, unless fresh.
bool LOOK_UP_ENTRY(const char *name, PLACE *at, bool fresh = false);
void LET_GO(PLACE *at);
// at's directory held apart, so that later look-ups, which may close the kept ones, leave it
// open: the current directory itself, or a descriptor that the caller closes (LET_GO then
// closes none); -1 with errno.
int HOLD_DIR(PLACE *at);
// Whether at's directory stays open until a look-up gives it up, and BEFORE_WAY_CLOSES is
// told then: the current directory of the process, or a kept one.
bool KEPT_DIR(const PLACE &at);

// Whether DOS_OPEN may open what st is in mode: a regular file (in append mode anything
// that is not one too), and one that is not read-only unless only read (for root too); false
// with errno. Any thread's (it touches nothing but errno).
bool OPENABLE(const struct stat &st, int mode);
// DOS_OPEN of the entry a look-up found (at stays the caller's to LET_GO): only a regular
// file, in a directory others may write never by a look then an open; a handle, or -1 with
// errno.
int OPEN_ENTRY(PLACE *at, int mode);
// OPEN_ENTRY, then at let go, the open's error kept.
int OPEN_AND_LET_GO(PLACE *at, int mode);

// What the layer knows of an open handle that is a regular file (files.cpp), so that setting
// the date a file already has costs nothing and a scan knows where the file ends.
struct HANDLE_INFO {
    bool known = false; // and the handle is a regular file
    bool time_known;    // and modified is its time: a write through the handle moves it
    struct timespec modified;
    off_t size; // when opened
    dev_t dev;  // which file it is
    ino_t ino;
};
// The handle's, or nullptr when it is not known (not open, not a regular file). Safe to ask
// from the second reader of a handle it has been given: the table never moves.
HANDLE_INFO *INFO(int fd);
// A handle a reader opened (behind.cpp), made known on the program's thread: st its fstat.
void KNOW_HANDLE(int fd, const struct stat &st);
// Whether the file dev, ino has been written through any handle since WRITES_SO_FAR (host.h)
// was mark.
bool FILE_WRITTEN_SINCE(dev_t dev, ino_t ino, unsigned long mark);
// The count of dates set through the layer's handles so far; and whether the file dev, ino
// has had its date set since the count was mark (true too when too many have been set since
// to tell).
unsigned long DATES_SO_FAR();
bool DATED_SINCE(dev_t dev, ino_t ino, unsigned long mark);

// DOS_SCAN's reads (scan.cpp), as SCAN_PIECES takes them: the first one of a scan also learns
// whether the file's data was in memory.
int SCAN_READ(int handle, void *buf, unsigned count, unsigned *got, long long done);
// A scan of length bytes from offset from (-1: to the end), as DOS_SCAN's but by positional
// reads, through buffer (see SCAN_PIECES): any thread may scan any range of a handle at once.
// length a multiple of SCAN_CHUNK(piece), so that the pieces are those of one whole scan.
int SCAN_RANGE(int handle, size_t piece, off_t from, long long length, DOS_PIECE_FN take,
               void *context, uint8_t *buffer);
// SCAN_RANGE of a descriptor the layer does not know (a reader's own open, or its own copy of
// a handle), of size bytes as its fstat saw or the handle's open.
int SCAN_SIZED(int fd, off_t size, size_t piece, off_t from, long long length, DOS_PIECE_FN take,
               void *context, uint8_t *buffer);
// Called by DOS_CLOSE before the handle is let go: set by the readers (dos/ring.cpp, through
// RING_HOOKS) when they start, to wait for the handle's jobs.
extern void (*BEFORE_CLOSE)(int handle);
// Called before a kept directory is closed (ways.cpp): set by the readers, which may be about
// to open in it.
extern void (*BEFORE_WAY_CLOSES)(int fd);
// Called by OPEN_AT when no descriptor is left, kept directories closed already: set by the
// readers, to close the files they have read ahead of their turn and hold open (each is
// opened again at its turn); true when any was closed.
extern bool (*GIVE_BACK_AHEAD)();

// Whether directory dir's change time is no longer when, or cannot be asked (listings.cpp): a
// listing taken then may not show every entry. Any thread's.
bool CHANGED_SINCE(int dir, const struct timespec &when);

// Whether someone other than this process's user may write at's directory (it belongs to
// another, or its group or others may write it), and so swap an entry of it between a look
// and an open. Asked of the system once per kept directory, and once per current directory.
bool SHARED_DIR(PLACE *at);

// What the layer itself made or removed, so that the listings show it at once; and an entry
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
// Raises the soft descriptor limit, as far as the hard one allows, towards what the layer
// would have: the programs' own files and the most kept directories with room to spare.
// Called by the process set-up, before anything is opened.
void RAISE_OPEN_LIMIT();
// Grows the process's descriptor table at once to as many descriptors as the layer would have
// (the limit allowing), while the program's thread is still the only one: Linux grows a table
// that threads share only after a grace period of every processor (19 ms for one growth, on a
// check of 100,000 small files that took 210 ms with readers sharing the table), and a check
// grows it several times on the way to a thousand kept directories. Where the readers have
// tables of their own, the program's is shared by none and this costs nothing either. Called
// by the process set-up, once the standard descriptors are there.
void GROW_DESCRIPTOR_TABLE();

// The current directory: where the program started, or the last one entered (HOST_ENTER,
// which hands its descriptor to ENTERED_DIR). Entering never follows a link; leaving returns
// to exactly the directory entered from.
int CURRENT_DIR();
void ENTERED_DIR(int fd, const std::string &as);
// The entries entered since the start, outermost first, as spelled on disk.
const std::vector<std::string> &ENTERED_NAMES();

// A failure the system has no word for, in the layer's own (files.cpp): errno becomes
// E_LAYER_REASON, a value the system never gives, which DOS_ERROR_TEXT words as why and
// DOS_EXTENDED_ERROR tells as access denied, until errno changes.
enum { E_LAYER_REASON = 0x4B5641 };
void FAIL_BECAUSE(const std::string &why);

// Whether dir is the media directory DOS_OPEN_MEDIA opened last, or below it (media.cpp).
bool BELOW_MEDIA(int dir);

// Drops everything looked up: for the tests, which change the process's own directory
// (the programs never do).
void FORGET_LOOKUPS();

// ---- The temporary file under way (pending.cpp): what a signal that would end the process
// removes first, in fixed storage for the signal handler: the temporary file (and a second
// one, extra) in dir and the directories made for it, each in its parent; then the process
// ends by that signal. Callers change it with the signals held (HOLD_INTERRUPTS).
enum { MOST_MADE = 16, NAME_MOST = 256, TEMPORARIES = 100 };
struct PENDING {
    volatile sig_atomic_t armed;
    int dir;
    char temp[NAME_MOST];  // "" when none
    char extra[NAME_MOST]; // "" when none
    int made;
    int parent[MOST_MADE];
    char name[MOST_MADE][NAME_MOST];
    int apart_dir;         // and a file of its own directory, removed whether armed or not:
    char apart[NAME_MOST]; // "" when none (the trash's info file of an entry not moved yet)
};
extern PENDING PENDING_WORK;
// The handlers installed, once, for every signal that ends the process and can be caught,
// where it was not ignored when the program started.
void CATCH_INTERRUPTS();
// Those signals held back while what they would remove changes; and let through again.
void HOLD_INTERRUPTS(bool hold, sigset_t *old);
// A temporary file made new in dir (PENDING_WORK.dir), open for reading and writing and
// held under an exclusive lock (flock) while it is open: the first free of "FILEVET.$00" to
// "FILEVET.$99", its name put in slot (PENDING_WORK.temp or .extra) and armed. Before the
// first one in a directory, those of ours there that no live run holds locked are removed,
// each told (TELL_STALE). The descriptor, or -1 with errno.
int NEW_TEMPORARY(int dir, char *slot);
// Ours in dir left by a run that is gone: the regular files of those names there that nobody
// holds locked (a live run holds its own), each still the entry of its name once its lock is
// taken, removed and told (TELL_STALE). Once a directory a run.
void SWEEP_STALE(int dir);
