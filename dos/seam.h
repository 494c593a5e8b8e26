// Fault injection for the tests, compiled into the test build of the layer only (dos_seam,
// with DOS_TEST_SEAM): what every host shares is in dos/seam.cpp, the host's calls in its
// seam.cpp. In every other build the calls below are inline and do nothing, so that no call
// site needs an #ifdef. The programs never include this.
//
// The variable DOS_FAULTS lists faults, comma-separated: "read:NAME:OFFSET" (reads of NAME
// past OFFSET fail), "write:NAME:BYTES" (writes to NAME stop after BYTES, as on a full disk),
// "part:NAME:BYTES" (each of the system's reads of NAME gives at most BYTES, as a network or
// user-space file system may serve a request in parts), "readers:N" (N readers, whatever the
// processors: so that the tests see them on one processor too), "stall:NAME" (see
// SEAM_STALLED), "shared:tables" (the readers keep the program's descriptor table, where they
// could have their own), "delete:NAME", "rmdir:NAME", "trash:NAME" (refused), "interrupt:NAME"
// (Ctrl-C as NAME is put in place: a repair's temporary file, an entry moved to the trash;
// "interruptmove:NAME" as the entry is being renamed into the trash; for the trash on POSIX
// ":N" sends signal N instead), "trashswap:NAME" (POSIX
// only: the entry swapped for a link as it goes to the trash), "nochmodat:NAME" (POSIX only:
// changing its mode by name fails with ENOENT, as on musl without /proc), "shrink:NAME:SIZE",
// "signal:NAME:N" (as NAME is opened, signal N is sent to the process; on Windows Ctrl-C is
// pressed), "mark:NAME" (see SEAM_SCANNING), "console:N" and "alone:console" (see
// SEAM_CONSOLE). NAME is the last component, ignoring case. Handles are the DOS handles. The
// calls may come from the readers' threads too.
#pragma once

#ifdef DOS_TEST_SEAM

// Whether a fault refuses op ("delete", "rmdir", "nochmodat") on name.
bool SEAM_REFUSE(const char *op, const char *name);
void SEAM_OPENED(int handle, const char *name);
void SEAM_CLOSED(int handle);
// How many of count bytes at the handle's position the faults let through; and of a read
// at offset (one that leaves the position alone).
unsigned SEAM_ALLOW(int handle, bool write, unsigned count);
unsigned SEAM_ALLOW_AT(int handle, long long offset, unsigned count);
// "part:NAME:BYTES": how much of count one of the system's reads of the handle may give.
unsigned SEAM_PART(int handle, unsigned count);
// Called after each read of a scan, once its pieces are taken. "shrink:NAME:SIZE": each open
// of NAME has the file cut to SIZE bytes after the first read of a scan through it, as another
// program might. "mark:NAME": a "|" is written straight to standard output, past the console's
// buffer, so that where it lands tells what the console had written out at each read.
void SEAM_SCANNING(int handle);
// Whether "mark" names the handle's file: its reads are to be seen against the console, so
// it is read by the program's own thread, at its turn, never by a reader.
bool SEAM_WATCHED(int handle);
// "stall:NAME": the jobs of NAME's handle are the readers' alone, and a reader that takes one
// holds it, unread, until the program's thread waits for that file or closes it: so that the
// program's thread takes the other jobs itself meanwhile, by a rule, not by the timing.
bool SEAM_STALLED(int handle);
// "readers:N": how many readers the layer has; -1 when the faults do not say.
int SEAM_READERS();
// A reader whose descriptors are of a table of its own (tag, from 1) tells the faults so: its
// numbers are known apart from the program's. reads_as: its own descriptor fd, a copy of the
// program's handle, is to be read as that handle (fd -1: none).
void SEAM_OWN_TABLE(int tag);
void SEAM_READS_AS(int fd, int handle);
// "console:N": standard handle N (0, 1 or 2) is taken for a console whatever it is, so that a
// host with a console of its own (Windows) takes its console path there; its stand-in for the
// console then writes the console's text into the handle as it would have gone to the console
// (UTF-16) and takes typed text from it the same way. "alone:console": the console is the
// program's alone, as one made for it when it was started from the desktop.
bool SEAM_CONSOLE(int handle);
bool SEAM_ALONE();

// The host's part, in its own seam.cpp: where a read of the handle starts, or for a write the
// file's size, since writes extend it (-1 when unknown); the file cut to size; and the host's
// error for a read the faults cut short (EIO, ERROR_READ_FAULT), as a failing disk gives it.
long long SEAM_OFFSET(int handle, bool write);
void SEAM_SHRINK(int handle, long long size);
void SEAM_READ_FAULT();
// The signal sent to the process itself ("signal:NAME:N"); on Windows Ctrl-C pressed.
void SEAM_SIGNAL(int number);
// Lets another thread run, while this one waits for the faults' table.
void SEAM_YIELD();
// Whether a fault op ("interrupt", "interruptmove") names name, and the signal it sends: its
// N ("interrupt:NAME:N"), else SIGINT (Ctrl-C).
bool SEAM_INTERRUPT(const char *op, const char *name, int *number);

#else

inline bool SEAM_REFUSE(const char *, const char *) {
    return false;
}
inline void SEAM_OPENED(int, const char *) {}
inline void SEAM_CLOSED(int) {}
inline unsigned SEAM_ALLOW(int, bool, unsigned count) {
    return count;
}
inline unsigned SEAM_ALLOW_AT(int, long long, unsigned count) {
    return count;
}
inline unsigned SEAM_PART(int, unsigned count) {
    return count;
}
inline void SEAM_SCANNING(int) {}
inline bool SEAM_WATCHED(int) {
    return false;
}
inline bool SEAM_STALLED(int) {
    return false;
}
inline int SEAM_READERS() {
    return -1;
}
inline void SEAM_OWN_TABLE(int) {}
inline void SEAM_READS_AS(int, int) {}
inline bool SEAM_CONSOLE(int) {
    return false;
}
inline bool SEAM_ALONE() {
    return false;
}
inline void SEAM_READ_FAULT() {}

#endif

// How much of a request the faults let through: all of it outside the tests.
inline unsigned ALLOWED(int handle, bool write, unsigned count) {
    return SEAM_ALLOW(handle, write, count);
}
