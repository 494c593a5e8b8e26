// Helpers for the tests: scratch directories, files as bytes, trees made and walked, and
// running a program, from a pipe or on a terminal.
#pragma once

#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A fresh directory that is removed with everything in it at the end of the test.
struct SCRATCH {
    std::string path;
    SCRATCH();
    ~SCRATCH();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// What READ_FILE gives for a file it cannot open.
const std::string ABSENT = "<absent>";

void WRITE_FILE(const std::string &path, const std::string &bytes);
std::string READ_FILE(const std::string &path);
bool EXISTS(const std::string &path); // without following a link
void MAKE_DIRS(const std::string &path);
std::string PATTERN_BYTES(size_t length, uint32_t seed);
// The modification time in seconds, through a link as the programs date a file; -1 if none.
time_t MTIME(const std::string &path);

// One entry of a tree that BUILD makes. name is "NAME" a file, "NAME/" a directory, "NAME!" a
// read-only file (mode 0444), "NAME->TARGET" a symbolic link; NAME may hold "/". A file holds
// bytes ("saved" unless given) and, when mtime is not -1, is dated mtime.
struct ITEM {
    std::string name, bytes;
    time_t mtime;
    ITEM(const char *name) : ITEM(std::string(name)) {}
    ITEM(std::string name, std::string bytes = "saved", time_t mtime = -1)
        : name(std::move(name)), bytes(std::move(bytes)), mtime(mtime) {}
};
// Makes the items below root in their order (missing parent directories too); a file named
// again is written again.
void BUILD(const std::string &root, const std::vector<ITEM> &items);
// BUILD, unless the file system of root cannot hold the tree (see UNFIT_TREE): then what and
// the reason are added to *left_out ("; " between) and nothing is built.
bool BUILD_IF_FIT(const std::string &root, const std::vector<ITEM> &items, const std::string &what,
                  std::string *left_out);

// What a directory's file system can hold, found once for each file system by trying it in a
// fresh directory made below dir (and removed): CASE_TWINS_FIT, whether "probe" and "PROBE"
// are two entries side by side (not so where case is ignored, as by default on macOS);
// RAW_BYTE_NAMES_FIT, whether a name holding the byte 0xFF can be made and is listed back
// byte for byte (not so where names must be UTF-8). false when dir cannot be tried.
bool CASE_TWINS_FIT(const std::string &dir);
bool RAW_BYTE_NAMES_FIT(const std::string &dir);
// Why dir's file system cannot hold all of paths (below some root, parts joined by "/", a
// trailing "/" ignored): case twins (two paths or parent paths differing only in ASCII case)
// where CASE_TWINS_FIT is false, or a name that is not UTF-8 where RAW_BYTE_NAMES_FIT is
// false. Empty when it can; else the reason, for a test to skip with.
std::string UNFIT_NAMES(const std::string &dir, const std::vector<std::string> &paths);
// The same for the paths of a tree that BUILD makes.
std::string UNFIT_TREE(const std::string &dir, const std::vector<ITEM> &tree);

// One entry found by WALK.
struct ENTRY {
    enum KIND { REGULAR, DIRECTORY, LINK, OTHER };
    std::string path; // below the root, parts joined by "/"
    KIND kind;
    mode_t mode;       // st_mode of the entry itself, type bits included
    time_t mtime;      // seconds
    std::string bytes; // a regular file's contents, a link's target; empty for the rest
};
// Every entry below root, depth first, the names of each directory in byte order. A link is
// listed, never followed; a directory that cannot be read is listed and not entered. Empty
// when root cannot be read.
std::vector<ENTRY> WALK(const std::string &root);
// WALK as the tests compare it: every path, "/" after a directory's, "->" after a link's,
// sorted as strings, each followed by a space ("a/ a/b c-> ").
std::string TREE(const std::string &root);
// WALK as text with every mode, time and contents, to see that nothing below root changed;
// "<gone>" when root cannot be read.
std::string SNAPSHOT(const std::string &root);

// Up to 256 bytes of the file that the layer opens for name (read-only), or "-" when it opens
// none.
std::string DOS_CONTENTS(const char *name);

// Changes this process's directory, as the layer's tests do, and makes the layer forget what
// it looked up in the one before.
bool ENTER(const std::string &dir);

struct RESULT {
    int status = -1; // exit status, or 128 + signal
    std::string out; // standard output, as bytes (on a terminal: all it shows)
    std::string err; // standard error, as bytes
};

// The tests run the programs built here, or with KVA_WINDOWS_PROGRAMS set to a directory
// holding filevet.exe, savehunt.exe and filevet-mklst.exe, those under wine (KVA_WINE, else
// /usr/bin/wine): that directory, or nullptr. The test builds filevet_seam.exe,
// savehunt_seam.exe and filevet-mklst_seam.exe are taken from KVA_WINDOWS_SEAM_PROGRAMS when set, else from there too.
const char *WINDOWS_PROGRAMS();
// The command that runs program with args: itself, or wine and the Windows program standing
// for it, then args.
std::vector<std::string> COMMAND(const std::string &program,
                                 const std::vector<std::string> &args = {});
// A path as the programs report it: itself, or the Windows name wine gives it.
std::string HOST_PATH(const std::string &path);
// What the programs write that is not the original's (help, version, standard error) has
// the host's own line ends: text with each "\n" made the line end of the programs run.
std::string HOST_LINES(const std::string &text);
// Skips the test when the programs are the Windows ones, with why.
#define POSIX_ONLY(why)                                                                            \
    do {                                                                                           \
        if (WINDOWS_PROGRAMS() != nullptr)                                                         \
            GTEST_SKIP() << "the Windows programs: " << why;                                       \
    } while (0)

// Runs program with args in dir, standard input given (closed after). The program gets this
// process's environment with env's NAME=VALUE settings put in (a later one replacing an earlier
// one of the same name; "NAME" alone removes NAME), SIGPIPE and SIGXFSZ at their defaults, and
// no other descriptors than 0-2 from the harness. as_user, when not -1, runs under that user id
// (root only). Status 124: the conditions could not be set up; 125: the user could not be
// taken; 126: dir could not be entered; 127: program could not be run.
RESULT RUN(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
           const std::string &input = "", const std::vector<std::string> &env = {},
           int as_user = -1);

// A program on a pseudo-terminal, as started from an interactive shell: the terminal is its
// standard input, output and error and its controlling terminal, and reads by lines as typed
// ("\r" is Enter). Echo and output processing are off, so that out is the program's bytes as
// it wrote them. Environment and status as for RUN.
struct ON_TERMINAL {
    std::string out;  // what the program has written so far
    std::string left; // after FINISH: typed input that the program left unread
    ON_TERMINAL(const std::string &program, const std::vector<std::string> &args,
                const std::string &dir, const std::vector<std::string> &env = {});
    ON_TERMINAL(const ON_TERMINAL &) = delete;
    ON_TERMINAL &operator=(const ON_TERMINAL &) = delete;
    ~ON_TERMINAL();
    // Reads the output until out holds text; false when nothing more comes within 30 s (a
    // bound for a failing test, not a measure).
    bool WAIT_FOR(const std::string &text);
    void TYPE(const std::string &keys);
    // Waits for the program to end, takes what it left unread, then the rest of its output.
    RESULT FINISH();

  private:
    pid_t pid = -1;
    int master = -1, slave = -1;
    bool READ_SOME();
};

// The reference checksum, bit by bit as the definition reads.
uint16_t BITWISE_CRC(const uint8_t *data, size_t length);
uint16_t BITWISE_CONTINUE(uint16_t reg, const uint8_t *data, size_t length);
uint16_t BITWISE_FILE_CRC(const std::string &bytes);

// The same under harder conditions.
struct CONDITIONS {
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes, as on a full disk; -1 unchanged
    // RLIMIT_NOFILE, soft and hard, -1 unchanged: the program may hold descriptors 0 to
    // open_files - 1, and starts with 0-2 only of them taken.
    long open_files = -1;
    long open_files_hard = -1; // with open_files, a hard limit above it (-1: the same)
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
// FILEVET.LST: a record a name, its 6 bytes after the name field all tail (a build
// overwrites them; the list maker writes zeros).
std::string LIST(const std::vector<std::string> &names, char tail = '\0');
