// FILEVET end to end: the built program in a scratch installation, its console output and
// standard error, FILEVET.DAT, FILEVET.LOG and the files' dates compared after the run.
#include "dos.h"
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const std::string &BANNER = FILEVET_BANNER, &TITLE = LOG_TITLE;
const std::string GETTING = BANNER + "Getting files\r\n";
const std::string LOG_NOT_WRITTEN = "Error writing to FILEVET.LOG\r\n";

// Standard error's lines (host line ends added where they are compared).
std::string ERR(const std::string &entry, const std::string &reason) {
    return "filevet: " + entry + ": " + reason + "\n";
}
const std::string ABSENT_FILE = "No such file or directory";
const std::string DATE_KEPT = "read-only: date not restored";
const std::string NO_RECORD = "holds no whole record";
const std::string CUT = "cut short: the last record is not whole";
const std::string DIFFERS = "checksum differs from the record";
const std::string WOULD = "date would be restored";
// Where a check looked for the database it did not find, and what to do.
const std::string LOOKED =
    "filevet: FILEVET.DAT: looked for in %D; run filevet in the game's directory\n";

// A small installation: lower-case names on disk, recorded in upper case from DOS, all of it
// dated STAMP.
const std::string BIG = PATTERN_BYTES(70000, 1), MID = PATTERN_BYTES(40000, 2), SMALL = "readme\n";
const std::vector<ITEM> INSTALLED = {
    {"kva.exe", BIG, STAMP}, {"data/teams.dat", MID, STAMP}, {"readme.txt", SMALL, STAMP}};
const std::string GOOD_DATABASE = RECORD("KVA.EXE", REFERENCE_FILE_CRC(BIG)) +
                                  RECORD("DATA\\TEAMS.DAT", REFERENCE_FILE_CRC(MID)) +
                                  RECORD("README.TXT", REFERENCE_FILE_CRC(SMALL));
const std::string README_RECORD = RECORD("README.TXT", REFERENCE_FILE_CRC(SMALL));
// A build's line when it replaces a database.
const std::string KEPT_AS_BAK =
    "filevet: FILEVET.DAT: the database replaced is kept as FILEVET.BAK\n";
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
             static_cast<int16_t>(REFERENCE_FILE_CRC(bytes)));
    return buf;
}

const std::string LOG = "FILEVET.LOG", DAT = "FILEVET.DAT";

TABLE(Filevet, BuildAndCheck, FILEVET) {
    std::string damaged = BIG;
    damaged[69999] ^= 1;
    return {
        CASE("a build from the list")
            .TREE(INSTALLED_WITH(
                {{"FILEVET.LST",
                  LIST({"KVA.EXE", "DATA\\TEAMS.DAT", "README.TXT"}, '\x55') + "tail"}}))
            .ARGS({"-57"})
            .OUT(GETTING + CRC_LINE("KVA.EXE", BIG) + CRC_LINE("DATA\\TEAMS.DAT", MID) +
                 CRC_LINE("README.TXT", SMALL))
            .ERR(BUILD_TOTALS(3, 0))
            .STATUS(0)
            .FILE(LOG, ABSENT)
            .FILE(DAT, GOOD_DATABASE),
        CASE("a clean check restores the dates and ends in the all-clear")
            // kva.exe touched since the database was made
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}))
            .OUT(BANNER + "Checking:      KVA.EXE ...OK\r\n" +
                 "Checking: DATA\\TEAMS.DAT ..OK\r\n" + README_OK + ALL_CLEAR)
            .ERR(TOTALS(3, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE)
            .FILE(DAT, GOOD_DATABASE)
            .DATES({{"kva.exe", STAMP}, {"data/teams.dat", STAMP}}),
        CASE("problems are counted, logged and advised; a corrupted file keeps its own date")
            .TREE(INSTALLED_WITH(
                {{"FILEVET.DAT", GOOD_DATABASE + RECORD("GONE.DAT", 0) + RECORD("EMPTY.DAT", 1)},
                 {"kva.exe", damaged, STAMP + 1000},
                 {"empty.dat", "", STAMP}}))
            .OUT(BANNER + "Checking:      KVA.EXE ...CORRUPTED!!!\r\n" +
                 "Checking: DATA\\TEAMS.DAT ..OK\r\n" + README_OK +
                 "Checking:     GONE.DAT NOT FOUND!!!\r\n" +
                 "Checking:    EMPTY.DAT CORRUPTED!!!\r\n" + ADVICE +
                 "\r\n  2 files are corrupted.\r\n" + "  1 files were not found.\r\n" + RECORDED)
            .ERR(ERR("KVA.EXE", DIFFERS) + ERR("GONE.DAT", ABSENT_FILE) +
                 ERR("EMPTY.DAT", DIFFERS) + TOTALS(2, 2, 1) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, TITLE + "KVA.EXE is corrupted.\n\r" + "GONE.DAT was not found.\n\r" +
                           "EMPTY.DAT is corrupted.\n\r")
            .DATES({{"kva.exe", STAMP + 1000}}),
        CASE("only corrupted files: their count alone")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", RECORD("README.TXT", 1)}}))
            .OUT(BANNER + "Checking:   README.TXT .CORRUPTED!!!\r\n" + ADVICE +
                 "\r\n  1 files are corrupted.\r\n" + RECORDED)
            .ERR(ERR("README.TXT", DIFFERS) + TOTALS(0, 1, 0) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, TITLE + "README.TXT is corrupted.\n\r"),
        CASE("only missing files: their count alone")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", RECORD("NONE", 0)}}))
            .OUT(BANNER + "Checking:         NONE NOT FOUND!!!\r\n" + ADVICE +
                 "  1 files were not found.\r\n" + RECORDED)
            .ERR(ERR("NONE", ABSENT_FILE) + TOTALS(0, 0, 1) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, TITLE + "NONE was not found.\n\r"),
    };
}

