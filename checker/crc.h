// The file checksum: a 16-bit CRC of each 32768-byte piece of a file, summed.
#pragma once

#include <cstddef>
#include <cstdint>

enum { CHUNK_SIZE = 32768 };

// The remainder of the bytes, read as a polynomial with the first bit highest, divided by
// x^16 + x^12 + x^5 + 1: no zero bits appended, no inversion.
uint16_t CALC_CRC(const uint8_t *data, size_t length);

// The sum modulo 65536 of CALC_CRC over the successive CHUNK_SIZE pieces of an open file.
// With dots, a "." is printed as each piece is added. 0, or -1 if a read failed part-way.
int FILE_CRC(int handle, bool dots, uint16_t *sum);

// The ways of computing CALC_CRC. Each continues a remainder: UPDATE(UPDATE(0, a), b) is
// the remainder of a followed by b. CALC_CRC uses the fastest one the processor has.
struct CRC_KERNEL {
    const char *NAME;
    bool (*AVAILABLE)();
    uint16_t (*UPDATE)(uint16_t remainder, const uint8_t *data, size_t length);
};
extern const CRC_KERNEL CRC_KERNELS[];
extern const int CRC_KERNEL_COUNT;
