// FILEVET: checks the installed program files against their checksum database.
//
//   filevet        check every file named in FILEVET.DAT, restore the dates of the good
//                  ones, log the bad ones in FILEVET.LOG
//   filevet -57    build FILEVET.DAT from the names in FILEVET.LST
//   filevet --verify   check, changing nothing: files opened read-only, no dates, no log
//   filevet --repair-from DIR   check, and put back each broken file from its copy in DIR
//                  when the copy's checksum is the recorded one
//   filevet --verify --repair-from DIR   the plan: check, changing nothing, and say of each
//                  broken file whether its copy in DIR would repair it
//   filevet -q, --quiet   with the check, --verify or --repair-from: only the problems shown
//   filevet --help (-h, -?, /?), --version
//
// Exit status: 0 all valid or the database built; 1 files corrupted or missing, or left out
// of the database; 2 the pass could not run or not finish (a file it needs could not be
// opened, created, read or written, the database holds no whole record or ends in part of
// one, no file handle was left, or the output could not be written), and then there is no
// verdict.
//
// Standard output keeps the original's messages; standard error gets one line a failure,
// "filevet: ENTRY: REASON".
#include "../dos/dos.h"
#include "filecrc.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Made in the spelling DOS gave them, which every message uses; one present in any other
// spelling is found and kept as it is.
const char *const LIST_FILE = "FILEVET.LST";
const char *const DATA_FILE = "FILEVET.DAT";
const char *const LOG_FILE = "FILEVET.LOG";
// The database a build replaces, kept beside it.
const char *const BACKUP_FILE = "FILEVET.BAK";

enum { RECORD_SIZE = 32, NAME_SIZE = 26, LINE_SIZE = 80 };
// Where a record holds the checksum, the DOS time and the DOS date.
enum { CRC_AT = 26, TIME_AT = 28, DATE_AT = 30 };

// Name (26 bytes, NUL-terminated), checksum, DOS time, DOS date; numbers little-endian.
struct FILE_RECORD {
    uint8_t BYTES[RECORD_SIZE];
};

long NUMMISSING = 0, NUMCORRUPT = 0;
long NUMOK = 0; // good at the check, for the totals

// The options: the problems alone on the screen; the directory of good copies to repair from
// (as the user wrote it) and its handle, -1 when no repair is asked.
bool QUIET = false;
const char *REPAIR_DIR = nullptr;
std::string REPAIR_SHOWN; // as the messages show it
int MEDIA = -1;
long NUMREPAIRED = 0;

// Why a call failed, kept in words: the line that tells it comes after the screen's own.
struct REASON {
    std::string TEXT; // as long as the host's words
};

REASON WHY() {
    return {DOS_ERROR_TEXT()};
}

// A message made as printf makes it, whatever its length: the entries and reasons in it are
// the host's and the user's.
std::string VPRINTED(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    // A false report of the analyser: the callers start ap.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    int n = vsnprintf(nullptr, 0, format, ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string PRINTED(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string PRINTED(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // A false report of the analyser: ap is started just above.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    std::string text = VPRINTED(format, ap);
    va_end(ap);
    return text;
}

// A write that gave less than asked without an error is a full disk, as the system tells it.
REASON WHY_WRITE(long written) {
    if (written < 0)
        return WHY();
    return {"No space left on device"};
}

// The status line of a quiet check on a terminal: one line on standard error, redrawn in
// place, that every other line printed takes away first and that comes back after it.
struct STATUS_LINE {
    bool ON;
    long FILES, DONE;            // records in the database, and checked
    long long BYTES, BYTES_DONE; // what the files held before the check, and those checked
    unsigned long long BEGAN, DRAWN_AT;
    int SHOWN; // its columns on the screen, 0 while it is not there
};
STATUS_LINE STATUS = {};
enum { REDRAW_MS = 100 }; // a line redrawn more often only flickers

void STATUS_ERASE() {
    if (STATUS.SHOWN == 0)
        return;
    DOS_HPRINTF(2, "\r%*s\r", STATUS.SHOWN, "");
    STATUS.SHOWN = 0;
}

// What is done of the whole, in the unit the whole is best told in.
void AMOUNTS(long long done, long long total, char *text, size_t size) {
    const char *unit = "KiB";
    long long scale = 1 << 10;
    if (total >= 10LL << 30) {
        unit = "GiB";
        scale = 1LL << 30;
    } else if (total >= 10LL << 20) {
        unit = "MiB";
        scale = 1 << 20;
    }
    snprintf(text, size, "%lld of %lld %s", done / scale, (total + scale - 1) / scale, unit);
}

// Drawn at once when it is not on the screen (the first time, after a line printed), else at
// most every REDRAW_MS. The time left is told once a second's reading gives a pace.
void STATUS_DRAW() {
    if (!STATUS.ON)
        return;
    unsigned long long now = DOS_TICKS();
    if (STATUS.SHOWN != 0 && now - STATUS.DRAWN_AT < REDRAW_MS)
        return;
    STATUS.DRAWN_AT = now;
    char amounts[64], left[32] = "";
    long long done = STATUS.BYTES_DONE;
    AMOUNTS(done, STATUS.BYTES, amounts, sizeof amounts);
    unsigned long long spent = now - STATUS.BEGAN;
    if (spent >= 1000 && done > 0 && STATUS.BYTES > done) {
        double rate = static_cast<double>(done) / static_cast<double>(spent); // bytes a ms
        auto seconds =
            static_cast<unsigned long long>(static_cast<double>(STATUS.BYTES - done) / rate / 1000);
        snprintf(left, sizeof left, ", %llu:%02llu left", seconds / 60, seconds % 60);
    }
    char line[160];
    int length = snprintf(line, sizeof line, "filevet: %ld of %ld files, %s%s", STATUS.DONE,
                          STATUS.FILES, amounts, left);
    if (length < 0)
        return;
    int pad = STATUS.SHOWN > length ? STATUS.SHOWN - length : 0;
    DOS_HPRINTF(2, "\r%s%*s", line, pad, "");
    STATUS.SHOWN = length + pad;
}

// While repaired files wait in a batch to be put in place, what the check says after the
// first of them is held, in order, and said when the batch is: the lines, standard error's
// and the log's (where 1, 2, 3), and where a waiting repair's outcome goes (repair, its
// number in the batch).
struct HELD_TEXT {
    int where;
    std::string text;
    int repair; // -1, or the outcome of the batch's repair of that number goes here
};
std::vector<HELD_TEXT> HELD;
int WAITING = 0; // repairs in the batch

void HOLD(int where, const std::string &text, int repair = -1) {
    HELD.push_back({where, text, repair});
}

// Text for DOS_PRINTF, held while repairs wait.
void OUT_TEXT(const char *text) {
    if (WAITING == 0) {
        STATUS_ERASE();
        DOS_PRINTF("%s", text);
    } else {
        HOLD(1, text);
    }
}