// The first argument chooses: exactly "-57" builds, "--verify" checks without a log, "--help"
// (-h, -?, /?) and "--version" show and do nothing else, any other argument beginning with
// "--" is refused, and anything else is a check. Later arguments never count, except after
// "-57": one of FILEVET's options or anything beginning with "--" is refused there (a build
// would answer it by rebuilding the database). Here with a list and a database of their own,
// so that each run leaves its mark.
TABLE(Filevet, TheFirstArgumentChooses, FILEVET) {
    enum AFTER { UNCHANGED, LOGGED, BUILT };
    const struct {
        std::vector<std::string> args;
        int status;
        bool banner;
        AFTER after;
    } calls[] = {
        {{"-57"}, 0, true, BUILT},
        {{"-57", "x"}, 0, true, BUILT},
        {{"-57", "x", "y"}, 0, true, BUILT},
        {{"-57", "-x"}, 0, true, BUILT},
        {{"-57", ""}, 0, true, BUILT},
        {{"-57", "--help"}, 2, false, UNCHANGED},
        {{"-57", "--verfy"}, 2, false, UNCHANGED},
        {{"-57", "--repair-from", "x"}, 2, false, UNCHANGED},
        {{"-57", "--repair-from=x"}, 2, false, UNCHANGED},
        {{"-57", "x", "--verify"}, 2, false, UNCHANGED},
        {{"-57", "-q"}, 2, false, UNCHANGED},
        {{"-57", "--quiet"}, 2, false, UNCHANGED},
        {{"-57", "-57"}, 2, false, UNCHANGED},
        {{"-57", "-h"}, 2, false, UNCHANGED},
        {{"-57", "-?"}, 2, false, UNCHANGED},
        {{"-57", "/?"}, 2, false, UNCHANGED},
        {{"-57", "--version"}, 2, false, UNCHANGED},
        {{"-57", "--"}, 2, false, UNCHANGED},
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
    const std::string KVA_RECORD = RECORD("KVA.EXE", REFERENCE_FILE_CRC(BIG));
    const std::vector<ITEM> tree = INSTALLED_WITH(
        {{"FILEVET.LST", LIST({"README.TXT"}, '\x55')}, {"FILEVET.DAT", KVA_RECORD}});
    const std::string logged = "FILEVET.DAT FILEVET.LOG FILEVET.LST data/ data/teams.dat "
                               "kva.exe readme.txt ";
    const std::string built =
        "FILEVET.BAK FILEVET.DAT FILEVET.LST data/ data/teams.dat kva.exe readme.txt ";
    std::vector<CASE> cases;
    for (const auto &c : calls) {
        std::string what = c.args.empty() ? "no argument" : "";
        for (const std::string &a : c.args)
            what +=
                (what.empty() ? "" : " ") + (a.empty()                ? "empty"
                                             : a == "-?" || a == "/?" ? a.substr(0, 1) + "question"
                                                                      : a);
        CASE run = CASE(what).TREE(tree).ARGS(c.args).STATUS(c.status);
        std::string refused; // after -57: the first option among the rest
        for (size_t i = 1;
             !c.args.empty() && c.args[0] == "-57" && refused.empty() && i < c.args.size(); i++)
            if (c.args[i].rfind("--", 0) == 0 || c.args[i][0] == '-' || c.args[i] == "/?")
                if (c.args[i] != "-x")
                    refused = c.args[i];
        if (!refused.empty())
            run.OUT("").ERR("filevet: " + refused + ": the build (-57) takes no options\n");
        else if (c.status == 2)
            run.OUT("").ERR("filevet: unrecognized option '" + c.args[0] + "'\n");
        else if (c.after == BUILT)
            run.ERR("filevet: FILEVET.DAT: the database replaced is kept as FILEVET.BAK\n" +
                    BUILD_TOTALS(1, 0));
        else if (!c.banner)
            run.ERR("");
        else if (c.after == UNCHANGED)
            run.ERR(VERIFIED(1, 0, 0));
        else
            run.ERR(TOTALS(1, 0, 0));
        if (c.banner)
            run.OUT_BEGINS(BANNER);
        else if (c.status != 2 && c.args[0] == "--version")
            run.OUT(HOST_LINES("filevet (kvautils) " KVA_VERSION "\n"));
        else if (c.status != 2)
            run.OUT_BEGINS(HOST_LINES("Usage: filevet"));
        if (c.after == UNCHANGED)
            run.UNCHANGED();
        else if (c.after == LOGGED)
            run.LEFT(logged).FILE(LOG, TITLE + VALID_LINE);
        else
            run.LEFT(built).FILE(DAT, README_RECORD).FILE("FILEVET.BAK", KVA_RECORD);
        cases.push_back(run);
    }
    return cases;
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
TABLE(Filevet, VerifyChangesNothing, FILEVET) {
    std::string damaged = BIG;
    damaged[0] ^= 1;
    const std::string old_log = TITLE + "OLD.DAT was not found.\n\r";
    return {
        CASE("a clean installation, dated otherwise")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}))
            .ARGS({"--verify"})
            .OUT(BANNER + "Checking:      KVA.EXE ...OK\r\n" +
                 "Checking: DATA\\TEAMS.DAT ..OK\r\n" + README_OK + ALL_CLEAR)
            .ERR(ERR("KVA.EXE", WOULD) + VERIFIED(3, 0, 0))
            .STATUS(0)
            .UNCHANGED(),
        CASE("problems, a read-only file checked, a log of before")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE + RECORD("GONE.DAT", 0)},
                                  {"kva.exe", damaged, STAMP + 1000},
                                  {"readme.txt!", SMALL, STAMP + 1000},
                                  {"FILEVET.LOG", old_log}}))
            .ARGS({"--verify"})
            .OUT(BANNER + "Checking:      KVA.EXE ...CORRUPTED!!!\r\n" +
                 "Checking: DATA\\TEAMS.DAT ..OK\r\n" + README_OK +
                 "Checking:     GONE.DAT NOT FOUND!!!\r\n" + ADVICE +
                 "\r\n  1 files are corrupted.\r\n" + "  1 files were not found.\r\n")
            .ERR(ERR("KVA.EXE", DIFFERS) + ERR("README.TXT", WOULD) + ERR("GONE.DAT", ABSENT_FILE) +
                 VERIFIED(2, 1, 1) + REPAIR_HINT())
            .STATUS(1)
            .UNCHANGED(),
        CASE("a read-only log is no hindrance")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}, {"FILEVET.LOG!", old_log}}))
            .ARGS({"--verify"})
            .OUT(BANNER + README_OK + ALL_CLEAR)
            .ERR(VERIFIED(1, 0, 0))
            .STATUS(0)
            .UNCHANGED(),
        CASE("no database")
            .TREE(INSTALLED)
            .ARGS({"--verify"})
            .OUT(BANNER + "Could not open FILEVET.DAT\r\n")
            .ERR(ERR("FILEVET.DAT", ABSENT_FILE) + LOOKED)
            .STATUS(2)
            .UNCHANGED(),
        CASE("an empty database")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", ""}}))
            .ARGS({"--verify"})
            .OUT(BANNER + "No files listed in FILEVET.DAT\r\n")
            .ERR(ERR("FILEVET.DAT", NO_RECORD))
            .STATUS(2)
            .UNCHANGED(),
        CASE("a database cut short")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", README_RECORD + "x"}}))
            .ARGS({"--verify"})
            .OUT(BANNER + README_OK)
            .ERR(ERR("FILEVET.DAT", CUT))
            .STATUS(2)
            .UNCHANGED(),
    };
}

