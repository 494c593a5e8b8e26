// FILEVET end to end: the built program in a scratch installation, its console output,
// FILEVET.DAT, FILEVET.LOG and the files' dates compared after the run.
#include "dos.h"
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>
#include <utility>

namespace {

const std::string BANNER = "KVA:Diamondia '94 file check utility.\r\n\r\n";
const std::string TITLE = "KVA:Diamondia '94 FILEVET log file\n\r";
const std::string VALID_LINE = "All KVA:Diamondia '94 program files are valid.\n\r";
const std::string ALL_CLEAR = "\r\nAll KVA:Diamondia '94 program files are valid.\r\n";
const std::string ADVICE = "One or more of the files for Kestrava: Diamondia are\r\n"
                           "either corrupted or missing.  You should completely delete the\r\n"
                           "Diamondia installation on this drive using the included REMOVALL\r\n"
                           "utility, then reinstall Diamondia from the original disks or\r\n"
                           "CD-ROM.\r\n\r\n"
                           "If you continue to experience problems with Diamondia, consult the\r\n"
                           "troubleshooting section on page 106 of the Diamondia manual.\r\n";
const std::string RECORDED = "\r\nThe responsible files have had their names recorded\r\n"
                             "in the FILEVET.LOG file for future reference.";

// A small installation: lower-case names on disk, recorded in upper case from DOS, all of it
// dated STAMP.
const std::string BIG = PATTERN_BYTES(70000, 1), MID = PATTERN_BYTES(40000, 2), SMALL = "readme\n";
const std::vector<ITEM> INSTALLED = {
    {"kva.exe", BIG, STAMP}, {"data/teams.dat", MID, STAMP}, {"readme.txt", SMALL, STAMP}};
const std::string GOOD_DATABASE = RECORD("KVA.EXE", BITWISE_FILE_CRC(BIG)) +
                                  RECORD("DATA\\TEAMS.DAT", BITWISE_FILE_CRC(MID)) +
                                  RECORD("README.TXT", BITWISE_FILE_CRC(SMALL));

// The installation and more: a file named again replaces the installed one.
std::vector<ITEM> INSTALLED_WITH(const std::vector<ITEM> &more) {
    std::vector<ITEM> all = INSTALLED;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// A line of the build for a file holding bytes.
std::string CRC_LINE(const char *name, const std::string &bytes) {
    char buf[80];
    snprintf(buf, sizeof buf, "File: %12s  CRC: %d\r\n", name,
             static_cast<int16_t>(BITWISE_FILE_CRC(bytes)));
    return buf;
}

const std::string UNCHECKED = "<unchecked>";
struct CASE {
    const char *what;
    std::vector<ITEM> tree;
    std::vector<std::string> args, env; // a DOS_FAULTS setting runs the test build
    std::string out;
    int status;
    std::string log;                                        // FILEVET.LOG after, or ABSENT
    std::string dat = UNCHECKED;                            // FILEVET.DAT after, or ABSENT
    std::vector<std::pair<std::string, time_t>> dates = {}; // modification times after
    long open_files = -1; // the descriptor limit of the run, -1 unchanged
};

// The file FILEVET uses for name: the tree's when one matches ignoring case, else a new one
// spelled as FILEVET names it.
std::string SPELLING(const std::vector<ITEM> &tree, const std::string &name) {
    for (const ITEM &item : tree) {
        std::string n = item.name.substr(0, item.name.find("->"));
        if (!n.empty() && (n.back() == '/' || n.back() == '!'))
            n.pop_back();
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return n;
    }
    return name;
}

void EXPECT_FILE(const std::string &path, const std::string &bytes, const char *what) {
    if (bytes == ABSENT) {
        EXPECT_FALSE(EXISTS(path)) << what << ": " << path;
    } else {
        EXPECT_EQ(READ_FILE(path), bytes) << what << ": " << path;
    }
}

// Each case in a fresh scratch directory, the programs' time zone UTC. A case whose tree the
// file system cannot hold is left out, and the test then skipped for it after the others.
void RUN_CASES(const std::vector<CASE> &cases) {
    std::string left_out;
    for (const CASE &c : cases) {
        SCRATCH dir;
        if (!BUILD_IF_FIT(dir.path, c.tree, c.what, &left_out))
            continue;
        std::vector<std::string> env = {"TZ=UTC0"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        bool faults = std::any_of(c.env.begin(), c.env.end(), [](const std::string &e) {
            return e.rfind("DOS_FAULTS=", 0) == 0;
        });
        if (WINDOWS_PROGRAMS() != nullptr && c.open_files >= 0) {
            left_out += std::string(left_out.empty() ? "" : "; ") + c.what +
                        ": descriptor limits are the POSIX layer's";
            continue;
        }
        CONDITIONS when;
        when.open_files = c.open_files;
        RESULT r = RUN_UNDER(when, faults ? FILEVET_SEAM : FILEVET, c.args, dir.path, env);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_FILE(dir / SPELLING(c.tree, "filevet.log"), c.log, c.what);
        if (c.dat != UNCHECKED) {
            EXPECT_FILE(dir / SPELLING(c.tree, "filevet.dat"), c.dat, c.what);
        }
        for (const auto &[name, when] : c.dates)
            EXPECT_EQ(MTIME(dir / name), when) << c.what << ": " << name;
    }
    if (!left_out.empty())
        GTEST_SKIP() << "left out: " << left_out;
}

TEST(Filevet, BuildAndCheck) {
    std::string damaged = BIG;
    damaged[69999] ^= 1;
    RUN_CASES({
        {"a build from the list",
         INSTALLED_WITH(
             {{"FILEVET.LST",
               LIST({"KVA.EXE", "MISSING.DAT", "DATA\\TEAMS.DAT", "README.TXT"}, '\x55') +
                   "tail"}}),
         {"-57"},
         {},
         BANNER + "Getting files\r\n" + CRC_LINE("KVA.EXE", BIG) + "File:  MISSING.DAT  " +
             CRC_LINE("DATA\\TEAMS.DAT", MID) + CRC_LINE("README.TXT", SMALL),
         0,
         ABSENT,
         GOOD_DATABASE},
        {"a clean check restores the dates and ends in the all-clear",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE},
                         {"kva.exe", BIG, STAMP + 1000}}), // touched since the database was made
         {},
         {},
         BANNER + "Checking:      KVA.EXE ...OK\r\n" + "Checking: DATA\\TEAMS.DAT ..OK\r\n" +
             "Checking:   README.TXT .OK\r\n" + ALL_CLEAR,
         0,
         TITLE + VALID_LINE,
         GOOD_DATABASE,
         {{"kva.exe", STAMP}, {"data/teams.dat", STAMP}}},
        {"problems are counted, logged and advised; a corrupted file keeps its own date",
         INSTALLED_WITH(
             {{"FILEVET.DAT", GOOD_DATABASE + RECORD("GONE.DAT", 0) + RECORD("EMPTY.DAT", 1)},
              {"kva.exe", damaged, STAMP + 1000},
              {"readme.txt!", SMALL, STAMP}, // must be writable for its date: "not found"
              {"empty.dat", "", STAMP}}),
         {},
         {},
         BANNER + "Checking:      KVA.EXE ...CORRUPTED!!!\r\n" +
             "Checking: DATA\\TEAMS.DAT ..OK\r\n" + "Checking:   README.TXT NOT FOUND!!!\r\n" +
             "Checking:     GONE.DAT NOT FOUND!!!\r\n" + "Checking:    EMPTY.DAT CORRUPTED!!!\r\n" +
             ADVICE + "\r\n  2 files are corrupted.\r\n" + "  2 files were not found.\r\n" +
             RECORDED,
         1,
         TITLE + "KVA.EXE is corrupted.\n\r" + "README.TXT was not found.\n\r" +
             "GONE.DAT was not found.\n\r" + "EMPTY.DAT is corrupted.\n\r",
         UNCHECKED,
         {{"kva.exe", STAMP + 1000}}},
        {"only corrupted files: their count alone",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("README.TXT", 1)}}),
         {},
         {},
         BANNER + "Checking:   README.TXT .CORRUPTED!!!\r\n" + ADVICE +
             "\r\n  1 files are corrupted.\r\n" + RECORDED,
         1,
         TITLE + "README.TXT is corrupted.\n\r"},
        {"only missing files: their count alone",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("NONE", 0)}}),
         {},
         {},
         BANNER + "Checking:         NONE NOT FOUND!!!\r\n" + ADVICE +
             "  1 files were not found.\r\n" + RECORDED,
         1,
         TITLE + "NONE was not found.\n\r"},
    });
}