// DOS_PRINTF, held while repairs wait.
void OUT(const char *format, ...) __attribute__((format(printf, 1, 2)));
void OUT(const char *format, ...) {
    // Made once where it fits (a check's line), and only a longer one again at its length;
    // one without a conversion is taken as it is.
    char local[256];
    std::string longer;
    const char *text = format;
    if (strchr(format, '%') != nullptr) {
        va_list ap, again;
        va_start(ap, format);
        va_copy(again, ap);
        // A false report of the analyser: ap is started just above.
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
        int n = vsnprintf(local, sizeof local, format, ap);
        text = n < 0 ? "" : local;
        if (n >= 0 && static_cast<size_t>(n) >= sizeof local) {
            longer = VPRINTED(format, again);
            text = longer.c_str();
        }
        va_end(again);
        va_end(ap);
    }
    OUT_TEXT(text);
}

// A file's "Checking: %12s " (the name right-aligned in twelve columns, a longer one whole),
// made without a format: it is printed for every file.
void OUT_CHECKING(const char *shown) {
    const char lead[] = "Checking: ";
    const size_t width = 12, length = strlen(shown);
    if (length > NAME_SIZE) {
        OUT("Checking: %12s ", shown);
        return;
    }
    char line[sizeof lead + NAME_SIZE + 1];
    size_t at = sizeof lead - 1;
    memcpy(line, lead, at);
    for (size_t i = length; i < width; i++)
        line[at++] = ' ';
    memcpy(line + at, shown, length);
    at += length;
    line[at++] = ' ';
    line[at] = '\0';
    OUT_TEXT(line);
}

// One line on standard error: "filevet: ENTRY: REASON".
void SAY(const char *entry, const std::string &reason) {
    if (WAITING == 0) {
        STATUS_ERASE();
        DOS_HPRINTF(2, "filevet: %s: %s\n", entry, reason.c_str());
        return;
    }
    HOLD(2, std::string("filevet: ") + entry + ": " + reason + "\n");
}

// A failure told: the original's message on the screen, then the entry and the reason.
void TELL(const char *message, const char *entry, const std::string &reason) {
    OUT("%s", message);
    SAY(entry, reason);
}

// "1 file", "2 files".
const char *FILES(long n) {
    return n == 1 ? "file" : "files";
}

// The name field of a record's bytes; a name that fills all 26 bytes without a NUL is taken
// as those 26 bytes.
void NAME_OF(const uint8_t *record, char name[NAME_SIZE + 1]) {
    memcpy(name, record, NAME_SIZE);
    name[NAME_SIZE] = '\0';
}

// A name as the screen, the log and the messages show it: each control byte (below 0x20, and
// 0x7F) a "?", so that a database from elsewhere cannot move the cursor or clear the screen.
// The file is opened by the name's own bytes.
void SHOWN(const char *name, char shown[NAME_SIZE + 1]) {
    size_t i = 0;
    for (; i < NAME_SIZE && name[i] != '\0'; i++) {
        auto c = static_cast<unsigned char>(name[i]);
        shown[i] = c < 0x20 || c == 0x7F ? '?' : name[i];
    }
    shown[i] = '\0';
}

// A temporary file of ours that a run before this one left (killed, say), just removed.
void STALE_REMOVED(const char *name) {
    SAY(name, "a temporary file left by an earlier run, removed");
}

// Records come a block at a time, one read for a thousand of them; only whole ones count.
struct RECORD_READER {
    int handle;
    long filled, at;
    bool failed; // a read failed: what is left of the file is unknown
    long taken;  // records handed out so far
    REASON why;  // of the failed read
    uint8_t block[RECORD_SIZE * 1024];
};

// Reads ahead when the block holds less than a record; false when no read is needed or the
// read worked, true when it failed.
bool FILL(RECORD_READER *in) {
    if (in->failed || in->filled - in->at >= RECORD_SIZE)
        return in->failed;
    long left = in->filled - in->at;
    memmove(in->block, in->block + in->at, static_cast<size_t>(left));
    long n = DOS_READ(in->handle, in->block + left, static_cast<unsigned>(sizeof in->block - left));
    in->failed = n < 0;
    if (in->failed)
        in->why = WHY();
    in->filled = left + (n > 0 ? n : 0);
    in->at = 0;
    return in->failed;
}

// The next whole record; false at the end of the file, or after a failed read (see failed).
bool NEXT_RECORD(RECORD_READER *in, FILE_RECORD *rec) {
    if (FILL(in) || in->filled - in->at < RECORD_SIZE)
        return false;
    memcpy(rec->BYTES, in->block + in->at, RECORD_SIZE);
    in->at += RECORD_SIZE;
    in->taken++;
    return true;
}

// A reader over an open file, with its first block read: false, told, when that read failed
// or the file holds no whole record (nothing to take, so the pass makes nothing).
bool START_READING(RECORD_READER *in, int handle, const char *file, const char *failure,
                   const char *empty) {
    in->handle = handle;
    in->filled = in->at = in->taken = 0;
    in->failed = false;
    if (FILL(in)) {
        TELL(failure, file, in->why.TEXT);
        return false;
    }
    if (in->filled < RECORD_SIZE) {
        TELL(empty, file, "holds no whole record");
        return false;
    }
    return true;
}

// Read-ahead across files: when the files come from the disk, the system is asked for those
// of the records to come while one is checked, as far as a window of bytes and files reaches
// (and the block of records read so far).
enum { AHEAD_BYTES = 32 << 20, AHEAD_FILES = 512 };
struct READ_AHEAD {
    long next;  // the first record not asked for yet
    long count; // records asked for and not reached yet: next - count to next - 1
    long bytes; // what they hold
    long sizes[AHEAD_FILES];
};

void ASK_AHEAD(const RECORD_READER &in, READ_AHEAD *ahead) {
    long current = in.taken - 1;
    while (ahead->count > 0 && ahead->next - ahead->count < current) {
        ahead->bytes -= ahead->sizes[(ahead->next - ahead->count) % AHEAD_FILES];
        ahead->count--;
    }
    if (ahead->next < current)
        ahead->next = current;
    if (!DOS_READS_WAIT())
        return;
    while (ahead->count < AHEAD_FILES && ahead->bytes < AHEAD_BYTES) {
        long offset = in.at + (ahead->next - in.taken) * RECORD_SIZE;
        if (offset + RECORD_SIZE > in.filled)
            return;
        char name[NAME_SIZE + 1];
        NAME_OF(in.block + offset, name);
        long size = DOS_READ_AHEAD(name);
        ahead->sizes[ahead->next % AHEAD_FILES] = size > 0 ? size : 0;
        ahead->bytes += size > 0 ? size : 0;
        ahead->count++;
        ahead->next++;
    }
}

RECORD_READER READER; // one pass a run
READ_AHEAD AHEAD;

uint16_t GET_WORD(const FILE_RECORD &rec, int at) {
    return static_cast<uint16_t>(rec.BYTES[at] | rec.BYTES[at + 1] << 8);
}