// A pass that cannot run says why on standard error, changes nothing that was there and makes
// no empty file.
TABLE(Filevet, PassesThatCannotRunSayNoVerdict, FILEVET) {
    const std::string no_list = GETTING + "Could not open FILEVET.LST\r\n";
    return {
        CASE("a build without a list leaves the database that is there as it was")
            .TREE(INSTALLED_WITH({{"filevet.dat", "precious"}}))
            .ARGS({"-57"})
            .OUT(no_list)
            .ERR(ERR("FILEVET.LST", ABSENT_FILE))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, "precious"),
        CASE("a build without a list makes no database")
            .TREE(INSTALLED)
            .ARGS({"-57"})
            .OUT(no_list)
            .ERR(ERR("FILEVET.LST", ABSENT_FILE))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, ABSENT),
        CASE("a read-only database cannot be rebuilt")
            .TREE(INSTALLED_WITH(
                {{"FILEVET.LST", LIST({"README.TXT"}, '\x55')}, {"FILEVET.DAT!", "old"}}))
            .ARGS({"-57"})
            .OUT(GETTING + "Could not create FILEVET.DAT\r\n")
            .ERR(ERR("FILEVET.DAT", "Permission denied"))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, "old"),
        CASE("no database: the log of before stays, and no all-clear")
            .TREE(INSTALLED_WITH({{"filevet.log", TITLE + "OLD.DAT was not found.\n\r"}}))
            .OUT(BANNER + "Could not open FILEVET.DAT\r\n")
            .ERR(ERR("FILEVET.DAT", ABSENT_FILE) + LOOKED)
            .STATUS(2)
            .FILE(LOG, TITLE + "OLD.DAT was not found.\n\r"),
        CASE("no database and no log: no log is made")
            .TREE(INSTALLED)
            .OUT(BANNER + "Could not open FILEVET.DAT\r\n")
            .ERR(ERR("FILEVET.DAT", ABSENT_FILE) + LOOKED)
            .STATUS(2)
            .FILE(LOG, ABSENT),
        CASE("a log that cannot be made: no all-clear either")
            .TREE(INSTALLED_WITH(
                {{"FILEVET.DAT", README_RECORD}, {"FILEVET.LOG!", TITLE + VALID_LINE}}))
            .OUT(BANNER + "Could not create FILEVET.LOG\r\n")
            .ERR(ERR("FILEVET.LOG", "Permission denied") +
                 ERR("FILEVET.LOG", "to check without writing it or any date: filevet --verify"))
            .STATUS(2)
            .FILE(LOG, TITLE + VALID_LINE),
    };
}

// The database's and the list's edges: what holds no whole record, or ends in part of one;
// files that are read-only, or cannot be opened; the spelling of the files made.
TABLE(Filevet, DatabaseEdges, FILEVET) {
    const std::string name26 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // A name of 26 bytes has no room for its end: it is taken as those 26 bytes, no more.
    const std::string rec26 =
        name26 + WORD(REFERENCE_FILE_CRC("z")) + WORD(STAMP_TIME) + WORD(STAMP_DATE);
    const std::string old_log = TITLE + "OLD.DAT was not found.\n\r";
    const std::vector<ITEM> dated = {{"readme.txt", SMALL, STAMP + 1000}};
    const std::vector<ITEM> read_only = {{"readme.txt!", SMALL, STAMP + 1000}};
    std::vector<ITEM> listed = {{"readme.txt!", SMALL, STAMP}};
    listed.push_back({"FILEVET.LST", LIST({"README.TXT", "GONE.DAT", "KVA.EXE", "DATA"})});
    return {
        CASE("an empty database: no all-clear, and the log of before stays")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", ""}, {"FILEVET.LOG", old_log}}))
            .OUT(BANNER + "No files listed in FILEVET.DAT\r\n")
            .ERR(ERR("FILEVET.DAT", NO_RECORD))
            .STATUS(2)
            .FILE(LOG, old_log),
        CASE("a database of 31 bytes: no log made")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", README_RECORD.substr(0, 31)}}))
            .OUT(BANNER + "No files listed in FILEVET.DAT\r\n")
            .ERR(ERR("FILEVET.DAT", NO_RECORD))
            .STATUS(2)
            .FILE(LOG, ABSENT),
        CASE("a record and a byte: the record checked, its date set, and no all-clear")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", README_RECORD + "x"}, dated[0]}))
            .OUT(BANNER + README_OK)
            .ERR(ERR("FILEVET.DAT", CUT))
            .STATUS(2)
            .FILE(LOG, TITLE)
            .DATES({{"readme.txt", STAMP}}),
        CASE("a cut database with problems: logged, and no advice")
            .TREE(INSTALLED_WITH(
                {{"FILEVET.DAT", RECORD("GONE.DAT", 0) + README_RECORD.substr(0, 31)}}))
            .OUT(BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n")
            .ERR(ERR("GONE.DAT", ABSENT_FILE) + ERR("FILEVET.DAT", CUT))
            .STATUS(2)
            .FILE(LOG, TITLE + "GONE.DAT was not found.\n\r"),
        CASE("a record twice")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", README_RECORD + README_RECORD}}))
            .OUT(BANNER + README_OK + README_OK + ALL_CLEAR)
            .ERR(TOTALS(2, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE),
        CASE("a name spelled as on the disk")
            .TREE(
                INSTALLED_WITH({{"FILEVET.DAT", RECORD("readme.txt", REFERENCE_FILE_CRC(SMALL))}}))
            .OUT(BANNER + "Checking:   readme.txt .OK\r\n" + ALL_CLEAR)
            .ERR(TOTALS(1, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE),
        CASE("names of 26 bytes")
            .TREE(INSTALLED_WITH(
                {{name26, "z", STAMP},
                 {"FILEVET.DAT", rec26 + rec26.substr(0, 26) + std::string(6, '\x7f')}}))
            .OUT(BANNER + "Checking: " + name26 + " .OK\r\n" + "Checking: " + name26 +
                 " .CORRUPTED!!!\r\n" + ADVICE + "\r\n  1 files are corrupted.\r\n" + RECORDED)
            .ERR(ERR(name26, DIFFERS) + TOTALS(1, 1, 0) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, TITLE + name26 + " is corrupted.\n\r"),
        // Within the two seconds a DOS time names, but not its instant: set to it, by the
        // program's own thread and by a reader.
        CASE("a date a second off the recorded instant is set to it")
            .TREE(
                INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}, {"readme.txt", SMALL, STAMP + 1}}))
            .ENV({"DOS_FAULTS=readers:0"})
            .OUT(BANNER + README_OK + ALL_CLEAR)
            .ERR(TOTALS(1, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE)
            .DATES({{"readme.txt", STAMP}}),
        CASE("a date a second off the recorded instant is set to it by a reader")
            .TREE(
                INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}, {"readme.txt", SMALL, STAMP + 1}}))
            .ENV({"DOS_FAULTS=readers:2"})
            .OUT(BANNER + README_OK + ALL_CLEAR)
            .ERR(TOTALS(1, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE)
            .DATES({{"readme.txt", STAMP}}),
        CASE("a read-only file is checked good; its date cannot be set")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}, read_only[0]}))
            .OUT(BANNER + README_OK + ALL_CLEAR)
            .ERR(ERR("README.TXT", DATE_KEPT) + TOTALS(1, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE)
            .DATES({{"readme.txt", STAMP + 1000}}),
        CASE("a read-only file with the recorded date says nothing of it")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}, {"readme.txt!", SMALL, STAMP}}))
            .OUT(BANNER + README_OK + ALL_CLEAR)
            .ERR(TOTALS(1, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE),
        CASE("a read-only file is checked corrupted")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", RECORD("README.TXT", 1)}, read_only[0]}))
            .OUT(BANNER + "Checking:   README.TXT .CORRUPTED!!!\r\n" + ADVICE +
                 "\r\n  1 files are corrupted.\r\n" + RECORDED)
            .ERR(ERR("README.TXT", DIFFERS) + TOTALS(0, 1, 0) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, TITLE + "README.TXT is corrupted.\n\r")
            .DATES({{"readme.txt", STAMP + 1000}}),
        CASE("an empty list leaves the database as it was")
            .TREE(INSTALLED_WITH({{"FILEVET.LST", ""}, {"filevet.dat", "precious"}}))
            .ARGS({"-57"})
            .OUT(GETTING + "No files listed in FILEVET.LST\r\n")
            .ERR(ERR("FILEVET.LST", NO_RECORD))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, "precious"),
        CASE("a list of 31 bytes makes no database")
            .TREE(INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"}).substr(0, 31)}}))
            .ARGS({"-57"})
            .OUT(GETTING + "No files listed in FILEVET.LST\r\n")
            .ERR(ERR("FILEVET.LST", NO_RECORD))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, ABSENT),
        CASE("a build: a read-only file has its record; those not opened say why and are counted")
            .TREE(INSTALLED_WITH(listed))
            .ARGS({"-57"})
            .OUT(GETTING + CRC_LINE("README.TXT", SMALL) + "File:     GONE.DAT  not opened: " +
                 ABSENT_FILE + "\r\n" + CRC_LINE("KVA.EXE", BIG) +
                 "File:         DATA  not opened: Permission denied\r\n" +
                 "\r\n  2 files were left out.\r\n")
            .ERR(ERR("GONE.DAT", ABSENT_FILE) + ERR("DATA", "Permission denied") +
                 BUILD_TOTALS(2, 2))
            .STATUS(1)
            .FILE(LOG, ABSENT)
            .FILE(DAT, README_RECORD + RECORD("KVA.EXE", REFERENCE_FILE_CRC(BIG))),
        CASE("a database and a log in another spelling are used as they are spelled")
            .TREE(INSTALLED_WITH({{"filevet.dat", README_RECORD}, {"Filevet.Log", old_log}}))
            .OUT(BANNER + README_OK + ALL_CLEAR)
            .ERR(TOTALS(1, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE),
        CASE("a database in another spelling is rebuilt where it is")
            .TREE(INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"})}, {"filevet.dat", "old"}}))
            .ARGS({"-57"})
            .OUT(GETTING + CRC_LINE("README.TXT", SMALL))
            .ERR(KEPT_AS_BAK + BUILD_TOTALS(1, 0))
            .STATUS(0)
            .FILE(LOG, ABSENT)
            .FILE(DAT, README_RECORD)
            .LEFT("FILEVET.BAK FILEVET.LST data/ data/teams.dat filevet.dat kva.exe readme.txt ")
            .FILE("FILEVET.BAK", "old"),
    };
}