const std::string HELP =
    "Usage: filevet [-57 | --verify]\r\n"
    "Check the program files named in FILEVET.DAT against their checksums, put\r\n"
    "back the recorded date of every good file and write the problems to\r\n"
    "FILEVET.LOG, all in the current directory.\r\n"
    "\r\n"
    "  -57        build FILEVET.DAT from the names in FILEVET.LST instead\r\n"
    "  --verify   check without changing anything: no dates set, no log written\r\n"
    "  --help     display this help and exit\r\n"
    "  --version  output version information and exit\r\n"
    "\r\n"
    "Only the first argument counts.\r\n"
    "Exit status: 0 every file valid or the database built; 1 files corrupted or\r\n"
    "missing; 2 the pass could not run or not finish.\r\n";
const std::string VERSION = "filevet (kvautils) " KVA_VERSION "\r\n";

// Only an exact first argument counts: "-57" builds, "--verify" checks without a log, "--help"
// and "--version" show and do nothing else; anything else is a check. Here without a
// database, so that a check makes an empty log.
TEST(Filevet, OnlyAnExactFirstArgumentCounts) {
    enum KIND { CHECK, BUILD, VERIFY, HELP_SHOWN, VERSION_SHOWN };
    const struct {
        const char *what;
        std::vector<std::string> args;
        KIND kind;
    } calls[] = {{"-57", {"-57"}, BUILD},
                 {"-57 and more", {"-57", "x"}, BUILD},
                 {"-57 second", {"x", "-57"}, CHECK},
                 {"-570", {"-570"}, CHECK},
                 {"x-57", {"x-57"}, CHECK},
                 {"/57", {"/57"}, CHECK},
                 {"an empty argument", {""}, CHECK},
                 {"no argument", {}, CHECK},
                 {"--verify", {"--verify"}, VERIFY},
                 {"--verify and more", {"--verify", "-57"}, VERIFY},
                 {"--verify second", {"x", "--verify"}, CHECK},
                 {"--verify=yes", {"--verify=yes"}, CHECK},
                 {"--help", {"--help"}, HELP_SHOWN},
                 {"--help and more", {"--help", "-57"}, HELP_SHOWN},
                 {"--help second", {"-57", "--help"}, BUILD},
                 {"--HELP", {"--HELP"}, CHECK},
                 {"-h", {"-h"}, CHECK},
                 {"--version", {"--version"}, VERSION_SHOWN},
                 {"--version second", {"--verify", "--version"}, VERIFY}};
    const std::string no_database = BANNER + "Could not open FILEVET.DAT\r\n";
    const std::string built = RECORD("README.TXT", BITWISE_FILE_CRC(SMALL));
    std::vector<CASE> cases;
    for (const auto &c : calls) {
        CASE e{c.what,      INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"}, '\x55')}}),
               c.args,      {},
               no_database, 2,
               ABSENT,      ABSENT};
        if (c.kind == CHECK)
            e.log = "";
        if (c.kind == BUILD) {
            e.out = BANNER + "Getting files\r\n" + CRC_LINE("README.TXT", SMALL);
            e.status = 0;
            e.dat = built;
        }
        if (c.kind == HELP_SHOWN || c.kind == VERSION_SHOWN) {
            e.out = c.kind == HELP_SHOWN ? HELP : VERSION;
            e.status = 0;
        }
        cases.push_back(e);
    }
    RUN_CASES(cases);
}

