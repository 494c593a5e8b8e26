// The scratch directory and files of the tests that run on both hosts (tests/seam), for
// Windows, where the POSIX harness does not build: each test in a fresh directory made
// current, removed with all in it at the end.
#pragma once

#include "harness/records.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <process.h>
#include <string>

inline void WRITE_FILE(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class IN_SCRATCH : public ::testing::Test {
  protected:
    std::filesystem::path dir, old;
    void SetUp() override {
        // Named by the process and a count: test processes run beside each other.
        static int made = 0;
        dir = std::filesystem::temp_directory_path() /
              ("kva-" + std::to_string(_getpid()) + "-" + std::to_string(++made));
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};
