// The host contract: what a host gives the layer, each primitive with its contract. The code
// above it, in dos/*.cpp, is shared by every host; the programs never include this.
//
// dos/posix serves every POSIX system (Linux, macOS, the BSDs), dos/win32 Windows. A new host
// (one that is neither) is this checklist:
//  1. A folder dos/HOST/ with an internal.h that includes host.h and shared.h, and the files
//     that define, in the host's own calls:
//     - every primitive below: HOST_READ, HOST_WRITE, HOST_BEFORE_IO, HOST_IS_TERMINAL,
//       STD_WRITE, STDIN_READ, HOST_NEWLINE, LOCAL_FIELDS, HOST_SET_UP, HOST_ENTER,
//       HOST_LEAVE;
//     - the 34 DOS calls that are the host's own, as dos.h describes them: DOS_OPEN,
//       DOS_CREATE, DOS_CREATE_NEW, DOS_CLOSE (which calls the readers' before_close, see
//       RING_HOOKS), DOS_CAN_REOPEN and DOS_REOPEN (a host may have no way: false, -1),
//       DOS_COMMIT, DOS_RENAME, DOS_SCAN (SCAN_PIECES over READ_UPTO), DOS_READS_WAIT,
//       DOS_READ_AHEAD, DOS_GETFTIME, DOS_SETFTIME, DOS_HAS_FTIME, DOS_FINDFIRST, DOS_FINDNEXT
//       (IN_SEARCH_ORDER and TAKE_NEXT),
//       DOS_GETATTR, DOS_MAKE_WRITABLE, DOS_DELETE, DOS_RMDIR, DOS_EXISTS, DOS_TRASH (the desktop's
//       own trash, renamed into, never copied), DOS_GETCWD, DOS_EXTENDED_ERROR and DOS_ERROR_TEXT
//       (in the system's own words), and the repairs' DOS_OPEN_MEDIA, DOS_CLOSE_MEDIA, DOS_OPEN_IN,
//       DOS_OPEN_HELD, DOS_RELEASE_HELD, DOS_REPLACE_BEGIN, DOS_REPLACE_NAME, DOS_REPLACE_COMMIT,
//       DOS_REPLACE_ABANDON; the rest of dos.h (DOS_READ, DOS_WRITE, DOS_CHDIR, the console,
//       the dates' conversions, DOS_MATCH, DOS_STRICMP, and the readers' DOS_BEHIND_DEPTH,
//       DOS_SCAN_BEHIND, DOS_SCAN_RESULT, DOS_OPEN_SCAN_BEHIND, DOS_OPEN_SCAN_RESULT and
//       DOS_SCAN_UNORDERED) is dos/*.cpp's, over the primitives;
//     - under them, its own ways to open an entry relative to a directory held open (never
//       by a name that something else may have come to stand at), to list a directory to its
//       end or fail, and to tell what an entry is without following a link (dos/posix:
//       OPEN_AT, EACH_ENTRY, fstatat; dos/win32: OPEN_RELATIVE, GetFileInformationByHandleEx);
//     - the readers' primitives below (dos/ring.cpp keeps their jobs and rules over them):
//       RING_TRY_LOCK, RING_LOCK, RING_UNLOCK, RING_WAIT, RING_WAKE, RING_WAKE_ALL,
//       RING_START_READERS, RING_USABLE_PROCESSORS, RING_MOST_READERS, RING_HOOKS, RING_FILE_SIZE,
//       RING_HANDED_OVER, RING_SCAN_RANGE, RING_ERROR, RING_SET_ERROR, RING_NOT_HANDED_OVER,
//       RING_LOOK_UP_JOB, RING_OPEN_JOB, RING_OPEN_RESULT, RING_GIVE_BACK, WRITES_SO_FAR and
//       WRITTEN_SINCE (a host without threads starts no reader; one that opens no job by name
//       looks none up);
//     - seam.cpp, the host's part of the faults (dos/seam.h), for the test build.
//  2. One CMake line: DOS_HOST set to the folder's name for that system.
//  3. The whole suite passing there, as on the others.
#pragma once

#include "dos.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// ---- Handles: DOS handles as the host's DOS_OPEN and DOS_CREATE give them, 0-2 the
// standard ones.

// One read: the bytes read (fewer than count is not the end by itself), 0 at the end, -1
// with the host's error. An interrupted read is made again.
long HOST_READ(int handle, void *buf, unsigned count);
// One write: the bytes written (0 when none could be), or -1 with the host's error. An
// interrupted write is made again.
long HOST_WRITE(int handle, const void *buf, unsigned count);
// The host's own part of DOS_READ (write false) and DOS_WRITE (true), before the shared loop
// runs: false, with the host's error, when the handle cannot be read or written at all.
// Before a write, a date the host keeps for the handle stops being the file's, and a handle
// opened to append goes to the end.
bool HOST_BEFORE_IO(int handle, bool write);
// Whether the handle is a terminal (a console): DOS_IS_DEVICE keeps the standard handles'.
bool HOST_IS_TERMINAL(int handle);

// ---- The standard handles as the console uses them.

// Standard output (1) or error (2): the bytes written, or -1 with DOS_ERROR_TEXT's reason.
// Standard input: the bytes read, 0 at the end, or -1. An interrupted call is made again.
long STD_WRITE(int handle, const char *p, size_t n);
long STDIN_READ(void *buf, size_t n);
// The host's own line end, for what DOS_HPRINTF writes.
extern const char HOST_NEWLINE[];

// ---- Names.

// A name with a to z already in upper case, folded further as the host's own names compare
// ignoring case: on Windows every character by the system's upper-case table, the one its
// ordinal comparison ignoring case goes by (CompareStringOrdinal), so that GAMEÉTÉ is
// gameété; on POSIX, whose names keep every case, as it is. Called only for a name with a
// byte beyond ASCII.
std::string HOST_FOLD(const std::string &name);

