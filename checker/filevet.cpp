// FILEVET: checks the installed program files against their checksum database.
//
//   filevet        check every file named in FILEVET.DAT, restore the dates of the good
//                  ones, log the bad ones in FILEVET.LOG
//   filevet -57    build FILEVET.DAT from the names in FILEVET.LST
//
// Exit status: 0 all valid or the database built; 1 files corrupted or missing; 2 the pass
// could not run, or the database could not be written.
#include "../dos/dos.h"
#include "crc.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const LIST_FILE = "filevet.lst";
const char *const DATA_FILE = "filevet.dat";
const char *const LOG_FILE = "filevet.log";

enum { RECORD_SIZE = 32, NAME_SIZE = 26, LINE_SIZE = 80 };

// Name (26 bytes, NUL-terminated), checksum, DOS time, DOS date; numbers little-endian.
struct FILE_RECORD {
    uint8_t BYTES[RECORD_SIZE];
};

long NUMMISSING = 0, NUMCORRUPT = 0;

// Records come a block at a time, one read for a thousand of them; only whole ones count.
struct RECORD_READER {
    int handle;
    long filled, at;
    uint8_t block[RECORD_SIZE * 1024];
};

bool NEXT_RECORD(RECORD_READER *in, FILE_RECORD *rec) {
    if (in->filled - in->at < RECORD_SIZE) {
        long left = in->filled - in->at;
        memmove(in->block, in->block + in->at, static_cast<size_t>(left));
        long n =
            DOS_READ(in->handle, in->block + left, static_cast<unsigned>(sizeof in->block - left));
        in->filled = left + (n > 0 ? n : 0);
        in->at = 0;
        if (in->filled < RECORD_SIZE)
            return false;
    }
    memcpy(rec->BYTES, in->block + in->at, RECORD_SIZE);
    in->at += RECORD_SIZE;
    return true;
}

RECORD_READER READER; // one pass a run

uint16_t GET_WORD(const FILE_RECORD &rec, int at) {
    return static_cast<uint16_t>(rec.BYTES[at] | rec.BYTES[at + 1] << 8);
}

void PUT_WORD(FILE_RECORD *rec, int at, uint16_t value) {
    rec->BYTES[at] = static_cast<uint8_t>(value & 0xFF);
    rec->BYTES[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A name that fills all 26 bytes without a NUL is taken as those 26 bytes.
void NAME_OF(const FILE_RECORD &rec, char name[NAME_SIZE + 1]) {
    memcpy(name, rec.BYTES, NAME_SIZE);
    name[NAME_SIZE] = '\0';
}

void LOG_LINE(int log, const char *format, const char *name) {
    char line[LINE_SIZE];
    snprintf(line, sizeof line, format, name);
    DOS_WRITE(log, line, static_cast<unsigned>(strlen(line)));
}

int GET_FILES() {
    // The list is tested before the database is made, so a missing list empties nothing.
    int list = DOS_OPEN(LIST_FILE, DOS_READ_ONLY);
    if (list == -1) {
        DOS_PRINTF("Could not open FILEVET.LST\n");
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
    READER = {list, 0, 0, {}};
    while (NEXT_RECORD(&READER, &rec)) {
        char name[NAME_SIZE + 1];
        NAME_OF(rec, name);
        DOS_PRINTF("File: %12s  ", name);
        int file = DOS_OPEN(name, DOS_READ_WRITE);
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
        PUT_WORD(&rec, 26, sum);
        PUT_WORD(&rec, 28, time);
        PUT_WORD(&rec, 30, date);
        DOS_PRINTF("CRC: %d\n", static_cast<int16_t>(sum));
        if (DOS_WRITE(data, rec.BYTES, RECORD_SIZE) != RECORD_SIZE) {
            DOS_PRINTF("Error writing to FILEVET.DAT\n");
            status = 2;
            break;
        }
    }
    DOS_CLOSE(list);
    DOS_CLOSE(data);
    return status;
}

int CHECK_FILES() {
    int data = DOS_OPEN(DATA_FILE, DOS_READ_ONLY);
    int log = DOS_CREATE(LOG_FILE);
    if (data == -1 || log == -1) {
        DOS_PRINTF(data == -1 ? "Could not open FILEVET.DAT\n" : "Could not create FILEVET.LOG\n");
        DOS_CLOSE(data);
        DOS_CLOSE(log);
        return 2;
    }
    LOG_LINE(log, "%s", "KVA:Diamondia '94 FILEVET log file\n\r");
    FILE_RECORD rec;
    READER = {data, 0, 0, {}};
    while (NEXT_RECORD(&READER, &rec)) {
        char name[NAME_SIZE + 1];
        NAME_OF(rec, name);
        DOS_PRINTF("Checking: %12s ", name);
        int file = DOS_OPEN(name, DOS_READ_WRITE);
        if (file == -1) {
            DOS_PRINTF("NOT FOUND!!!\n");
            NUMMISSING++;
            LOG_LINE(log, "%s was not found.\n\r", name);
            continue;
        }
        uint16_t sum = 0;
        // A file that cannot be read to its end cannot be vouched for.
        if (FILE_CRC(file, true, &sum) == 0 && sum == GET_WORD(rec, 26)) {
            DOS_PRINTF("OK\n");
            DOS_SETFTIME(file, GET_WORD(rec, 28), GET_WORD(rec, 30));
        } else {
            DOS_PRINTF("CORRUPTED!!!\n");
            NUMCORRUPT++;
            LOG_LINE(log, "%s is corrupted.\n\r", name);
        }
        DOS_CLOSE(file);
    }
    DOS_CLOSE(data);
    DOS_CLOSE(log);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    DOS_PRINTF("KVA:Diamondia '94 file check utility.\n\n");
    if (argc > 1 && strcmp(argv[1], "-57") == 0) {
        DOS_PRINTF("Getting files\n");
        return GET_FILES();
    }
    // A pass that could not run has checked nothing and says no all-clear.
    if (CHECK_FILES() != 0)
        return 2;
    if (NUMCORRUPT == 0 && NUMMISSING == 0) {
        DOS_PRINTF("\nAll KVA:Diamondia '94 program files are valid.\n");
        int log = DOS_OPEN(LOG_FILE, DOS_APPEND);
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
    DOS_PRINTF("\nThe responsible files have had their names recorded\n"
               "in the FILEVET.LOG file for future reference.");
    return 1;
}
