// DOS services for FILEVET and SAVEHUNT on POSIX systems and on Windows.
//
// The two programs were written against the MS-DOS file, directory and console calls. This
// header is the whole of what they may call: every operating-system call lives behind it.
// Names and results follow DOS (a handle or -1, 0 or non-zero); how each one maps onto POSIX
// is told beside it, and where Windows differs, that too.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Open modes; all binary.
enum {
    DOS_READ_ONLY = 0,  // the file must be a regular file (a link to one is fine)
    DOS_READ_WRITE = 2, // the same, and not read-only
    DOS_APPEND = 3,     // read and write, never created, every write at the end
};

// Attribute bits of a find record.
enum {
    DOS_A_RDONLY = 0x01,
    DOS_A_HIDDEN = 0x02,
    DOS_A_SYSTEM = 0x04,
    DOS_A_SUBDIR = 0x10,
    DOS_A_ARCH = 0x20,
};
// The masks a search is given: files of every kind (read-only, hidden, system, archive), and
// those with the directories.
enum {
    DOS_FILES = DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH, // 0x27
    DOS_FILES_AND_DIRS = DOS_FILES | DOS_A_SUBDIR,                       // 0x37
};

// Names given to DOS_OPEN and DOS_CREATE are relative paths: "\" and "/" both separate
// components and each component is looked up ignoring ASCII case (an entry of exactly that
// spelling wins, otherwise the matching entry that comes first in byte order). Absolute
// names, drive letters and ".." never open: names are taken from the current directory down
// (a directory on the way may be a link to one elsewhere). On Windows the system ignores the
// case itself, a ":" (a stream) never opens, and neither does a device name (CON, NUL).
int DOS_OPEN(const char *name, int mode);
// Empties a present file or makes an absent one (spelled as given); fails on a read-only one.
int DOS_CREATE(const char *name);
// Full requests except at the end of the file; 0 at the end; -1 on an error.
long DOS_READ(int handle, void *buf, unsigned count);
// Bytes written, or -1.
long DOS_WRITE(int handle, const void *buf, unsigned count);
int DOS_CLOSE(int handle);
// The file an open handle stands for, opened again in mode as DOS_OPEN opens a file (its
// refusals and errors too), its name not looked up again: the same file, whatever has come to
// stand at the name since. Only where DOS_CAN_REOPEN says so; elsewhere -1.
bool DOS_CAN_REOPEN();
int DOS_REOPEN(int handle, int mode);
// DOS 5Bh: makes a file that is not there yet, spelled as given, opened for reading and
// writing; fails ("File exists") when an entry already means the name, in any case.
int DOS_CREATE_NEW(const char *name);
// DOS 68h: what was written to the file is on the disk when this returns (0).
int DOS_COMMIT(int handle);
// DOS 56h: gives a file (never a directory) the name to; both are relative paths looked up as
// DOS_OPEN's. A file at to is replaced at one stroke, unless read-only or a directory: whoever
// opens to meets the old file or the new one, never neither.
int DOS_RENAME(const char *from, const char *to);

// Reads an open file from where it stands to its end in pieces of exactly piece bytes (the
// last one shorter; piece at most SCAN_BUFFER), handing each to take, through a buffer of
// fixed size: memory stays flat whatever the size of the file. Paced: one read a piece, so
// that what take shows follows the reading. 0, or -1 if a read failed part-way.
enum { SCAN_BUFFER = 256 << 10 }; // within L2: the checksum reads what the copy has just written
typedef void (*DOS_PIECE_FN)(const uint8_t *data, size_t length, void *context);
int DOS_SCAN(int handle, size_t piece, bool paced, DOS_PIECE_FN take, void *context);
// Whether a scan of this run has found its file's data not yet in memory (known only where
// the system can tell; false elsewhere).
bool DOS_READS_WAIT();
// Asks the system to read a file ahead that is to be opened soon: a regular file only (as
// DOS_OPEN reads one), opened and closed at once. The bytes asked for: 0 when nothing needed
// asking (the file is in memory, or the reads are taken as warm again); -1 when the file does
// not open.
long DOS_READ_AHEAD(const char *name);

