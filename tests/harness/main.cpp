// The test processes' main: the tables are registered after the command line is read, so that
// a process that runs one test makes only the fixtures of the table that test is in.
#include "cases.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    REGISTER_TABLES(GTEST_FLAG_GET(filter));
    return RUN_ALL_TESTS();
}
