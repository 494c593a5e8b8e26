// FILEVET end to end: the built program in a scratch installation, its console output and
// standard error, FILEVET.DAT, FILEVET.LOG and the files' dates compared after the run.
#include "dos.h"
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const std::string BANNER = "KVA:Diamondia '94 file check utility.\r\n\r\n";
const std::string GETTING = BANNER + "Getting files\r\n";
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
const std::string LOG_NOT_WRITTEN = "Error writing to FILEVET.LOG\r\n";

// Standard error's lines (host line ends added where they are compared).
std::string ERR(const std::string &entry, const std::string &reason) {
    return "filevet: " + entry + ": " + reason + "\n";
}
const std::string ABSENT_FILE = "No such file or directory";
const std::string DATE_KEPT = "read-only: date not restored";
const std::string NO_RECORD = "holds no whole record";
const std::string CUT = "cut short: the last record is not whole";

// A small installation: lower-case names on disk, recorded in upper case from DOS, all of it
// dated STAMP.
const std::string BIG = PATTERN_BYTES(70000, 1), MID = PATTERN_BYTES(40000, 2), SMALL = "readme\n";
const std::vector<ITEM> INSTALLED = {
    {"kva.exe", BIG, STAMP}, {"data/teams.dat", MID, STAMP}, {"readme.txt", SMALL, STAMP}};
const std::string GOOD_DATABASE = RECORD("KVA.EXE", BITWISE_FILE_CRC(BIG)) +
                                  RECORD("DATA\\TEAMS.DAT", BITWISE_FILE_CRC(MID)) +
                                  RECORD("README.TXT", BITWISE_FILE_CRC(SMALL));
const std::string README_RECORD = RECORD("README.TXT", BITWISE_FILE_CRC(SMALL));
const std::string README_OK = "Checking:   README.TXT .OK\r\n";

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
    std::string err; // standard error, "\n" a line end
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

// A file as expected, and spelled only as expected: no second entry in another spelling.
void EXPECT_FILE(const std::string &dir, const std::string &name, const std::string &bytes,
                 const char *what) {
    if (bytes == ABSENT) {
        EXPECT_FALSE(EXISTS(dir + "/" + name)) << what << ": " << name;
    } else {
        EXPECT_EQ(READ_FILE(dir + "/" + name), bytes) << what << ": " << name;
    }
    std::string upper = name;
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upper != name && CASE_TWINS_FIT(dir)) {
        EXPECT_FALSE(EXISTS(dir + "/" + upper)) << what << ": " << upper << " beside " << name;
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
        if (c.err != UNCHECKED) {
            EXPECT_EQ(r.err, HOST_LINES(c.err)) << c.what;
        }
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_FILE(dir.path, SPELLING(c.tree, "FILEVET.LOG"), c.log, c.what);
        if (c.dat != UNCHECKED)
            EXPECT_FILE(dir.path, SPELLING(c.tree, "FILEVET.DAT"), c.dat, c.what);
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
         INSTALLED_WITH({{"FILEVET.LST",
                          LIST({"KVA.EXE", "DATA\\TEAMS.DAT", "README.TXT"}, '\x55') + "tail"}}),
         {"-57"},
         {},
         GETTING + CRC_LINE("KVA.EXE", BIG) + CRC_LINE("DATA\\TEAMS.DAT", MID) +
             CRC_LINE("README.TXT", SMALL),
         "",
         0,
         ABSENT,
         GOOD_DATABASE},
        {"a clean check restores the dates and ends in the all-clear",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE},
                         {"kva.exe", BIG, STAMP + 1000}}), // touched since the database was made
         {},
         {},
         BANNER + "Checking:      KVA.EXE ...OK\r\n" + "Checking: DATA\\TEAMS.DAT ..OK\r\n" +
             README_OK + ALL_CLEAR,
         "",
         0,
         TITLE + VALID_LINE,
         GOOD_DATABASE,
         {{"kva.exe", STAMP}, {"data/teams.dat", STAMP}}},
        {"problems are counted, logged and advised; a corrupted file keeps its own date",
         INSTALLED_WITH(
             {{"FILEVET.DAT", GOOD_DATABASE + RECORD("GONE.DAT", 0) + RECORD("EMPTY.DAT", 1)},
              {"kva.exe", damaged, STAMP + 1000},
              {"empty.dat", "", STAMP}}),
         {},
         {},
         BANNER + "Checking:      KVA.EXE ...CORRUPTED!!!\r\n" +
             "Checking: DATA\\TEAMS.DAT ..OK\r\n" + README_OK +
             "Checking:     GONE.DAT NOT FOUND!!!\r\n" + "Checking:    EMPTY.DAT CORRUPTED!!!\r\n" +
             ADVICE + "\r\n  2 files are corrupted.\r\n" + "  1 files were not found.\r\n" +
             RECORDED,
         ERR("GONE.DAT", ABSENT_FILE),
         1,
         TITLE + "KVA.EXE is corrupted.\n\r" + "GONE.DAT was not found.\n\r" +
             "EMPTY.DAT is corrupted.\n\r",
         UNCHECKED,
         {{"kva.exe", STAMP + 1000}}},
        {"only corrupted files: their count alone",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("README.TXT", 1)}}),
         {},
         {},
         BANNER + "Checking:   README.TXT .CORRUPTED!!!\r\n" + ADVICE +
             "\r\n  1 files are corrupted.\r\n" + RECORDED,
         "",
         1,
         TITLE + "README.TXT is corrupted.\n\r"},
        {"only missing files: their count alone",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("NONE", 0)}}),
         {},
         {},
         BANNER + "Checking:         NONE NOT FOUND!!!\r\n" + ADVICE +
             "  1 files were not found.\r\n" + RECORDED,
         ERR("NONE", ABSENT_FILE),
         1,
         TITLE + "NONE was not found.\n\r"},
    });
}