// --verify: the check as it reads, nothing below the directory changed (no date set, no log
// made or emptied), the files opened read-only; the advice leaves out the log.
TEST(Filevet, VerifyChangesNothing) {
    std::string damaged = BIG;
    damaged[0] ^= 1;
    const std::string old_log = TITLE + "OLD.DAT was not found.\n\r";
    const struct {
        const char *what;
        std::vector<ITEM> tree;
        std::string out;
        int status;
    } cases[] = {
        {"a clean installation, dated otherwise",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}),
         BANNER + "Checking:      KVA.EXE ...OK\r\n" + "Checking: DATA\\TEAMS.DAT ..OK\r\n" +
             "Checking:   README.TXT .OK\r\n" + ALL_CLEAR,
         0},
        {"problems, a read-only file checked, a log of before",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE + RECORD("GONE.DAT", 0)},
                         {"kva.exe", damaged, STAMP + 1000},
                         {"readme.txt!", SMALL, STAMP + 1000},
                         {"FILEVET.LOG", old_log}}),
         BANNER + "Checking:      KVA.EXE ...CORRUPTED!!!\r\n" +
             "Checking: DATA\\TEAMS.DAT ..OK\r\n" + "Checking:   README.TXT .OK\r\n" +
             "Checking:     GONE.DAT NOT FOUND!!!\r\n" + ADVICE +
             "\r\n  1 files are corrupted.\r\n" + "  1 files were not found.\r\n",
         1},
        {"a read-only log is no hindrance",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("README.TXT", BITWISE_FILE_CRC(SMALL))},
                         {"FILEVET.LOG!", old_log}}),
         BANNER + "Checking:   README.TXT .OK\r\n" + ALL_CLEAR, 0},
        {"no database", INSTALLED, BANNER + "Could not open FILEVET.DAT\r\n", 2},
    };
    for (const auto &c : cases) {
        SCRATCH dir;
        BUILD(dir.path, c.tree);
        std::string before = SNAPSHOT(dir.path);
        RESULT r = RUN(FILEVET, {"--verify"}, dir.path, "", {"TZ=UTC0"});
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(SNAPSHOT(dir.path), before) << c.what;
    }
}

