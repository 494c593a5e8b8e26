#include "crc.h"

#include "../dos/dos.h"

namespace {

// TABLE[h]: what the register's high byte h adds when eight more bits are shifted in,
// that is h * x^16 modulo the generator.
struct CRC_TABLE {
    uint16_t v[256];
    constexpr CRC_TABLE() : v() {
        for (unsigned h = 0; h < 256; h++) {
            unsigned r = h << 8;
            for (int bit = 0; bit < 8; bit++)
                r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
            v[h] = static_cast<uint16_t>(r);
        }
    }
};
constexpr CRC_TABLE TABLE;

} // namespace

uint16_t CALC_CRC(const uint8_t *data, size_t length) {
    unsigned r = 0;
    for (size_t i = 0; i < length; i++)
        r = ((r << 8) & 0xFFFF) ^ data[i] ^ TABLE.v[r >> 8];
    return static_cast<uint16_t>(r);
}

int FILE_CRC(int handle, uint8_t *buffer, bool dots, uint16_t *sum) {
    unsigned total = 0;
    for (;;) {
        long n = DOS_READ(handle, buffer, CHUNK_SIZE);
        if (n < 0) return -1;
        if (n == 0) break;
        total += CALC_CRC(buffer, static_cast<size_t>(n));
        if (dots) DOS_PRINTF(".");
    }
    *sum = static_cast<uint16_t>(total);
    return 0;
}