// The first argument chooses: exactly "-57" builds, "--verify" checks without a log, "--help"
// (-h, -?, /?) and "--version" show and do nothing else, any other argument beginning with
// "--" is refused, and anything else is a check. Later arguments never count. Here with a
// list and a database of their own, so that each run leaves its mark.
TEST(Filevet, TheFirstArgumentChooses) {
    enum AFTER { UNCHANGED, LOGGED, BUILT };
    const struct {
        std::vector<std::string> args;
        int status;
        bool banner;
        AFTER after;
    } calls[] = {
        {{"-57"}, 0, true, BUILT},
        {{"-57", "x"}, 0, true, BUILT},
        {{"-57", "--help"}, 0, true, BUILT},
        {{"-57", "--verfy"}, 0, true, BUILT},
        {{"x", "-57"}, 0, true, LOGGED},
        {{"-570"}, 0, true, LOGGED},
        {{"x-57"}, 0, true, LOGGED},
        {{"/57"}, 0, true, LOGGED},
        {{"-H"}, 0, true, LOGGED},
        {{"/h"}, 0, true, LOGGED},
        {{""}, 0, true, LOGGED},
        {{}, 0, true, LOGGED},
        {{"x", "--verify"}, 0, true, LOGGED},
        {{"x", "--bogus"}, 0, true, LOGGED},
        {{"--verify"}, 0, true, UNCHANGED},
        {{"--verify", "-57"}, 0, true, UNCHANGED},
        {{"--verify", "--version"}, 0, true, UNCHANGED},
        {{"--help"}, 0, false, UNCHANGED},
        {{"--help", "-57"}, 0, false, UNCHANGED},
        {{"-h"}, 0, false, UNCHANGED},
        {{"-?"}, 0, false, UNCHANGED},
        {{"/?"}, 0, false, UNCHANGED},
        {{"--version"}, 0, false, UNCHANGED},
        {{"--version", "x"}, 0, false, UNCHANGED},
        {{"--verfy"}, 2, false, UNCHANGED},
        {{"--verify=yes"}, 2, false, UNCHANGED},
        {{"--HELP"}, 2, false, UNCHANGED},
        {{"--"}, 2, false, UNCHANGED},
        {{"---57"}, 2, false, UNCHANGED},
        {{"--57", "-57"}, 2, false, UNCHANGED},
    };
    // The database names another file than the list, so that a build shows.
    const std::vector<ITEM> tree =
        INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"}, '\x55')},
                        {"FILEVET.DAT", RECORD("KVA.EXE", BITWISE_FILE_CRC(BIG))}});
    for (const auto &c : calls) {
        std::string what = c.args.empty() ? "no argument" : "'" + c.args[0] + "'";
        for (size_t i = 1; i < c.args.size(); i++)
            what += " '" + c.args[i] + "'";
        SCRATCH dir;
        BUILD(dir.path, tree);
        std::string before = SNAPSHOT(dir.path), names = TREE(dir.path);
        RESULT r = RUN(FILEVET, c.args, dir.path, "", {"TZ=UTC0"});
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out.rfind(BANNER, 0) == 0, c.banner) << what << ": " << r.out;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(r.err, HOST_LINES("filevet: unrecognized option '" + c.args[0] + "'\n"))
                << what;
        } else {
            EXPECT_EQ(r.err, "") << what;
        }
        if (c.after == UNCHANGED) {
            EXPECT_EQ(SNAPSHOT(dir.path), before) << what;
        } else if (c.after == LOGGED) {
            EXPECT_EQ(TREE(dir.path), "FILEVET.DAT FILEVET.LOG FILEVET.LST data/ data/teams.dat "
                                      "kva.exe readme.txt ")
                << what;
            EXPECT_EQ(READ_FILE(dir / "FILEVET.LOG"), TITLE + VALID_LINE) << what;
        } else {
            EXPECT_EQ(TREE(dir.path), names) << what;
            EXPECT_EQ(READ_FILE(dir / "FILEVET.DAT"), README_RECORD) << what;
        }
    }
}

