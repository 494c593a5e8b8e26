// FILEVET's file checksum: CALC_CRC of each CHUNK_SIZE piece of an open file, summed.
#pragma once

#include "crc.h"

#include <cstdint>

// The sum modulo 65536 of CALC_CRC over the successive CHUNK_SIZE pieces of an open file,
// read through the DOS layer from where the file stands. With dots, a "." is printed as each
// piece is added; pieces, when given, counts them (for dots shown afterwards). 0, or -1 if a
// read failed part-way.
int FILE_CRC(int handle, bool dots, uint16_t *sum, long *pieces = nullptr);

// The same sum of a file just opened, taken by the layer's readers while the program goes on
// with other files: FILE_CRC_BEHIND hands the file over (false when the layer did not take
// it), FILE_CRC_RESULT waits for the sum and gives FILE_CRC's result, reading the file itself
// when it was not taken or the layer asks for it again. Its dots are printed when the sum is
// there, one for each piece read. A large file is summed in parts, each part's pieces apart.
enum { SUM_PARTS = 4 };
struct PART_SUM {
    unsigned total;
    long pieces;
};
struct FILE_SUM {
    PART_SUM part[SUM_PARTS];
    bool behind; // taken by the readers
    bool opened; // opened and read by a reader: read is its result
    int read;
};
bool FILE_CRC_BEHIND(int handle, FILE_SUM *file);
// The same for a file not yet opened, handed over by name to be opened by a reader in mode
// (closed there when its date is already time, date): a ticket, or -1 when not taken (open it
// then). FILE_CRC_OPENED collects it at its turn: the handle, or -1 with *closed when the
// reader closed it (read, its date right), or -1 and not closed when it is to be opened now.
long FILE_CRC_OPEN_BEHIND(const char *name, int mode, uint16_t time, uint16_t date, FILE_SUM *file);
int FILE_CRC_OPENED(long ticket, FILE_SUM *file, bool *closed);
int FILE_CRC_RESULT(int handle, FILE_SUM *file, bool dots, uint16_t *sum, long *pieces);
