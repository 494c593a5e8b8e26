// FILEVET's file checksum: CALC_CRC of each CHUNK_SIZE piece of an open file, summed.
#pragma once

#include "crc.h"

#include <cstdint>

// The sum modulo 65536 of CALC_CRC over the successive CHUNK_SIZE pieces of an open file,
// read through the DOS layer from where the file stands. With dots, a "." is printed as each
// piece is added; pieces, when given, counts them (for dots shown afterwards). 0, or -1 if a
// read failed part-way.
int FILE_CRC(int handle, bool dots, uint16_t *sum, long *pieces = nullptr);