// What the help must say: every option and every way to ask for it, with the host's line
// ends, and nothing else is done. --version is one line, which the shell takes whole.
TEST(Filevet, HelpAndVersion) {
    for (const char *ask : {"--help", "-h", "-?", "/?"}) {
        SCRATCH dir;
        RESULT r = RUN(FILEVET, {ask}, dir.path);
        EXPECT_EQ(r.status, 0) << ask;
        EXPECT_EQ(r.err, "") << ask;
        EXPECT_EQ(r.out.rfind("Usage: filevet", 0), 0u) << ask << ": " << r.out;
        for (const char *said : {"-57", "--verify", "--help", "-h", "-?", "/?", "--version",
                                 "FILEVET.DAT", "FILEVET.LST", "FILEVET.LOG", "Exit status"})
            EXPECT_NE(r.out.find(said), std::string::npos) << ask << " tells " << said;
        std::string plain;
        for (size_t i = 0; i < r.out.size(); i++)
            if (!(r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n'))
                plain += r.out[i];
        EXPECT_EQ(HOST_LINES(plain), r.out) << ask << ": the host's line ends";
        EXPECT_EQ(plain.back(), '\n') << ask;
        for (size_t at = 0, end; (end = plain.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LE(end - at, 80u) << ask << ": " << plain.substr(at, end - at);
        EXPECT_EQ(TREE(dir.path), "") << ask;
    }
    SCRATCH dir;
    RESULT r = RUN(FILEVET, {"--version"}, dir.path);
    EXPECT_EQ(r.out, HOST_LINES("filevet (kvautils) " KVA_VERSION "\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(TREE(dir.path), "");
    POSIX_ONLY("a Windows program's line end is CR LF, of which the shell keeps the CR");
    r = RUN("/bin/sh",
            {"-c", "[ \"$(\"$0\" --version)\" = 'filevet (kvautils) " KVA_VERSION "' ]", FILEVET},
            dir.path);
    EXPECT_EQ(r.status, 0);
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
        std::string out, err;
        int status;
    } cases[] = {
        {"a clean installation, dated otherwise",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}),
         BANNER + "Checking:      KVA.EXE ...OK\r\n" + "Checking: DATA\\TEAMS.DAT ..OK\r\n" +
             README_OK + ALL_CLEAR,
         "", 0},
        {"problems, a read-only file checked, a log of before",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE + RECORD("GONE.DAT", 0)},
                         {"kva.exe", damaged, STAMP + 1000},
                         {"readme.txt!", SMALL, STAMP + 1000},
                         {"FILEVET.LOG", old_log}}),
         BANNER + "Checking:      KVA.EXE ...CORRUPTED!!!\r\n" +
             "Checking: DATA\\TEAMS.DAT ..OK\r\n" + README_OK +
             "Checking:     GONE.DAT NOT FOUND!!!\r\n" + ADVICE +
             "\r\n  1 files are corrupted.\r\n" + "  1 files were not found.\r\n",
         ERR("GONE.DAT", ABSENT_FILE), 1},
        {"a read-only log is no hindrance",
         INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}, {"FILEVET.LOG!", old_log}}),
         BANNER + README_OK + ALL_CLEAR, "", 0},
        {"no database", INSTALLED, BANNER + "Could not open FILEVET.DAT\r\n",
         ERR("FILEVET.DAT", ABSENT_FILE), 2},
        {"an empty database", INSTALLED_WITH({{"FILEVET.DAT", ""}}),
         BANNER + "No files listed in FILEVET.DAT\r\n", ERR("FILEVET.DAT", NO_RECORD), 2},
        {"a database cut short", INSTALLED_WITH({{"FILEVET.DAT", README_RECORD + "x"}}),
         BANNER + README_OK, ERR("FILEVET.DAT", CUT), 2},
    };
    for (const auto &c : cases) {
        SCRATCH dir;
        BUILD(dir.path, c.tree);
        std::string before = SNAPSHOT(dir.path);
        RESULT r = RUN(FILEVET, {"--verify"}, dir.path, "", {"TZ=UTC0"});
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, HOST_LINES(c.err)) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(SNAPSHOT(dir.path), before) << c.what;
    }
}