void PUT_WORD(FILE_RECORD *rec, int at, uint16_t value) {
    rec->BYTES[at] = static_cast<uint8_t>(value & 0xFF);
    rec->BYTES[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A line of the log; false, told, when it could not be written whole: the run then ends, since
// a log that leaves out problems would say less than the screen did.
bool LOG_LINE(int log, const char *format, const char *name) {
    if (log == -1)
        return true; // a verification keeps none
    char line[LINE_SIZE];
    snprintf(line, sizeof line, format, name);
    if (WAITING != 0) {
        HOLD(3, line);
        return true;
    }
    auto length = static_cast<long>(strlen(line));
    long written = DOS_WRITE(log, line, static_cast<unsigned>(length));
    if (written == length)
        return true;
    REASON why = WHY_WRITE(written);
    TELL("Error writing to FILEVET.LOG\n", LOG_FILE, why.TEXT);
    return false;
}

// The log closed: a write the system held back can fail only now.
bool CLOSE_LOG(int log) {
    if (log == -1 || DOS_CLOSE(log) == 0)
        return true;
    REASON why = WHY();
    TELL("Error writing to FILEVET.LOG\n", LOG_FILE, why.TEXT);
    return false;
}

// What ends a pass early: the program's own descriptors or the system's have run out.
bool OUT_OF_HANDLES(int handle, const char *shown) {
    if (handle != -1 || DOS_EXTENDED_ERROR() != DOS_E_TOO_MANY_OPEN)
        return false;
    REASON why = WHY();
    TELL("Too many open files\n", shown, why.TEXT);
    return true;
}

int GET_FILES() {
    // The list is opened, and read, before the database is made: a list that cannot be had,
    // or names no file, empties nothing.
    int list = DOS_OPEN(LIST_FILE, DOS_READ_ONLY);
    if (list == -1) {
        REASON why = WHY();
        TELL("Could not open FILEVET.LST\n", LIST_FILE, why.TEXT);
        return 2;
    }
    if (!START_READING(&READER, list, LIST_FILE, "Error reading from FILEVET.LST\n",
                       "No files listed in FILEVET.LST\n")) {
        DOS_CLOSE(list);
        return 2;
    }
    // The new database goes to a temporary file beside the old one, which it replaces only
    // once whole: a run stopped part-way leaves the database as it was. Where the name leads
    // to no regular file (a device), it is written through.
    int data = DOS_NEW_BEGIN(DATA_FILE);
    bool through = data == DOS_R_SPECIAL;
    if (through)
        data = DOS_CREATE(DATA_FILE);
    if (data < 0) {
        REASON why = WHY();
        TELL("Could not create FILEVET.DAT\n", DATA_FILE, why.TEXT);
        DOS_CLOSE(list);
        return 2;
    }
    int status = 0;
    long left_out = 0, recorded = 0; // listed files without a record, and with one
    FILE_RECORD rec;
    while (NEXT_RECORD(&READER, &rec)) {
        char name[NAME_SIZE + 1], shown[NAME_SIZE + 1];
        NAME_OF(rec.BYTES, name);
        SHOWN(name, shown);
        DOS_PRINTF("File: %12s  ", shown);
        ASK_AHEAD(READER, &AHEAD);
        // Read-only: its checksum and date are all a build takes, so a read-only file has its
        // record too.
        int file = DOS_OPEN(name, DOS_READ_ONLY);
        if (OUT_OF_HANDLES(file, shown)) {
            status = 2;
            break;
        }
        if (file == -1) {
            REASON why = WHY();
            DOS_PRINTF("not opened: %s\n", why.TEXT.c_str());
            SAY(shown, why.TEXT);
            left_out++;
            continue;
        }
        uint16_t time = 0, date = 0, sum = 0;
        int read = DOS_GETFTIME(file, &time, &date) == 0 ? FILE_CRC(file, false, &sum) : -1;
        if (read != 0) {
            REASON why = WHY();
            DOS_CLOSE(file);
            TELL("Error reading file\n", shown, why.TEXT);
            left_out++;
            continue;
        }
        DOS_CLOSE(file);
        PUT_WORD(&rec, CRC_AT, sum);
        PUT_WORD(&rec, TIME_AT, time);
        PUT_WORD(&rec, DATE_AT, date);
        DOS_PRINTF("CRC: %d\n", static_cast<int16_t>(sum));
        long written = DOS_WRITE(data, rec.BYTES, RECORD_SIZE);
        if (written != RECORD_SIZE) {
            REASON why = WHY_WRITE(written);
            TELL("Error writing to FILEVET.DAT\n", DATA_FILE, why.TEXT);
            status = 2;
            break;
        }
        recorded++;
    }
    if (READER.failed) {
        TELL("Error reading from FILEVET.LST\n", LIST_FILE, READER.why.TEXT);
        status = 2;
    }
    DOS_CLOSE(list);
    if (!through && status == 2) {
        DOS_NEW_ABANDON(data);
    } else if (!through) {
        bool kept = false;
        if (DOS_NEW_COMMIT(data, BACKUP_FILE, &kept) != 0) {
            REASON why = WHY();
            TELL("Error writing to FILEVET.DAT\n", DATA_FILE, why.TEXT);
            status = 2;
        } else if (kept) {
            SAY(DATA_FILE, "the database replaced is kept as FILEVET.BAK");
        }
    } else if (DOS_CLOSE(data) != 0 && status == 0) {
        // A write the system held back can fail only now.
        REASON why = WHY();
        TELL("Error writing to FILEVET.DAT\n", DATA_FILE, why.TEXT);
        status = 2;
    }
    if (status == 0 && left_out != 0) {
        DOS_PRINTF("\n  %ld files were left out.\n", left_out);
        status = 1;
    }
    if (status != 2) {
        char totals[80];
        snprintf(totals, sizeof totals, "%ld %s recorded, %ld left out", recorded, FILES(recorded),
                 left_out);
        SAY(DATA_FILE, totals);
    }
    return status;
}

// The file a check opens: with a repair asked, the layer holds the place it found it in (or
// would have), where its copy is then written.
int OPEN_CHECKED(const char *name, int mode) {
    return MEDIA != -1 ? DOS_OPEN_HELD(name, mode) : DOS_OPEN(name, mode);
}

// What a repair has to say on standard error, after the file's line: why it was not made, or
// that the new file's date could not be set.
struct REPAIR_NOTE {
    std::string TEXT;
    bool NO_COPY = false; // the media hold no copy at the file's name
};

// The files whose copy was not on the media while none was: held, so that media that hold
// none of them (the directory above the CD's, say) are told once, not once a file.
enum { UNFOUND_NAMES = 16 };
struct UNFOUND_NOTES {
    long COUNT;
    char NAMES[UNFOUND_NAMES][NAME_SIZE + 1];
    REPAIR_NOTE NOTE; // the same for each
};
UNFOUND_NOTES UNFOUND = {};
long COPIES_FOUND = 0;

void TELL_NOTE(const char *shown, const REPAIR_NOTE &note) {
    if (note.TEXT.empty())
        return;
    if (note.NO_COPY && COPIES_FOUND == 0) {
        if (UNFOUND.COUNT < UNFOUND_NAMES)
            snprintf(UNFOUND.NAMES[UNFOUND.COUNT], sizeof UNFOUND.NAMES[0], "%s", shown);
        UNFOUND.NOTE = note;
        UNFOUND.COUNT++;
        return;
    }
    SAY(shown, note.TEXT);
}

// Once a copy has been found, the files held before it are told after all.
void TELL_UNFOUND() {
    if (UNFOUND.COUNT == 0 || COPIES_FOUND == 0)
        return;
    for (long i = 0; i < UNFOUND.COUNT && i < UNFOUND_NAMES; i++)
        SAY(UNFOUND.NAMES[i], UNFOUND.NOTE.TEXT);
    if (UNFOUND.COUNT > UNFOUND_NAMES) {
        char more[80];
        snprintf(more, sizeof more, "no copy of %ld more files to repair either",
                 UNFOUND.COUNT - UNFOUND_NAMES);
        SAY(REPAIR_DIR, more);
    }
    UNFOUND.COUNT = 0;
}

// At the end of a repair: media that held none of the files to repair, said once.
void TELL_NO_COPIES() {
    if (UNFOUND.COUNT == 0 || COPIES_FOUND != 0)
        return;
    char none[80];
    if (UNFOUND.COUNT == 1)
        snprintf(none, sizeof none, "no copy of the file to repair");
    else
        snprintf(none, sizeof none, "no copy of any of the %ld files to repair", UNFOUND.COUNT);
    DOS_HPRINTF(2, "filevet: %s: %s: give the CD's top directory, the one that holds %s\n",
                REPAIR_DIR, none, UNFOUND.NAMES[0]);
    UNFOUND.COUNT = 0;
}

// The copy read once: summed as FILE_CRC sums it while its pieces are written to the
// temporary file.
struct COPYING {
    int temp;
    unsigned total;
    bool failed; // a write: the rest is only summed
    REASON why;
};

void COPY_PIECE(const uint8_t *data, size_t length, void *context) {
    auto *copy = static_cast<COPYING *>(context);
    copy->total += CALC_CRC(data, length);
    if (copy->failed)
        return;
    long written = DOS_WRITE(copy->temp, data, static_cast<unsigned>(length));
    if (written != static_cast<long>(length)) {
        copy->failed = true;
        copy->why = WHY_WRITE(written);
    }
}

// FILEVET's own files in the current directory: checked when a database names them, never
// replaced (the log is being written, the database read; a temporary file is a run's).
const char *const OWN_FILES[] = {"FILEVET.DAT", "FILEVET.LOG", "FILEVET.LST", "FILEVET.BAK",
                                 "FILEVET.$*"};

bool OWN_FILE() {
    for (const char *pattern : OWN_FILES)
        if (DOS_HELD_MATCHES(pattern))
            return true;
    return false;
}

// Why the layer refuses to write the held place, in words.
std::string REFUSAL(int refused, const REASON &why) {
    switch (refused) {
    case DOS_R_LINK:
        return "a symbolic link, never written through";
    case DOS_R_SPECIAL:
        return "not a regular file";
    case DOS_R_SAME:
        return "its copy is this very file";
    case DOS_R_LINKED:
        return "reached through a link to a directory in a directory others may write";
    case DOS_R_MEDIA:
        return "inside " + REPAIR_SHOWN + ", which is never changed";
    default:
        return why.TEXT;
    }
}

// PLAN: a verification with media: what a repair would do, said, and nothing written.
bool PLAN = false;
long NUMPLANNED = 0;

void SUM_PIECE(const uint8_t *data, size_t length, void *context) {
    *static_cast<unsigned *>(context) += CALC_CRC(data, length);
}

// Puts back the file a record names from its copy below the media directory, in the place
// the check held: only a copy whose checksum is the record's, written whole beside the file
// and renamed over it, with the recorded date. True when it was (with PLAN, when it would
// be, and nothing is written); else why not, in note.
bool REPAIR(const FILE_RECORD &rec, const char *name, REPAIR_NOTE *note, bool *queued) {
    note->TEXT.clear();
    note->NO_COPY = false;
    *queued = false;
    if (MEDIA == -1)
        return false;
    const char *not_done = PLAN ? "would not be repaired" : "not repaired";
    if (OWN_FILE()) {
        note->TEXT = PRINTED("%s: one of FILEVET's own files", not_done);
        return false;
    }
    int source = DOS_OPEN_IN(MEDIA, name);
    if (source == -1) {
        note->NO_COPY = DOS_EXTENDED_ERROR() == DOS_E_NOT_FOUND;
        REASON why = WHY();
        note->TEXT =
            PRINTED("%s: copy in %s: %s", not_done, REPAIR_SHOWN.c_str(), why.TEXT.c_str());
        return false;
    }
    COPIES_FOUND++;
    int temp = PLAN ? DOS_REPLACE_CHECK(source) : DOS_REPLACE_BEGIN(source);
    if (temp < 0 || (PLAN && temp != 0)) {
        REASON why = WHY();
        note->TEXT = PRINTED("%s: %s", not_done, REFUSAL(temp, why).c_str());
        DOS_CLOSE(source);
        return false;
    }
    if (PLAN) {
        unsigned total = 0;
        int read = DOS_SCAN(source, CHUNK_SIZE, false, SUM_PIECE, &total);
        REASON why = read != 0 ? WHY() : REASON{};
        DOS_CLOSE(source);
        if (read != 0)
            note->TEXT =
                PRINTED("%s: copy in %s: %s", not_done, REPAIR_SHOWN.c_str(), why.TEXT.c_str());
        else if (static_cast<uint16_t>(total) != GET_WORD(rec, CRC_AT))
            note->TEXT = PRINTED("%s: copy in %s: its checksum is not the recorded one", not_done,
                                 REPAIR_SHOWN.c_str());
        else
            NUMPLANNED++;
        return note->TEXT.empty();
    }
    COPYING copy = {temp, 0, false, {}};
    int read = DOS_SCAN(source, CHUNK_SIZE, false, COPY_PIECE, &copy);
    REASON why = read != 0 ? WHY() : REASON{};
    DOS_CLOSE(source);
    bool good =
        read == 0 && !copy.failed && static_cast<uint16_t>(copy.total) == GET_WORD(rec, CRC_AT);
    if (!good) {
        if (read != 0)
            note->TEXT =
                PRINTED("not repaired: copy in %s: %s", REPAIR_SHOWN.c_str(), why.TEXT.c_str());
        else if (copy.failed)
            note->TEXT = PRINTED("not repaired: %s: %s", DOS_REPLACE_NAME(), copy.why.TEXT.c_str());
        else
            note->TEXT = PRINTED("not repaired: copy in %s: its checksum is not the recorded one",
                                 REPAIR_SHOWN.c_str());
        DOS_REPLACE_ABANDON(temp);
        return false;
    }
    // The date as recorded; a record's date that names no real day leaves the new file's own.
    bool dated = DOS_SETFTIME(temp, GET_WORD(rec, TIME_AT), GET_WORD(rec, DATE_AT)) == 0;
    REASON undated = dated ? REASON{} : WHY();
    int committed = DOS_REPLACE_COMMIT(temp);
    if (committed < 0) {
        why = WHY();
        note->TEXT = PRINTED("not repaired: %s: %s", DOS_REPLACE_NAME(), why.TEXT.c_str());
        return false;
    }
    *queued = committed == 1;
    if (!*queued)
        NUMREPAIRED++;
    if (!dated)
        note->TEXT = PRINTED("repaired, date not restored: %s", undated.TEXT.c_str());
    return true;
}

// A file of the database taken from it ahead of its turn and opened, so that the layer's
// readers can sum it while the ones before it are finished; lines, dates and the log
// come in the database's order all the same. One not opened ahead is opened at its turn.
struct CHECKED {
    long TICKET; // handed over by name, to be opened and read by a reader; -1: not
    FILE_SUM SUM;
    int FILE;        // -1: not opened
    bool TRIED;      // its open has been tried
    bool READ_ONLY;  // opened only for reading, as it may not be written
    bool BUSY;       // and that because it is in use (a running program)
    bool FOR_DATE;   // opened for reading, to be opened again for writing if its date is wrong
    bool NO_HANDLES; // not opened for want of a handle
    bool DATED;      // read and closed by the reader, its date already the recorded one
    char NAME[NAME_SIZE + 1], SHOWN[NAME_SIZE + 1];
    FILE_RECORD REC;
    REASON WHY; // of a failed open
};
enum { AHEAD_OPEN = 128, AHEAD_FROM_DISK = 32 };
// Repaired files put in place together: one flush of the disk for each directory a batch.
// A batch is put in place sooner when what it holds back of the check grows (few broken files
// among many good ones), so that memory stays bounded.
enum { REPAIR_BATCH = 64, HELD_MOST = 4096 };
CHECKED QUEUE[AHEAD_OPEN];

// verify: nothing is changed, so the files need only be readable. A file that may not be
// written (read-only, or another user's) is checked all the same: only its date cannot be put
// back.
void OPEN_FOR_CHECK(CHECKED *c, bool verify) {
    c->TRIED = true;
    c->READ_ONLY = c->BUSY = false;
    // An open for writing costs the system more than one for reading (a fifth more on many
    // small files), and nearly every file's date is right already: where the same file can be
    // opened again later, the one whose date is wrong is opened for writing only then.
    c->FOR_DATE = !verify && MEDIA == -1 && DOS_CAN_REOPEN();
    if (c->FOR_DATE) {
        c->FILE = OPEN_CHECKED(c->NAME, DOS_READ_ONLY);
        c->NO_HANDLES = c->FILE == -1 && DOS_EXTENDED_ERROR() == DOS_E_TOO_MANY_OPEN;
        if (c->FILE == -1)
            c->WHY = WHY();
        return;
    }
    c->FILE = OPEN_CHECKED(c->NAME, verify ? DOS_READ_ONLY : DOS_READ_WRITE);
    int error = c->FILE == -1 ? DOS_EXTENDED_ERROR() : 0;
    if (!verify && (error == DOS_E_ACCESS_DENIED || error == DOS_E_SHARING)) {
        c->FILE = OPEN_CHECKED(c->NAME, DOS_READ_ONLY);
        c->READ_ONLY = c->FILE != -1;
        c->BUSY = c->READ_ONLY && error == DOS_E_SHARING;
    }
    c->NO_HANDLES = c->FILE == -1 && DOS_EXTENDED_ERROR() == DOS_E_TOO_MANY_OPEN;
    if (c->FILE == -1)
        c->WHY = WHY();
}

// One file's check at its turn: its line, its date, its log lines. 0, or 2 when the run must
// end (no handle left, a log line not written).
// A repair waiting in the batch, told when the batch is put in place: the file's line ended,
// the reason of its problem (first) and the repair's note (then) on standard error, its
// counter, its log lines.
struct WAITING_REPAIR {
    char SHOWN[NAME_SIZE + 1];
    bool MISSING;
    REASON FIRST; // empty when none
    REPAIR_NOTE NOTE;
};
std::vector<WAITING_REPAIR> BATCH;

// The end of a broken file's line and what follows it, once its repair's outcome is known.
// False when a log line could not be written.
// A repaired file's line on standard error says it was repaired, and what was wrong with it
// (or that its date could not be set); one that stays broken (also in a plan), its problem
// (first, or its checksum), then why it was not repaired.
bool TELL_REPAIR(int log, const char *shown, bool missing, const char *first,
                 const REPAIR_NOTE &note, bool repaired) {
    OUT("%s\n", !repaired ? "" : PLAN ? " would be repaired" : " repaired");
    if (repaired && !PLAN && !note.TEXT.empty()) {
        SAY(shown, note.TEXT);
    } else if (repaired && !PLAN) {
        SAY(shown, missing            ? "repaired: it was not found"
                   : first[0] != '\0' ? PRINTED("repaired: it could not be read: %s", first)
                                      : "repaired: its checksum differed from the record");
    } else {
        SAY(shown, first[0] != '\0' ? first : "checksum differs from the record");
        TELL_NOTE(shown, note);
    }
    TELL_UNFOUND();
    if (!repaired || PLAN)
        (missing ? NUMMISSING : NUMCORRUPT)++;
    return LOG_LINE(log, missing ? "%s was not found.\n\r" : "%s is corrupted.\n\r", shown) &&
           (!repaired || LOG_LINE(log, "%s was repaired.\n\r", shown));
}

// A broken file's repair: told now, or held with the batch it waits in.
bool REPAIR_AND_TELL(CHECKED *c, int log, bool missing, const REASON &first) {
    REPAIR_NOTE note;
    bool queued;
    bool repaired = REPAIR(c->REC, c->NAME, &note, &queued);
    if (!queued)
        return TELL_REPAIR(log, c->SHOWN, missing, first.TEXT.c_str(), note, repaired);
    WAITING_REPAIR w;
    memcpy(w.SHOWN, c->SHOWN, sizeof w.SHOWN);
    w.MISSING = missing;
    w.FIRST = first;
    w.NOTE = note;
    HOLD(0, "", static_cast<int>(BATCH.size()));
    BATCH.push_back(w);
    WAITING++;
    return true;
}

// The batch's files put in place, and what was held told in order, each waiting repair's
// outcome where it belongs. 0, or 2 when a log line could not be written (the rest of the
// log is then left out, the rest told all the same).
int COMMIT_BATCH(int log) {
    if (WAITING == 0)
        return 0;
    DOS_REPLACE_FLUSH();
    std::vector<HELD_TEXT> held;
    held.swap(HELD);
    std::vector<WAITING_REPAIR> batch;
    batch.swap(BATCH);
    WAITING = 0;
    bool logged = true;
    for (const HELD_TEXT &h : held) {
        if (h.repair >= 0) {
            const WAITING_REPAIR &w = batch[static_cast<size_t>(h.repair)];
            const char *failed = DOS_REPLACE_FAILED(h.repair);
            REPAIR_NOTE note = w.NOTE;
            if (failed != nullptr)
                note.TEXT = PRINTED("not repaired: %s: %s", DOS_REPLACE_NAME(), failed);
            else
                NUMREPAIRED++;
            // One log line not written leaves the rest of the log out.
            logged = TELL_REPAIR(logged ? log : -1, w.SHOWN, w.MISSING, w.FIRST.TEXT.c_str(), note,
                                 failed == nullptr) &&
                     logged;
        } else if (h.where == 1) {
            STATUS_ERASE();
            DOS_PRINTF("%s", h.text.c_str());
        } else if (h.where == 2) {
            STATUS_ERASE();
            DOS_HPRINTF(2, "%s", h.text.c_str());
        } else if (logged) {
            logged = LOG_LINE(log, "%s", h.text.c_str());
        }
    }
    return logged ? 0 : 2;
}

// A good file's date: put back, or said why not; with verify, said when a check would.
void RESTORE_DATE(CHECKED *c, bool verify) {
    uint16_t time = GET_WORD(c->REC, TIME_AT), date = GET_WORD(c->REC, DATE_AT);
    if (c->FOR_DATE) {
        // Opened for reading: for a wrong date, opened again for writing, as the check opens
        // a file elsewhere, and told as such an open would tell it.
        c->FOR_DATE = false;
        if (DOS_HAS_FTIME(c->FILE, time, date))
            return;
        int writable = DOS_REOPEN(c->FILE, DOS_READ_WRITE);
        if (writable != -1) {
            if (DOS_SETFTIME(writable, time, date) != 0) {
                REASON why = WHY();
                SAY(c->SHOWN, "date not restored: " + why.TEXT);
            }
            DOS_CLOSE(writable);
            return;
        }
        int error = DOS_EXTENDED_ERROR();
        if (error != DOS_E_ACCESS_DENIED && error != DOS_E_SHARING) {
            REASON why = WHY();
            SAY(c->SHOWN, "date not restored: " + why.TEXT);
            return;
        }
        c->READ_ONLY = true;
        c->BUSY = error == DOS_E_SHARING;
    }
    bool read_only = c->READ_ONLY && !c->BUSY; // a busy file's date is tried all the same
    if (read_only || verify) {
        uint16_t has_time = 0, has_date = 0;
        if (DOS_GETFTIME(c->FILE, &has_time, &has_date) == 0 && has_time == time &&
            has_date == date)
            return;
        SAY(c->SHOWN, read_only ? "read-only: date not restored" : "date would be restored");
    } else if (DOS_SETFTIME(c->FILE, time, date) != 0) {
        REASON why = WHY();
        SAY(c->SHOWN, "date not restored: " + why.TEXT);
    }
}

// One file's check at its turn: its line, its date, its log lines. 0, or 2 when the run must
// end (no handle left, a log line not written).
int FINISH_CHECK(CHECKED *c, int log, bool verify) {
    const char *shown = c->SHOWN;
    if (!QUIET)
        OUT_CHECKING(shown);
    if (c->TICKET >= 0) {
        // One the reader did not open is opened now, as every file at its turn.
        c->FILE = FILE_CRC_OPENED(c->TICKET, &c->SUM, &c->DATED);
        c->TICKET = -1;
        c->TRIED = c->FILE != -1 || c->DATED;
        c->READ_ONLY = c->BUSY = c->NO_HANDLES = false;
        // Asked for writing, a reader opens for reading where the file can be opened again.
        c->FOR_DATE = c->FILE != -1 && !verify && DOS_CAN_REOPEN();
    }
    if (!c->TRIED)
        OPEN_FOR_CHECK(c, verify);
    if (c->NO_HANDLES) {
        TELL("Too many open files\n", shown, c->WHY.TEXT);
        return 2;
    }
    if (c->FILE == -1 && !c->DATED) {
        if (QUIET)
            OUT_CHECKING(shown);
        OUT("NOT FOUND!!!");
        return REPAIR_AND_TELL(c, log, true, c->WHY) ? 0 : 2;
    }
    int status = 0;
    uint16_t sum = 0;
    long pieces = 0;
    // A file that cannot be read to its end cannot be vouched for. Quiet, its dots are
    // shown only with a problem, once it is found; while repairs wait, they are held with
    // the line.
    bool dots = !QUIET && WAITING == 0;
    int read = FILE_CRC_RESULT(c->FILE, &c->SUM, dots, &sum, &pieces);
    REASON why = read != 0 ? WHY() : REASON{};
    if (STATUS.ON) {
        long long size = DOS_FILESIZE(c->FILE);
        STATUS.BYTES_DONE += size > 0 ? size : 0;
    }
    if (!QUIET && !dots)
        for (long i = 0; i < pieces; i++)
            OUT(".");
    if (read == 0 && sum == GET_WORD(c->REC, CRC_AT)) {
        NUMOK++;
        if (!QUIET)
            OUT("OK\n");
        if (!c->DATED)
            RESTORE_DATE(c, verify);
    } else {
        if (QUIET) {
            OUT_CHECKING(shown);
            for (long i = 0; i < pieces; i++)
                OUT(".");
        }
        OUT("CORRUPTED!!!");
        // Its copy goes where this one was found: the check's handle is let go first.
        if (c->FILE != -1)
            DOS_CLOSE(c->FILE);
        c->FILE = -1;
        if (!REPAIR_AND_TELL(c, log, false, why))
            status = 2;
    }
    if (c->FILE != -1)
        DOS_CLOSE(c->FILE);
    return status;
}

// A file opened ahead of a turn that never came (the run ended before it).
void LET_GO_UNCHECKED(CHECKED *c) {
    if (c->TICKET >= 0) {
        bool closed = false;
        c->FILE = FILE_CRC_OPENED(c->TICKET, &c->SUM, &closed);
        c->TICKET = -1;
        if (c->FILE != -1)
            DOS_CLOSE(c->FILE);
        return;
    }
    if (!c->TRIED || c->FILE == -1)
        return;
    if (c->SUM.behind)
        DOS_SCAN_RESULT(c->FILE);
    DOS_CLOSE(c->FILE);
}

// The status line's whole: the files of the database and what they hold, from a reading of
// the database of its own before the check.
RECORD_READER SIZES;

void START_STATUS() {
    STATUS = {};
    int data = DOS_OPEN(DATA_FILE, DOS_READ_ONLY);
    if (data == -1)
        return;
    SIZES.handle = data;
    SIZES.filled = SIZES.at = SIZES.taken = 0;
    SIZES.failed = false;
    FILE_RECORD rec;
    while (NEXT_RECORD(&SIZES, &rec)) {
        char name[NAME_SIZE + 1];
        NAME_OF(rec.BYTES, name);
        STATUS.FILES++;
        int file = DOS_OPEN(name, DOS_READ_ONLY);
        if (file == -1)
            continue;
        long long size = DOS_FILESIZE(file);
        STATUS.BYTES += size > 0 ? size : 0;
        DOS_CLOSE(file);
    }
    DOS_CLOSE(data);
    STATUS.ON = true;
    STATUS.BEGAN = DOS_TICKS();
    STATUS_DRAW();
}

// verify: nothing is changed, so the files need only be readable and there is no log.
int CHECK_FILES(bool verify) {
    int data = DOS_OPEN(DATA_FILE, DOS_READ_ONLY);
    if (data == -1) {
        bool absent = DOS_EXTENDED_ERROR() == DOS_E_NOT_FOUND;
        REASON why = WHY();
        TELL("Could not open FILEVET.DAT\n", DATA_FILE, why.TEXT);
        if (absent)
            DOS_HPRINTF(2, "filevet: %s: looked for in %s; run filevet in the game's directory\n",
                        DATA_FILE, DOS_GETCWD());
        return 2;
    }
    // The database is read before the log is made: a run that has nothing to check leaves
    // the log of the one before.
    if (!START_READING(&READER, data, DATA_FILE, "Error reading from FILEVET.DAT\n",
                       "No files listed in FILEVET.DAT\n")) {
        DOS_CLOSE(data);
        return 2;
    }
    int log = verify ? -1 : DOS_CREATE(LOG_FILE);
    if (log == -1 && !verify) {
        REASON why = WHY();
        TELL("Could not create FILEVET.LOG\n", LOG_FILE, why.TEXT);
        SAY(LOG_FILE, "to check without writing it or any date: filevet --verify");
        DOS_CLOSE(data);
        return 2;
    }
    int status = LOG_LINE(log, "%s", "KVA:Diamondia '94 FILEVET log file\n\r") ? 0 : 2;
    // Quiet on a terminal, a check that shows nothing for long still says how far it is.
    if (status == 0 && QUIET && DOS_IS_DEVICE(2))
        START_STATUS();
    // Files are opened ahead only for the readers to sum them, and not where the dots
    // follow the reading (a terminal) or a repair writes where the check looked (the layer
    // holds one place at a time).
    bool paced = !QUIET && DOS_IS_DEVICE(1);
    int ahead = MEDIA == -1 && !paced ? DOS_BEHIND_DEPTH() : 0;
    if (ahead > AHEAD_OPEN)
        ahead = AHEAD_OPEN;
    if (ahead < 1)
        ahead = 1;
    long taken = 0, done = 0; // records taken into the queue, and of them those checked
    bool held = false;        // an open ahead found no handle: it is tried again at its turn
    while (status == 0) {
        // From the disk, no further ahead than the reads in order need (the program's
        // thread, waiting, reads the file handed over last).
        long window = DOS_READS_WAIT() ? std::min<long>(ahead, AHEAD_FROM_DISK) : ahead;
        while (taken - done < window && !held &&
               NEXT_RECORD(&READER, &QUEUE[taken % AHEAD_OPEN].REC)) {
            CHECKED *c = &QUEUE[taken % AHEAD_OPEN];
            taken++;
            NAME_OF(c->REC.BYTES, c->NAME);
            SHOWN(c->NAME, c->SHOWN);
            c->TRIED = false;
            c->SUM.behind = c->SUM.opened = false;
            c->TICKET = -1;
            c->DATED = false;
            ASK_AHEAD(READER, &AHEAD);
            if (ahead == 1)
                continue;
            // A reader opens it where it can, and closes it where nothing needs its handle:
            // a check whose date is right (not a verification, nor with the status line,
            // which counts its size).
            bool closes = !verify && !STATUS.ON;
            c->TICKET = FILE_CRC_OPEN_BEHIND(c->NAME, verify ? DOS_READ_ONLY : DOS_READ_WRITE,
                                             closes ? GET_WORD(c->REC, TIME_AT) : 0,
                                             closes ? GET_WORD(c->REC, DATE_AT) : 0, &c->SUM);
            if (c->TICKET >= 0)
                continue;
            OPEN_FOR_CHECK(c, verify);
            if (c->NO_HANDLES && taken - done > 1) {
                c->TRIED = false; // the files before it hold the handles
                held = true;
            } else if (c->FILE != -1) {
                FILE_CRC_BEHIND(c->FILE, &c->SUM);
            }
        }
        if (done == taken)
            break;
        CHECKED *c = &QUEUE[done % AHEAD_OPEN];
        if (!c->TRIED)
            held = false;
        status = FINISH_CHECK(c, log, verify);
        done++;
        if (WAITING >= REPAIR_BATCH || HELD.size() >= HELD_MOST) {
            int committed = COMMIT_BATCH(log);
            status = status != 0 ? status : committed;
        }
        STATUS.DONE = done;
        STATUS_DRAW();
    }
    int committed = COMMIT_BATCH(log);
    status = status != 0 ? status : committed;
    STATUS_ERASE();
    STATUS.ON = false;
    for (; done < taken; done++)
        LET_GO_UNCHECKED(&QUEUE[done % AHEAD_OPEN]);
    // The rest of the database is unknown, or was cut off: no verdict can be given on it.
    if (status == 0 && READER.failed) {
        TELL("Error reading from FILEVET.DAT\n", DATA_FILE, READER.why.TEXT);
        status = 2;
    } else if (status == 0 && READER.filled > READER.at) {
        SAY(DATA_FILE, "cut short: the last record is not whole");
        status = 2;
    }
    DOS_CLOSE(data);
    if (MEDIA != -1) {
        DOS_RELEASE_HELD();
        DOS_REPLACE_FLUSH();
    }
    if (!CLOSE_LOG(log))
        status = 2;
    return status;
}

void USAGE() {
    DOS_HPRINTF(1, "Usage: filevet [-57 | [--verify] [--repair-from DIR]] [-q]\n"
                   "Check the program files named in FILEVET.DAT against their checksums, put\n"
                   "back the recorded date of every good file and write the problems to\n"
                   "FILEVET.LOG, all in the current directory.\n"
                   "\n"
                   "  -57          build FILEVET.DAT from the names in FILEVET.LST instead; the\n"
                   "               database replaced is kept as FILEVET.BAK\n"
                   "  --verify     check without changing anything: no dates set, no log\n"
                   "  --repair-from DIR\n"
                   "               check, and put back each corrupted or missing file from its\n"
                   "               copy below DIR (the original CD-ROM, say) when the copy's\n"
                   "               checksum is the recorded one; with --verify, change\n"
                   "               nothing: each broken file's line ends \"would be repaired\"\n"
                   "               where DIR holds a copy that would repair it (standard error\n"
                   "               says why not for the rest)\n"
                   "  -q, --quiet  show only the problems, the repairs and the verdict\n"
                   "  -h, --help   display this help and exit (also -? and /?)\n"
                   "  --version    output version information and exit\n"
                   "\n"
                   "A first argument that is none of --verify, --repair-from, -q and --quiet is\n"
                   "the only one that counts: -57 builds, any other is a check, except one\n"
                   "beginning with \"--\", which is refused. After -57, an option of these or\n"
                   "anything beginning with \"--\" is refused; other words are ignored. After\n"
                   "one of those four, every argument is one of them (or -57, --help,\n"
                   "--version, which then change nothing), and anything else is refused.\n"
                   "Exit status: 0 every file valid or the database built; 1 files corrupted or\n"
                   "missing, or left out of the database; 2 the pass could not run or not\n"
                   "finish, or the output could not be written.\n");
}

bool IS(const char *arg, const char *option) {
    return strcmp(arg, option) == 0;
}

bool IS_REPAIR(const char *arg) {
    return IS(arg, "--repair-from") || strncmp(arg, "--repair-from=", 14) == 0;
}

// The options that make every argument one: the check's own.
bool IS_CHECK_OPTION(const char *arg) {
    return IS(arg, "--verify") || IS(arg, "--quiet") || IS(arg, "-q") || IS_REPAIR(arg);
}

// Every option FILEVET knows, in any place.
bool IS_OWN_OPTION(const char *arg) {
    return IS_CHECK_OPTION(arg) || IS(arg, "-57") || IS(arg, "--help") || IS(arg, "-h") ||
           IS(arg, "-?") || IS(arg, "/?") || IS(arg, "--version");
}

// Every argument read as an option, the first one of the check's own; false, told, for one
// that is not known or does not fit, before anything is opened.
bool CHECK_OPTIONS(int argc, char **argv, bool *verify) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (IS(arg, "--verify")) {
            *verify = true;
        } else if (IS(arg, "--quiet") || IS(arg, "-q")) {
            QUIET = true;
        } else if (IS_REPAIR(arg)) {
            const char *dir = arg[13] == '=' ? arg + 14 : i + 1 < argc ? argv[++i] : nullptr;
            if (dir == nullptr) {
                DOS_HPRINTF(2, "filevet: option '--repair-from' requires an argument\n");
                return false;
            }
            if (dir[0] == '\0') {
                SAY("--repair-from", "the directory named is empty");
                return false;
            }
            if (REPAIR_DIR != nullptr) {
                DOS_HPRINTF(2, "filevet: option '--repair-from' given twice\n");
                return false;
            }
            REPAIR_DIR = dir;
            REPAIR_SHOWN = DOS_SHOWN(dir);
        } else if (IS(arg, "-57") || IS(arg, "--help") || IS(arg, "-h") || IS(arg, "-?") ||
                   IS(arg, "/?") || IS(arg, "--version")) {
            // As ever, only as the first argument do these choose what a run does.
        } else if (arg[0] == '-' && arg[1] != '\0') {
            DOS_HPRINTF(2, "filevet: unrecognized option '%s'\n", DOS_SHOWN(arg).c_str());
            return false;
        } else {
            DOS_HPRINTF(2, "filevet: extra operand '%s'\n", DOS_SHOWN(arg).c_str());
            return false;
        }
    }
    // Together, the plan: what the repair would do, nothing changed.
    PLAN = *verify && REPAIR_DIR != nullptr;
    return true;
}