// ---- Local time.

// The host's local date and time of an instant by the zone's rules for that date (tm_year
// from 1900, tm_mon from 0; tm_sec 60 in a leap second). False when the host cannot tell.
bool LOCAL_FIELDS(time_t when, struct tm *fields);

// ---- The process.

// What the process needs set before the programs start (signals, descriptors, error
// dialogs). Called once, before main, by the console (dos/console.cpp), which every program
// links.
void HOST_SET_UP();

// ---- The current directory, which every name is taken from (the host's own search of it
// and its look-ups follow it).

// Enters name, one subdirectory of the current directory looked up as DOS_CHDIR's, never a
// link to one; 0, or -1 with the host's error.
int HOST_ENTER(const char *name);
// Returns to exactly the directory the current one was entered from; -1, with the host's
// error, in the directory the program started in.
int HOST_LEAVE();

// ---- The readers (dos/ring.cpp, which keeps their jobs and rules): the host's lock,
// condition variables and threads, and its reads and opens of a job. A host without threads
// starts none (RING_START_READERS gives 0): the layer reads every file on the program's thread.

// Jobs that may wait or be read at once, each at its slot of the ring.
enum { RING_SLOTS = 512 };
// The readers' one lock: taken if free (true), taken, let go.
bool RING_TRY_LOCK();
void RING_LOCK();
void RING_UNLOCK();
// The condition variables under it: where the readers sleep when no job waits, where the
// program's thread sleeps for a job, and where a stalled reader (the test build) sleeps.
enum RING_WAITER { RING_WORK, RING_READY, RING_STALL };
// Sleeps on one, the lock held (and let go meanwhile); wakes a thread asleep on one, or all.
void RING_WAIT(RING_WAITER on);
void RING_WAKE(RING_WAITER on);
void RING_WAKE_ALL(RING_WAITER on);
// Starts up to n readers, detached, each running run with a buffer of its own (SCAN_BUFFER
// bytes, page-aligned) until the process ends, every signal blocked (the handlers run on the
// program's thread); how many started.
int RING_START_READERS(int n, void (*run)(uint8_t *buffer));
// The processors this process may run on (its affinity mask), at least one; and the most
// readers that pay (bench/README.md), asked on the program's thread before they start.
int RING_USABLE_PROCESSORS();
int RING_MOST_READERS();
// Called as the readers start, for the host to call before_close in DOS_CLOSE before a handle
// is let go (it waits for the handle's jobs); before_dir_closes before a held directory that
// RING_LOOK_UP_JOB gave is closed (no job may open in it afterwards); give_back when no handle
// is left for an open (the files read ahead and held open give theirs back; true when any
// did). A host that opens no jobs by name needs only the first.
void RING_HOOKS(void (*before_close)(int handle), void (*before_dir_closes)(int dir),
                bool (*give_back)());
// The size of the handle's file, when the readers may read it (an open regular file on a
// disk, the only kind they read); else -1.
long long RING_FILE_SIZE(int handle);
// The handle's file has just been handed over (the host may have to set the handle's own
// position back at the file's start for its next read, as the readers' reads move it).
void RING_HANDED_OVER(int handle);
// A scan of length bytes from offset from (-1: to the end) of the handle's file, size bytes
// when handed over, as DOS_SCAN's but by positional reads, through buffer (nullptr: the
// program's thread's own): any thread may scan any range of a handle at once. length a
// multiple of SCAN_CHUNK(piece), so that the pieces are those of one whole scan.
int RING_SCAN_RANGE(int handle, size_t piece, long long from, long long length, long long size,
                    DOS_PIECE_FN take, void *context, uint8_t *buffer);
// The host's error of this thread, and setting it; setting it to the one of a handle the
// readers were never given.
unsigned long RING_ERROR();
void RING_SET_ERROR(unsigned long error);
void RING_NOT_HANDED_OVER();
// Jobs opened by name, on the program's thread: looks name up for a reader to open in mode
// (DOS_READ_ONLY or DOS_READ_WRITE; time and date what DOS_SETFTIME will set), keeping what
// it needs at slot (of RING_SLOTS), false when the file is to be opened at its turn
// instead; *dir the held directory the job opens in, *stalled the test build's "stall".
bool RING_LOOK_UP_JOB(const char *name, int mode, uint16_t time, uint16_t date, size_t slot,
                      int *dir, bool *stalled);
// By the thread that took the job: opens slot's file, confirms it is the one the look saw,
// scans it and closes it where nothing needs its handle (else *opened is the handle, not yet
// the layer's, perhaps of the reader's own table); false when it is not opened (to be opened
// again at its turn).
bool RING_OPEN_JOB(size_t slot, size_t piece, DOS_PIECE_FN take, void *context, uint8_t *buffer,
                   int *result, unsigned long *error, int *opened);
// The job done, on the program's thread: DOS_OPEN_SCAN_RESULT's result (2 when refused; writes
// WRITES_SO_FAR when looked up), *handle the handle made the layer's (taken over from the
// reader's own table where it is of one).
int RING_OPEN_RESULT(size_t slot, bool refused, int opened, int result, unsigned long error,
                     unsigned long writes, int *handle);
// Closes a handle a reader opened, at slot, that was never made the layer's, where it is one
// of the program's descriptors (true); false, and nothing done, where it is not (a reader's
// own table holds it).
bool RING_GIVE_BACK(size_t slot, int opened);
// The count of writes through the layer's handles so far; and whether the file the handle is
// open to has been written through any handle since the count was mark.
unsigned long WRITES_SO_FAR();
bool WRITTEN_SINCE(int handle, unsigned long mark);