// A pass that cannot run says why on standard error, changes nothing that was there and makes
// no empty file.
TEST(Filevet, PassesThatCannotRunSayNoVerdict) {
    const std::string no_list = GETTING + "Could not open FILEVET.LST\r\n";
    RUN_CASES({
        {"a build without a list leaves the database that is there as it was",
         INSTALLED_WITH({{"filevet.dat", "precious"}}),
         {"-57"},
         {},
         no_list,
         ERR("FILEVET.LST", ABSENT_FILE),
         2,
         ABSENT,
         "precious"},
        {"a build without a list makes no database",
         INSTALLED,
         {"-57"},
         {},
         no_list,
         ERR("FILEVET.LST", ABSENT_FILE),
         2,
         ABSENT,
         ABSENT},
        {"a read-only database cannot be rebuilt",
         INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"}, '\x55')}, {"FILEVET.DAT!", "old"}}),
         {"-57"},
         {},
         GETTING + "Could not create FILEVET.DAT\r\n",
         ERR("FILEVET.DAT", "Permission denied"),
         2,
         ABSENT,
         "old"},
        {"no database: the log of before stays, and no all-clear",
         INSTALLED_WITH({{"filevet.log", TITLE + "OLD.DAT was not found.\n\r"}}),
         {},
         {},
         BANNER + "Could not open FILEVET.DAT\r\n",
         ERR("FILEVET.DAT", ABSENT_FILE),
         2,
         TITLE + "OLD.DAT was not found.\n\r"},
        {"no database and no log: no log is made",
         INSTALLED,
         {},
         {},
         BANNER + "Could not open FILEVET.DAT\r\n",
         ERR("FILEVET.DAT", ABSENT_FILE),
         2,
         ABSENT},
        {"a log that cannot be made: no all-clear either",
         INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}, {"FILEVET.LOG!", TITLE + VALID_LINE}}),
         {},
         {},
         BANNER + "Could not create FILEVET.LOG\r\n",
         ERR("FILEVET.LOG", "Permission denied"),
         2,
         TITLE + VALID_LINE},
    });
}

