// FILEVET end to end: the built program in a scratch installation, its console output,
// FILEVET.DAT and FILEVET.LOG compared as bytes.
#include "harness.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string LIST(const std::vector<std::string> &names) {
    std::string s;
    for (const auto &n : names)
        s += NAME_FIELD(n) + std::string(6, '\x55'); // the tail is overwritten by the build
    return s;
}

// The first or last bytes of out, as many as expected has, to compare with it.
std::string HEAD(const std::string &out, const std::string &expected) {
    return out.substr(0, expected.size());
}
std::string TAIL(const std::string &out, const std::string &expected) {
    return out.size() < expected.size() ? out : out.substr(out.size() - expected.size());
}

class Filevet : public ::testing::Test {
  protected:
    SCRATCH dir;
    std::string exe = FILEVET;
    // A small installation: lower-case names on disk, recorded in upper case from DOS.
    std::string big = PATTERN_BYTES(70000, 1), mid = PATTERN_BYTES(40000, 2), small = "readme\n";

    void SetUp() override {
        MAKE_DIRS(dir / "data");
        PUT("kva.exe", big);
        PUT("data/teams.dat", mid);
        PUT("readme.txt", small);
    }
    void PUT(const std::string &name, const std::string &bytes) {
        WRITE_FILE(dir / name, bytes);
        STAMP_FILE(name, STAMP);
    }
    void STAMP_FILE(const std::string &name, time_t when) {
        struct timespec t[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), t, 0), 0);
    }
    time_t MTIME(const std::string &name) {
        struct stat st;
        return stat((dir / name).c_str(), &st) == 0 ? st.st_mtime : -1;
    }
    RESULT FILEVET_RUN(const std::vector<std::string> &args = {},
                       const std::vector<std::string> &env = {}) {
        std::vector<std::string> e = env;
        e.push_back("TZ=UTC0");
        return RUN(env.empty() ? exe : FILEVET_SEAM, args, dir.path, "", e);
    }
    std::string GOOD_DATABASE() {
        return RECORD("KVA.EXE", BITWISE_FILE_CRC(big)) +
               RECORD("DATA\\TEAMS.DAT", BITWISE_FILE_CRC(mid)) +
               RECORD("README.TXT", BITWISE_FILE_CRC(small));
    }
};