int VERDICT(bool verify);

// The totals of a check on standard error, after its verdict: each file counted once, as it
// stands after the run.
void TELL_TOTALS(bool verify) {
    long checked = NUMOK + NUMCORRUPT + NUMMISSING + NUMREPAIRED;
    char totals[200];
    int length =
        snprintf(totals, sizeof totals, "%ld %s checked: %ld OK, %ld corrupted, %ld missing",
                 checked, FILES(checked), NUMOK, NUMCORRUPT, NUMMISSING);
    if (PLAN)
        length += snprintf(totals + length, sizeof totals - static_cast<size_t>(length),
                           ", %ld would be repaired", NUMPLANNED);
    else if (MEDIA != -1)
        length += snprintf(totals + length, sizeof totals - static_cast<size_t>(length),
                           ", %ld repaired", NUMREPAIRED);
    if (verify)
        snprintf(totals + length, sizeof totals - static_cast<size_t>(length), "; nothing changed");
    SAY(DATA_FILE, totals);
}

int FILEVET(int argc, char **argv) {
    const char *first = argc > 1 ? argv[1] : "";
    if (IS(first, "--help") || IS(first, "-h") || IS(first, "-?") || IS(first, "/?")) {
        USAGE();
        return 0;
    }
    if (IS(first, "--version")) {
        DOS_HPRINTF(1, "filevet (kvautils) %s\n", KVA_VERSION);
        return 0;
    }
    bool verify = false;
    if (IS_CHECK_OPTION(first)) {
        if (!CHECK_OPTIONS(argc, argv, &verify))
            return 2;
    } else if (strncmp(first, "--", 2) == 0) {
        // A long option misspelt must not run a check that sets dates and rewrites the log.
        DOS_HPRINTF(2, "filevet: unrecognized option '%s'\n", DOS_SHOWN(first).c_str());
        return 2;
    } else if (IS(first, "-57")) {
        // The build takes no options: one given to it was meant for a check (a repair, say),
        // which a build would answer by rebuilding the database from the damaged files.
        for (int i = 2; i < argc; i++) {
            if (IS_OWN_OPTION(argv[i]) || strncmp(argv[i], "--", 2) == 0) {
                DOS_HPRINTF(2, "filevet: %s: the build (-57) takes no options\n",
                            DOS_SHOWN(argv[i]).c_str());
                return 2;
            }
        }
    }
    DOS_ON_STALE(STALE_REMOVED);
    if (REPAIR_DIR != nullptr) {
        MEDIA = DOS_OPEN_MEDIA(REPAIR_DIR);
        if (MEDIA == -1) {
            REASON why = WHY();
            SAY(REPAIR_SHOWN.c_str(), why.TEXT);
            return 2;
        }
    }
    DOS_PRINTF("KVA:Diamondia '94 file check utility.\n\n");
    if (IS(first, "-57")) {
        DOS_PRINTF("Getting files\n");
        return GET_FILES();
    }
    // A pass that could not run, or not to its end, says no verdict.
    int checked = CHECK_FILES(verify);
    TELL_NO_COPIES();
    if (checked != 0)
        return 2;
    int status = VERDICT(verify);
    TELL_TOTALS(verify);
    if (status == 1 && MEDIA == -1)
        DOS_HPRINTF(2, "filevet: to repair from the game's CD-ROM: filevet --repair-from %s\n",
                    DOS_MEDIA_EXAMPLE);
    return status;
}