// The database's and the list's edges: what holds no whole record, or ends in part of one;
// files that are read-only, or cannot be opened; the spelling of the files made.
TEST(Filevet, DatabaseEdges) {
    const std::string name26 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // A name of 26 bytes has no room for its end: it is taken as those 26 bytes, no more.
    const std::string rec26 =
        name26 + WORD(BITWISE_FILE_CRC("z")) + WORD(STAMP_TIME) + WORD(STAMP_DATE);
    const std::string old_log = TITLE + "OLD.DAT was not found.\n\r";
    const std::vector<ITEM> dated = {{"readme.txt", SMALL, STAMP + 1000}};
    const std::vector<ITEM> read_only = {{"readme.txt!", SMALL, STAMP + 1000}};
    std::vector<ITEM> listed = {{"readme.txt!", SMALL, STAMP}};
    listed.push_back({"FILEVET.LST", LIST({"README.TXT", "GONE.DAT", "KVA.EXE", "DATA"})});
    RUN_CASES({
        {"an empty database: no all-clear, and the log of before stays",
         INSTALLED_WITH({{"FILEVET.DAT", ""}, {"FILEVET.LOG", old_log}}),
         {},
         {},
         BANNER + "No files listed in FILEVET.DAT\r\n",
         ERR("FILEVET.DAT", NO_RECORD),
         2,
         old_log},
        {"a database of 31 bytes: no log made",
         INSTALLED_WITH({{"FILEVET.DAT", README_RECORD.substr(0, 31)}}),
         {},
         {},
         BANNER + "No files listed in FILEVET.DAT\r\n",
         ERR("FILEVET.DAT", NO_RECORD),
         2,
         ABSENT},
        {"a record and a byte: the record checked, its date set, and no all-clear",
         INSTALLED_WITH({{"FILEVET.DAT", README_RECORD + "x"}, dated[0]}),
         {},
         {},
         BANNER + README_OK,
         ERR("FILEVET.DAT", CUT),
         2,
         TITLE,
         UNCHECKED,
         {{"readme.txt", STAMP}}},
        {"a cut database with problems: logged, and no advice",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("GONE.DAT", 0) + README_RECORD.substr(0, 31)}}),
         {},
         {},
         BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n",
         ERR("GONE.DAT", ABSENT_FILE) + ERR("FILEVET.DAT", CUT),
         2,
         TITLE + "GONE.DAT was not found.\n\r"},
        {"a record twice",
         INSTALLED_WITH({{"FILEVET.DAT", README_RECORD + README_RECORD}}),
         {},
         {},
         BANNER + README_OK + README_OK + ALL_CLEAR,
         "",
         0,
         TITLE + VALID_LINE},
        {"a name spelled as on the disk",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("readme.txt", BITWISE_FILE_CRC(SMALL))}}),
         {},
         {},
         BANNER + "Checking:   readme.txt .OK\r\n" + ALL_CLEAR,
         "",
         0,
         TITLE + VALID_LINE},
        {"names of 26 bytes",
         INSTALLED_WITH({{name26, "z", STAMP},
                         {"FILEVET.DAT", rec26 + rec26.substr(0, 26) + std::string(6, '\x7f')}}),
         {},
         {},
         BANNER + "Checking: " + name26 + " .OK\r\n" + "Checking: " + name26 +
             " .CORRUPTED!!!\r\n" + ADVICE + "\r\n  1 files are corrupted.\r\n" + RECORDED,
         "",
         1,
         TITLE + name26 + " is corrupted.\n\r"},
        {"a read-only file is checked good; its date cannot be set",
         INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}, read_only[0]}),
         {},
         {},
         BANNER + README_OK + ALL_CLEAR,
         ERR("README.TXT", DATE_KEPT),
         0,
         TITLE + VALID_LINE,
         UNCHECKED,
         {{"readme.txt", STAMP + 1000}}},
        {"a read-only file is checked corrupted",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("README.TXT", 1)}, read_only[0]}),
         {},
         {},
         BANNER + "Checking:   README.TXT .CORRUPTED!!!\r\n" + ADVICE +
             "\r\n  1 files are corrupted.\r\n" + RECORDED,
         "",
         1,
         TITLE + "README.TXT is corrupted.\n\r",
         UNCHECKED,
         {{"readme.txt", STAMP + 1000}}},
        {"an empty list leaves the database as it was",
         INSTALLED_WITH({{"FILEVET.LST", ""}, {"filevet.dat", "precious"}}),
         {"-57"},
         {},
         GETTING + "No files listed in FILEVET.LST\r\n",
         ERR("FILEVET.LST", NO_RECORD),
         2,
         ABSENT,
         "precious"},
        {"a list of 31 bytes makes no database",
         INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"}).substr(0, 31)}}),
         {"-57"},
         {},
         GETTING + "No files listed in FILEVET.LST\r\n",
         ERR("FILEVET.LST", NO_RECORD),
         2,
         ABSENT,
         ABSENT},
        {"a build: a read-only file has its record; those not opened say why and are counted",
         INSTALLED_WITH(listed),
         {"-57"},
         {},
         GETTING + CRC_LINE("README.TXT", SMALL) +
             "File:     GONE.DAT  not opened: " + ABSENT_FILE + "\r\n" + CRC_LINE("KVA.EXE", BIG) +
             "File:         DATA  not opened: Permission denied\r\n" +
             "\r\n  2 files were left out.\r\n",
         ERR("GONE.DAT", ABSENT_FILE) + ERR("DATA", "Permission denied"),
         1,
         ABSENT,
         README_RECORD + RECORD("KVA.EXE", BITWISE_FILE_CRC(BIG))},
        {"a database and a log in another spelling are used as they are spelled",
         INSTALLED_WITH({{"filevet.dat", README_RECORD}, {"Filevet.Log", old_log}}),
         {},
         {},
         BANNER + README_OK + ALL_CLEAR,
         "",
         0,
         TITLE + VALID_LINE},
        {"a database in another spelling is rebuilt where it is",
         INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"})}, {"filevet.dat", "old"}}),
         {"-57"},
         {},
         GETTING + CRC_LINE("README.TXT", SMALL),
         "",
         0,
         ABSENT,
         README_RECORD},
    });
}