// The readers: threads of the layer's own (as many as the usable processors less one, at most
// as many as pay on the host, 8 or 4) that open and scan the files handed over, while the program
// goes on to look up and finish others. A file is handed over as jobs: a byte range each (the whole
// of a file under 8 MiB, else parts of at least 4 MiB at whole reads, at most as many as the
// contexts given), read by positional reads, so the handle's position stays where it was. A small
// file may be handed over by name, unopened (DOS_OPEN_SCAN_BEHIND), a reader opening it. Any thread
// takes any job, the one handed over first: the readers, and the program's thread when it waits for
// a file whose jobs are not done (its own that no reader has begun, then from the back; for a
// file by name a reader has begun, from the back only where the readers are behind, else it
// waits for that read). Readers are woken for each batch of files waiting; the parts of a
// large file wake a reader each; where the files come from the disk one reader reads at a
// time, in the order handed over.
//
// How many files may be handed over and not yet collected; 0 where there are no readers
// (one usable processor; the threads could not start), and then DOS_SCAN_BEHIND and
// DOS_OPEN_SCAN_BEHIND take nothing. The first call starts the readers.
int DOS_BEHIND_DEPTH();
// Hands over a file just opened, to be scanned from its start as DOS_SCAN would (not paced):
// the pieces of its k-th part go to take with contexts[k] (k below parts), on whichever
// thread reads that part, and each context is the layer's until DOS_SCAN_RESULT. False when it
// is not taken (no readers; no room; in the test build one whose reads are watched against
// the console): DOS_SCAN it then.
bool DOS_SCAN_BEHIND(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts, int parts);
// Waits for the jobs of a handle DOS_SCAN_BEHIND took (reading meanwhile those nobody reads)
// and gives its result: 0; -k when a read of the k-th part failed, the first in the file's
// order (what the contexts before it and it were given counts, those after it count for
// nothing; the reason for DOS_ERROR_TEXT); 1 when the file has been written through a handle
// of this run since it was handed over: what take was given counts for nothing, and the file,
// at its start, is to be scanned with DOS_SCAN now, as it would have been without readers;
// -1 (EBADF) for a handle not handed over. DOS_CLOSE of a handle with jobs pending waits for
// them, and what they gave counts for nothing.
int DOS_SCAN_RESULT(int handle);
// Hands over a file by name, to be opened (in mode, DOS_READ_ONLY or DOS_READ_WRITE) and
// scanned from its start as DOS_SCAN would (not paced), its pieces to take with context, by
// a reader: the name is looked up now, on this thread, and the reader opens the entry the
// look found, only if it is still the same regular file (where the directory's listing shows
// a regular file, as DOS_OPEN takes it, not looked at: the reader's open then keeps only a
// regular file the mode may open, under 8 MiB). time, date: the date the file is to
// have; opened for writing, a file that read to its end and has that date already is closed
// by the reader, as nothing else needs its handle (words that name no date keep it open).
// Asked for writing where DOS_CAN_REOPEN, the reader opens it for reading only: the handle
// given is then to be opened again with DOS_REOPEN for writing. A
// ticket for DOS_OPEN_SCAN_RESULT, or -1 when not taken (no readers or no room; the files
// come from the disk; anything but a regular file where the look found it, a file of 8 MiB or
// more, one read-only asked for writing, a directory others may write; on Windows, whose
// readers take open files only): DOS_OPEN it then.
long DOS_OPEN_SCAN_BEHIND(const char *name, int mode, uint16_t time, uint16_t date, size_t piece,
                          DOS_PIECE_FN take, void *context);
// Waits for a ticket's job, reading meanwhile those nobody reads, and gives its result: 2
// when what was read does not stand (the reader did not open the file: an open that failed,
// or not the file the look or the listing saw; the file read and closed, then written or
// dated by this run; its descriptor given back to an open that found none left): it is to
// be opened now with DOS_OPEN and read, as without the readers; else
// DOS_SCAN_RESULT's, with *handle the file open in the mode asked, or -1 when the reader
// closed it (the result then 0: read to its end, its date the one given). Every ticket is
// collected once, in the order they were handed over or not.
int DOS_OPEN_SCAN_RESULT(long ticket, int *handle);
// DOS_SCAN of a file from its start, not paced, for a take to which the order of the pieces
// does not matter (each piece stands alone): a file of 8 MiB or more is read in parts at once
// as DOS_SCAN_BEHIND hands them over, this thread reading them too; other files, and all of
// it where there are no readers, by this thread, with contexts[0]. The result as
// DOS_SCAN_RESULT's, never 1. Where the file then stands is not said.
int DOS_SCAN_UNORDERED(int handle, size_t piece, DOS_PIECE_FN take, void *const *contexts,
                       int parts);