TEST(Filevet, PassesThatCannotRunSayNoVerdict) {
    const std::string no_list = BANNER + "Getting files\r\nCould not open FILEVET.LST\r\n";
    RUN_CASES({
        {"a build without a list leaves the database that is there as it was",
         INSTALLED_WITH({{"filevet.dat", "precious"}}),
         {"-57"},
         {},
         no_list,
         2,
         ABSENT,
         "precious"},
        {"a build without a list makes no database",
         INSTALLED,
         {"-57"},
         {},
         no_list,
         2,
         ABSENT,
         ABSENT},
        {"a read-only database cannot be rebuilt",
         INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"}, '\x55')}, {"FILEVET.DAT!", "old"}}),
         {"-57"},
         {},
         BANNER + "Getting files\r\nCould not create FILEVET.DAT\r\n",
         2,
         ABSENT,
         "old"},
        {"no database: an empty log and no all-clear",
         INSTALLED_WITH({{"FILEVET.LOG", TITLE + VALID_LINE}}),
         {},
         {},
         BANNER + "Could not open FILEVET.DAT\r\n",
         2,
         ""},
        {"a log that cannot be made: no all-clear either",
         INSTALLED_WITH({{"FILEVET.DAT", ""}, {"FILEVET.LOG!", TITLE + VALID_LINE}}),
         {},
         {},
         BANNER + "Could not create FILEVET.LOG\r\n",
         2,
         TITLE + VALID_LINE},
    });
}

