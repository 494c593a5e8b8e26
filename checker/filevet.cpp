// FILEVET: checks the installed program files against their checksum database.
//
//   filevet        check every file named in FILEVET.DAT, restore the dates of the good
//                  ones, log the bad ones in FILEVET.LOG
//   filevet -57    build FILEVET.DAT from the names in FILEVET.LST
//   filevet --verify   check, changing nothing: files opened read-only, no dates, no log
//   filevet --help, --version
//
// Exit status: 0 all valid or the database built; 1 files corrupted or missing; 2 the pass
// could not run or not finish (a file it needs could not be opened, created, read or
// written, or no file handle was left), and then there is no verdict.
#include "../dos/dos.h"
#include "crc.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const LIST_FILE = "filevet.lst";
const char *const DATA_FILE = "filevet.dat";
const char *const LOG_FILE = "filevet.log";

enum { RECORD_SIZE = 32, NAME_SIZE = 26, LINE_SIZE = 80 };
// Where a record holds the checksum, the DOS time and the DOS date.
enum { CRC_AT = 26, TIME_AT = 28, DATE_AT = 30 };

// Name (26 bytes, NUL-terminated), checksum, DOS time, DOS date; numbers little-endian.
struct FILE_RECORD {
    uint8_t BYTES[RECORD_SIZE];
};

long NUMMISSING = 0, NUMCORRUPT = 0;

// The name field of a record's bytes; a name that fills all 26 bytes without a NUL is taken
// as those 26 bytes.
void NAME_OF(const uint8_t *record, char name[NAME_SIZE + 1]) {
    memcpy(name, record, NAME_SIZE);
    name[NAME_SIZE] = '\0';
}

