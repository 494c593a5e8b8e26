// What the pieces of the Windows layer share; the programs never include this.
#pragma once

#include "host.h"
#include "seam.h"
#include "shared.h"

#include <string>
#include <vector>
#include <windows.h>
#include <winternl.h>

// The system's own open (NtCreateFile), which the headers leave out in part.
#ifndef FILE_OPEN
#define FILE_OPEN 0x00000001
#endif
#ifndef FILE_CREATE
#define FILE_CREATE 0x00000002
#endif
#ifndef FILE_DIRECTORY_FILE
#define FILE_DIRECTORY_FILE 0x00000001
#endif
#ifndef FILE_SEQUENTIAL_ONLY
#define FILE_SEQUENTIAL_ONLY 0x00000004
#endif
#ifndef FILE_SYNCHRONOUS_IO_NONALERT
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#endif
#ifndef FILE_NON_DIRECTORY_FILE
#define FILE_NON_DIRECTORY_FILE 0x00000040
#endif
#ifndef FILE_OPEN_FOR_BACKUP_INTENT
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#endif
#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif

// UTF-8 inside the programs, UTF-16 at the system: a name the system gives in UTF-8 ("" when
// it is not UTF-16).
std::string NARROW(const std::wstring &wide);
// And back: false for bytes that are not UTF-8.
bool WIDE(const std::string &utf8, std::wstring *wide);

// The system's name for a relative DOS path ("\" or "/" between components, from the current
// directory down): "\\?\", the current directory and the components, so that a device name
// (CON, NUL), a trailing dot or space and a long path are all taken as they stand. False,
// with the last error ERROR_FILE_NOT_FOUND, for an absolute name, a drive letter, "..", a ":"
// (a stream of a file) or a name that is not UTF-8. Case is the system's to ignore.
bool SYSTEM_PATH(const char *path, std::wstring *full);
// The same name relative to the current directory, components joined by "\\", for opens
// relative to its handle (CURRENT_HANDLE): false as above.
bool RELATIVE_PATH(const char *path, std::wstring *relative);

// The current directory's system name: where the program started, or the last one entered
// (HOST_ENTER). Each directory entered is held open, without letting it be deleted or
// renamed, until it is left; its handle is what searches and changes of its entries go
// through (CURRENT_HANDLE), so that they happen there even if something else came to stand at
// its name.
const std::wstring &CURRENT_PATH();
HANDLE CURRENT_HANDLE();

// What one entry is, the entry itself (a link not followed).
struct ENTRY_INFO {
    DWORD attributes = 0;
    bool link = false; // a symbolic link or a junction: never entered, removed as the link
};
// Opens the entry of the current directory that name means, itself, through the directory's
// handle, with access (and FILE_READ_ATTRIBUTES), sharing everything; the handle, or
// INVALID_HANDLE_VALUE with the last error set.
HANDLE OPEN_ENTRY(const char *name, DWORD access, ENTRY_INFO *info);
// Whether attributes and a reparse tag, as a search or the handle reports them, make a link:
// a name surrogate (symbolic link, junction), not a file kept elsewhere (cloud, dedup).
bool IS_LINK(DWORD attributes, DWORD tag);

// DOS attribute bits of an entry: the system's own, a link never a directory.
uint8_t DOS_ATTRIB(DWORD attributes, bool link);

// File times and instants (seconds since 1970, rounded down).
time_t FILE_TIME_TO_TIME(const FILETIME &ft);
FILETIME TIME_TO_FILE_TIME(time_t when);

// The system's handle behind a DOS handle (0-2 the standard ones), or INVALID_HANDLE_VALUE.
HANDLE SYSTEM_HANDLE(int handle);
// A DOS handle for a system handle the layer has just opened, which the DOS handle then owns
// (DOS_CLOSE closes it): a file as DOS_OPEN gives one, its last-write time modified when
// known (else nullptr), name the last component the faults know it by.
int DOS_HANDLE(HANDLE h, const char *name, const FILETIME *modified);

// What the readers (behind.cpp) need of the open handles (files.cpp). Whether the handle is
// a file on a disk, the only kind they read.
bool DISK_FILE(int handle);
// The readers' reads at offsets move the system's position of a synchronous handle: the
// handle's next read or write at its position (DOS_READ, DOS_WRITE, DOS_SCAN) starts from the
// file's start again, where it stood when handed over.
void REWIND_LATER(int handle);
// Called by DOS_CLOSE before the handle is let go: set by the readers when they start, to
// wait for the handle's jobs.
extern void (*BEFORE_CLOSE)(int handle);
// The readers' open jobs (behind.cpp) need of the handles (files.cpp): the count of dates set
// through the layer's handles so far; whether the file of that identity (volume serial and
// file index) has been written through any handle since the count of writes was mark; and a
// file a reader opened with OPEN_FILE_BELOW made the layer's, as DOS_OPEN keeps one (its
// last-write time what the reader's query saw when dates was the count of dates set, its
// position moved by the reads), its DOS handle or -1 (the system's handle closed).
unsigned long DATES_SO_FAR();
bool ID_WRITTEN_SINCE(DWORD volume, DWORD high, DWORD low, unsigned long mark);
int ADOPT_OPENED(HANDLE h, const FILETIME &modified, unsigned long dates, const char *name);
// Which held directory the current one is, for the readers' open jobs in it (its depth: the
// start 0, each one entered one more); and, set by the readers when they start, what is called
// before a held directory's handle is closed (no job may open in it afterwards).
int CURRENT_DEPTH();
extern void (*BEFORE_WAY_CLOSES)(int dir);