// Database shapes: whole records only, names filling their field, repeats.
TEST(Filevet, DatabaseShapes) {
    const std::string readme = RECORD("README.TXT", BITWISE_FILE_CRC(SMALL));
    const std::string ok = "Checking:   README.TXT .OK\r\n";
    auto clean = [](const char *what, const std::string &database, const std::string &lines) {
        return CASE{what,
                    INSTALLED_WITH({{"FILEVET.DAT", database}}),
                    {},
                    {},
                    BANNER + lines + ALL_CLEAR,
                    0,
                    TITLE + VALID_LINE};
    };
    // A name of 26 bytes has no room for its end: it is taken as those 26 bytes, no more.
    const std::string name26 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string rec26 =
        name26 + WORD(BITWISE_FILE_CRC("z")) + WORD(STAMP_TIME) + WORD(STAMP_DATE);
    RUN_CASES({
        clean("empty", "", ""),
        clean("31 bytes", readme.substr(0, 31), ""),
        clean("a record and a byte", readme + "x", ok),
        clean("a record twice", readme + readme, ok + ok),
        clean("a name spelled as on the disk", RECORD("readme.txt", BITWISE_FILE_CRC(SMALL)),
              "Checking:   readme.txt .OK\r\n"),
        {"names of 26 bytes",
         INSTALLED_WITH({{name26, "z", STAMP},
                         {"FILEVET.DAT", rec26 + rec26.substr(0, 26) + std::string(6, '\x7f')}}),
         {},
         {},
         BANNER + "Checking: " + name26 + " .OK\r\n" + "Checking: " + name26 +
             " .CORRUPTED!!!\r\n" + ADVICE + "\r\n  1 files are corrupted.\r\n" + RECORDED,
         1,
         TITLE + name26 + " is corrupted.\n\r"},
    });
}

TEST(Filevet, FaultsWhileFilesAreReadOrWritten) {
    // Longer than one read of a scan, so that it is cut after the first.
    const std::string large = PATTERN_BYTES(SCAN_BUFFER + (2 << 20), 9);
    const std::vector<std::string> unreadable = {"DOS_FAULTS=read:kva.exe:40000"};
    const std::string readme = RECORD("README.TXT", BITWISE_FILE_CRC(SMALL));
    // What a build that may write 40 bytes leaves: a record and the start of the next.
    const std::string cut_short = readme + NAME_FIELD("KVA.EXE").substr(0, 8);
    RUN_CASES({
        {"a read error after the first piece: never valid, its date kept",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}),
         {},
         unreadable,
         BANNER + "Checking:      KVA.EXE .CORRUPTED!!!\r\n" +
             "Checking: DATA\\TEAMS.DAT ..OK\r\n" + "Checking:   README.TXT .OK\r\n" + ADVICE +
             "\r\n  1 files are corrupted.\r\n" + RECORDED,
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         GOOD_DATABASE,
         {{"kva.exe", STAMP + 1000}}},
        {"a read error after the first piece: no record in a build",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE},
                         {"FILEVET.LST", LIST({"KVA.EXE", "README.TXT"}, '\x55')}}),
         {"-57"},
         unreadable,
         BANNER + "Getting files\r\nFile:      KVA.EXE  Error reading file\r\n" +
             CRC_LINE("README.TXT", SMALL),
         0,
         ABSENT,
         readme},
        {"a file cut short while it is read is corrupted",
         INSTALLED_WITH({{"large.dat", large, STAMP},
                         {"FILEVET.DAT", RECORD("LARGE.DAT", BITWISE_FILE_CRC(large)) + readme}}),
         {},
         {"DOS_FAULTS=shrink:large.dat:100000"},
         BANNER + "Checking:    LARGE.DAT " + std::string(SCAN_BUFFER / 32768, '.') +
             "CORRUPTED!!!\r\n" + "Checking:   README.TXT .OK\r\n" + ADVICE +
             "\r\n  1 files are corrupted.\r\n" + RECORDED,
         1,
         TITLE + "LARGE.DAT is corrupted.\n\r"},
        {"a short database write stops the build",
         INSTALLED_WITH(
             {{"FILEVET.LST", LIST({"README.TXT", "KVA.EXE", "DATA\\TEAMS.DAT"}, '\x55')}}),
         {"-57"},
         {"DOS_FAULTS=write:filevet.dat:40"},
         BANNER + "Getting files\r\n" + CRC_LINE("README.TXT", SMALL) + CRC_LINE("KVA.EXE", BIG) +
             "Error writing to FILEVET.DAT\r\n",
         2,
         ABSENT,
         cut_short},
        {"what the stopped build wrote checks as usual",
         INSTALLED_WITH({{"filevet.dat", cut_short}}),
         {},
         {},
         BANNER + "Checking:   README.TXT .OK\r\n" + ALL_CLEAR,
         0,
         TITLE + VALID_LINE},
    });
}