// A record's name from elsewhere may hold any byte: a control byte (below 0x20, and 0x7F)
// reaches neither the screen nor the log nor standard error, where it is a "?"; the file is
// still opened by the name's own bytes.
TABLE(Filevet, NamesAreShownSafely, FILEVET) {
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
    // A file named with control bytes is found by them (not where names cannot hold them).
    const std::string tabbed = "read\tme.txt";
    return {
        CASE("a check")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", database}}))
            .OUT(BANNER + lines + ADVICE + "  5 files were not found.\r\n" + RECORDED)
            .ERR(errors + TOTALS(0, 0, 5) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, TITLE + logged),
        CASE("a build")
            .TREE(INSTALLED_WITH({{"FILEVET.LST", LIST({clear + "KVA"})}}))
            .ARGS({"-57"})
            .OUT(GETTING + "File:   ?[2J?[HKVA  not opened: " + ABSENT_FILE + "\r\n" +
                 "\r\n  1 files were left out.\r\n")
            .ERR(ERR("?[2J?[HKVA", ABSENT_FILE) + BUILD_TOTALS(0, 1))
            .STATUS(1)
            .FILE(LOG, ABSENT)
            .FILE(DAT, ""),
        CASE("a file named with a tab")
            .TREE({{tabbed, SMALL, STAMP + 1000},
                   {"FILEVET.DAT", RECORD(tabbed, REFERENCE_FILE_CRC(SMALL))}})
            .NOT_FOR_WINDOWS("a name cannot hold a tab")
            .OUT(BANNER + "Checking:  read?me.txt .OK\r\n" + ALL_CLEAR)
            .ERR(TOTALS(1, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE)
            .DATES({{tabbed, STAMP}}),
    };
}

// Every write is checked: a log line that cannot be written ends the run with no verdict
// (and without the sentence about the log), a database record likewise; the reason is on
// standard error.
TABLE(Filevet, FaultsWhileFilesAreReadOrWritten, FILEVET) {
    // Longer than one read of a scan, so that it is cut after the first.
    const std::string large = PATTERN_BYTES(SCAN_BUFFER + (2 << 20), 9);
    const std::vector<std::string> unreadable = {"DOS_FAULTS=read:kva.exe:40000"};
    // What a build that may write 40 bytes leaves: a record and the start of the next.
    const std::string cut_short = README_RECORD + NAME_FIELD("KVA.EXE").substr(0, 8);
    const std::string problems = RECORD("GONE.DAT", 0) + RECORD("README.TXT", 1);
    const std::string full = "No space left on device", failed = "Input/output error";
    return {
        CASE("a read error after the first piece: never valid, its date kept, the reason told")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}))
            .ENV(unreadable)
            .OUT(BANNER + "Checking:      KVA.EXE .CORRUPTED!!!\r\n" +
                 "Checking: DATA\\TEAMS.DAT ..OK\r\n" + README_OK + ADVICE +
                 "\r\n  1 files are corrupted.\r\n" + RECORDED)
            .ERR(ERR("KVA.EXE", failed) + TOTALS(2, 1, 0) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, TITLE + "KVA.EXE is corrupted.\n\r")
            .FILE(DAT, GOOD_DATABASE)
            .DATES({{"kva.exe", STAMP + 1000}}),
        CASE("a read error after the first piece: no record in a build, and counted")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE},
                                  {"FILEVET.LST", LIST({"KVA.EXE", "README.TXT"}, '\x55')}}))
            .ARGS({"-57"})
            .ENV(unreadable)
            .OUT(GETTING + "File:      KVA.EXE  Error reading file\r\n" +
                 CRC_LINE("README.TXT", SMALL) + "\r\n  1 files were left out.\r\n")
            .ERR(ERR("KVA.EXE", failed) + KEPT_AS_BAK + BUILD_TOTALS(1, 1))
            .STATUS(1)
            .FILE(LOG, ABSENT)
            .FILE(DAT, README_RECORD)
            .FILE("FILEVET.BAK", GOOD_DATABASE),
        CASE("a file cut short while it is read is corrupted")
            .TREE(INSTALLED_WITH(
                {{"large.dat", large, STAMP},
                 {"FILEVET.DAT", RECORD("LARGE.DAT", REFERENCE_FILE_CRC(large)) + README_RECORD}}))
            .ENV({"DOS_FAULTS=shrink:large.dat:100000"})
            .OUT(BANNER + "Checking:    LARGE.DAT " + std::string(SCAN_BUFFER / 32768, '.') +
                 "CORRUPTED!!!\r\n" + README_OK + ADVICE + "\r\n  1 files are corrupted.\r\n" +
                 RECORDED)
            .ERR(ERR("LARGE.DAT", DIFFERS) + TOTALS(1, 1, 0) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, TITLE + "LARGE.DAT is corrupted.\n\r"),
        CASE("a short database write stops the build, and makes no database")
            .TREE(INSTALLED_WITH(
                {{"FILEVET.LST", LIST({"README.TXT", "KVA.EXE", "DATA\\TEAMS.DAT"}, '\x55')}}))
            .ARGS({"-57"})
            .ENV({"DOS_FAULTS=write:FILEVET.$00:40"})
            .OUT(GETTING + CRC_LINE("README.TXT", SMALL) + CRC_LINE("KVA.EXE", BIG) +
                 "Error writing to FILEVET.DAT\r\n")
            .ERR(ERR("FILEVET.DAT", full))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, ABSENT)
            .LEFT("FILEVET.LST data/ data/teams.dat kva.exe readme.txt "),
        CASE("what the stopped build wrote: its whole records checked, and no all-clear")
            .TREE(INSTALLED_WITH({{"filevet.dat", cut_short}}))
            .OUT(BANNER + README_OK)
            .ERR(ERR("FILEVET.DAT", CUT))
            .STATUS(2)
            .FILE(LOG, TITLE),
        CASE("a log without room for its title: nothing checked")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}, {"kva.exe", BIG, STAMP + 1000}}))
            .ENV({"DOS_FAULTS=write:filevet.log:0"})
            .OUT(BANNER + LOG_NOT_WRITTEN)
            .ERR(ERR("FILEVET.LOG", full))
            .STATUS(2)
            .FILE(LOG, "")
            .DATES({{"kva.exe", STAMP + 1000}}),
        CASE("a problem that cannot be logged ends the check: no advice, no sentence about the log")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", problems}}))
            .ENV({"DOS_FAULTS=write:filevet.log:40"})
            .OUT(BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n" + LOG_NOT_WRITTEN)
            .ERR(ERR("GONE.DAT", ABSENT_FILE) + ERR("FILEVET.LOG", full))
            .STATUS(2)
            .FILE(LOG, TITLE + "GONE"),
        CASE("the second problem cannot be logged")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", problems}}))
            .ENV({"DOS_FAULTS=write:filevet.log:70"})
            .OUT(BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n" +
                 "Checking:   README.TXT .CORRUPTED!!!\r\n" + LOG_NOT_WRITTEN)
            .ERR(ERR("GONE.DAT", ABSENT_FILE) + ERR("README.TXT", DIFFERS) +
                 ERR("FILEVET.LOG", full))
            .STATUS(2)
            .FILE(
                LOG,
                (TITLE + "GONE.DAT was not found.\n\rREADME.TXT is corrupted.\n\r").substr(0, 70)),
        CASE("an all-clear that cannot be logged")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", README_RECORD}}))
            .ENV({"DOS_FAULTS=write:filevet.log:36"})
            .OUT(BANNER + README_OK + ALL_CLEAR + LOG_NOT_WRITTEN)
            .ERR(ERR("FILEVET.LOG", full) + TOTALS(1, 0, 0))
            .STATUS(2)
            .FILE(LOG, TITLE),
    };
}

