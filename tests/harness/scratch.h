// Scratch directories and files as bytes; the current directory as the layer's tests change it.
#pragma once

#include <ctime>
#include <gtest/gtest.h>
#include <string>

// A fresh directory that is removed with everything in it at the end of the test.
struct SCRATCH {
    std::string path;
    SCRATCH();
    ~SCRATCH();
    SCRATCH(const SCRATCH &) = delete;
    SCRATCH &operator=(const SCRATCH &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// What READ_FILE gives for a file it cannot open.
const std::string ABSENT = "<absent>";

void WRITE_FILE(const std::string &path, const std::string &bytes);
std::string READ_FILE(const std::string &path);
bool EXISTS(const std::string &path); // without following a link
void MAKE_DIRS(const std::string &path);
// The modification time in seconds, through a link as the programs date a file; -1 if none.
time_t MTIME(const std::string &path);

// Changes this process's directory, as the layer's tests do, and makes the layer forget what
// it looked up in the one before.
bool GO_INTO(const std::string &dir);

// Up to 256 bytes of the file that the layer opens for name (read-only), or "-" when it opens
// none.
std::string DOS_CONTENTS(const char *name);

// Works inside a scratch directory, as the programs work in their current one.
class IN_SCRATCH : public ::testing::Test {
  protected:
    SCRATCH dir;
    std::string old;
    void SetUp() override;
    void TearDown() override;
};