// A record's name from elsewhere may hold any byte: a control byte (below 0x20, and 0x7F)
// reaches neither the screen nor the log nor standard error, where it is a "?"; the file is
// still opened by the name's own bytes.
TEST(Filevet, NamesAreShownSafely) {
    std::string low, high = "\x1a\x1b\x1c\x1d\x1e\x1f\x7f";
    for (char c = 1; c < 0x1a; c++)
        low += c;
    const std::string clear = "\x1b[2J\x1b[H", title = "\x1b]0;x\x07";
    // Bytes from 0x80 on are left as they are: UTF-8 names show as they should.
    const std::string utf8 = "CAF\xc3\x89.DAT";
    std::string database = RECORD(low, 0) + RECORD(high, 0) + RECORD(clear + "KVA", 0) +
                           RECORD(title, 0) + RECORD(utf8, 0);
    std::string lines, errors, logged;
    for (const std::string &shown : {std::string(25, '?'), std::string(7, '?'),
                                     std::string("?[2J?[HKVA"), std::string("?]0;x?"), utf8}) {
        char line[64];
        snprintf(line, sizeof line, "Checking: %12s NOT FOUND!!!\r\n", shown.c_str());
        lines += line;
        errors += ERR(shown, ABSENT_FILE);
        logged += shown + " was not found.\n\r";
    }
    std::vector<CASE> cases = {
        {"a check",
         INSTALLED_WITH({{"FILEVET.DAT", database}}),
         {},
         {},
         BANNER + lines + ADVICE + "  5 files were not found.\r\n" + RECORDED,
         errors,
         1,
         TITLE + logged},
        {"a build",
         INSTALLED_WITH({{"FILEVET.LST", LIST({clear + "KVA"})}}),
         {"-57"},
         {},
         GETTING + "File:   ?[2J?[HKVA  not opened: " + ABSENT_FILE + "\r\n" +
             "\r\n  1 files were left out.\r\n",
         ERR("?[2J?[HKVA", ABSENT_FILE),
         1,
         ABSENT,
         ""},
    };
    // A file named with control bytes is found by them (not where names cannot hold them).
    if (WINDOWS_PROGRAMS() == nullptr) {
        const std::string tabbed = "read\tme.txt";
        cases.push_back({"a file named with a tab",
                         {{tabbed, SMALL, STAMP + 1000},
                          {"FILEVET.DAT", RECORD(tabbed, BITWISE_FILE_CRC(SMALL))}},
                         {},
                         {},
                         BANNER + "Checking:  read?me.txt .OK\r\n" + ALL_CLEAR,
                         "",
                         0,
                         TITLE + VALID_LINE,
                         UNCHECKED,
                         {{tabbed, STAMP}}});
    }
    RUN_CASES(cases);
}

// Every write is checked: a log line that cannot be written ends the run with no verdict
// (and without the sentence about the log), a database record likewise; the reason is on
// standard error.
TEST(Filevet, FaultsWhileFilesAreReadOrWritten) {
    // Longer than one read of a scan, so that it is cut after the first.
    const std::string large = PATTERN_BYTES(SCAN_BUFFER + (2 << 20), 9);
    const std::vector<std::string> unreadable = {"DOS_FAULTS=read:kva.exe:40000"};
    // What a build that may write 40 bytes leaves: a record and the start of the next.
    const std::string cut_short = README_RECORD + NAME_FIELD("KVA.EXE").substr(0, 8);
    const std::string problems = RECORD("GONE.DAT", 0) + RECORD("README.TXT", 1);
    const std::string full = "No space left on device", failed = "Input/output error";
    RUN_CASES({
        {"a read error after the first piece: never valid, its date kept, the reason told",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}),
         {},
         unreadable,
         BANNER + "Checking:      KVA.EXE .CORRUPTED!!!\r\n" +
             "Checking: DATA\\TEAMS.DAT ..OK\r\n" + README_OK + ADVICE +
             "\r\n  1 files are corrupted.\r\n" + RECORDED,
         ERR("KVA.EXE", failed),
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         GOOD_DATABASE,
         {{"kva.exe", STAMP + 1000}}},
        {"a read error after the first piece: no record in a build, and counted",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE},
                         {"FILEVET.LST", LIST({"KVA.EXE", "README.TXT"}, '\x55')}}),
         {"-57"},
         unreadable,
         GETTING + "File:      KVA.EXE  Error reading file\r\n" + CRC_LINE("README.TXT", SMALL) +
             "\r\n  1 files were left out.\r\n",
         ERR("KVA.EXE", failed),
         1,
         ABSENT,
         README_RECORD},
        {"a file cut short while it is read is corrupted",
         INSTALLED_WITH(
             {{"large.dat", large, STAMP},
              {"FILEVET.DAT", RECORD("LARGE.DAT", BITWISE_FILE_CRC(large)) + README_RECORD}}),
         {},
         {"DOS_FAULTS=shrink:large.dat:100000"},
         BANNER + "Checking:    LARGE.DAT " + std::string(SCAN_BUFFER / 32768, '.') +
             "CORRUPTED!!!\r\n" + README_OK + ADVICE + "\r\n  1 files are corrupted.\r\n" +
             RECORDED,
         "",
         1,
         TITLE + "LARGE.DAT is corrupted.\n\r"},
        {"a short database write stops the build",
         INSTALLED_WITH(
             {{"FILEVET.LST", LIST({"README.TXT", "KVA.EXE", "DATA\\TEAMS.DAT"}, '\x55')}}),
         {"-57"},
         {"DOS_FAULTS=write:filevet.dat:40"},
         GETTING + CRC_LINE("README.TXT", SMALL) + CRC_LINE("KVA.EXE", BIG) +
             "Error writing to FILEVET.DAT\r\n",
         ERR("FILEVET.DAT", full),
         2,
         ABSENT,
         cut_short},
        {"what the stopped build wrote: its whole records checked, and no all-clear",
         INSTALLED_WITH({{"filevet.dat", cut_short}}),
         {},
         {},
         BANNER + README_OK,
         ERR("FILEVET.DAT", CUT),
         2,
         TITLE},
        {"a log without room for its title: nothing checked",
         INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}),
         {},
         {"DOS_FAULTS=write:filevet.log:0"},
         BANNER + LOG_NOT_WRITTEN,
         ERR("FILEVET.LOG", full),
         2,
         "",
         UNCHECKED,
         {{"kva.exe", STAMP + 1000}}},
        {"a problem that cannot be logged ends the check: no advice, no sentence about the log",
         INSTALLED_WITH({{"FILEVET.DAT", problems}}),
         {},
         {"DOS_FAULTS=write:filevet.log:40"},
         BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n" + LOG_NOT_WRITTEN,
         ERR("GONE.DAT", ABSENT_FILE) + ERR("FILEVET.LOG", full),
         2,
         TITLE + "GONE"},
        {"the second problem cannot be logged",
         INSTALLED_WITH({{"FILEVET.DAT", problems}}),
         {},
         {"DOS_FAULTS=write:filevet.log:70"},
         BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n" +
             "Checking:   README.TXT .CORRUPTED!!!\r\n" + LOG_NOT_WRITTEN,
         ERR("GONE.DAT", ABSENT_FILE) + ERR("FILEVET.LOG", full),
         2,
         (TITLE + "GONE.DAT was not found.\n\rREADME.TXT is corrupted.\n\r").substr(0, 70)},
        {"an all-clear that cannot be logged",
         INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}}),
         {},
         {"DOS_FAULTS=write:filevet.log:36"},
         BANNER + README_OK + ALL_CLEAR + LOG_NOT_WRITTEN,
         ERR("FILEVET.LOG", full),
         2,
         TITLE},
    });
}

