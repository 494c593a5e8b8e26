// The checksum of FILEVET's files: a 16-bit CRC of a buffer, pure (no file, no console), for
// FILEVET to sum over a file's 32768-byte pieces (filecrc.h) and for the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

enum { CHUNK_SIZE = 32768 };

// The remainder of the bytes, read as a polynomial with the first bit highest, divided by
// x^16 + x^12 + x^5 + 1: no zero bits appended, no inversion.
uint16_t CALC_CRC(const uint8_t *data, size_t length);

// The ways of computing CALC_CRC. Each continues a remainder: UPDATE(UPDATE(0, a), b) is
// the remainder of a followed by b. CALC_CRC uses the fastest one the processor has.
struct CRC_KERNEL {
    const char *NAME;
    bool (*AVAILABLE)();
    uint16_t (*UPDATE)(uint16_t remainder, const uint8_t *data, size_t length);
};
extern const CRC_KERNEL CRC_KERNELS[];
extern const int CRC_KERNEL_COUNT;
