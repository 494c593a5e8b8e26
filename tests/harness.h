// Helpers for the tests: scratch directories, files as bytes, and running a program.
#pragma once

#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A fresh directory that is removed with everything in it at the end of the test.
struct SCRATCH {
    std::string path;
    SCRATCH();
    ~SCRATCH();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void WRITE_FILE(const std::string &path, const std::string &bytes);
std::string READ_FILE(const std::string &path);
bool EXISTS(const std::string &path); // without following a link
void MAKE_DIRS(const std::string &path);
std::string PATTERN_BYTES(size_t length, uint32_t seed);

// Changes this process's directory, as the layer's tests do, and makes the layer forget what
// it looked up in the one before.
bool ENTER(const std::string &dir);

struct RESULT {
    int status = -1; // exit status, or 128 + signal
    std::string out; // standard output and standard error, as bytes
};

// Runs program with args in dir, standard input given (closed after). env adds
// NAME=VALUE settings; as_user, when not -1, runs under that user id (root only).
RESULT RUN(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
           const std::string &input = "", const std::vector<std::string> &env = {},
           int as_user = -1);

// The reference checksum, bit by bit as the definition reads.
uint16_t BITWISE_CRC(const uint8_t *data, size_t length);
uint16_t BITWISE_CONTINUE(uint16_t reg, const uint8_t *data, size_t length);
uint16_t BITWISE_FILE_CRC(const std::string &bytes);

// The same under harder conditions.
struct CONDITIONS {
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes, as on a full disk
    enum { CAPTURED, CLOSED, BROKEN_PIPE } output = CAPTURED;
};
RESULT RUN_UNDER(const CONDITIONS &when, const std::string &program,
                 const std::vector<std::string> &args, const std::string &dir,
                 const std::vector<std::string> &env = {});

// Works inside a scratch directory, as the programs work in their current one.
class IN_SCRATCH : public ::testing::Test {
  protected:
    SCRATCH dir;
    std::string old;
    void SetUp() override;
    void TearDown() override;
};

// FILEVET's 32-byte records: the name field, little-endian words, a whole record dated
// 1994-07-04 12:30:58 (UTC, as the tests run the programs with TZ=UTC0).
const time_t STAMP = 773325058;
const uint16_t STAMP_TIME = 12 << 11 | 30 << 5 | 29, STAMP_DATE = 14 << 9 | 7 << 5 | 4;
std::string NAME_FIELD(const std::string &name);
std::string WORD(uint16_t w);
std::string RECORD(const std::string &name, uint16_t crc, uint16_t time = STAMP_TIME,
                   uint16_t date = STAMP_DATE);