// The file's modification time as DOS words, in local time (on POSIX the zone TZ names, on
// Windows the system's zone).
int DOS_GETFTIME(int handle, uint16_t *time, uint16_t *date);
// Sets the modification time only; words that name no real date or time fail.
int DOS_SETFTIME(int handle, uint16_t time, uint16_t date);
// Whether the file's modification time is exactly the instant the words name, so that
// DOS_SETFTIME would change nothing; false where that is not known.
bool DOS_HAS_FTIME(int handle, uint16_t time, uint16_t date);
// DOS 42h to the end: the size of an open file in bytes, or -1.
long long DOS_FILESIZE(int handle);
// Milliseconds from some fixed moment of this run, never going back (for a status line's
// pace and its time left; not a date).
unsigned long long DOS_TICKS();

// Conversions between POSIX time and DOS words in local time. Seconds round down to even;
// times before 1980 give 1980-01-01 00:00:00 and after 2107 give 2107-12-31 23:59:58.
void DOS_PACK_TIME(time_t when, uint16_t *time, uint16_t *date);
// 0 and the instant, or -1 for words that name no real date and time. A local time that a
// change of offset skips is read in the offset in force before the change (02:30 on a
// spring-forward night becomes 03:30); a repeated one is its first occurrence.
int DOS_UNPACK_TIME(uint16_t time, uint16_t date, time_t *when);

// A search of the current directory. Entries come in ascending order of their upper-cased
// names ("." and ".." never), read once when the search starts. Each record is a search of
// its own, so searches nest.
struct FIND_RECORD {
    uint8_t ATTRIB = 0;
    uint16_t TIME = 0, DATE = 0;
    uint32_t SIZE = 0;
    std::string NAME; // as on disk, never shortened

    struct ENTRY {
        std::string name;
        uint8_t attrib;
        uint16_t time, date;
        uint32_t size;
        uint32_t mode; // as the search saw it
    };
    std::vector<ENTRY> ENTRIES; // search state
    size_t NEXT = 0;
};
// Hidden and system files are not told apart on POSIX, so the mask only chooses whether
// directories (0x10) come too; on Windows the attributes are the real ones, and hidden,
// system and directory entries come only when the mask has their bit, as on DOS. A symbolic
// link (on Windows also a junction) is a file, whatever it points to. -1 when
// nothing (more) matches, and also when the directory could not be read: DOS_EXTENDED_ERROR
// tells the two apart.
int DOS_FINDFIRST(const char *pattern, int mask, FIND_RECORD *rec);
int DOS_FINDNEXT(FIND_RECORD *rec);
// DOS wildcards over a name and a pattern split at their last dot, ASCII case ignored.
bool DOS_MATCH(const char *pattern, const char *name);

// The calls below take one entry of the current directory, never a path: the name is used as
// it stands (a "\" is part of it; "/" cannot be) and looked up as DOS_OPEN looks up each
// component. They never follow a symbolic link.
int DOS_GETATTR(const char *name, uint8_t *attrib);
int DOS_MAKE_WRITABLE(const char *name); // clears the read-only attribute
int DOS_DELETE(const char *name);        // files only; a read-only one stays
int DOS_RMDIR(const char *name);         // empty directories only
// Moves one entry of the current directory (a file, or a directory with everything in it) to
// the user's trash, from where the desktop can restore it; never copied across file systems.
// 0, or -1 with DOS_EXTENDED_ERROR and DOS_ERROR_TEXT's reason, the entry then where it was.
// A link goes as the link itself; a read-only file goes as it is. POSIX: the freedesktop.org
// trash, in the home ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) for an entry on its
// file system, else at the top of the entry's own file system ($topdir/.Trash/$uid or
// $topdir/.Trash-$uid). Windows: the Recycle Bin of the entry's volume. An interrupt leaves
// the entry in its place or in the trash with what restores it, never neither.
int DOS_TRASH(const char *name);
// Enters a subdirectory, or with ".." returns to exactly the directory it was entered from.
int DOS_CHDIR(const char *name);
// Whether the name means an entry of the current directory: false only when the system says
// that none is there. An entry it cannot look at (no permission; on Windows a listed name it
// cannot take) may stand, and is told as standing, on every host.
bool DOS_EXISTS(const char *name);

// Why the last call that failed failed, as DOS tells it; ask at once, before any other call.
enum {
    DOS_E_NOT_FOUND = 2,     // no such file or directory, or a search that matched nothing
    DOS_E_TOO_MANY_OPEN = 4, // the process or the system has no descriptor left
    DOS_E_ACCESS_DENIED = 5,
    DOS_E_GENERAL = 31,      // anything else: a read error, say
    DOS_E_SHARING = 32,      // in use: a running program (on Windows, opened by another without
                             // sharing): it may still be opened for reading
    DOS_E_BROKEN_PIPE = 109, // a write into a pipe whose reader has gone (closed it, ended)
};
int DOS_EXTENDED_ERROR();
// The same reason in the system's words, for the messages on standard error: the C
// library's on POSIX ("No such file or directory"), on Windows the system's own message in
// the user's language, as UTF-8, without its line end and period. Ask at once, as above.
const char *DOS_ERROR_TEXT();