// A read error on the list or the database is no end of it: the pass says so, stops, and
// gives no verdict; what came before stays. /proc/self/mem fails its first read for real.
TABLE(Filevet, TheListOrTheDatabaseCannotBeRead, FILEVET) {
    std::string many, lines, listed, built;
    for (int i = 0; i < 1100; i++) {
        many += README_RECORD;
        lines += i < 1023 ? README_OK : "";
        built += i < 1024 ? README_RECORD : "";
        listed += i < 1024 ? CRC_LINE("README.TXT", SMALL) : "";
    }
    const std::string failed = "Input/output error";
    // The system's own read error, which wine words in its own way: not compared there.
    auto real_failure = [&](const char *file) -> std::optional<std::string> {
        if (WINDOWS_PROGRAMS() != nullptr)
            return std::nullopt;
        return ERR(file, failed);
    };
    return {
        CASE("a database of which nothing can be read: no log made")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT->/proc/self/mem"}}))
            .OUT(BANNER + "Error reading from FILEVET.DAT\r\n")
            .ERR(real_failure("FILEVET.DAT"))
            .STATUS(2)
            .FILE(LOG, ABSENT),
        CASE("a database that fails part-way: what was checked stays checked and logged")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", RECORD("GONE.DAT", 0) + many.substr(32)},
                                  {"readme.txt", SMALL, STAMP + 1000}}))
            .ENV({"DOS_FAULTS=read:filevet.dat:32768"})
            .OUT(BANNER + "Checking:     GONE.DAT NOT FOUND!!!\r\n" + lines +
                 "Error reading from FILEVET.DAT\r\n")
            .ERR(ERR("GONE.DAT", ABSENT_FILE) + ERR("FILEVET.DAT", failed))
            .STATUS(2)
            .FILE(LOG, TITLE + "GONE.DAT was not found.\n\r")
            .DATES({{"readme.txt", STAMP}}),
        CASE("a list of which nothing can be read leaves the database alone")
            .TREE(INSTALLED_WITH({{"FILEVET.LST->/proc/self/mem"}, {"filevet.dat", "precious"}}))
            .ARGS({"-57"})
            .OUT(GETTING + "Error reading from FILEVET.LST\r\n")
            .ERR(real_failure("FILEVET.LST"))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, "precious"),
        CASE("a list that fails part-way: no database is made")
            .TREE(INSTALLED_WITH(
                {{"FILEVET.LST", LIST(std::vector<std::string>(1100, "README.TXT"))}}))
            .ARGS({"-57"})
            .ENV({"DOS_FAULTS=read:filevet.lst:32768"})
            .OUT(GETTING + listed + "Error reading from FILEVET.LST\r\n")
            .ERR(ERR("FILEVET.LST", failed))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, ABSENT)
            .LEFT("FILEVET.LST data/ data/teams.dat kva.exe readme.txt "),
    };
}

// A check's line for a file of so many bytes that was found good.
std::string OK_LINE(const std::string &name, size_t bytes) {
    char start[40];
    snprintf(start, sizeof start, "Checking: %12s ", name.c_str());
    return start + std::string((bytes + 32767) / 32768, '.') + "OK\r\n";
}

