// Test data: patterned bytes, the reference checksum, and FILEVET's records and lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// length bytes that look random, the same for the same seed.
std::string PATTERN_BYTES(size_t length, uint32_t seed);

// The reference checksum, bit by bit as the definition reads: of a piece, and of a piece
// continued from a register; and of a file (the sum of its 32768-byte pieces' checksums),
// the same checksum by a table made from the bitwise steps.
uint16_t BITWISE_CRC(const uint8_t *data, size_t length);
uint16_t BITWISE_CONTINUE(uint16_t reg, const uint8_t *data, size_t length);
uint16_t REFERENCE_FILE_CRC(const std::string &bytes);

// FILEVET's 32-byte records: the name field, little-endian words, a whole record dated
// 1994-07-04 12:30:58 (UTC, as the tests run the programs with TZ=UTC0).
const time_t STAMP = 773325058;
const uint16_t STAMP_TIME = 12 << 11 | 30 << 5 | 29, STAMP_DATE = 14 << 9 | 7 << 5 | 4;
std::string NAME_FIELD(const std::string &name);
std::string WORD(uint16_t w);
std::string RECORD(const std::string &name, uint16_t crc, uint16_t time = STAMP_TIME,
                   uint16_t date = STAMP_DATE);
// FILEVET.LST: a record a name, its 6 bytes after the name field all tail (a build
// overwrites them; the list maker writes zeros).
std::string LIST(const std::vector<std::string> &names, char tail = '\0');
