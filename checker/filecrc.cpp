#include "filecrc.h"

#include "../dos/dos.h"

namespace {

void ADD_PIECE(const uint8_t *data, size_t length, void *context) {
    auto *part = static_cast<PART_SUM *>(context);
    part->total += CALC_CRC(data, length);
    part->pieces++;
}

// Dots on a terminal follow the reading, a piece at a time.
void ADD_PIECE_SHOWN(const uint8_t *data, size_t length, void *context) {
    ADD_PIECE(data, length, context);
    DOS_PRINTF(".");
}

// The parts' sums, as a scan from the start would have made them: where a part failed, the
// parts after it count for nothing. read: 0, or -k for the k-th part failing. The dots of the
// pieces counted come now.
int TOTAL(const FILE_SUM &file, int read, bool dots, uint16_t *sum, long *pieces) {
    int counted = read == 0 ? SUM_PARTS : -read;
    unsigned total = 0;
    long n = 0;
    for (int k = 0; k < counted && k < SUM_PARTS; k++) {
        total += file.part[k].total;
        n += file.part[k].pieces;
    }
    for (long i = 0; dots && i < n; i++)
        DOS_PRINTF(".");
    if (pieces != nullptr)
        *pieces = n;
    if (read != 0)
        return -1;
    *sum = static_cast<uint16_t>(total);
    return 0;
}

} // namespace

int FILE_CRC(int handle, bool dots, uint16_t *sum, long *pieces) {
    FILE_SUM file = {};
    if (dots && DOS_IS_DEVICE(1)) {
        int read = DOS_SCAN(handle, CHUNK_SIZE, true, ADD_PIECE_SHOWN, &file.part[0]);
        if (pieces != nullptr)
            *pieces = file.part[0].pieces;
        if (read != 0)
            return -1;
        *sum = static_cast<uint16_t>(file.part[0].total);
        return 0;
    }
    // Elsewhere the order of the pieces does not matter to their sum, and a large file may be
    // read in parts at once by the layer's readers; the dots come when the sum is there.
    void *parts[SUM_PARTS];
    for (int k = 0; k < SUM_PARTS; k++)
        parts[k] = &file.part[k];
    int read = DOS_SCAN_UNORDERED(handle, CHUNK_SIZE, ADD_PIECE, parts, SUM_PARTS);
    return TOTAL(file, read, dots, sum, pieces);
}

bool FILE_CRC_BEHIND(int handle, FILE_SUM *file) {
    // Nothing is printed from the readers' threads: the dots come with the result.
    *file = {};
    void *parts[SUM_PARTS];
    for (int k = 0; k < SUM_PARTS; k++)
        parts[k] = &file->part[k];
    file->behind = DOS_SCAN_BEHIND(handle, CHUNK_SIZE, ADD_PIECE, parts, SUM_PARTS);
    return file->behind;
}

long FILE_CRC_OPEN_BEHIND(const char *name, int mode, uint16_t time, uint16_t date,
                          FILE_SUM *file) {
    *file = {};
    return DOS_OPEN_SCAN_BEHIND(name, mode, time, date, CHUNK_SIZE, ADD_PIECE, &file->part[0]);
}

int FILE_CRC_OPENED(long ticket, FILE_SUM *file, bool *closed) {
    int handle = -1;
    int read = DOS_OPEN_SCAN_RESULT(ticket, &handle);
    *closed = read != 2 && handle == -1;
    file->opened = read != 2;
    file->read = read;
    return handle;
}

int FILE_CRC_RESULT(int handle, FILE_SUM *file, bool dots, uint16_t *sum, long *pieces) {
    int read = file->opened ? file->read : file->behind ? DOS_SCAN_RESULT(handle) : 1;
    file->behind = file->opened = false;
    if (read == 1)
        return FILE_CRC(handle, dots, sum, pieces);
    return TOTAL(*file, read, dots, sum, pieces);
}