// Records come a block at a time, one read for a thousand of them; only whole ones count.
struct RECORD_READER {
    int handle;
    long filled, at;
    bool failed; // a read failed: what is left of the file is unknown
    long taken;  // records handed out so far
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

void LOG_LINE(int log, const char *format, const char *name) {
    if (log == -1)
        return; // a verification keeps none
    char line[LINE_SIZE];
    snprintf(line, sizeof line, format, name);
    DOS_WRITE(log, line, static_cast<unsigned>(strlen(line)));
}

// What ends a pass early: the program's own descriptors or the system's have run out.
bool OUT_OF_HANDLES(int handle) {
    if (handle != -1 || DOS_EXTENDED_ERROR() != DOS_E_TOO_MANY_OPEN)
        return false;
    DOS_PRINTF("Too many open files\n");
    return true;
}

int GET_FILES() {
    // The list is opened, and read, before the database is made: a list that cannot be had
    // empties nothing.
    int list = DOS_OPEN(LIST_FILE, DOS_READ_ONLY);
    if (list == -1) {
        DOS_PRINTF("Could not open FILEVET.LST\n");
        return 2;
    }
    READER = {list, 0, 0, false, 0, {}};
    if (FILL(&READER)) {
        DOS_PRINTF("Error reading from FILEVET.LST\n");
        DOS_CLOSE(list);
        return 2;
    }
    int data = DOS_CREATE(DATA_FILE);
    if (data == -1) {
        DOS_PRINTF("Could not create FILEVET.DAT\n");
        DOS_CLOSE(list);
        return 2;
    }
    int status = 0;
    FILE_RECORD rec;
    while (NEXT_RECORD(&READER, &rec)) {
        char name[NAME_SIZE + 1];
        NAME_OF(rec.BYTES, name);
        DOS_PRINTF("File: %12s  ", name);
        ASK_AHEAD(READER, &AHEAD);
        int file = DOS_OPEN(name, DOS_READ_WRITE);
        if (OUT_OF_HANDLES(file)) {
            status = 2;
            break;
        }
        if (file == -1)
            continue;
        uint16_t time = 0, date = 0, sum = 0;
        DOS_GETFTIME(file, &time, &date);
        int read = FILE_CRC(file, false, &sum);
        DOS_CLOSE(file);
        if (read != 0) {
            DOS_PRINTF("Error reading file\n");
            continue;
        }
        PUT_WORD(&rec, CRC_AT, sum);
        PUT_WORD(&rec, TIME_AT, time);
        PUT_WORD(&rec, DATE_AT, date);
        DOS_PRINTF("CRC: %d\n", static_cast<int16_t>(sum));
        if (DOS_WRITE(data, rec.BYTES, RECORD_SIZE) != RECORD_SIZE) {
            DOS_PRINTF("Error writing to FILEVET.DAT\n");
            status = 2;
            break;
        }
    }
    if (READER.failed) {
        DOS_PRINTF("Error reading from FILEVET.LST\n");
        status = 2;
    }
    DOS_CLOSE(list);
    DOS_CLOSE(data);
    return status;
}

// verify: nothing is changed, so the files need only be readable and there is no log.
int CHECK_FILES(bool verify) {
    int data = DOS_OPEN(DATA_FILE, DOS_READ_ONLY);
    int log = verify ? -1 : DOS_CREATE(LOG_FILE);
    if (data == -1 || (log == -1 && !verify)) {
        DOS_PRINTF(data == -1 ? "Could not open FILEVET.DAT\n" : "Could not create FILEVET.LOG\n");
        DOS_CLOSE(data);
        DOS_CLOSE(log);
        return 2;
    }
    LOG_LINE(log, "%s", "KVA:Diamondia '94 FILEVET log file\n\r");
    int status = 0;
    FILE_RECORD rec;
    READER = {data, 0, 0, false, 0, {}};
    while (NEXT_RECORD(&READER, &rec)) {
        char name[NAME_SIZE + 1];
        NAME_OF(rec.BYTES, name);
        DOS_PRINTF("Checking: %12s ", name);
        ASK_AHEAD(READER, &AHEAD);
        int file = DOS_OPEN(name, verify ? DOS_READ_ONLY : DOS_READ_WRITE);
        if (OUT_OF_HANDLES(file)) {
            status = 2;
            break;
        }
        if (file == -1) {
            DOS_PRINTF("NOT FOUND!!!\n");
            NUMMISSING++;
            LOG_LINE(log, "%s was not found.\n\r", name);
            continue;
        }
        uint16_t sum = 0;
        // A file that cannot be read to its end cannot be vouched for.
        if (FILE_CRC(file, true, &sum) == 0 && sum == GET_WORD(rec, CRC_AT)) {
            DOS_PRINTF("OK\n");
            if (!verify)
                DOS_SETFTIME(file, GET_WORD(rec, TIME_AT), GET_WORD(rec, DATE_AT));
        } else {
            DOS_PRINTF("CORRUPTED!!!\n");
            NUMCORRUPT++;
            LOG_LINE(log, "%s is corrupted.\n\r", name);
        }
        DOS_CLOSE(file);
    }
    // The rest of the database is unknown: no verdict can be given on it.
    if (READER.failed) {
        DOS_PRINTF("Error reading from FILEVET.DAT\n");
        status = 2;
    }
    DOS_CLOSE(data);
    DOS_CLOSE(log);
    return status;
}

void USAGE() {
    DOS_PRINTF("Usage: filevet [-57 | --verify]\n"
               "Check the program files named in FILEVET.DAT against their checksums, put\n"
               "back the recorded date of every good file and write the problems to\n"
               "FILEVET.LOG, all in the current directory.\n"
               "\n"
               "  -57        build FILEVET.DAT from the names in FILEVET.LST instead\n"
               "  --verify   check without changing anything: no dates set, no log written\n"
               "  --help     display this help and exit\n"
               "  --version  output version information and exit\n"
               "\n"
               "Only the first argument counts.\n"
               "Exit status: 0 every file valid or the database built; 1 files corrupted or\n"
               "missing; 2 the pass could not run or not finish.\n");
}

} // namespace

int main(int argc, char **argv) {
    const char *first = argc > 1 ? argv[1] : "";
    if (strcmp(first, "--help") == 0) {
        USAGE();
        return 0;
    }
    if (strcmp(first, "--version") == 0) {
        DOS_PRINTF("filevet (kvautils) %s\n", KVA_VERSION);
        return 0;
    }
    DOS_PRINTF("KVA:Diamondia '94 file check utility.\n\n");
    if (strcmp(first, "-57") == 0) {
        DOS_PRINTF("Getting files\n");
        return GET_FILES();
    }
    bool verify = strcmp(first, "--verify") == 0;
    // A pass that could not run, or not to its end, says no verdict.
    if (CHECK_FILES(verify) != 0)
        return 2;
    if (NUMCORRUPT == 0 && NUMMISSING == 0) {
        DOS_PRINTF("\nAll KVA:Diamondia '94 program files are valid.\n");
        int log = verify ? -1 : DOS_OPEN(LOG_FILE, DOS_APPEND);
        if (log != -1) {
            LOG_LINE(log, "%s", "All KVA:Diamondia '94 program files are valid.\n\r");
            DOS_CLOSE(log);
        }
        return 0;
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
    if (!verify)
        DOS_PRINTF("\nThe responsible files have had their names recorded\n"
                   "in the FILEVET.LOG file for future reference.");
    return 1;
}