// A read error on the list or the database is no end of it: the pass says so, stops, and
// gives no verdict; what came before stays. /proc/self/mem fails its first read for real.
TEST(Filevet, TheListOrTheDatabaseCannotBeRead) {
    const std::string readme = RECORD("README.TXT", BITWISE_FILE_CRC(SMALL));
    const std::string ok = "Checking:   README.TXT .OK\r\n";
    std::string many, lines, listed, built;
    for (int i = 0; i < 1100; i++) {
        many += readme;
        lines += i < 1023 ? ok : "";
        built += i < 1024 ? readme : "";
        listed += i < 1024 ? CRC_LINE("README.TXT", SMALL) : "";
    }
    RUN_CASES({
        {"a database of which nothing can be read",
         INSTALLED_WITH({{"FILEVET.DAT->/proc/self/mem"}}),
         {},
         {},
         BANNER + "Error reading from FILEVET.DAT\r\n",
         2,
         TITLE},
        {"a database that fails part-way: what was checked stays checked and logged",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("GONE.DAT", 0) + many.substr(32)},
                         {"readme.txt", SMALL, STAMP + 1000}}),
         {},
         {"DOS_FAULTS=read:filevet.dat:32768"},
         BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n" + lines +
             "Error reading from FILEVET.DAT\r\n",
         2,
         TITLE + "GONE.DAT was not found.\n\r",
         UNCHECKED,
         {{"readme.txt", STAMP}}},
        {"a list of which nothing can be read leaves the database alone",
         INSTALLED_WITH({{"FILEVET.LST->/proc/self/mem"}, {"filevet.dat", "precious"}}),
         {"-57"},
         {},
         BANNER + "Getting files\r\nError reading from FILEVET.LST\r\n",
         2,
         ABSENT,
         "precious"},
        {"a list that fails part-way: the records built stay",
         INSTALLED_WITH({{"FILEVET.LST", LIST(std::vector<std::string>(1100, "README.TXT"))}}),
         {"-57"},
         {"DOS_FAULTS=read:filevet.lst:32768"},
         BANNER + "Getting files\r\n" + listed + "Error reading from FILEVET.LST\r\n",
         2,
         ABSENT,
         built},
    });
}

// The program's own descriptors never make a present file missing; when the system truly has
// none left, the pass says so and gives no verdict.
TEST(Filevet, DescriptorsRunningOut) {
    std::vector<ITEM> spread = INSTALLED;
    std::string database, lines, listed;
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        char name[16], path[16];
        snprintf(name, sizeof name, "D%03d\\F.DAT", i);
        snprintf(path, sizeof path, "d%03d/f.dat", i);
        spread.push_back({path, path, STAMP});
        database += RECORD(name, BITWISE_FILE_CRC(path));
        lines += "Checking:   " + std::string(name) + " .OK\r\n";
        listed += CRC_LINE(name, path);
        names.push_back(name);
    }
    std::vector<ITEM> checked = spread, built = spread;
    checked.push_back({"FILEVET.DAT", database});
    built.push_back({"FILEVET.LST", LIST(names)});
    RUN_CASES({
        {"a check of 300 directories under a limit of 64 descriptors",
         checked,
         {},
         {},
         BANNER + lines + ALL_CLEAR,
         0,
         TITLE + VALID_LINE,
         UNCHECKED,
         {},
         64},
        {"a build of 300 directories under a limit of 64 descriptors",
         built,
         {"-57"},
         {},
         BANNER + "Getting files\r\n" + listed,
         0,
         ABSENT,
         database,
         {},
         64},
        {"a check with no descriptor left for the files",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}}),
         {},
         {},
         BANNER + "Checking:      KVA.EXE Too many open files\r\n",
         2,
         TITLE,
         UNCHECKED,
         {},
         5},
        {"a build with no descriptor left for the files",
         INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"})}}),
         {"-57"},
         {},
         BANNER + "Getting files\r\nFile:   README.TXT  Too many open files\r\n",
         2,
         ABSENT,
         "",
         {},
         5},
    });
}