// Files are read ahead of their turn where the system has a processor to spare: whatever is
// read when, the lines, the log, the dates and the verdict are those of one file at a time.
TABLE(Filevet, FilesReadAheadOfTheirTurn, FILEVET) {
    // Forty files, more than are read ahead at once, problems among them: one missing, one
    // whose record differs, a read-only one, one large enough to be read at its turn, one
    // that cannot be read past 40,000 bytes.
    std::vector<ITEM> tree;
    std::string database, out, log = TITLE, err;
    std::vector<std::pair<std::string, time_t>> dates;
    for (int i = 0; i < 40; i++) {
        char name[16], path[16];
        snprintf(name, sizeof name, "DIR\\F%02d.DAT", i);
        snprintf(path, sizeof path, "dir/f%02d.dat", i);
        size_t size = i == 25 ? (5 << 19) : 1000 + 3000 * static_cast<size_t>(i);
        std::string bytes = PATTERN_BYTES(size, static_cast<uint32_t>(i));
        uint16_t crc = REFERENCE_FILE_CRC(bytes);
        database += RECORD(name, i == 17 ? static_cast<uint16_t>(crc + 1) : crc);
        if (i != 3)
            tree.push_back({std::string(path) + (i == 20 ? "!" : ""), bytes, STAMP + 1000});
        std::string shown = "Checking: " + std::string(12 - strlen(name), ' ') + name + " ";
        if (i == 3) {
            out += shown + "NOT FOUND!!!\r\n";
            err += ERR(name, ABSENT_FILE);
            log += std::string(name) + " was not found.\n\r";
        } else if (i == 17 || i == 30) {
            out +=
                shown + std::string(i == 30 ? 1 : (size + 32767) / 32768, '.') + "CORRUPTED!!!\r\n";
            err += ERR(name, i == 30 ? "Input/output error" : DIFFERS);
            log += std::string(name) + " is corrupted.\n\r";
        } else {
            out += OK_LINE(name, size);
            err += i == 20 ? ERR(name, DATE_KEPT) : "";
        }
        if (i != 3)
            dates.push_back({path, i == 17 || i == 20 || i == 30 ? STAMP + 1000 : STAMP});
    }
    tree.push_back({"FILEVET.DAT", database});

    // The log named in the database, after a file that keeps the program's thread busy
    // while the second reader reads the next ones: read at its turn, it holds that file's line.
    const std::string large = PATTERN_BYTES(16 << 20, 99);
    std::string large_damaged = large;
    large_damaged[100] ^= 1;
    std::string logged = RECORD("LARGE.DAT", REFERENCE_FILE_CRC(large)), logged_out;
    std::vector<ITEM> logged_tree = {{"large.dat", large_damaged}};
    for (int i = 0; i < 14; i++) {
        std::string name = "S" + std::to_string(i) + ".DAT", bytes = "small " + name;
        logged_tree.push_back({"s" + std::to_string(i) + ".dat", bytes});
        logged += RECORD(name, REFERENCE_FILE_CRC(bytes));
        logged_out += OK_LINE(name, bytes.size());
    }
    const std::string logged_log = TITLE + "LARGE.DAT is corrupted.\n\r";
    logged += RECORD("FILEVET.LOG", REFERENCE_FILE_CRC(logged_log));
    logged_tree.push_back({"FILEVET.DAT", logged});

    // Twice in the database, the second time with the date the file has: the second date
    // is the one it keeps, though the file was opened before the first was set.
    const std::string twice = RECORD("README.TXT", REFERENCE_FILE_CRC(SMALL), STAMP_TIME,
                                     STAMP_DATE + 1) + // the day after
                              README_RECORD;
    // 9 MiB: read in two halves at once where there is a second thread; what a read error in
    // either half leaves counted is what one reader would have counted.
    const std::string nine = PATTERN_BYTES(9 << 20, 9);
    const std::string nine_record = RECORD("NINE.DAT", REFERENCE_FILE_CRC(nine));
    auto nine_case = [&](const std::string &what, long fault_at, size_t dots) {
        CASE c(what);
        c.TREE({{"nine.dat", nine, STAMP + 1000}, {"FILEVET.DAT", nine_record}});
        if (fault_at < 0)
            return c
                .OUT(BANNER + "Checking:     NINE.DAT " + std::string(dots, '.') + "OK\r\n" +
                     ALL_CLEAR)
                .ERR(TOTALS(1, 0, 0))
                .STATUS(0)
                .DATES({{"nine.dat", STAMP}});
        return c.ENV({"DOS_FAULTS=read:nine.dat:" + std::to_string(fault_at)})
            .OUT(BANNER + "Checking:     NINE.DAT " + std::string(dots, '.') + "CORRUPTED!!!\r\n" +
                 ADVICE + "\r\n  1 files are corrupted.\r\n" + RECORDED)
            .ERR(ERR("NINE.DAT", "Input/output error") + TOTALS(0, 1, 0) + REPAIR_HINT())
            .STATUS(1)
            .DATES({{"nine.dat", STAMP + 1000}});
    };
    return {
        nine_case("a file of 9 MiB", -1, 288),
        nine_case("a file of 9 MiB that cannot be read past 1 MiB", 1 << 20, 32),
        nine_case("a file of 9 MiB that cannot be read past 6 MiB", 6 << 20, 192),
        CASE("forty files, problems among them")
            .TREE(tree)
            .ENV({"DOS_FAULTS=read:f30.dat:40000"})
            .OUT(BANNER + out + ADVICE + "\r\n  2 files are corrupted.\r\n" +
                 "  1 files were not found.\r\n" + RECORDED)
            .ERR(err + TOTALS(37, 2, 1) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, log)
            .DATES(dates),
        CASE("the log named in the database is read at its turn")
            .TREE(logged_tree)
            .OUT(BANNER + "Checking:    LARGE.DAT " + std::string(512, '.') + "CORRUPTED!!!\r\n" +
                 logged_out + OK_LINE("FILEVET.LOG", logged_log.size()) + ADVICE +
                 "\r\n  1 files are corrupted.\r\n" + RECORDED)
            .ERR(ERR("LARGE.DAT", DIFFERS) + TOTALS(15, 1, 0) + REPAIR_HINT())
            .STATUS(1)
            .FILE(LOG, logged_log),
        CASE("a file named twice keeps the date of its last record")
            .TREE({{"readme.txt", SMALL, STAMP}, {"FILEVET.DAT", twice}})
            .OUT(BANNER + README_OK + README_OK + ALL_CLEAR)
            .ERR(TOTALS(2, 0, 0))
            .STATUS(0)
            .DATES({{"readme.txt", STAMP}}),
    };
}

