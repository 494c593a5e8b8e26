// Running a program: from pipes, under harder conditions, through the shell, or on a
// terminal; the programs built here or, under wine, the Windows ones.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <vector>

struct RESULT {
    int status = -1; // exit status, or 128 + signal
    std::string out; // standard output, as bytes (on a terminal: all it shows)
    std::string err; // standard error, as bytes
};

// The tests run the programs built here, or with KVA_WINDOWS_PROGRAMS set to a directory
// holding filevet.exe, savehunt.exe and filevet-mklst.exe, those under wine (KVA_WINE, else
// /usr/bin/wine): that directory, or nullptr. The test builds filevet_seam.exe,
// savehunt_seam.exe and filevet-mklst_seam.exe are taken from KVA_WINDOWS_SEAM_PROGRAMS when
// set, else from there too.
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
// Standard error with each reason the Windows programs give in the system's words (the
// reason that ends a line, "program: entry: reason") put in the words the POSIX hosts use
// for it, so that one expectation holds for both: every run's standard output and error are
// taken so.
std::string IN_POSIX_WORDS(const std::string &text);
// Skips the test when the programs are the Windows ones, with why.
#define POSIX_ONLY(why)                                                                            \
    do {                                                                                           \
        if (WINDOWS_PROGRAMS() != nullptr)                                                         \
            GTEST_SKIP() << "the Windows programs: " << why;                                       \
    } while (0)

// What RUN_WITH changes for the program: its limits, and where its standard output and
// error go.
struct CONDITIONS {
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes, as on a full disk; -1 unchanged
    // RLIMIT_NOFILE, soft and hard, -1 unchanged: the program may hold descriptors 0 to
    // open_files - 1, and starts with 0-2 only of them taken.
    long open_files = -1;
    long open_files_hard = -1; // with open_files, a hard limit above it (-1: the same)
    // CLOSED: standard output and error closed; BROKEN_PIPE: standard output a pipe that
    // nobody reads (standard error captured).
    enum { CAPTURED, CLOSED, BROKEN_PIPE } output = CAPTURED;
};

// Runs program with args in dir under the conditions, standard input given (closed after).
// The program gets this process's environment with env's NAME=VALUE settings put in (a later
// one replacing an earlier one of the same name; "NAME" alone removes NAME), SIGPIPE and
// SIGXFSZ at their defaults, and no other descriptors than 0-2 from the harness. as_user,
// when not -1, runs under that user id (root only). Status 124: the conditions could not be
// set up; 125: the user could not be taken; 126: dir could not be entered; 127: program could
// not be run.
RESULT RUN_WITH(const CONDITIONS &when, const std::string &program,
                const std::vector<std::string> &args, const std::string &dir,
                const std::string &input, const std::vector<std::string> &env, int as_user);
// RUN_WITH with the conditions unchanged, as from a shell.
RESULT RUN(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
           const std::string &input = "", const std::vector<std::string> &env = {},
           int as_user = -1);
// RUN_WITH with no input.
RESULT RUN_UNDER(const CONDITIONS &when, const std::string &program,
                 const std::vector<std::string> &args, const std::string &dir,
                 const std::vector<std::string> &env = {});

// Runs program with args in dir as RUN does (no input), and each time the program stops
// itself (SIGSTOP: the test build does so with DOS_FAULTS=signal:NAME:19 as NAME is opened),
// calls at_stop with how many stops came before, the program standing still, then lets it go
// on. Its output goes to unnamed files, so that a program held still never waits for us to
// read a pipe. POSIX programs only.
RESULT RUN_STOPPING(const std::string &program, const std::vector<std::string> &args,
                    const std::string &dir, const std::vector<std::string> &env,
                    const std::function<void(int)> &at_stop);

// Shell scripts for RUN_IN_SHELL, in which "$0" is the program and "$@" its arguments.
// UNREAD_TOO: the program followed by cat on the same input, so that what the program left
// unread comes after its output (the program's status kept).
const char *const UNREAD_TOO = "\"$0\" \"$@\"; s=$?; cat; exit $s";
// INTO_FULL_DISK: the program's standard output on a full disk (/dev/full).
const char *const INTO_FULL_DISK = "exec \"$0\" \"$@\" > /dev/full";
// Runs program with args (the Windows one under wine, as COMMAND gives it) by /bin/sh -c
// with script, input and env as for RUN.
RESULT RUN_IN_SHELL(const char *script, const std::string &program,
                    const std::vector<std::string> &args, const std::string &dir,
                    const std::string &input = "", const std::vector<std::string> &env = {});

// A program on a pseudo-terminal, as started from an interactive shell: the terminal is its
// standard input, output and error and its controlling terminal, and reads by lines as typed
// ("\r" is Enter). Echo and output processing are off, so that out is the program's bytes as
// it wrote them. Environment and status as for RUN. With output_file, standard output goes
// to that file (made or emptied) instead, as with "> file" at the shell.
struct ON_TERMINAL {
    std::string out;  // what the program has written so far
    std::string left; // after FINISH: typed input that the program left unread
    ON_TERMINAL(const std::string &program, const std::vector<std::string> &args,
                const std::string &dir, const std::vector<std::string> &env = {},
                const std::string &output_file = "");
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