// After a check pass that went to its end: the all-clear, appended to the log too, or the
// advice with the counts. 0, 1, or 2 when the all-clear could not be logged.
int VERDICT(bool verify) {
    if (PLAN)
        DOS_PRINTF("\n  %ld files would be repaired from %s.\n", NUMPLANNED, REPAIR_SHOWN.c_str());
    else if (MEDIA != -1)
        DOS_PRINTF("\n  %ld files were repaired from %s.\n", NUMREPAIRED, REPAIR_SHOWN.c_str());
    if (NUMCORRUPT == 0 && NUMMISSING == 0) {
        DOS_PRINTF("\nAll KVA:Diamondia '94 program files are valid.\n");
        if (verify)
            return 0;
        int log = DOS_OPEN(LOG_FILE, DOS_APPEND);
        if (log == -1) {
            REASON why = WHY();
            TELL("Could not open FILEVET.LOG\n", LOG_FILE, why.TEXT);
            return 2;
        }
        bool written = LOG_LINE(log, "%s", "All KVA:Diamondia '94 program files are valid.\n\r");
        return CLOSE_LOG(log) && written ? 0 : 2;
    }
    DOS_PRINTF("One or more of the files for Kestrava: Diamondia are\n"
               "either corrupted or missing.  You should completely delete the\n"
               "Diamondia installation on this drive using the included REMOVALL\n"
               "utility, then reinstall Diamondia from the original disks or\n"
               "CD-ROM.\n\n"
               "If you continue to experience problems with Diamondia, consult the\n"
               "troubleshooting section on page 106 of the Diamondia manual.\n");
    if (NUMCORRUPT != 0)
        DOS_PRINTF("\n  %ld files are corrupted.\n", NUMCORRUPT);
    if (NUMMISSING != 0)
        DOS_PRINTF("  %ld files were not found.\n", NUMMISSING);
    if (!verify) {
        DOS_PRINTF("\nThe responsible files have had their names recorded\n"
                   "in the FILEVET.LOG file for future reference.");
        // The original left the prompt to start its own line; a terminal gets the line end.
        if (DOS_IS_DEVICE(1))
            DOS_PRINTF("\n");
    }
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    int status = FILEVET(argc, argv);
    // Output that did not all reach its place leaves the run unreported: no success. A
    // reader that had enough (filevet | head) is no error to tell of.
    if (DOS_FLUSH() != 0) {
        if (!DOS_OUTPUT_GONE())
            DOS_HPRINTF(2, "filevet: write error: %s\n", DOS_OUTPUT_ERROR());
        return 2;
    }
    return status;
}