TEST_F(Filevet, BuildsTheDatabaseFromTheList) {
    WRITE_FILE(dir / "FILEVET.LST",
               LIST({"KVA.EXE", "MISSING.DAT", "DATA\\TEAMS.DAT", "README.TXT"}) + "tail");
    RESULT r = FILEVET_RUN({"-57"});
    auto crc_line = [](const char *name, uint16_t crc) {
        char buf[80];
        snprintf(buf, sizeof buf, "File: %12s  CRC: %d\r\n", name, static_cast<int16_t>(crc));
        return std::string(buf);
    };
    EXPECT_EQ(r.out, BANNER + "Getting files\r\n" + crc_line("KVA.EXE", BITWISE_FILE_CRC(big)) +
                         "File:  MISSING.DAT  " +
                         crc_line("DATA\\TEAMS.DAT", BITWISE_FILE_CRC(mid)) +
                         crc_line("README.TXT", BITWISE_FILE_CRC(small)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(READ_FILE(dir / "filevet.dat"), GOOD_DATABASE());
    EXPECT_FALSE(EXISTS(dir / "filevet.log"));
}

TEST_F(Filevet, CleanCheckRestoresDatesAndEndsInTheAllClear) {
    WRITE_FILE(dir / "FILEVET.DAT", GOOD_DATABASE());
    STAMP_FILE("kva.exe", STAMP + 1000); // touched since the database was made
    RESULT r = FILEVET_RUN();
    EXPECT_EQ(r.out, BANNER + "Checking:      KVA.EXE ...OK\r\n" +
                         "Checking: DATA\\TEAMS.DAT ..OK\r\n" + "Checking:   README.TXT .OK\r\n" +
                         ALL_CLEAR);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(READ_FILE(dir / "filevet.log"), TITLE + VALID_LINE);
    EXPECT_EQ(MTIME("kva.exe"), STAMP);
    EXPECT_EQ(MTIME("data/teams.dat"), STAMP);
}

TEST_F(Filevet, ProblemsAreCountedLoggedAndAdvised) {
    WRITE_FILE(dir / "FILEVET.DAT",
               GOOD_DATABASE() + RECORD("GONE.DAT", 0) + RECORD("EMPTY.DAT", 1));
    std::string damaged = big;
    damaged[69999] ^= 1;
    PUT("kva.exe", damaged);
    STAMP_FILE("kva.exe", STAMP + 1000);
    chmod((dir / "readme.txt").c_str(), 0444); // must be writable for its date: "not found"
    PUT("empty.dat", "");
    RESULT r = FILEVET_RUN();
    EXPECT_EQ(r.out,
              BANNER + "Checking:      KVA.EXE ...CORRUPTED!!!\r\n" +
                  "Checking: DATA\\TEAMS.DAT ..OK\r\n" + "Checking:   README.TXT NOT FOUND!!!\r\n" +
                  "Checking:     GONE.DAT NOT FOUND!!!\r\n" +
                  "Checking:    EMPTY.DAT CORRUPTED!!!\r\n" + ADVICE +
                  "\r\n  2 files are corrupted.\r\n" + "  2 files were not found.\r\n" + RECORDED);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(READ_FILE(dir / "filevet.log"),
              TITLE + "KVA.EXE is corrupted.\n\r" + "README.TXT was not found.\n\r" +
                  "GONE.DAT was not found.\n\r" + "EMPTY.DAT is corrupted.\n\r");
    EXPECT_EQ(MTIME("kva.exe"), STAMP + 1000) << "a corrupted file keeps its own date";
}

TEST_F(Filevet, CountsAreShownAloneWhenOnlyOneKindIsFound) {
    WRITE_FILE(dir / "FILEVET.DAT", RECORD("README.TXT", 1));
    RESULT r = FILEVET_RUN();
    EXPECT_EQ(r.out, BANNER + "Checking:   README.TXT .CORRUPTED!!!\r\n" + ADVICE +
                         "\r\n  1 files are corrupted.\r\n" + RECORDED);
    WRITE_FILE(dir / "FILEVET.DAT", RECORD("NONE", 0));
    r = FILEVET_RUN();
    EXPECT_EQ(r.out, BANNER + "Checking:         NONE NOT FOUND!!!\r\n" + ADVICE +
                         "  1 files were not found.\r\n" + RECORDED);
}

// Only an exact "-57" as the first argument builds.
TEST_F(Filevet, OnlyAnExactFirstArgumentBuilds) {
    WRITE_FILE(dir / "FILEVET.LST", LIST({"README.TXT"}));
    struct {
        std::vector<std::string> args;
        bool builds;
    } cases[] = {{{"-57"}, true},   {{"-57", "x"}, true}, {{"x", "-57"}, false}, {{"-570"}, false},
                 {{"x-57"}, false}, {{"/57"}, false},     {{""}, false},         {{}, false}};
    for (const auto &c : cases) {
        RESULT r = FILEVET_RUN(c.args);
        EXPECT_EQ(r.out.compare(0, BANNER.size() + 15, BANNER + "Getting files\r\n") == 0, c.builds)
            << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST_F(Filevet, PassesThatCannotRunSayNoVerdict) {
    // No list: the database that is there stays as it was.
    WRITE_FILE(dir / "filevet.dat", "precious");
    RESULT r = FILEVET_RUN({"-57"});
    EXPECT_EQ(r.out, BANNER + "Getting files\r\nCould not open FILEVET.LST\r\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(READ_FILE(dir / "filevet.dat"), "precious");
    unlink((dir / "filevet.dat").c_str());
    r = FILEVET_RUN({"-57"});
    EXPECT_FALSE(EXISTS(dir / "filevet.dat"));

    // A read-only database cannot be rebuilt.
    WRITE_FILE(dir / "FILEVET.LST", LIST({"README.TXT"}));
    WRITE_FILE(dir / "FILEVET.DAT", "old");
    chmod((dir / "FILEVET.DAT").c_str(), 0444);
    r = FILEVET_RUN({"-57"});
    EXPECT_EQ(r.out, BANNER + "Getting files\r\nCould not create FILEVET.DAT\r\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(READ_FILE(dir / "FILEVET.DAT"), "old");

    // No database: an empty log and no all-clear.
    unlink((dir / "FILEVET.DAT").c_str());
    WRITE_FILE(dir / "FILEVET.LOG", TITLE + VALID_LINE);
    r = FILEVET_RUN();
    EXPECT_EQ(r.out, BANNER + "Could not open FILEVET.DAT\r\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(READ_FILE(dir / "FILEVET.LOG"), "");

    // A log that cannot be made: no all-clear either.
    WRITE_FILE(dir / "FILEVET.DAT", "");
    chmod((dir / "FILEVET.LOG").c_str(), 0444);
    r = FILEVET_RUN();
    EXPECT_EQ(r.out, BANNER + "Could not create FILEVET.LOG\r\n");
    EXPECT_EQ(r.status, 2);
}

// Database shapes: whole records only, names filling their field, repeats.
TEST_F(Filevet, DatabaseShapes) {
    std::string readme = RECORD("README.TXT", BITWISE_FILE_CRC(small));
    const std::string ok = "Checking:   README.TXT .OK\r\n";
    struct {
        std::string database, out;
    } cases[] = {
        {"", ""},
        {readme.substr(0, 31), ""},
        {readme + "x", ok},
        {readme + readme, ok + ok},
        {RECORD("readme.txt", BITWISE_FILE_CRC(small)), "Checking:   readme.txt .OK\r\n"},
    };
    for (const auto &c : cases) {
        WRITE_FILE(dir / "FILEVET.DAT", c.database);
        RESULT r = FILEVET_RUN();
        EXPECT_EQ(r.out, BANNER + c.out + ALL_CLEAR) << c.database.size();
        EXPECT_EQ(READ_FILE(dir / "filevet.log"), TITLE + VALID_LINE);
    }
    // A name of 26 bytes has no room for its end: it is taken as those 26 bytes, no more.
    std::string name26 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    PUT(name26, "z");
    std::string rec = name26 + WORD(BITWISE_FILE_CRC("z")) + WORD(STAMP_TIME) + WORD(STAMP_DATE);
    WRITE_FILE(dir / "FILEVET.DAT", rec + rec.substr(0, 26) + std::string(6, '\x7f'));
    RESULT r = FILEVET_RUN();
    EXPECT_EQ(r.out, BANNER + "Checking: " + name26 + " .OK\r\n" + "Checking: " + name26 +
                         " .CORRUPTED!!!\r\n" + ADVICE + "\r\n  1 files are corrupted.\r\n" +
                         RECORDED);
}

TEST_F(Filevet, ReadErrorsPartWayAreNeverValid) {
    WRITE_FILE(dir / "FILEVET.DAT", GOOD_DATABASE());
    RESULT r = FILEVET_RUN({}, {"DOS_FAULTS=read:kva.exe:40000"});
    std::string head = BANNER + "Checking:      KVA.EXE .CORRUPTED!!!\r\n";
    EXPECT_EQ(HEAD(r.out, head), head);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(READ_FILE(dir / "filevet.log"), TITLE + "KVA.EXE is corrupted.\n\r");

    WRITE_FILE(dir / "FILEVET.LST", LIST({"KVA.EXE", "README.TXT"}));
    r = FILEVET_RUN({"-57"}, {"DOS_FAULTS=read:kva.exe:40000"});
    head = BANNER + "Getting files\r\nFile:      KVA.EXE  Error reading file\r\n";
    EXPECT_EQ(HEAD(r.out, head), head);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(READ_FILE(dir / "FILEVET.DAT"), RECORD("README.TXT", BITWISE_FILE_CRC(small)));
}

TEST_F(Filevet, AFileCutShortWhileItIsReadIsCorrupted) {
    std::string large = PATTERN_BYTES(3 << 20, 9);
    PUT("large.dat", large);
    WRITE_FILE(dir / "FILEVET.DAT", RECORD("LARGE.DAT", BITWISE_FILE_CRC(large)) +
                                        RECORD("README.TXT", BITWISE_FILE_CRC(small)));
    RESULT r = FILEVET_RUN({}, {"DOS_FAULTS=shrink:large.dat:100000"});
    std::string head = BANNER + "Checking:    LARGE.DAT " + std::string(32, '.') +
                       "CORRUPTED!!!\r\n" + "Checking:   README.TXT .OK\r\n";
    EXPECT_EQ(HEAD(r.out, head), head);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Filevet, AShortDatabaseWriteStopsTheBuild) {
    WRITE_FILE(dir / "FILEVET.LST", LIST({"README.TXT", "KVA.EXE", "DATA\\TEAMS.DAT"}));
    RESULT r = FILEVET_RUN({"-57"}, {"DOS_FAULTS=write:filevet.dat:40"});
    char crc[80];
    snprintf(crc, sizeof crc, "%d", static_cast<int16_t>(BITWISE_FILE_CRC(big)));
    std::string tail = std::string("KVA.EXE  CRC: ") + crc + "\r\nError writing to FILEVET.DAT\r\n";
    EXPECT_EQ(TAIL(r.out, tail), tail);
    EXPECT_EQ(r.status, 2);
    std::string db = READ_FILE(dir / "filevet.dat");
    EXPECT_EQ(db.substr(0, 32), RECORD("README.TXT", BITWISE_FILE_CRC(small)));
    // What was written before checks as usual.
    WRITE_FILE(dir / "filevet.dat", db.substr(0, 32));
    EXPECT_EQ(FILEVET_RUN().status, 0);
}

TEST_F(Filevet, CountsGoPast32767) {
    std::string db;
    for (int i = 0; i < 32768; i++)
        db += RECORD("NO.DAT", 0);
    WRITE_FILE(dir / "FILEVET.DAT", db);
    RESULT r = FILEVET_RUN();
    EXPECT_NE(r.out.find("  32768 files were not found.\r\n"), std::string::npos);
    EXPECT_EQ(r.status, 1);
}

} // namespace

namespace {

TEST(Mklst, WritesOneRecordANameAndRefusesLongNames) {
    SCRATCH dir;
    std::string name25(25, 'N');
    RESULT r = RUN("/bin/sh", {MKLST}, dir.path, "KVA.EXE\r\nDATA\\TEAMS.DAT\n\n" + name25);
    EXPECT_EQ(r.status, 0);
    std::string zeros(6, '\0');
    EXPECT_EQ(r.out, NAME_FIELD("KVA.EXE") + zeros + NAME_FIELD("DATA\\TEAMS.DAT") + zeros +
                         NAME_FIELD(name25) + zeros);
    r = RUN("/bin/sh", {MKLST}, dir.path, "OK.DAT\n" + name25 + "X\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "mklst: \"" + name25 + "X\" is 26 bytes long; a name may have at most 25\n");
}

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
