// The end-to-end tables: a CASE is one run of a program in a fresh scratch directory and what
// must hold after it; TABLE makes each case of a table a test of its own.
#pragma once

#include "tree.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// In a CASE's expected output and standard error, "%D" stands for the directory the program
// ran in, as the program names it (HOST_PATH); "%O", there and in its arguments, for the
// directory beside it (CASE::BESIDE) likewise.
std::string EXPAND(std::string s, const std::string &dir);

// For CASE::FILE: the file as the case's tree had it (ABSENT when it had none).
const std::string KEPT = "<kept>";

// SAVEHUNT's question when it has found saved games, "%D" the directory.
const std::string ASKED =
    "Kestrava saved game finder.\r\r\n\r\r\nKestrava saved games have been detected\r\r\nin %D "
    "directory.\r\r\nDo you wish to delete them (y/n)?\r\r\n";

// A file as expected (bytes, or ABSENT: no entry at all) and spelled only as expected: where
// the file system can hold case twins, no entry of name in upper case stands beside it.
void EXPECT_FILE(const std::string &dir, const std::string &name, const std::string &bytes);

// One run, set by chained calls, one line-group a case:
//   CASE("declined").TREE({"game.sav"}).INPUT("n\n").OUT(ASKED).STATUS(0).LEFT("game.sav ")
// The run has TZ=UTC0 in its environment; a DOS_FAULTS setting in ENV runs the test build of
// the table's program (FILEVET_SEAM, SAVEHUNT_SEAM, MKLST_SEAM). What a case leaves out is
// not checked.
struct CASE {
    std::string what;
    // The run.
    std::vector<ITEM> tree;   // built in the directory first; "%O" in a name is BESIDE's
    std::vector<ITEM> beside; // built in a directory of its own, which must stay as it was
    std::vector<std::string> args, env;
    std::string input;
    const char *shell = nullptr; // a script for RUN_IN_SHELL (UNREAD_TOO, INTO_FULL_DISK)
    long open_files = -1;        // the descriptor limit (soft and hard); -1 unchanged
    long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, as on a full disk; -1 unchanged
    std::string skip;            // when not empty, why the case is skipped
    // What must hold after.
    std::optional<std::string> out, err; // err with "\n" the host's line end
    std::string out_begins;              // the output's start, when out is not given whole
    std::optional<int> status;
    std::optional<std::string> left;                        // TREE of the directory
    std::vector<std::pair<std::string, std::string>> files; // bytes, ABSENT or KEPT
    std::vector<std::pair<std::string, time_t>> dates;      // modification times
    std::vector<std::pair<std::string, unsigned>> modes;    // permission bits (POSIX only)
    bool unchanged = false; // nothing below the directory changed (SNAPSHOT)

    explicit CASE(std::string what) : what(std::move(what)) {}
    CASE &TREE(std::vector<ITEM> items) { return tree = std::move(items), *this; }
    CASE &BESIDE(std::vector<ITEM> items) { return beside = std::move(items), *this; }
    CASE &ARGS(std::vector<std::string> a) { return args = std::move(a), *this; }
    CASE &ENV(std::vector<std::string> e) { return env = std::move(e), *this; }
    CASE &INPUT(std::string bytes) { return input = std::move(bytes), *this; }
    CASE &SHELL(const char *script) { return shell = script, *this; }
    CASE &OPEN_FILES(long limit) { return open_files = limit, *this; }
    CASE &FILE_SIZE_LIMIT(long bytes) { return file_size_limit = bytes, *this; }
    // Skipped, with why, when skipped is true (decided when the table is made).
    CASE &SKIP_IF(bool skipped, const std::string &why) {
        if (skipped && skip.empty())
            skip = why;
        return *this;
    }
    // Skipped with why when the programs are the Windows ones.
    CASE &NOT_FOR_WINDOWS(const std::string &why);
    CASE &OUT(std::string bytes) { return out = std::move(bytes), *this; }
    CASE &OUT_BEGINS(std::string bytes) { return out_begins = std::move(bytes), *this; }
    // Standard error; nullopt leaves it unchecked.
    CASE &ERR(std::optional<std::string> text) { return err = std::move(text), *this; }
    CASE &STATUS(int s) { return status = s, *this; }
    CASE &LEFT(std::string tree_text) { return left = std::move(tree_text), *this; }
    // The file FILEVET or the list maker uses for name (the tree's entry of that name in any
    // case, else name itself) holds bytes, and no second one in upper case stands beside it.
    CASE &FILE(std::string name, std::string bytes) {
        files.emplace_back(std::move(name), std::move(bytes));
        return *this;
    }
    CASE &DATES(std::vector<std::pair<std::string, time_t>> d) {
        dates.insert(dates.end(), d.begin(), d.end());
        return *this;
    }
    // The entry's permission bits (mode & 0777, a link not followed); checked for the POSIX
    // programs, since Windows has no such bits.
    CASE &MODE(std::string name, unsigned bits) {
        modes.emplace_back(std::move(name), bits);
        return *this;
    }
    CASE &UNCHANGED() { return unchanged = true, *this; }
};

// Every case of cases gets the same skip (for a table that holds on POSIX only, say).
std::vector<CASE> ALL_SKIPPED_IF(bool skipped, const std::string &why, std::vector<CASE> cases);

// Keeps the table cases() of the tests SUITE.NAME/CASE_NAME, CASE_NAME made of a case's what
// (letters and digits, "_" between words; a number added to one already taken), each run by
// program. The tables are made in main, and only those the filter may select: a table's
// fixtures (files of megabytes, their checksums) are not made in every test process.
bool ADD_TABLE(const char *suite, const char *name, const char *program, const char *file, int line,
               std::vector<CASE> (*cases)());
// Registers the cases of each table kept whose tests the filter may select.
void REGISTER_TABLES(const std::string &filter);
// TABLE(Savehunt, Options, SAVEHUNT) { return {CASE(...)..., ...}; } defines and keeps a
// table of cases run by SAVEHUNT.
#define TABLE(SUITE, NAME, PROGRAM)                                                                \
    std::vector<CASE> SUITE##_##NAME##_CASES();                                                    \
    [[maybe_unused]] const bool SUITE##_##NAME##_REGISTERED =                                      \
        ADD_TABLE(#SUITE, #NAME, PROGRAM, __FILE__, __LINE__, SUITE##_##NAME##_CASES);             \
    std::vector<CASE> SUITE##_##NAME##_CASES()
