#include "filecrc.h"

#include "../dos/dos.h"

namespace {

void ADD_PIECE(const uint8_t *data, size_t length, void *context) {
    auto *sum = static_cast<FILE_SUM *>(context);
    sum->total += CALC_CRC(data, length);
    sum->pieces++;
    if (sum->dots)
        DOS_PRINTF(".");
    if (sum->here && FILE_CRC_PROGRESS != nullptr)
        FILE_CRC_PROGRESS(length);
}

} // namespace

void (*FILE_CRC_PROGRESS)(size_t length) = nullptr;

int FILE_CRC(int handle, bool dots, uint16_t *sum, long *pieces) {
    FILE_SUM file = {0, dots, 0, false, true}, rest = {0, false, 0, false, false};
    // Dots on a terminal follow the reading, a piece at a time. Elsewhere the order of the
    // pieces does not matter to their sum, and a large file may be read in two parts at once;
    // the dots of the part read on the layer's second thread come after.
    int read = dots && DOS_IS_DEVICE(1)
                   ? DOS_SCAN(handle, CHUNK_SIZE, true, ADD_PIECE, &file)
                   : DOS_SCAN_UNORDERED(handle, CHUNK_SIZE, ADD_PIECE, &file, &rest);
    if (read != -1) {
        file.total += rest.total;
        file.pieces += rest.pieces;
        for (long i = 0; dots && i < rest.pieces; i++)
            DOS_PRINTF(".");
    }
    if (pieces != nullptr)
        *pieces = file.pieces;
    if (read != 0)
        return -1;
    *sum = static_cast<uint16_t>(file.total);
    return 0;
}

bool FILE_CRC_BEHIND(int handle, FILE_SUM *file) {
    // Nothing is printed from the second reader's thread: the dots come with the result.
    *file = {0, false, 0, false, false};
    file->behind = DOS_SCAN_BEHIND(handle, CHUNK_SIZE, ADD_PIECE, file);
    return file->behind;
}

int FILE_CRC_RESULT(int handle, FILE_SUM *file, bool dots, uint16_t *sum, long *pieces) {
    int read = file->behind ? DOS_SCAN_RESULT(handle) : 1;
    file->behind = false;
    if (read == 1)
        return FILE_CRC(handle, dots, sum, pieces);
    for (long i = 0; dots && i < file->pieces; i++)
        DOS_PRINTF(".");
    if (pieces != nullptr)
        *pieces = file->pieces;
    if (read != 0)
        return -1;
    *sum = static_cast<uint16_t>(file->total);
    return 0;
}
