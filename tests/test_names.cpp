// Name look-up: which entry a DOS name means, as the tree changes under the layer and through
// it. One line a step: what the layer is asked, or what another program does meanwhile.
#include "dos.h"
#include "harness.h"
#include "internal.h"
#include "lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Steps: "open NAME" gives the contents of the file opened, or "-"; "create NAME" writes
// "made" into what it creates and gives 0 or -1; "delete", "rmdir", "cd" (".." returns) give
// the result; "exists" 1 or 0; "ls DIR" the entries of DIR on disk. What another program does:
// "put PATH" (a file holding its path), "mv FROM TO", "rm PATH", "mkdir PATH".
struct STEP {
    const char *op, *arg, *expect;
};
struct LOOKUP_CASE {
    const char *what;
    std::vector<std::string> tree; // "NAME" a file holding its path, "NAME/" a directory
    std::vector<STEP> steps;
};

std::string ENTRIES(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string s;
    for (const auto &n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

std::string DO(const STEP &step) {
    std::string arg = step.arg, op = step.op;
    if (op == "open")
        return DOS_CONTENTS(step.arg);
    if (op == "create") {
        int h = DOS_CREATE(step.arg);
        if (h >= 0) {
            DOS_WRITE(h, "made", 4);
            DOS_CLOSE(h);
        }
        return h >= 0 ? "0" : "-1";
    }
    if (op == "delete")
        return std::to_string(DOS_DELETE(step.arg));
    if (op == "rmdir")
        return std::to_string(DOS_RMDIR(step.arg));
    if (op == "cd")
        return std::to_string(DOS_CHDIR(step.arg));
    if (op == "exists")
        return DOS_EXISTS(step.arg) ? "1" : "0";
    if (op == "ls")
        return ENTRIES(arg);
    if (op == "put") {
        WRITE_FILE(arg, arg);
        return "";
    }
    if (op == "mv") {
        size_t space = arg.find(' ');
        return rename(arg.substr(0, space).c_str(), arg.substr(space + 1).c_str()) == 0 ? ""
                                                                                        : "failed";
    }
    if (op == "rm")
        return unlink(step.arg) == 0 ? "" : "failed";
    if (op == "settle") {
        // Past the system's clock tick, so that a listing made now is one the layer may trust
        // while the directory's change time stays as it is.
        struct timespec pause = {0, 50000000};
        nanosleep(&pause, nullptr);
        return "";
    }
    if (op == "mkdir")
        return mkdir(step.arg, 0755) == 0 ? "" : "failed";
    return "unknown step";
}

class Lookups : public IN_SCRATCH {};

TEST_F(Lookups, WhichEntryANameMeans) {
    const LOOKUP_CASE cases[] = {
        {"the exact spelling beside its case twins",
         {"GAME0001/", "game0001/", "GAME0001/f", "game0001/f", "README", "readme"},
         {
             {"open", "game0001\\f", "game0001/f"},
             {"open", "GAME0001\\F", "GAME0001/f"},
             {"open", "Game0001\\f", "GAME0001/f"}, // neither: the first in byte order
             {"cd", "game0001", "0"},
             {"open", "F", "game0001/f"},
             {"cd", "..", "0"},
             {"delete", "readme", "0"},
             {"ls", ".", "GAME0001 README game0001"},
             {"rmdir", "game0001", "-1"}, // not empty
             {"delete", "GAME0001", "-1"},
         }},
        {"a file made after the listing, in another case and then in this one",
         {"SUB/", "SUB/a"},
         {
             {"open", "SUB\\b.dat", "-"},
             {"put", "SUB/B.DAT", ""},
             {"open", "SUB\\b.dat", "SUB/B.DAT"},
             {"put", "SUB/b.dat", ""},
             {"open", "SUB\\b.dat", "SUB/b.dat"},
             {"exists", "sub", "1"},
         }},
        {"renamed and removed by another program after the listing",
         {"SUB/", "SUB/TEAMS.DAT", "SUB/LEAGUE.DAT"},
         {
             {"open", "SUB\\teams.dat", "SUB/TEAMS.DAT"},
             {"mv", "SUB/TEAMS.DAT SUB/Teams.dat", ""},
             {"open", "SUB\\teams.dat", "SUB/TEAMS.DAT"}, // the contents moved with it
             {"open", "sub\\TEAMS.dat", "SUB/TEAMS.DAT"},
             {"rm", "SUB/LEAGUE.DAT", ""},
             {"open", "SUB\\league.dat", "-"},
         }},
        {"a listing of a settled directory answers the spellings it lacks, until the "
         "directory changes",
         {"SUB/", "SUB/README", "SUB/Teams.dat"},
         {
             {"settle", "", ""},
             {"open", "SUB\\readme", "SUB/README"},
             {"open", "SUB\\readme", "SUB/README"},
             {"open", "SUB\\gone.dat", "-"},
             {"open", "sub\\TEAMS.DAT", "SUB/Teams.dat"},
             {"exists", "sub", "1"},
             {"put", "SUB/readme", ""},
             {"open", "SUB\\readme", "SUB/readme"},
             {"put", "SUB/gone.dat", ""},
             {"open", "SUB\\GONE.DAT", "SUB/gone.dat"},
             {"rm", "SUB/README", ""},
             {"open", "SUB\\README", "SUB/readme"},
             {"settle", "", ""},
             {"mv", "SUB/Teams.dat SUB/TEAMS.DAT", ""},
             {"open", "SUB\\TEAMS.DAT", "SUB/Teams.dat"},
             {"open", "SUB\\teams.dat", "SUB/Teams.dat"},
         }},
        {"what the layer creates and deletes is seen at once",
         {"DATA/", "DATA/X.DAT"},
         {
             {"open", "data\\x.dat", "DATA/X.DAT"},
             {"cd", "DATA", "0"},
             {"delete", "x.dat", "0"},
             {"exists", "X.DAT", "0"},
             {"create", "x.Dat", "0"},
             {"open", "X.DAT", "made"},
             {"cd", "..", "0"},
             {"ls", "DATA", "x.Dat"},
             {"open", "DATA\\X.DAT", "made"},
             {"create", "data\\new.log", "0"},
             {"open", "DATA\\NEW.LOG", "made"},
             {"ls", "DATA", "new.log x.Dat"},
         }},
        {"a backslash in a name on disk is part of the name",
         {"game\\1/", "game\\1/f", "game.x\\y"},
         {
             {"exists", "game\\1", "1"},
             {"exists", "GAME\\1", "1"},
             {"open", "game\\1\\f", "-"}, // as a path it is two components
             {"cd", "game\\1", "0"},
             {"delete", "F", "0"},
             {"cd", "..", "0"},
             {"rmdir", "Game\\1", "0"},
             {"delete", "GAME.X\\Y", "0"},
             {"ls", ".", ""},
         }},
        {"what is never an entry",
         {"a/", "a/b"},
         {
             {"exists", "a/b", "0"},
             {"exists", "", "0"},
             {"exists", ".", "0"},
             {"exists", "..", "0"},
             {"cd", "a/", "-1"},
             {"open", "a\\..\\a\\b", "-"},
             {"open", "A\\B", "a/b"},
         }},
    };
    std::string left_out;
    for (const LOOKUP_CASE &c : cases) {
        SCRATCH here;
        // What the case makes, in its tree and by its steps, must fit the file system.
        std::vector<std::string> made = c.tree;
        for (const STEP &step : c.steps)
            if (std::string(step.op) == "put" || std::string(step.op) == "mkdir")
                made.push_back(step.arg);
        std::string why = UNFIT_NAMES(here.path, made);
        if (!why.empty()) {
            left_out += std::string(left_out.empty() ? "" : "; ") + c.what + ": " + why;
            continue;
        }
        for (const std::string &e : c.tree) {
            if (e.back() == '/')
                MAKE_DIRS(here / e);
            else
                WRITE_FILE(here / e, e);
        }
        ASSERT_TRUE(GO_INTO(here.path));
        for (const STEP &step : c.steps)
            EXPECT_EQ(DO(step), step.expect) << c.what << ": " << step.op << " " << step.arg;
        while (DOS_CHDIR("..") == 0) {
        }
        ASSERT_TRUE(GO_INTO(dir.path));
    }
    if (!left_out.empty())
        GTEST_SKIP() << "left out: " << left_out;
}

// The directories that names lead through are kept open only as far as the descriptor limit
// allows; the program's own files always find one.
TEST_F(Lookups, MoreDirectoriesThanDescriptors) {
    const int DIRS = 300;
    for (int i = 0; i < DIRS; i++) {
        char name[32];
        snprintf(name, sizeof name, "d%03d/f.dat", i);
        MAKE_DIRS(dir / std::string(name, 4));
        WRITE_FILE(dir / name, name);
    }
    // In a child: a hard limit cannot be raised again, and the layer raises a soft one.
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit low = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0)
            _exit(10);
        FORGET_LOOKUPS();
        int opened = 0;
        for (int round = 0; round < 2; round++)
            for (int i = 0; i < DIRS; i++) {
                char name[32];
                snprintf(name, sizeof name, "D%03d\\F.DAT", i);
                int h = DOS_OPEN(name, DOS_READ_WRITE);
                opened += h >= 0;
                DOS_CLOSE(h);
            }
        if (opened != 2 * DIRS)
            _exit(1);
        // Every descriptor taken by someone else: the kept directories are given up for a file.
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        int h = DOS_OPEN("D299\\F.DAT", DOS_READ_ONLY);
        if (h < 0)
            _exit(2);
        DOS_CLOSE(h);
        // And with truly none left, the reason is told.
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        if (DOS_OPEN("D001\\F.DAT", DOS_READ_ONLY) != -1 ||
            DOS_EXTENDED_ERROR() != DOS_E_TOO_MANY_OPEN)
            _exit(3);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: a present file did not open under the limit; 2: the kept directories were not "
           "given up for a file; 3: running out was not told";
}

// A soft descriptor limit below the hard one is raised at the start, before anything is
// opened: the programs' own files and the first program file all open, whether or not a name
// leads through a directory.
TEST(Descriptors, ASoftLimitIsRaisedBeforeAnyOpen) {
    POSIX_ONLY("descriptor limits are the POSIX layer's");
    const std::string README = "readme\n", TEAMS = "teams";
    const struct {
        const char *what;
        long soft;
        std::vector<std::string> args, names;
        std::string out; // a line the run prints
        std::string err; // its totals, and nothing else
    } cases[] = {
        {"a check at 5", 5, {}, {"README.TXT"}, "Checking:   README.TXT .OK\r\n", TOTALS(1, 0, 0)},
        {"a check at 6", 6, {}, {"README.TXT"}, "Checking:   README.TXT .OK\r\n", TOTALS(1, 0, 0)},
        {"a check through a directory at 5",
         5,
         {},
         {"DATA\\TEAMS.DAT", "README.TXT"},
         "Checking:   README.TXT .OK\r\n",
         TOTALS(2, 0, 0)},
        {"a verification at 5",
         5,
         {"--verify"},
         {"README.TXT"},
         "README.TXT",
         "filevet: README.TXT: date would be restored\n" + VERIFIED(1, 0, 0)},
        {"a build at 5",
         5,
         {"-57"},
         {"README.TXT"},
         "File:   README.TXT  CRC:",
         "filevet: FILEVET.DAT: the database replaced is kept as FILEVET.BAK\n" +
             BUILD_TOTALS(1, 0)},
        {"a build at 4",
         4,
         {"-57"},
         {"README.TXT"},
         "File:   README.TXT  CRC:",
         "filevet: FILEVET.DAT: the database replaced is kept as FILEVET.BAK\n" +
             BUILD_TOTALS(1, 0)},
    };
    for (const auto &c : cases) {
        SCRATCH dir;
        WRITE_FILE(dir / "README.TXT", README);
        MAKE_DIRS(dir / "DATA");
        WRITE_FILE(dir / "DATA/TEAMS.DAT", TEAMS);
        std::string db;
        for (const std::string &name : c.names)
            db += RECORD(name, REFERENCE_FILE_CRC(name == "README.TXT" ? README : TEAMS));
        WRITE_FILE(dir / "FILEVET.DAT", db);
        WRITE_FILE(dir / "FILEVET.LST", LIST(c.names));
        CONDITIONS low;
        low.open_files = c.soft;
        low.open_files_hard = 4096;
        RESULT r = RUN_UNDER(low, FILEVET, c.args, dir.path, {"TZ=UTC0"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
        // A build keeps the database it replaces, and says so.
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

using Listings = IN_SCRATCH;

// Names of the given mark that no other name here has been given: a listing tells them apart
// from the names it lists only by an open.
std::vector<std::string> NAMES_OF_MARK(uint16_t mark, size_t count) {
    std::vector<std::string> out;
    for (unsigned n = 0; out.size() < count; n++) {
        std::string name = "y" + std::to_string(n);
        if (LISTING_MARK(name.data(), name.size()) == mark)
            out.push_back(name);
    }
    return out;
}

// A name that the listing of its directory never held, with the mark of one that it holds as a
// regular file, is opened (if at all) only as far as the open that checks what it found: then
// looked at and opened as in a directory never listed, with the same outcome and message,
// whatever was made there after the listing.
TEST_F(Listings, ANameWithTheMarkOfAListedFileOpensWhatALookWould) {
    const char *kinds[] = {"fifo", "dir", "tozero", "link", "file", "ro", "tofifo", "absent"};
    const size_t KINDS = sizeof kinds / sizeof kinds[0];
    std::vector<std::string> names = NAMES_OF_MARK(LISTING_MARK("real", 4), KINDS);
    auto make = [&](const std::string &at) {
        for (size_t k = 0; k < KINDS; k++) {
            std::string kind = kinds[k], path = at + "/" + names[k];
            int made = 0;
            if (kind == "fifo")
                made = mkfifo(path.c_str(), 0666);
            else if (kind == "dir")
                made = mkdir(path.c_str(), 0755);
            else if (kind == "tozero")
                made = symlink("/dev/zero", path.c_str());
            else if (kind == "link")
                made = symlink("real", path.c_str());
            else if (kind == "tofifo")
                made = symlink(names[0].c_str(), path.c_str());
            else if (kind != "absent")
                WRITE_FILE(path, kind);
            if (kind == "ro")
                made = chmod(path.c_str(), 0444);
            ASSERT_EQ(made, 0) << path;
        }
    };
    // What each open gives: the contents, or the failure's code and message.
    auto outcome = [&](const std::string &at, size_t k, int mode) {
        std::string name = at + "\\" + names[k];
        int h = DOS_OPEN(name.c_str(), mode);
        if (h < 0)
            return "refused " + std::to_string(DOS_EXTENDED_ERROR()) + " " + DOS_ERROR_TEXT();
        char buf[16];
        long n = DOS_READ(h, buf, sizeof buf);
        DOS_CLOSE(h);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    };
    // In a directory of this user only (where a listed name is opened at once), and in one
    // that others may write.
    const struct {
        const char *what;
        mode_t mode;
    } directories[] = {{"private", 0700}, {"shared", 01777}};
    const int MODES[] = {DOS_READ_ONLY, DOS_READ_WRITE};
    for (const auto &kind : directories) {
        std::string plain = std::string("plain-") + kind.what, listed = kind.what;
        for (const std::string &d : {plain, listed}) {
            MAKE_DIRS(d);
            WRITE_FILE(d + "/real", "real");
            ASSERT_EQ(chmod(d.c_str(), kind.mode), 0);
        }
        make(plain);
        // Each open of the directory never listed on its own.
        std::vector<std::string> looked;
        for (size_t k = 0; k < KINDS; k++)
            for (int mode : MODES) {
                ASSERT_TRUE(GO_INTO("."));
                looked.push_back(outcome(plain, k, mode));
            }
        ASSERT_TRUE(GO_INTO("."));
        // Enough names opened in it to have it listed, then the names of its mark made.
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(DOS_CONTENTS((listed + "\\real").c_str()), "real") << kind.what;
        EXPECT_GT(LISTINGS_HELD(), 0u) << kind.what << ": listed";
        make(listed);
        // The absent name last: its look, failing, has the directory listed anew.
        for (size_t k = 0, at = 0; k < KINDS; k++)
            for (int mode : MODES)
                EXPECT_EQ(outcome(listed, k, mode), looked[at++])
                    << kind.what << ": " << kinds[k] << ", mode " << mode;
        // Read-only, the first of the two modes: the link followed, the file made since.
        const size_t LINK = 3, FILE = 4;
        EXPECT_EQ(looked[2 * LINK], "real");
        EXPECT_EQ(looked[2 * FILE], "file");
    }
}

// The listings made only to spare looks hold no more than their bound however many
// directories are opened in: past it, the one used longest ago is dropped for the next, and
// its directory is not listed again (a directory that alone would take half of the bound is
// never listed); they give all they hold back when the look-ups are forgotten, and what is
// opened is the same either way.
TEST_F(Listings, WhatTheyHoldStaysWithinTheirBound) {
    // Directory d of FILES + d files: which are listed shows in what they hold.
    const int DIRS = 6, FILES = 30;
    auto name = [](int d, int f) { return "d" + std::to_string(d) + "\\f" + std::to_string(f); };
    auto contents = [](int d, int f) { return std::to_string(d) + "." + std::to_string(f); };
    for (int d = 0; d < DIRS; d++) {
        MAKE_DIRS(dir / ("d" + std::to_string(d)));
        for (int f = 0; f < FILES + d; f++)
            WRITE_FILE(dir / ("d" + std::to_string(d) + "/f" + std::to_string(f)), contents(d, f));
    }
    auto open_all = [&](int d, size_t bound) {
        for (int f = 0; f < FILES + d; f++) {
            ASSERT_EQ(DOS_CONTENTS(name(d, f).c_str()), contents(d, f));
            ASSERT_LE(LISTINGS_HELD(), bound) << name(d, f);
        }
    };
    ASSERT_EQ(LISTINGS_HELD(), 0u);
    size_t was = LISTINGS_AT_MOST(~size_t{0});
    open_all(0, ~size_t{0});
    size_t one = LISTINGS_HELD(); // d0's
    ASSERT_GT(one, 0u) << "listed";
    auto cost = [&](int d) { return one + 2 * static_cast<size_t>(d); };
    FORGET_LOOKUPS();
    EXPECT_EQ(LISTINGS_HELD(), 0u) << "all given back";
    // Room for two and a half: each directory in turn listed, the one before it kept.
    const size_t ROOM = one * 5 / 2;
    LISTINGS_AT_MOST(ROOM);
    open_all(0, ROOM);
    EXPECT_EQ(LISTINGS_HELD(), cost(0));
    for (int d = 1; d < DIRS; d++) {
        open_all(d, ROOM);
        EXPECT_EQ(LISTINGS_HELD(), cost(d) + cost(d - 1)) << "d" << d;
    }
    // The first, dropped for room, not listed again.
    open_all(0, ROOM);
    EXPECT_EQ(LISTINGS_HELD(), cost(DIRS - 1) + cost(DIRS - 2));
    FORGET_LOOKUPS();
    // Names of every directory in turn: listed at their eighth, each dropped for the next
    // past the room, and those dropped looked at from then on.
    for (int f = 0; f < FILES; f++)
        for (int d = 0; d < DIRS; d++) {
            ASSERT_EQ(DOS_CONTENTS(name(d, f).c_str()), contents(d, f));
            ASSERT_LE(LISTINGS_HELD(), ROOM) << name(d, f);
        }
    EXPECT_EQ(LISTINGS_HELD(), cost(DIRS - 1) + cost(DIRS - 2));
    FORGET_LOOKUPS();
    // A directory that would take half the room or more.
    LISTINGS_AT_MOST(2 * one - 1);
    open_all(0, 2 * one - 1);
    EXPECT_EQ(LISTINGS_HELD(), 0u);
    LISTINGS_AT_MOST(was);
    FORGET_LOOKUPS();
}

} // namespace