// Opens name below the directory held by dir, relative to its handle (one component, or
// several with "\" between them, each ignoring case, a link on the way followed), whatever
// the directory is called now: disposition FILE_OPEN or FILE_CREATE, options the system's
// (FILE_OPEN_REPARSE_POINT: the entry itself, a link not followed), synchronous, with
// FILE_READ_ATTRIBUTES besides access. The handle, or INVALID_HANDLE_VALUE with the last
// error set.
HANDLE OPEN_BELOW(HANDLE dir, const std::wstring &name, DWORD access, ULONG share,
                  ULONG disposition, ULONG options);

// A file below dir as DOS_OPEN opens one in mode, every sharing allowed, before its checks
// (files.cpp). A DOS_READ_ONLY handle may set the file's date where the system lets it.
HANDLE OPEN_FILE_BELOW(HANDLE dir, const std::wstring &name, int mode);

// The entry's own spelling, as the handle's name ends: asked where the system cannot say or
// the name it gives is not of asked's length (place.cpp).
std::wstring SPELLING(HANDLE h, const std::wstring &asked);
// NtSetInformationFile's rename (Win32's own would take the name for a path from the current
// directory): the open file temp renamed to entry of dir, relative to the directory's handle,
// in one step; flags ReplaceIfExists (TRUE) for FileRenameInformation, or the flags of
// FileRenameInformationEx where ex. False with the last error set.
bool RENAME_AT(HANDLE temp, HANDLE dir, const std::wstring &entry, ULONG flags, bool ex);

// How much of n bytes of UTF-8 is whole characters: all but the start of one cut at the end.
size_t WHOLE_UTF8(const char *p, size_t n);

// ---- The temporary file under way (pending.cpp): what the console's events that end the
// program remove first, from the console's handler, on a thread of its own, under LOCK.
struct PENDING {
    HANDLE temp = INVALID_HANDLE_VALUE;  // the DOS handle's, not owned here
    HANDLE extra = INVALID_HANDLE_VALUE; // a second temporary file of the work, owned
    HANDLE dir = INVALID_HANDLE_VALUE;   // where they are
    std::vector<HANDLE> made;            // made for it, outermost first, each opened to delete
    std::vector<HANDLE> way;             // there already (made meanwhile by someone else)
};
extern PENDING WORK;
extern SRWLOCK LOCK;
// The entry opened to be deleted goes: at once where the system can (POSIX semantics), else
// when its handle closes.
void GONE(HANDLE h);
// The temporary files removed, their handles closed too when close (else the temporary
// file's DOS handle is the caller's to close); then the directories made for them,
// innermost first.
void UNDO_TEMP(bool close);
void UNDO_DIRS();
// Whether the console's handler has begun to end the program.
bool INTERRUPT_CAME();
// Work that an interrupt must not cut (no temporary file of its own), held: the console's
// handler waits until it is let go, and then ends the program; the thread that lets it go
// then does nothing more. Never held around a call that makes or undoes a temporary file.
void HOLD_INTERRUPTS(bool hold);
// Ctrl-C, Ctrl-Break or the console closed (the console's handler just before the program
// ends, on its own thread): both of the above, once any held work is let go.
void INTERRUPTED();
// A temporary file made new in dir, open for reading, writing and deletion, sharing only
// reading, and locked whole (LockFileEx): the first free of "FILEVET.$00" to "FILEVET.$99",
// its name in name, its handle put in slot (&WORK.temp or &WORK.extra) under LOCK. Before the
// first one in a directory, those of ours there that no live run holds are removed, each
// told (TELL_STALE). The handle, or INVALID_HANDLE_VALUE with the last error set.
HANDLE NEW_TEMPORARY(HANDLE dir, HANDLE *slot, char name[16]);
// Ctrl-C as the system gives it, for the faults: the console's handler run on a thread of its
// own, which ends the program; this never returns.
void PRESS_CTRL_C();

// The components of a relative DOS name ("\" or "/" between them; "" and "." left out), in
// UTF-16; false, with the last error set, for an absolute name, a drive, a stream (":"),
// "..", a name that ends in no file, or bytes that are not UTF-8.
bool DOS_COMPONENTS(const char *name, std::vector<std::wstring> *parts);
// Whether dir is the media directory DOS_OPEN_MEDIA opened last, or below it (media.cpp).
bool BELOW_MEDIA(HANDLE dir);

// A failure the system has no word for, in the layer's own (files.cpp): the last error
// becomes E_LAYER_REASON, an application's code that the system never gives, which
// DOS_ERROR_TEXT words as why and DOS_EXTENDED_ERROR tells as access denied, until it changes.
enum : DWORD { E_LAYER_REASON = 0x20000000 | 0x4B56 };
void FAIL_BECAUSE(const std::string &why);