// A read error on the list or the database is no end of it: the pass says so, stops, and
// gives no verdict; what came before stays. /proc/self/mem fails its first read for real.
TEST(Filevet, TheListOrTheDatabaseCannotBeRead) {
    std::string many, lines, listed, built;
    for (int i = 0; i < 1100; i++) {
        many += README_RECORD;
        lines += i < 1023 ? README_OK : "";
        built += i < 1024 ? README_RECORD : "";
        listed += i < 1024 ? CRC_LINE("README.TXT", SMALL) : "";
    }
    const std::string failed = "Input/output error";
    // The system's own read error, which wine words in its own way.
    auto real_failure = [&](const char *file) {
        return WINDOWS_PROGRAMS() != nullptr ? UNCHECKED : ERR(file, failed);
    };
    RUN_CASES({
        {"a database of which nothing can be read: no log made",
         INSTALLED_WITH({{"FILEVET.DAT->/proc/self/mem"}}),
         {},
         {},
         BANNER + "Error reading from FILEVET.DAT\r\n",
         real_failure("FILEVET.DAT"),
         2,
         ABSENT},
        {"a database that fails part-way: what was checked stays checked and logged",
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("GONE.DAT", 0) + many.substr(32)},
                         {"readme.txt", SMALL, STAMP + 1000}}),
         {},
         {"DOS_FAULTS=read:filevet.dat:32768"},
         BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n" + lines +
             "Error reading from FILEVET.DAT\r\n",
         ERR("GONE.DAT", ABSENT_FILE) + ERR("FILEVET.DAT", failed),
         2,
         TITLE + "GONE.DAT was not found.\n\r",
         UNCHECKED,
         {{"readme.txt", STAMP}}},
        {"a list of which nothing can be read leaves the database alone",
         INSTALLED_WITH({{"FILEVET.LST->/proc/self/mem"}, {"filevet.dat", "precious"}}),
         {"-57"},
         {},
         GETTING + "Error reading from FILEVET.LST\r\n",
         real_failure("FILEVET.LST"),
         2,
         ABSENT,
         "precious"},
        {"a list that fails part-way: the records built stay",
         INSTALLED_WITH({{"FILEVET.LST", LIST(std::vector<std::string>(1100, "README.TXT"))}}),
         {"-57"},
         {"DOS_FAULTS=read:filevet.lst:32768"},
         GETTING + listed + "Error reading from FILEVET.LST\r\n",
         ERR("FILEVET.LST", failed),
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
    const std::string none_left = "Too many open files";
    RUN_CASES({
        {"a check of 300 directories under a limit of 64 descriptors",
         checked,
         {},
         {},
         BANNER + lines + ALL_CLEAR,
         "",
         0,
         TITLE + VALID_LINE,
         UNCHECKED,
         {},
         64},
        {"a build of 300 directories under a limit of 64 descriptors",
         built,
         {"-57"},
         {},
         GETTING + listed,
         "",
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
         ERR("KVA.EXE", none_left),
         2,
         TITLE,
         UNCHECKED,
         {},
         5},
        {"a build with no descriptor left for the files",
         INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"})}}),
         {"-57"},
         {},
         GETTING + "File:   README.TXT  Too many open files\r\n",
         ERR("README.TXT", none_left),
         2,
         ABSENT,
         "",
         {},
         5},
    });
}

