#include "filecrc.h"

#include "../dos/dos.h"

namespace {

struct FILE_SUM {
    unsigned total;
    bool dots;
    long pieces;
};

void ADD_PIECE(const uint8_t *data, size_t length, void *context) {
    auto *sum = static_cast<FILE_SUM *>(context);
    sum->total += CALC_CRC(data, length);
    sum->pieces++;
    if (sum->dots)
        DOS_PRINTF(".");
}

} // namespace

int FILE_CRC(int handle, bool dots, uint16_t *sum, long *pieces) {
    FILE_SUM file = {0, dots, 0};
    // Dots on a terminal follow the reading, a piece at a time.
    int read = DOS_SCAN(handle, CHUNK_SIZE, dots && DOS_IS_DEVICE(1), ADD_PIECE, &file);
    if (pieces != nullptr)
        *pieces = file.pieces;
    if (read != 0)
        return -1;
    *sum = static_cast<uint16_t>(file.total);
    return 0;
}