// The absolute path of the current directory: the start directory as the system reports it,
// joined with the names of the directories entered since, never shortened.
const char *DOS_GETCWD();

// Whether the handle is a terminal (a device, to DOS).
bool DOS_IS_DEVICE(int handle);

// Standard output with DOS line ends: a carriage return goes before every line feed.
// Unbuffered on a terminal, else written in 512-byte blocks; all of it is out by exit.
void DOS_PRINTF(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes out what DOS_PRINTF holds. 0, or -1 when some of standard output could not be
// written, now or before (the rest is then dropped); DOS_OUTPUT_ERROR says why.
int DOS_FLUSH();
const char *DOS_OUTPUT_ERROR(); // nullptr while every write has worked
// Whether that failure was standard output's reader going away (DOS_E_BROKEN_PIPE: a pipe
// closed by a reader that had enough, as head does), which a program need not report.
bool DOS_OUTPUT_GONE();
// Text that is not the original's (help, version, one line a failure) to standard output (1)
// or standard error (2, DOS's handle for it), with the host's own line ends (LF on POSIX,
// CR LF on Windows), written at once, after what DOS_PRINTF holds. 0, or -1 when not all of
// it was written; on standard output that also makes DOS_FLUSH fail.
int DOS_HPRINTF(int handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Text as a message shows it: each control byte (below 0x20, and 0x7F) a "?".
std::string DOS_SHOWN(const std::string &text);
// One byte of standard input, carriage returns skipped; -1 at the end of input. On a terminal
// it is the first of a typed line, and the rest of that line is read and dropped; from a pipe
// or a file the bytes after it stay unread.
int DOS_GETCHAR();

// Compares ignoring ASCII case; other bytes compare unchanged. 0 when equal.
int DOS_STRICMP(const char *a, const char *b);
// Whether names must be UTF-8 to name a file at all: on Windows, which keeps them in UTF-16,
// yes; on POSIX a name is any bytes.
bool DOS_NAMES_UTF8();

// ---- Repairs: files of the installation put back from good copies of them elsewhere (a
// mounted CD-ROM, a copy of one, another installation), never leaving a half-written file.

// The directory that holds the copies, by the host's own path as the user wrote it (on
// Windows also a drive such as "D:\"): the one name the layer takes from the host, not a DOS
// name. A handle for DOS_OPEN_IN, or -1 (not there, or not a directory).
int DOS_OPEN_MEDIA(const char *host_dir);
// Where the game's CD-ROM is found as a rule on this host ("/media/cdrom"; on Windows "D:\"),
// for the messages that show how to repair.
extern const char DOS_MEDIA_EXAMPLE[];
// A file by the host's own path as the user wrote it (absolute, "..", a pipe such as
// /dev/stdin too; never a directory), opened read-only for DOS_READ and DOS_CLOSE: the one
// file name, beside the media's, that the layer takes from the host.
int DOS_OPEN_HOST(const char *host_path);
int DOS_CLOSE_MEDIA(int dir);
// A regular file below the media directory (a link to one is fine), opened read-only. The
// name is looked up as DOS_OPEN looks one up below the current directory: a relative name,
// "\" or "/" between components, each found ignoring ASCII case (media that show their names
// in upper or in lower case alike), never an absolute name, a drive or "..".
int DOS_OPEN_IN(int dir, const char *name);

// DOS_OPEN, holding on to where its look-up went: the directory that holds the name's entry,
// or, when directories on the way are missing, the deepest one on the way that is there. It
// stays held, open, until the next DOS_OPEN_HELD or DOS_RELEASE_HELD, and a repair of the
// name writes there, through it, whatever has come to stand at its name since (directories on
// the way are followed as DOS_OPEN follows them). -1 as DOS_OPEN's; the place is held all the
// same when only the file is missing, for its repair.
int DOS_OPEN_HELD(const char *name, int mode);
void DOS_RELEASE_HELD();
// Why DOS_REPLACE_BEGIN refused, beside -1 (the system's reason, DOS_ERROR_TEXT).
enum {
    DOS_R_LINK = -2,    // the entry is a symbolic link (on Windows also a junction)
    DOS_R_SPECIAL = -3, // a directory, a FIFO, a device: no regular file
    DOS_R_SAME = -4,    // the held file is source itself
    DOS_R_LINKED = -5,  // the held directory was reached through a link to a directory that
                        // stands in a directory others than this user may write
    DOS_R_MEDIA = -6,   // the held place is below the media directory, never changed
};
// Why DOS_REPLACE_BEGIN would refuse source for the held place, without making or changing
// anything: 0 when it would go ahead (what only the writing can tell, a full disk, say, is
// not known), or one of the results above.
int DOS_REPLACE_CHECK(int source);
// Whether the held entry is an entry of the current directory itself whose name the DOS
// pattern matches (the program's own files there are never replaced).
bool DOS_HELD_MATCHES(const char *pattern);
// A temporary file beside the held entry for its new contents, made new (nobody else's) and
// open for writing, after the missing directories on the way are made, spelled as in the
// name: one of the layer's temporary files (below). Its handle, or one of the results above.
int DOS_REPLACE_BEGIN(int source);
// The temporary file's last component, for messages: "FILEVET.$00" and on.
const char *DOS_REPLACE_NAME();
// The temporary file, written, put in the held entry's place: given the old file's read-only
// attribute (on POSIX its permissions, and its owner and group where this user may give them:
// root can; the set-user-ID and set-group-ID bits only when both are the old file's; a file
// that was missing is this user's, with the copy's permissions less those two bits and the
// umask's), written through to the disk and renamed over it in one step (whoever opens the
// name meets the old file or the new one). 0 when it is in place (its directory written
// through with the batch), or -1 and then as DOS_REPLACE_ABANDON. 1 when it is queued for the
// next DOS_REPLACE_FLUSH instead (where the system has files of no name: on Linux, where no
// directory was made for it): until then the old file stands, and an interrupt or any end of
// the process leaves it so, with nothing of the new one. Closes temp (a queued one when it is
// flushed).
int DOS_REPLACE_COMMIT(int temp);
// How many files are queued.
int DOS_REPLACE_QUEUED();
// The queued files put in place, in the order they were queued: each one's data written
// through to the disk (its write-back was started when it was queued), then the renames, then
// each directory changed since the last flush, once. How many were queued; then
// DOS_REPLACE_FAILED(k) tells of the k-th. Called for each batch, and once the repairs are
// done.
int DOS_REPLACE_FLUSH();
// Why the k-th file of the last flush was not put in place (the system's words), or nullptr
// when it was.
const char *DOS_REPLACE_FAILED(int k);
// The temporary file closed and removed, and the directories made for it.
void DOS_REPLACE_ABANDON(int temp);

// ---- The layer's temporary files: the repair's, and the new files below. Each is made new
// as "FILEVET.$00" to "FILEVET.$99" (the first free) and held under an exclusive lock (POSIX
// flock, Windows LockFileEx) while it exists. A signal that would end the process while one
// exists (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
// SIGPROF; on Windows the console's Ctrl-C, Ctrl-Break and close) removes
// it and the directories made for it, then ends the program by that signal; one ignored when
// the program started stays ignored, and SIGPIPE and SIGXFSZ are always ignored (a write to a
// closed pipe or past the file-size limit fails instead). Before the first is made in a
// directory, the files of those names there that nobody holds locked (left by a run that was
// killed) are removed, each told to the function given here, by name.
typedef void (*DOS_STALE_FN)(const char *name);
void DOS_ON_STALE(DOS_STALE_FN tell);

// A file written anew and put in place whole: the new contents go to a temporary file beside
// the file that name (a relative name, looked up as DOS_OPEN's) leads to, which replaces it
// only at DOS_NEW_COMMIT. Where name is a symbolic link, the file it leads to is the one
// replaced (the temporary file beside it). A handle open for writing; DOS_R_SPECIAL when name
// is there but leads to no regular file (a device, a link to nothing): write through the name
// itself then; or -1.
int DOS_NEW_BEGIN(const char *name);
// The temporary file's last component, for messages.
const char *DOS_NEW_NAME();
// The temporary file, written, put in place: given the replaced file's permissions, written
// through to the disk, and renamed over it in one step (whoever opens it meets the old file
// or the new one). With a backup name, the file replaced is first kept under that name beside
// it (a copy, put in place the same way, a previous one replaced); *kept says whether there
// was one to keep. Closes temp; 0, or -1 and then as DOS_NEW_ABANDON: the old file as it was.
int DOS_NEW_COMMIT(int temp, const char *backup, bool *kept);
// The temporary file closed and removed.
void DOS_NEW_ABANDON(int temp);