// Reads served in parts, as a network or user-space file system may serve them: a read that
// gives less than asked is not the end of the file. Every size the scans treat apart (empty,
// one piece, pieces and a remainder, more than one read, the program's own, read in halves),
// each served in parts of another size, good and dated, with one reader or several.
TABLE(Filevet, ReadsServedInParts, FILEVET) {
    const size_t sizes[] = {0, 1000, 32769, 300000, 3 << 20, (9 << 20) + 5};
    const unsigned parts[] = {1, 1000, 4095, 32768, 65537, 100000};
    std::vector<ITEM> tree;
    std::string database, out, faults;
    std::vector<std::pair<std::string, time_t>> dates;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        std::string name = "P" + std::to_string(i) + ".DAT",
                    path = "p" + std::to_string(i) + ".dat";
        std::string bytes = PATTERN_BYTES(sizes[i], static_cast<uint32_t>(40 + i));
        // Parts of one byte only where they stay cheap.
        unsigned part = sizes[i] > 100000 && parts[i] == 1 ? 512 : parts[i];
        tree.push_back({path, bytes, STAMP + 1000});
        database += RECORD(name, REFERENCE_FILE_CRC(bytes));
        out += OK_LINE(name, sizes[i]);
        faults +=
            (faults.empty() ? "" : ",") + std::string("part:") + path + ":" + std::to_string(part);
        dates.push_back({path, STAMP});
    }
    tree.push_back({"FILEVET.DAT", database});
    std::vector<CASE> cases;
    for (const char *readers : {"", ",readers:1", ",readers:2", ",readers:8"}) {
        cases.push_back(CASE(std::string("reads served in parts") +
                             (*readers ? std::string(" by ") + (readers + 9) + " readers" : ""))
                            .TREE(tree)
                            .ENV({"DOS_FAULTS=" + faults + readers})
                            .OUT(BANNER + out + ALL_CLEAR)
                            .ERR(TOTALS(static_cast<long>(dates.size()), 0, 0))
                            .STATUS(0)
                            .FILE(LOG, TITLE + VALID_LINE)
                            .DATES(dates));
    }
    return cases;
}

// However many readers there are, and whichever of them reads what, a check shows, logs and
// dates exactly what one thread does: random trees of files of every size (large ones read
// in parts), missing, corrupted, read-only and unreadable ones among them, the log named in
// the database, a file held by a stalled reader and one read in parts; quiet and not. The
// third tree's names stand on disk as written, but for a link, a directory and, late, one in
// another case, which the readers that look at names themselves meet.
TEST(Filevet, AsManyReadersAsYouLikeChangeNothingThatShows) {
    for (uint32_t seed = 1; seed <= 3; seed++) {
        uint32_t state = seed * 2654435761u;
        auto next = [&state](uint32_t below) {
            state = state * 1103515245u + 12345u;
            return (state >> 8) % below;
        };
        std::vector<ITEM> tree;
        std::string database, stalled, parted, unreadable;
        for (int i = 0; i < 60; i++) {
            std::string name = "D" + std::to_string(i % 4) + "\\F" + std::to_string(i) + ".DAT";
            std::string path = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".dat";
            if (seed == 3 && i != 45)
                path = "d" + std::to_string(i % 4) + "/F" + std::to_string(i) + ".DAT";
            size_t size = next(10) < 7 ? next(70000) : next(400000);
            if (seed == 1 && i == 7)
                size = (9 << 20) + 77; // two parts
            if (seed == 1 && i == 40)
                size = (17 << 20) + 5; // four parts
            std::string bytes = PATTERN_BYTES(size, seed * 100 + static_cast<uint32_t>(i));
            uint16_t crc = REFERENCE_FILE_CRC(bytes);
            uint32_t kind = next(12);
            if (kind == 0)
                crc++; // corrupted
            if (seed == 3 && i == 20)
                tree.push_back({path + "->F0.DAT"});
            else if (seed == 3 && i == 21)
                tree.push_back({path + "/"});
            else if (kind != 1) // else missing
                tree.push_back({path + (kind == 2 ? "!" : ""), bytes, STAMP + 1000 + i});
            database += RECORD(name, crc);
            if (i == 5)
                database += RECORD("FILEVET.LOG", 0);
            if (kind > 2 && stalled.empty())
                stalled = "f" + std::to_string(i) + ".dat";
            else if (kind > 2 && parted.empty())
                parted = "f" + std::to_string(i) + ".dat";
            else if (kind > 2 && size > 40000 && unreadable.empty())
                unreadable = "f" + std::to_string(i) + ".dat";
        }
        tree.push_back({"FILEVET.DAT", database});
        const std::string faults = "DOS_FAULTS=stall:" + stalled + ",part:" + parted +
                                   ":3000,read:" + unreadable + ":40000,readers:";
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
            RESULT one;
            std::string one_after;
            for (const char *readers : {"0", "1", "2", "8", "8,shared:tables"}) {
                SCRATCH dir;
                BUILD(dir.path, tree);
                RESULT r = RUN(FILEVET_SEAM, args, dir.path, "", {"TZ=UTC0", faults + readers});
                // Every entry, its mode and bytes, and the dates of all but what this run
                // wrote (the log, the directories) and the links' own (each tree makes its
                // link anew): the dates the check set or kept.
                std::string after;
                for (const ENTRY &e : WALK(dir.path))
                    after += e.path + " " + std::to_string(e.mode) + " " +
                             std::to_string(REFERENCE_FILE_CRC(e.bytes)) + " " +
                             std::to_string(e.bytes.size()) + " " +
                             (e.kind == ENTRY::DIRECTORY || e.kind == ENTRY::LINK ||
                                      e.path.rfind("FILEVET.", 0) == 0
                                  ? std::string("-")
                                  : std::to_string(e.mtime)) +
                             "\n";
                if (readers[0] == '0') {
                    one = r;
                    one_after = after;
                    EXPECT_EQ(r.status, 1) << r.out << r.err;
                    continue;
                }
                std::string what = "seed " + std::to_string(seed) + ", " + readers + " readers" +
                                   (args.empty() ? "" : ", quiet");
                EXPECT_EQ(r.out, one.out) << what;
                EXPECT_EQ(r.err, one.err) << what;
                EXPECT_EQ(r.status, one.status) << what;
                EXPECT_EQ(after, one_after) << what << ": the log, the dates, the files";
            }
        }
    }
}

// The program's own descriptors never make a present file missing; when the system truly has
// none left, the pass says so and gives no verdict.
// count small files beside the installation, the DOS name and the path of the i-th made by
// the formats from i, each holding its path: with their database and the check's lines.
struct NUMBERED {
    std::vector<ITEM> tree = INSTALLED;
    std::string database, lines, listed;
    std::vector<std::string> names;
};
NUMBERED NUMBERED_FILES(int count, const char *name_format, const char *path_format) {
    NUMBERED set;
    for (int i = 0; i < count; i++) {
        char name[32], path[32];
        snprintf(name, sizeof name, name_format, i);
        snprintf(path, sizeof path, path_format, i);
        set.tree.push_back({path, path, STAMP});
        set.database += RECORD(name, REFERENCE_FILE_CRC(path));
        set.lines += OK_LINE(name, strlen(path));
        set.listed += CRC_LINE(name, path);
        set.names.push_back(name);
    }
    return set;
}