// Standard output that cannot be written: whatever the run did, its status is 2, and
// standard error says why.
TEST(Filevet, OutputThatCannotBeWritten) {
    POSIX_ONLY("/dev/full is the POSIX system's");
    if (!EXISTS("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::string error = "filevet: write error: No space left on device\n";
    const struct {
        std::vector<std::string> args;
        std::vector<ITEM> tree;
        std::string log; // FILEVET.LOG after: the run did its work all the same
    } runs[] = {
        {{"--help"}, {}, ABSENT},
        {{"-?"}, {}, ABSENT},
        {{"--version"}, {}, ABSENT},
        {{}, INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}}), TITLE + VALID_LINE},
        {{},
         INSTALLED_WITH({{"FILEVET.DAT", RECORD("GONE.DAT", 0)}}),
         TITLE + "GONE.DAT was not found.\n\r"},
        {{"--verify"}, INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}}), ABSENT},
        {{"-57"}, INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"})}}), ABSENT},
    };
    for (const auto &run : runs) {
        SCRATCH dir;
        BUILD(dir.path, run.tree);
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > /dev/full"};
        for (const std::string &part : COMMAND(FILEVET, run.args))
            args.push_back(part);
        RESULT r = RUN("/bin/sh", args, dir.path);
        std::string what = run.args.empty() ? "a check" : run.args[0];
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), error.size())), error)
            << what << ": " << r.err;
        EXPECT_FILE(dir.path, "FILEVET.LOG", run.log, what.c_str());
    }
    // Into a pipe nobody reads.
    SCRATCH dir;
    BUILD(dir.path, INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}}));
    CONDITIONS broken;
    broken.output = CONDITIONS::BROKEN_PIPE;
    RESULT r = RUN_UNDER(broken, FILEVET, {}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "filevet: write error: Broken pipe\n");
    r = RUN_UNDER(broken, FILEVET, {"--version"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "filevet: write error: Broken pipe\n");
}

// Run as another user: a file that may be read and not written is checked, its date left
// as it is; one that may be written but is not the user's own cannot be dated either. Each
// says so on standard error; the verdict follows what the check found.
TEST(Filevet, FilesThatCannotBeDated) {
    POSIX_ONLY("wine runs a program as the user who starts it");
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to hand the files to another user";
    SCRATCH dir;
    BUILD(dir.path, {{"theirs.txt", SMALL, STAMP + 1000},
                     {"shared.txt", SMALL, STAMP + 1000},
                     {"FILEVET.DAT", RECORD("THEIRS.TXT", BITWISE_FILE_CRC(SMALL)) +
                                         RECORD("SHARED.TXT", BITWISE_FILE_CRC(SMALL))}});
    chmod((dir / "theirs.txt").c_str(), 0644);
    chmod((dir / "shared.txt").c_str(), 0666);
    chmod(dir.path.c_str(), 0777); // so that the other user may make the log
    RESULT r = RUN(FILEVET, {}, dir.path, "", {"TZ=UTC0"}, 65534);
    if (r.status >= 124 && r.status <= 127)
        GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
    EXPECT_EQ(r.out, BANNER + "Checking:   THEIRS.TXT .OK\r\n" + "Checking:   SHARED.TXT .OK\r\n" +
                         ALL_CLEAR);
    EXPECT_EQ(r.err, ERR("THEIRS.TXT", DATE_KEPT) +
                         ERR("SHARED.TXT", "date not restored: Operation not permitted"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(READ_FILE(dir / "FILEVET.LOG"), TITLE + VALID_LINE);
    EXPECT_EQ(MTIME(dir / "theirs.txt"), STAMP + 1000);
    EXPECT_EQ(MTIME(dir / "shared.txt"), STAMP + 1000);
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
    std::string log = READ_FILE(dir / "FILEVET.LOG");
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
    EXPECT_EQ(cold.err, warm.err);
    EXPECT_EQ(cold.status, warm.status);
    EXPECT_EQ(READ_FILE(dir / "FILEVET.LOG"), log);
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