// Files read from the disk rather than from memory are asked for ahead: nothing of what the
// check says or does may change with it.
TEST(Filevet, FromTheDiskAsFromMemory) {
    SCRATCH dir;
    std::vector<ITEM> tree;
    std::string database;
    for (int i = 0; i < 200; i++) {
        char path[32], name[32];
        snprintf(path, sizeof path, "d%d/f%03d.dat", i % 4, i);
        snprintf(name, sizeof name, "D%d\\F%03d.DAT", i % 4, i);
        std::string bytes =
            PATTERN_BYTES(static_cast<size_t>(1000 + i * 997), static_cast<uint32_t>(i));
        tree.push_back({path, bytes, STAMP + 1000});
        database += RECORD(name, static_cast<uint16_t>(BITWISE_FILE_CRC(bytes) + (i == 50)));
        if (i == 100)
            database += RECORD("D1\\GONE.DAT", 0);
    }
    tree.push_back({"FILEVET.DAT", database});
    BUILD(dir.path, tree);
    RESULT warm = RUN(FILEVET, {}, dir.path, "", {"TZ=UTC0"});
    std::string log = READ_FILE(dir / "filevet.log");
    EXPECT_EQ(warm.status, 1);
    EXPECT_NE(warm.out.find("Checking:  D2\\F050.DAT ..CORRUPTED!!!\r\n"), std::string::npos);
    EXPECT_NE(warm.out.find("Checking:  D1\\GONE.DAT NOT FOUND!!!\r\n"), std::string::npos);
    for (const ENTRY &e : WALK(dir.path)) {
        if (e.kind != ENTRY::REGULAR)
            continue;
        int fd = open((dir / e.path).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        if (e.path.find(".dat") != std::string::npos) {
            struct timespec t[2] = {{STAMP + 1000, 0}, {STAMP + 1000, 0}};
            futimens(fd, t); // undated again, so that the second check has the dates to set
        }
        fsync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
    RESULT cold = RUN(FILEVET, {}, dir.path, "", {"TZ=UTC0"});
    EXPECT_EQ(cold.out, warm.out);
    EXPECT_EQ(cold.status, warm.status);
    EXPECT_EQ(READ_FILE(dir / "filevet.log"), log);
    EXPECT_EQ(MTIME(dir / "d0/f000.dat"), STAMP);
    EXPECT_EQ(MTIME(dir / "d2/f050.dat"), STAMP + 1000);
}

TEST(Filevet, CountsGoPast32767) {
    SCRATCH dir;
    std::string db;
    for (int i = 0; i < 32768; i++)
        db += RECORD("NO.DAT", 0);
    WRITE_FILE(dir / "FILEVET.DAT", db);
    RESULT r = RUN(FILEVET, {}, dir.path, "", {"TZ=UTC0"});
    EXPECT_NE(r.out.find("  32768 files were not found.\r\n"), std::string::npos);
    EXPECT_EQ(r.status, 1);
}

} // namespace

namespace {

// The sample installation and its list build and check clean.
TEST(Sample, BuildsAndChecksClean) {
    SCRATCH dir;
    ASSERT_EQ(RUN("/bin/cp", {"-R", std::string(SAMPLE_DIR) + "/install", dir.path}, "/").status,
              0);
    std::string install = dir / "install";
    EXPECT_EQ(RUN(FILEVET, {"-57"}, install).status, 0);
    RESULT r = RUN(FILEVET, {}, install);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("NOT FOUND"), std::string::npos) << r.out;
}

} // namespace