TABLE(Filevet, DescriptorsRunningOut, FILEVET) {
    const NUMBERED spread = NUMBERED_FILES(300, "D%03d\\F.DAT", "d%03d/f.dat");
    const std::string &database = spread.database, &lines = spread.lines;
    const std::string &listed = spread.listed;
    const std::vector<std::string> &names = spread.names;
    std::vector<ITEM> checked = spread.tree, built = spread.tree;
    checked.push_back({"FILEVET.DAT", database});
    // Forty files of one directory: files read ahead hold descriptors, and one that finds
    // none left is opened at its turn, as it would have been.
    NUMBERED forty = NUMBERED_FILES(40, "DIR\\F%02d.DAT", "dir/f%02d.dat");
    std::vector<ITEM> one_dir = forty.tree;
    const std::string &one_dir_lines = forty.lines;
    one_dir.push_back({"FILEVET.DAT", forty.database});
    built.push_back({"FILEVET.LST", LIST(names)});
    const std::string none_left = "Too many open files";
    // Kept directories given up and their numbers given to others while readers, each with a
    // table of its own, hold copies of those they stood for: every file is read where its
    // record says (a copy of the wrong directory would read another f.dat).
    NUMBERED many = NUMBERED_FILES(600, "D%03d\\F.DAT", "d%03d/f.dat");
    many.tree.push_back({"FILEVET.DAT", many.database});
    return {
        CASE("a check of 600 directories under a limit of 300 descriptors, by 4 readers")
            .TREE(many.tree)
            .OPEN_FILES(300)
            .ENV({"DOS_FAULTS=readers:4"})
            .OUT(BANNER + many.lines + ALL_CLEAR)
            .ERR(TOTALS(600, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE),
        CASE("a check of 300 directories under a limit of 64 descriptors")
            .TREE(checked)
            .OPEN_FILES(64)
            .OUT(BANNER + lines + ALL_CLEAR)
            .ERR(TOTALS(300, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE),
        CASE("forty files of one directory under a limit of 7 descriptors")
            .TREE(one_dir)
            .OPEN_FILES(7)
            .OUT(BANNER + one_dir_lines + ALL_CLEAR)
            .ERR(TOTALS(40, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE),
        CASE("a build of 300 directories under a limit of 64 descriptors")
            .TREE(built)
            .ARGS({"-57"})
            .OPEN_FILES(64)
            .OUT(GETTING + listed)
            .ERR(BUILD_TOTALS(300, 0))
            .STATUS(0)
            .FILE(LOG, ABSENT)
            .FILE(DAT, database),
        CASE("a check with no descriptor left for the files")
            .TREE(INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}}))
            .OPEN_FILES(5)
            .OUT(BANNER + "Checking:      KVA.EXE Too many open files\r\n")
            .ERR(ERR("KVA.EXE", none_left))
            .STATUS(2)
            .FILE(LOG, TITLE),
        CASE("a build with no descriptor left for the files")
            .TREE(INSTALLED_WITH({{"FILEVET.LST", LIST({"README.TXT"})}}))
            .ARGS({"-57"})
            .OPEN_FILES(5)
            .OUT(GETTING + "File:   README.TXT  Too many open files\r\n")
            .ERR(ERR("README.TXT", none_left))
            .STATUS(2)
            .FILE(LOG, ABSENT)
            .FILE(DAT, ABSENT),
    };
}

// The files the readers open ahead hold descriptors until their turn: one that finds none left
// is left to its turn, where the files opened after it hold them still, and give them back to
// be opened again at theirs. One thread passes these runs (the case above with forty files and
// 7 descriptors); the readers must too. The one reader holds the first file, so that this
// thread opens the others itself, from the last back, each kept open (a verification, or a
// date to be restored), until none is left.
TABLE(Filevet, ReadersHoldingDescriptors, FILEVET) {
    NUMBERED forty = NUMBERED_FILES(40, "DIR\\F%02d.DAT", "dir/f%02d.dat");
    std::vector<ITEM> tree = forty.tree;
    tree.push_back({"FILEVET.DAT", forty.database});
    std::vector<ITEM> undated = tree;
    std::vector<std::pair<std::string, time_t>> dates;
    for (ITEM &item : undated)
        if (item.name.rfind("dir/", 0) == 0) {
            item.mtime = STAMP + 1000;
            dates.push_back({item.name, STAMP});
        }
    const std::string faults = "DOS_FAULTS=readers:1,stall:f00.dat";
    return {
        CASE("forty files of one directory verified under a limit of 24 descriptors")
            .TREE(tree)
            .ARGS({"--verify"})
            .ENV({faults})
            .OPEN_FILES(24)
            .OUT(BANNER + forty.lines + ALL_CLEAR)
            .ERR(VERIFIED(40, 0, 0))
            .STATUS(0),
        CASE("forty files of one directory dated under a limit of 24 descriptors")
            .TREE(undated)
            .ENV({faults})
            .OPEN_FILES(24)
            .OUT(BANNER + forty.lines + ALL_CLEAR)
            .ERR(TOTALS(40, 0, 0))
            .STATUS(0)
            .FILE(LOG, TITLE + VALID_LINE)
            .DATES(dates),
    };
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
        RESULT r = RUN_IN_SHELL(INTO_FULL_DISK, FILEVET, run.args, dir.path);
        std::string what = run.args.empty() ? "a check" : run.args[0];
        SCOPED_TRACE(what);
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), error.size())), error)
            << what << ": " << r.err;
        EXPECT_FILE(dir.path, "FILEVET.LOG", run.log);
    }
    // Into a pipe nobody reads: a reader that had enough is not told of, but the run is no
    // success, and it has done its work all the same.
    SCRATCH dir;
    BUILD(dir.path, INSTALLED_WITH({{"FILEVET.DAT", GOOD_DATABASE}}));
    CONDITIONS broken;
    broken.output = CONDITIONS::BROKEN_PIPE;
    RESULT r = RUN_UNDER(broken, FILEVET, {}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, HOST_LINES(TOTALS(3, 0, 0))); // no write error, no broken pipe
    EXPECT_FILE(dir.path, "FILEVET.LOG", TITLE + VALID_LINE);
    r = RUN_UNDER(broken, FILEVET, {"--version"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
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
                     {"FILEVET.DAT", RECORD("THEIRS.TXT", REFERENCE_FILE_CRC(SMALL)) +
                                         RECORD("SHARED.TXT", REFERENCE_FILE_CRC(SMALL))}});
    chmod((dir / "theirs.txt").c_str(), 0644);
    chmod((dir / "shared.txt").c_str(), 0666);
    chmod(dir.path.c_str(), 0777); // so that the other user may make the log
    RESULT r = RUN(FILEVET, {}, dir.path, "", {"TZ=UTC0"}, 65534);
    if (r.status >= 124 && r.status <= 127)
        GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
    EXPECT_EQ(r.out, BANNER + "Checking:   THEIRS.TXT .OK\r\n" + "Checking:   SHARED.TXT .OK\r\n" +
                         ALL_CLEAR);
    EXPECT_EQ(r.err, ERR("THEIRS.TXT", DATE_KEPT) +
                         ERR("SHARED.TXT", "date not restored: Operation not permitted") +
                         TOTALS(2, 0, 0));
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
        database += RECORD(name, static_cast<uint16_t>(REFERENCE_FILE_CRC(bytes) + (i == 50)));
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
